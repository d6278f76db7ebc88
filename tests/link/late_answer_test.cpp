// Answers that come late, well after the link gave up on them, while the monitor goes on
// reading: the whole configuration, the measurement tab's rounds and a by-date archive. Every
// value taken must be the meter's own for what was asked; a value may fail, never be another
// request's. The meter answers the aimed requests 1.5, 3 and 10 response waits late.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive_reading.h"
#include "config.h"
#include "device_link.h"
#include "gelt_sim.h"
#include "main_state.h"
#include "measure_map.h"
#include "measure_round.h"
#include "meter_config.h"
#include "meter_model.h"

namespace {

using gelt::sim::Fault;
using gelt::sim::Meter;

constexpr std::uint32_t kResponseUsec = 60000;
constexpr double kLateFactors[] = {1.5, 2.5, 3, 10};

const device_link::LinkTable& link() {
    static const device_link::LinkTable* loaded = [] {
        std::string error;
        const device_link::LinkTable* table =
            device_link::load(device_link::default_library_path(), error);
        if (table == nullptr) throw std::runtime_error(error);
        config::c_program = table;
        return table;
    }();
    return *loaded;
}

// A frozen meter whose late answers come `factor` response waits late, the link connected to
// it with one attempt a value: the next request after a failed one is another value's.
std::unique_ptr<Meter> late_meter(double factor) {
    gelt::sim::Options options;
    options.late_delay = std::chrono::milliseconds(static_cast<int>(factor * kResponseUsec / 1000));
    auto meter = std::make_unique<Meter>(options);
    meter->freeze(true);
    link().close_connection();
    if (link().build_server(1, meter->port().c_str(), 19200, 'N', 0, kResponseUsec, 0, 20000) != 0)
        throw std::runtime_error("no connection to the virtual meter");
    config::number_of_retries = 1;
    config::device_num = 1;
    config::number_channel = 4;
    config::configuration_device = 0;
    main_state::return_code = 0;
    return meter;
}

TEST(LateAnswers, NeverPassForAnotherValueInTheConfigurationRead) {
    for (const double factor : kLateFactors) {
        SCOPED_TRACE("late by " + std::to_string(factor) + " response waits");
        auto meter = late_meter(factor);
        std::map<std::string, meter_config::Words> truth;
        for (const auto& v : meter_config::read("").values) {
            ASSERT_FALSE(v.failed()) << v.field.key();
            truth[v.field.key()] = *v.words;
        }
        // Late answers to a few reads spread over the configuration: the next reads are of
        // the same shape, so a late answer taken for theirs would give a wrong value.
        for (const int reference : {400003, 400374, 400376, 449265, 449785})
            meter->inject_fault(Fault::late, 1, reference);
        const meter_config::Configuration read = meter_config::read("");
        int failed = 0;
        for (const auto& v : read.values) {
            if (v.failed()) {
                ++failed;
                continue;
            }
            const auto known = truth.find(v.field.key());
            if (known == truth.end()) {
                ADD_FAILURE() << "a field of another layout: " << v.field.key();
                continue;
            }
            EXPECT_EQ(*v.words, known->second) << v.field.key();
        }
        EXPECT_LT(failed, static_cast<int>(read.values.size()) / 4) << "too few values read";
        link().close_connection();
    }
}

TEST(LateAnswers, NeverPassForAnotherValueInThePollRounds) {
    for (const double factor : kLateFactors) {
        SCOPED_TRACE("late by " + std::to_string(factor) + " response waits");
        auto meter = late_meter(factor);
        // Every value of every channel its own, so that one taken for another shows.
        for (int c = 0; c < 4; ++c) {
            const auto& r = measure::channel_registers.at(static_cast<std::size_t>(c));
            float value = 100.0F * static_cast<float>(c + 1);
            for (const int reference : {r.consumption, r.rate_stream, r.vplus, r.vminus, r.rate_uzs,
                                        r.time_difference, r.half_sum})
                meter->set_float(reference, value += 1.25F);
            meter->set(r.text_channel, static_cast<std::uint16_t>(c + 1));
        }
        const std::vector<int> channels{1, 2, 3, 4};
        std::map<int, measure::ChannelValues> truth;
        ASSERT_TRUE(measure::read_round(
            channels, [&](int channel, const measure::ChannelValues& v) { truth[channel] = v; }));

        const auto& r1 = measure::channel_registers[0];
        const auto& r3 = measure::channel_registers[2];
        meter->inject_fault(Fault::late, 1, r1.vplus);
        meter->inject_fault(Fault::late, 1, r3.consumption);
        int whole_rounds = 0;
        for (int round = 0; round < 16; ++round) {
            whole_rounds +=
                measure::read_round(channels, [&](int channel, const measure::ChannelValues& v) {
                    EXPECT_EQ(v.texts, truth[channel].texts) << "channel " << channel;
                    EXPECT_EQ(v.state, truth[channel].state) << "channel " << channel;
                });
        }
        EXPECT_GE(whole_rounds, 3);
        link().close_connection();
    }
}

// The probe after a failed exchange is a read of input registers from 300001: it never asks
// for the count of an input block read whose answer may still come, which would take the
// probe's answer for that read's and leave the line out of step.
TEST(LateAnswers, AProbeNeverAsksForTheCountOfAnUnansweredBlockRead) {
    auto meter = late_meter(10);
    for (int k = 0; k < 3; ++k) meter->set(300001 + k, static_cast<std::uint16_t>(0x3100 + k));
    meter->clear_logs();
    // The block read and then the device-name probe get no answer.
    meter->inject_fault(Fault::no_answer, 2);
    std::array<std::uint16_t, 3> words{};
    EXPECT_EQ(link().read_block(words.data(), 4, 0, 3), -1);
    EXPECT_EQ(link().read_block(words.data(), 4, 0, 3), -1);
    ASSERT_EQ(link().read_block(words.data(), 4, 0, 3), 0);
    EXPECT_EQ(words, (std::array<std::uint16_t, 3>{0x3100, 0x3101, 0x3102}));
    const auto log = meter->request_log();
    ASSERT_EQ(log.size(), 4U);
    EXPECT_EQ(log[1].function, 17);
    EXPECT_EQ(log[2].function, 4);
    EXPECT_EQ(log[2].address, 0);
    EXPECT_NE(log[2].count, 3) << "the probe asked for the unanswered read's count";
    EXPECT_EQ(log[3].count, 3);
    link().close_connection();
}

constexpr std::uint32_t kFirstHour = 1704103200;  // 01/01/24 10:00:00

// Whatever the line did, a by-date answer whose record is of another date than the one asked
// for answers another request: it is not taken. One that names no date is.
TEST(LateAnswers, AByDateRecordOfAnotherDateIsNotTaken) {
    static std::uint32_t answered_time = 0;
    device_link::LinkTable table{};
    table.read_archive = [](const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int,
                            std::uint8_t* response, int) {
        std::memset(response, 0, 67);
        response[0] = 0x41;
        response[1] = 65;
        for (int k = 0; k < 4; ++k)
            response[archives::offset::time + static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>(answered_time >> (24 - 8 * k));
        response[archives::offset::channels] = 0x41;  // a volume of 12 and a bit
        return 65;
    };
    const device_link::LinkTable* const installed = config::c_program.load();
    config::c_program = &table;
    config::number_of_retries = 2;
    const struct Case {
        const char* what;
        std::uint32_t time;
        bool taken;
    } cases[] = {
        {"the date asked for", kFirstHour, true},
        {"the hour before", kFirstHour - 3600, false},
        {"the hour after", kFirstHour + 3600, false},
        {"no time", archives::absent_time_interval, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answered_time = c.time;
        auto reading =
            archives::RecordReading::by_date(0, "01/01/24 10:00:00", "01/01/24 11:00:00", "");
        EXPECT_EQ(reading.read().has_value(), c.taken);
        EXPECT_EQ(reading.index(), c.taken ? 1 : 0);
    }
    config::c_program = installed;
}

TEST(LateAnswers, NeverPassForAnotherRecordInTheArchiveRead) {
    constexpr int kRecords = 6;
    for (const double factor : kLateFactors) {
        SCOPED_TRACE("late by " + std::to_string(factor) + " response waits");
        auto meter = late_meter(factor);
        auto& model = meter->model();
        model.clear_archive(0);
        for (int k = 0; k < kRecords; ++k) {
            auto record = gelt::sim::archive::make_record(0, kFirstHour + 3600u * k);
            for (std::size_t i = 5; i < record.size(); ++i)
                record[i] = static_cast<std::uint8_t>(k * 16 + i);
            model.add_record(0, record);
        }
        auto reading = [] {
            return archives::RecordReading::by_date(0, "01/01/24 10:00:00", "01/01/24 16:00:00",
                                                    "");
        };
        std::vector<std::vector<std::string>> truth;
        for (auto healthy = reading(); !healthy.done();) {
            const auto record = healthy.read();
            ASSERT_TRUE(record.has_value());
            truth.push_back(record->cells);
            if (!healthy.done()) healthy.advance();
        }
        ASSERT_EQ(truth.size(), static_cast<std::size_t>(kRecords));

        // The first three requests are answered late; a record that failed is read again, as
        // the engineer would.
        auto late = reading();
        meter->inject_fault(Fault::late, 3);
        int failures = 0;
        while (!late.done() && failures < 40) {
            const auto index = static_cast<std::size_t>(late.index());
            const auto record = late.read();
            if (!record) {
                ++failures;
                continue;
            }
            EXPECT_EQ(record->cells, truth[index]) << "record " << index;
            if (!late.done()) late.advance();
        }
        EXPECT_TRUE(late.done());
        link().close_connection();
    }
}

}  // namespace
