#include "report_reading.h"

#include <algorithm>

#include "meter_shape.h"

namespace report {

namespace {

constexpr int round_steps = 2;

// The measurement tab's round of `channels` in blocks: the same values, made the same texts. A
// channel with a value not read ends the round there.
void read_measurements(Measurements& m) {
    measure::read_round(
        m.channels,
        [&](int channel, const measure::ChannelValues& values) {
            m.read.emplace_back(channel, values);
        },
        measure::Reads::blocks);
}

}  // namespace

int Readings::failed() const {
    const auto values = std::count_if(configuration.values.begin(), configuration.values.end(),
                                      [](const meter_config::Value& v) { return v.failed(); });
    int failed = static_cast<int>(values);
    const meter_config::Identity& id = configuration.identity;
    if (id.meter_clock.empty()) ++failed;
    // Who the meter is, where the meter did not say.
    for (const bool read : {id.channels_read, id.configuration_device_read, id.configuration_read,
                            id.second_computer.has_value(), id.primary_computer.has_value()})
        if (!read) ++failed;
    if (!measurements.whole()) ++failed;
    if (!status.words) ++failed;
    return failed;
}

Readings read(std::string device_name, const meter_config::Progress& progress) {
    Readings r;
    int configuration_total = 0;
    r.configuration = meter_config::read(std::move(device_name),
                                         [&](int done, int total, const std::string& label) {
                                             configuration_total = total;
                                             if (progress)
                                                 progress(done, total + round_steps, label);
                                         });
    const int total = configuration_total + round_steps;

    if (progress) progress(total - 2, total, "Измерения");
    r.measurements.channels = measure::shown_channels(meter_shape::current());
    read_measurements(r.measurements);

    if (progress) progress(total - 1, total, "Состояние");
    // The status tab decides its channels by the device configuration it reads at its rebuild:
    // the configuration just read stands for it.
    r.status.channels = status::shown_channels(meter_shape::current(),
                                               r.configuration.identity.configuration_device == 0);
    r.status.words = status::read_round(r.status.channels, measure::Reads::blocks);
    return r;
}

}  // namespace report
