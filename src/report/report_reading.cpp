#include "report_reading.h"

#include <algorithm>

#include "block_read.h"
#include "measure_map.h"
#include "meter_shape.h"
#include "status_map.h"

namespace report {

namespace {

constexpr int round_steps = 2;

using block_read::Item;
using block_read::Kind;

// The measurement tab's round of `channels` in blocks: the same values, made the same texts
// (measure::read_channel). A channel with a value not read ends the round there.
void read_measurements(Measurements& m) {
    constexpr std::size_t per_channel = 8;
    std::vector<Item> items;
    for (const int channel : m.channels) {
        const auto& r = measure::channel_registers.at(static_cast<std::size_t>(channel - 1));
        items.push_back({r.consumption, Kind::entry_input, registers::format_float5});
        items.push_back({r.rate_stream, Kind::entry_input, registers::format_float4});
        items.push_back({r.vplus, Kind::entry4, registers::format_float4});
        items.push_back({r.vminus, Kind::entry4, registers::format_float4});
        items.push_back({r.rate_uzs, Kind::entry_input, r.rate_uzs_format});
        items.push_back({r.time_difference, Kind::entry_input, registers::format_float5});
        items.push_back({r.half_sum, Kind::entry_input, registers::format_float5});
        items.push_back({r.text_channel, Kind::input16});
    }
    const auto results = block_read::read(items);
    for (std::size_t c = 0; c < m.channels.size(); ++c) {
        const auto* v = &results[c * per_channel];
        if (std::any_of(v, v + per_channel, [](const block_read::Result& r) { return r.failed(); }))
            return;
        measure::ChannelValues values;
        const auto text = [](const block_read::Result& r) {
            return QString::fromStdString(r.value.text());
        };
        values.texts[measure::consumption] = text(v[0]);
        values.texts[measure::rate_stream] = text(v[1]);
        const std::string vplus = v[2].value.text(), vminus = v[3].value.text();
        values.texts[measure::vplus] = QString::fromStdString(measure::volume_text(vplus));
        values.texts[measure::vminus] = QString::fromStdString(measure::volume_text(vminus));
        values.texts[measure::vsum] =
            QString::fromStdString(measure::volume_sum_text(vplus, vminus));
        values.texts[measure::rate_uzs] = text(v[4]);
        values.texts[measure::time_difference] = text(v[5]);
        values.texts[measure::half_sum] = text(v[6]);
        values.state = static_cast<std::uint16_t>(v[7].value.number());
        values.abnormal = v[7].value.number() != 0;
        m.read.emplace_back(m.channels[c], values);
    }
}

// The status tab's round in blocks: its words, or nothing when one was not read.
std::optional<status::Words> read_status(const std::vector<int>& channels) {
    std::vector<Item> items;
    for (const int k : channels)
        items.push_back({status::f_max_regs[static_cast<std::size_t>(k - 1)], Kind::input16});
    const auto results = block_read::read(items);
    status::Words words;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (results[i].failed()) return std::nullopt;
        words.emplace_back(channels[i], static_cast<std::uint16_t>(results[i].value.number()));
    }
    return words;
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
    r.status.words = read_status(r.status.channels);
    return r;
}

}  // namespace report
