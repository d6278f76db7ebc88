// A whole configuration against virtual meters through the real link: read into a file, written
// onto a second meter, compared; what a write must refuse before sending, what a meter that
// does not take a write or does not answer a read leaves in the result.
#include "meter_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>

#include "block_read.h"
#include "config.h"
#include "config_file.h"
#include "config_write.h"
#include "device_link.h"
#include "gelt_sim.h"
#include "main_state.h"

namespace {

using gelt::sim::Meter;
using meter_config::Configuration;
using meter_config::State;

// The link's one connection, to `meter`.
void connect_to(Meter& meter) {
    const device_link::LinkTable* link = config::c_program.load();
    link->close_connection();
    config::number_of_retries = 1;
    block_read::forget_refusal();
    ASSERT_EQ(link->build_server(1, meter.port().c_str(), 19200, 'N', 0, 300000, 0, 100000), 0);
    main_state::return_code = 0;
}

// Settings that differ from a fresh meter's in every section: a channel in another layout, both
// slots working, the user's daylight-saving dates.
void set_up_non_default(Meter& m) {
    m.set(400003, 75);                                   // RTS
    m.set(400374, 0);                                    // keyboard free
    m.set(400065, 2);                                    // user's switching
    m.set32(432771, 1603594800);                         // 25/10/20 03:00:00
    m.set32(432773, 1585447200);                         // 29/03/20 02:00:00
    m.set(400125, 1);                                    // probe voltage high
    m.set(400129, 0);                                    // channel 2: clamp-on ...
    m.set(400130, 2);                                    // ... V scheme
    m.set_float(449369, 123.25F);                        // channel 2 transducer-plane diameter
    m.set_float(449265, 314.5F);                         // channel 1 circumference
    m.set(400310, 17);                                   // channel 2 manual gain
    m.set32(432981, static_cast<std::uint32_t>(-5000));  // channel 2 power threshold
    m.set(416467, 4000);                                 // channel 4 averaging, 16 bits
    m.set_float(449785, 1.5F);                           // channel 1 K1
    m.set(400349, 12);                                   // channel 3 scan start
    m.set_float(449889, 0.25F);                          // weight 1
    m.set(400010, 1);                                    // slot 1 logic ...
    m.set(400046, 9);                                    // ... of channel 2's flow sign
    m.set(400011, 2);                                    // slot 2 pulse
    m.set(416390, 40);                                   // slot 2 pulse duration
    m.set_float(449223, 0.0125F);                        // slot 2 pulse weight
    m.set(400058, 2);                                    // current range 4-20
    m.set_float(449203, 4.125F);                         // 4 mA point
    m.set(400376, 9);                                    // HART short address
    m.set_float(449915, 2.5F);                           // dose 2
    m.set(400355, 0);                                    // control input low
    m.set(416497, 1500);                                 // minimal duration
    m.set(400144, 3);                                    // doser 2 dose selection
}

config_write::Selection chosen(const meter_config::Comparison& c, bool same_name) {
    return config_write::select(c, same_name, config_write::Options{});
}

const auto no_pause = [](std::chrono::milliseconds) {};

TEST(MeterConfig, FileOfOneMeterMakesAnotherTheSame) {
    Meter source;
    source.freeze(true);
    set_up_non_default(source);
    connect_to(source);
    const Configuration read = meter_config::read("ГЕЛТ-ТЕСТ");
    for (const auto& v : read.values) EXPECT_FALSE(v.failed()) << v.field.key();
    const std::string text = config_file::to_text(read);
    // One value per line, its section, label, registers, text and words on it.
    EXPECT_NE(text.find("{\"section\": \"Параметры, канал 2\", \"field\": \"D в пл. ПЭА, "
                        "мм\", \"refs\": [449369, 449370], \"codec\": \"number\", \"text\": "
                        "\"123.25\", \"words\": [17142, 32768]}"),
              std::string::npos)
        << text;
    const Configuration file = config_file::from_text(text);
    EXPECT_EQ(meter_config::compare(read, file).differences, 0);

    Meter target;
    target.freeze(true);
    connect_to(target);
    const Configuration target_read = meter_config::read("ГЕЛТ-ТЕСТ");
    const meter_config::Comparison before = meter_config::compare(target_read, file);
    EXPECT_GT(before.differences, 20);
    const auto steps = config_write::plan(chosen(before, true), target_read, file).steps;
    target.clear_logs();
    const auto report = config_write::send(steps, no_pause);
    EXPECT_TRUE(report.not_taken.empty());
    EXPECT_EQ(report.written, static_cast<int>(steps.size()));
    // Type and scheme went out before the layout's fields, in the tab's order.
    const auto log = target.write_log();
    ASSERT_GE(log.size(), 3U);
    const auto at = [&](int reference) {
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].reference == reference) return i;
        return log.size();
    };
    EXPECT_LT(at(400129), at(449369));
    EXPECT_LT(at(400130), at(449369));
    EXPECT_LT(at(400010), at(400046));
    EXPECT_LT(at(400011), at(416390));

    const meter_config::Comparison after =
        meter_config::compare(meter_config::read("ГЕЛТ-ТЕСТ"), file);
    EXPECT_EQ(after.differences, 0);
    for (const auto& v : file.values)
        for (int ref : v.field.refs()) EXPECT_EQ(target.get(ref), source.get(ref)) << ref;
}

// The configuration read in blocks is the one read value by value, in far fewer requests; a
// meter that refuses blocks gives the same through the fallback, value by value.
TEST(MeterConfig, ReadInBlocksIsTheSameAsValueByValue) {
    Meter meter;
    meter.freeze(true);
    set_up_non_default(meter);
    connect_to(meter);
    const device_link::LinkTable* link = config::c_program.load();
    device_link::LinkTable without_blocks = *link;
    without_blocks.read_block = nullptr;
    config::c_program = &without_blocks;
    meter.clear_logs();
    const Configuration one_by_one = meter_config::read("");
    const std::size_t single_requests = meter.request_log().size();
    config::c_program = link;

    const auto same = [&](const Configuration& c) {
        ASSERT_EQ(c.values.size(), one_by_one.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            ASSERT_FALSE(c.values[i].failed()) << c.values[i].field.key();
            EXPECT_EQ(c.values[i].field.key(), one_by_one.values[i].field.key());
            EXPECT_EQ(*c.values[i].words, *one_by_one.values[i].words) << c.values[i].field.key();
        }
        EXPECT_EQ(c.identity.channels, one_by_one.identity.channels);
        EXPECT_EQ(c.identity.meter_clock.empty(), one_by_one.identity.meter_clock.empty());
    };
    meter.clear_logs();
    const Configuration in_blocks = meter_config::read("");
    const auto block_log = meter.request_log();
    same(in_blocks);
    EXPECT_LT(block_log.size() * 2, single_requests);
    EXPECT_TRUE(
        std::any_of(block_log.begin(), block_log.end(), [](const auto& r) { return r.count > 4; }));

    meter.clear_logs();
    meter.inject_fault(gelt::sim::Fault::exception, 1, 400003);  // its block
    const Configuration refused = meter_config::read("");
    same(refused);
    EXPECT_TRUE(block_read::refused());
    const auto log = meter.request_log();
    const auto first_refused = std::find_if(
        log.begin(), log.end(), [](const auto& r) { return !r.answered || r.count > 2; });
    ASSERT_NE(first_refused, log.end());
    EXPECT_TRUE(std::none_of(first_refused + 1, log.end(), [](const auto& r) {
        return r.count > 2;
    })) << "a block went out after the meter refused one";
}

TEST(MeterConfig, WriteThatIsNotTakenIsListedAndTheRestGoOn) {
    Meter source;
    source.freeze(true);
    source.set(400003, 80);
    source.set(400376, 12);
    connect_to(source);
    const Configuration file = meter_config::read("");
    Meter target;
    target.freeze(true);
    connect_to(target);
    const Configuration target_read = meter_config::read("");
    const auto comparison = meter_config::compare(target_read, file);
    ASSERT_EQ(comparison.differences, 2);
    const auto steps = config_write::plan(chosen(comparison, true), target_read, file).steps;
    target.clear_logs();
    target.inject_fault(gelt::sim::Fault::exception, 1, 400003);
    const auto report = config_write::send(steps, no_pause);
    ASSERT_EQ(report.not_taken.size(), 1U);
    EXPECT_EQ(report.not_taken[0].label, "RTS, мс");
    EXPECT_EQ(report.written, 1);
    EXPECT_EQ(target.get(400376), 12);
}

// A written value the meter does not give when read back is left over, never taken as done.
TEST(MeterConfig, AValueNotReadBackIsLeftOver) {
    Meter meter;
    meter.freeze(true);
    connect_to(meter);
    const Configuration read = meter_config::read("");
    Configuration file = read;
    for (auto& v : file.values)
        if (v.field.ref == 400003) v.words = meter_config::Words{80};
    const config_write::Plan plan =
        config_write::plan(chosen(meter_config::compare(read, file), false), read, file);
    ASSERT_EQ(plan.steps.size(), 1U);
    config_write::Hooks hooks;
    hooks.pause = no_pause;
    hooks.read_back = [&] {
        meter.inject_fault(gelt::sim::Fault::exception, 2, 400003);  // block, alone
        return std::optional<Configuration>(meter_config::read(""));
    };
    const config_write::Outcome outcome = config_write::write(plan, file, hooks);
    EXPECT_EQ(outcome.report.written, 1);
    EXPECT_EQ(meter.get(400003), 80);
    ASSERT_EQ(outcome.left.size(), 1U);
    EXPECT_EQ(outcome.left[0].state, State::failed);
    EXPECT_FALSE(outcome.settled());
}

TEST(MeterConfig, SilentFieldIsRecordedAsFailedAndTheReadGoesOn) {
    Meter meter;
    meter.freeze(true);
    connect_to(meter);
    meter.inject_fault(gelt::sim::Fault::exception, 2, 400376);  // block, alone
    const Configuration c = meter_config::read("");
    int failed = 0;
    for (const auto& v : c.values) {
        if (v.failed()) {
            ++failed;
            EXPECT_EQ(v.field.ref, 400376);
            EXPECT_EQ(v.text(), "error");
        }
    }
    EXPECT_EQ(failed, 1);
    EXPECT_NE(config_file::to_text(c).find("\"refs\": [400376], \"codec\": \"whole8\", "
                                           "\"failed\": true}"),
              std::string::npos);
    // A failed value is never written, and a compare calls it what it is.
    const auto comparison = meter_config::compare(c, c);
    EXPECT_EQ(comparison.differences, 1);
    for (const auto& row : comparison.rows)
        if (row.state == State::failed) {
            EXPECT_FALSE(config_write::takes(row, true));
        }
}

// Values that do not fit their registers stop the plan before anything is sent.
TEST(MeterConfig, ValueThatDoesNotFitSendsNothing) {
    Meter meter;
    meter.freeze(true);
    connect_to(meter);
    const Configuration c = meter_config::read("");
    const auto with = [&](const char* label, meter_config::Words words) {
        for (auto v : c.values)
            if (v.field.label == label) {
                v.words = std::move(words);
                return v;
            }
        ADD_FAILURE() << label;
        return c.values.front();
    };
    const std::uint32_t nan = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
    const meter_config::Value bad[] = {
        with("RTS, мс", {300}),                                                     // 8 bits
        with("Фиксированный ток, мА", {static_cast<std::uint16_t>(nan >> 16), 0}),  // no number
        with("Режим перевода", {3}),  // outside its list
        with("Блокировка клавиатуры", {2}),
    };
    meter.clear_logs();
    for (const auto& v : bad) {
        std::vector<meter_config::Value> values = {with("Kфильтра", {5}), v};
        EXPECT_THROW(config_write::plan({values, {}}, c, c), config_write::PlanError)
            << v.field.label;
    }
    // The address and the speed together: the second would go to a meter no longer listening.
    EXPECT_THROW(config_write::plan({{with("Адрес", {5}), with("Скорость, бод", {3})}, {}}, c, c),
                 config_write::PlanError);
    EXPECT_TRUE(meter.write_log().empty());
}

TEST(ConfigFile, RefusesWhatIsNotAWholeFileOfItsVersion) {
    Meter meter;
    meter.freeze(true);
    connect_to(meter);
    const std::string good = config_file::to_text(meter_config::read("X"));
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        const char* message_start;
    };
    const Case cases[] = {
        {good.substr(0, good.size() / 2), "Файл конфигурации повреждён"},
        {"{\"name\": \"a CSV or another JSON\"}", "Это не файл конфигурации прибора"},
        {"date;volume\n01/01/20;1.5\n", "Это не файл конфигурации прибора"},
        {replaced("\"version\": 1", "\"version\": 2"), "Файл конфигурации версии 2"},
        {replaced("\"refs\": [400003]", "\"refs\": [400004]"), "Файл конфигурации повреждён"},
        {replaced("\"refs\": [400003], \"codec\": \"whole8\", \"text\": \"0\", \"words\": [0]",
                  "\"refs\": [400003], \"codec\": \"whole8\", \"text\": \"0\", \"words\": [70000]"),
         "Файл конфигурации повреждён"},
        {replaced("\"codec\": \"whole8\"", "\"codec\": \"whole64\""),
         "Файл конфигурации повреждён"},
    };
    for (const Case& c : cases) {
        try {
            config_file::from_text(c.text);
            ADD_FAILURE() << "taken: " << c.text.substr(0, 200);
        } catch (const config_file::FileError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0U) << e.what();
        }
    }
}

}  // namespace
