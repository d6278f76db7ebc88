// The configuration write's rules without a meter: when two configurations are of one meter,
// which rows a write takes by default, with gelt-cli's options, and which it names as not read
// first; and the order of the writes for the shape the file gives the meter.
#include "config_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_clock_map.h"
#include "system_settings_map.h"

namespace {

using meter_config::Field;
using meter_config::Row;
using meter_config::State;
using meter_config::Value;

TEST(ConfigWrite, OnlyAKnownNameNamesTheSameMeter) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"ГЕЛТ-4", "ГЕЛТ-4", true},
        {"ГЕЛТ-4           ", "ГЕЛТ-4", true},  // the meter pads its name with blanks
        {"ГЕЛТ-4", "ГЕЛТ-5", false},
        {"", "", false},  // the name request went unanswered on both sides
        {"                  ", "                  ", false},
        {"", "ГЕЛТ-4", false},
    };
    for (const auto& c : cases) {
        meter_config::Identity a;
        meter_config::Identity b;
        a.device_name = c.a;
        b.device_name = c.b;
        EXPECT_EQ(config_write::same_meter(a, b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(config_write::same_meter(b, a), c.same) << c.b << " / " << c.a;
    }
}

// One row of a compare: the meter's value (or none, or not read) against the file's.
Row row_of(unsigned flags, State state, bool meter_read = true) {
    Field f;
    f.section = "Сист. настр.";
    f.label = "поле";
    f.ref = 400003;
    f.flags = flags;
    Row row{f.section, f.label, Value{f, meter_config::Words{1}}, Value{f, meter_config::Words{2}},
            state};
    if (state == State::only_second) row.first.reset();
    if (!meter_read) row.first->words.reset();
    return row;
}

TEST(ConfigWrite, OneRuleChoosesTheRowsForTheWindowAndTheCommandLine) {
    using meter_config::calibration;
    using meter_config::communication;
    using meter_config::record_only;
    const config_write::Options none;
    config_write::Options all;
    all.all = true;
    config_write::Options comm;
    comm.communication = true;
    config_write::Options cal;
    cal.calibration = true;
    const struct {
        const char* what;
        Row row;
        bool same;
        config_write::Options options;
        bool taken;
        bool not_read;
    } cases[] = {
        {"a setting that differs", row_of(0, State::differs), false, none, true, false},
        {"one the meter lacks", row_of(0, State::only_second), false, none, true, false},
        {"one that is equal", row_of(0, State::equal), false, none, false, false},
        {"equal, with --all", row_of(0, State::equal), false, all, true, false},
        {"not read from the meter", row_of(0, State::failed, false), true, none, false, true},
        {"not read, with --all", row_of(0, State::failed, false), true, all, true, false},
        {"calibration, same meter", row_of(calibration, State::differs), true, none, true, false},
        {"calibration, unknown meter", row_of(calibration, State::differs), false, none, false,
         false},
        {"calibration, asked", row_of(calibration, State::differs), false, cal, true, false},
        {"calibration not read, unknown meter", row_of(calibration, State::failed, false), false,
         none, false, false},
        {"the speed", row_of(communication, State::differs), true, all, false, false},
        {"the speed, asked", row_of(communication, State::differs), true, comm, true, false},
        {"the speed, asked but equal", row_of(communication, State::equal), true, comm, false,
         false},
        {"what the meter only reports", row_of(record_only, State::differs), true, all, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(config_write::takes(c.row, c.same, c.options), c.taken);
        EXPECT_EQ(config_write::not_read_first(c.row, c.same, c.options), c.not_read);
        // The window ticks by the default rule, the command line takes by its options: one rule.
        const meter_config::Comparison comparison{{c.row}, 1};
        const auto by_options = config_write::select(comparison, c.same, c.options);
        EXPECT_EQ(by_options.chosen.size(), c.taken ? 1U : 0U);
        EXPECT_EQ(by_options.not_read.size(), c.not_read ? 1U : 0U);
    }
}

// The meter in the clock's own mode, the file in the user's with its dates: the mode goes out
// first, then the rest in the tabs' order, though the meter's shape has no dates.
TEST(ConfigWrite, TheWritesFollowTheShapeTheFileGivesTheMeter) {
    meter_config::Shape user;
    user.time_mode = system_settings::user_switching;
    meter_config::Configuration file;
    file.identity.channels = 4;
    meter_config::Configuration meter = file;
    std::vector<Value> chosen;
    for (const Field& f : meter_config::fields_of(user)) {
        if (f.section != "Сист. настр." || f.has(meter_config::communication) ||
            f.ref == system_settings::configuration_device_reg)
            continue;
        const bool mode = f.ref == system_settings::translation_mode_reg;
        Value v{f, meter_config::Words(static_cast<std::size_t>(f.words()), 1)};
        if (mode) v.words = meter_config::Words{static_cast<std::uint16_t>(*user.time_mode)};
        file.values.push_back(v);
        chosen.push_back(v);
        if (mode) v.words = meter_config::Words{0};
        meter.values.push_back(v);
    }
    std::vector<int> refs;
    for (const auto& s : config_write::plan({chosen, {}}, meter, file).steps)
        refs.push_back(s.field.ref);
    ASSERT_EQ(refs.size(), chosen.size());
    EXPECT_EQ(refs.front(), system_settings::translation_mode_reg);
    EXPECT_EQ(refs.back(), system_settings::summer_time_reg);
}

}  // namespace
