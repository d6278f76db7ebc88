// The checks against the virtual meter's scenarios through the real link: each spoiled pipe is
// found on its channel by its check and no other row is worse than "Требуется обслуживание",
// the healthy meter is "Норма" on every row, a reference kept on the healthy meter shows the
// drift once the signal weakens, and the meter is only read. The meter's clock is moved on
// between rounds, so a window of the meter's time costs no waiting.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "block_read.h"
#include "config.h"
#include "device_link.h"
#include "diagnostics.h"
#include "gelt_sim.h"
#include "main_state.h"

namespace {

using diagnostics::Row;
using diagnostics::State;
using diagnostics::Verdict;
using gelt::sim::Meter;
using gelt::sim::Scenario;
namespace checks = diagnostics::checks;

void connect_to(Meter& meter) {
    const device_link::LinkTable* link = config::c_program.load();
    link->close_connection();
    config::number_of_retries = 1;
    ASSERT_EQ(link->build_server(1, meter.port().c_str(), 19200, 'N', 0, 300000, 0, 100000), 0);
    main_state::return_code = 0;
}

const meter_shape::Shape four_channels{4, 0, 0};

// A window of `rounds` rounds a second apart in the meter's own time.
std::vector<diagnostics::Round> window_of(Meter& meter, int rounds) {
    std::vector<diagnostics::Round> window;
    for (int i = 0; i < rounds; ++i) {
        window.push_back(diagnostics::read_round(four_channels));
        meter.advance(1);
    }
    return window;
}

std::string text_of(const Row& r) {
    return std::to_string(r.channel) + " " + r.check + ": " + r.figure.toStdString() + " [" +
           r.limit.toStdString() + "] " + diagnostics::state_text(r.state).toStdString() + " " +
           r.why.toStdString();
}

std::string text_of(const Verdict& v) {
    std::ostringstream out;
    for (const Row& r : v.rows) out << "  " << text_of(r) << "\n";
    return out.str();
}

const Row* find(const Verdict& v, int channel, const std::string& check) {
    for (const Row& r : v.rows)
        if (r.channel == channel && r.check == check) return &r;
    return nullptr;
}

// A fresh meter in `scenario`, its inertia time past, then `more` seconds of it.
struct Scene {
    explicit Scene(Scenario scenario, double more = 0) {
        meter.freeze(true);
        meter.set_scenario(scenario);
        connect_to(meter);
        meter.advance(16 + more);  // clear of its inertia time (15 s)
        meter.clear_logs();
    }
    Meter meter;
};

// The default window, 30 s: a turbulence of 8 % measured over it stays clear of 5 and 10 %.
constexpr int window_rounds = 30;

TEST(DiagnosticsScenarios, EachSpoiledPipeIsFoundOnItsChannelByItsCheck) {
    struct Case {
        Scenario scenario;
        double more;  // seconds of the scenario before the window
        int channel;
        const char* check;  // nullptr: "Проверка нуля"
        std::set<State> states;
    };
    const std::vector<Case> cases{
        {Scenario::weak_signal, 40, 1, checks::power, {State::out_of_spec}},
        {Scenario::weak_signal, 40, 1, checks::gain, {State::maintenance, State::out_of_spec}},
        {Scenario::weak_signal, 10, 1, checks::power, {State::maintenance, State::out_of_spec}},
        {Scenario::wrong_table, 0, 1, checks::sound_speed, {State::out_of_spec}},
        {Scenario::no_signal, 0, 2, checks::no_signal, {State::failure}},
        // Turbulence of 8 % lies between the M limit of 5 % and the S limit of 10 %.
        {Scenario::turbulent, 0, 1, checks::stability, {State::maintenance}},
        {Scenario::near_limit, 0, 1, checks::dt_range, {State::maintenance}},
        {Scenario::zero_drift, 0, 1, nullptr, {State::maintenance}},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(gelt::sim::scenario_name(c.scenario)) + " +" +
                                 std::to_string(static_cast<int>(c.more)) + " s, " +
                                 (c.check ? c.check : "Проверка нуля");
        SCOPED_TRACE(name);
        Scene scene(c.scenario, c.more);
        const auto window = window_of(scene.meter, window_rounds);
        const diagnostics::Limits limits;
        const Verdict verdict = diagnostics::judge(window, limits);
        ASSERT_EQ(window.front().channels.size(), 4U);
        if (c.check != nullptr) {
            const Row* row = find(verdict, c.channel, c.check);
            ASSERT_NE(row, nullptr) << text_of(verdict);
            EXPECT_TRUE(c.states.count(row->state)) << text_of(*row);
            EXPECT_EQ(verdict.state, row->state) << text_of(verdict);
        }
        for (const Row& r : verdict.rows) {
            if (c.check != nullptr && r.channel == c.channel && r.check == c.check) continue;
            // Weak signal: its gain and its power are both the signal's; either may lead.
            if (c.scenario == Scenario::weak_signal && r.channel == 1 &&
                (r.check == checks::gain || r.check == checks::power))
                continue;
            EXPECT_LE(diagnostics::severity(r.state), diagnostics::severity(State::maintenance))
                << text_of(r);
            EXPECT_FALSE(r.why.contains(QStringLiteral("не прочитано"))) << text_of(r);
        }
        const auto zero = diagnostics::zero_check(window, limits);
        if (c.check == nullptr) {
            ASSERT_EQ(zero.size(), 4U);
            for (const auto& z : zero)
                EXPECT_EQ(z.state, z.channel == c.channel ? State::maintenance : State::normal)
                    << z.channel << ": " << z.why.toStdString();
        }
        if (c.scenario == Scenario::no_signal) {
            // A channel without signal has no figures to judge: its other rows say so.
            for (const char* check : {checks::sound_speed, checks::dt_range, checks::stability,
                                      checks::power, checks::gain, checks::amplitude}) {
                const Row* row = find(verdict, 2, check);
                ASSERT_NE(row, nullptr) << check;
                EXPECT_TRUE(row->figure.contains(QStringLiteral("нет сигнала"))) << text_of(*row);
            }
        }
        EXPECT_TRUE(scene.meter.write_log().empty());
    }
}

TEST(DiagnosticsScenarios, HealthyMeterIsNormalAndItsReferenceShowsTheSignalWeakening) {
    Scene scene(Scenario::healthy);
    const diagnostics::Limits limits;
    const Verdict healthy = diagnostics::judge(window_of(scene.meter, window_rounds), limits);
    EXPECT_EQ(healthy.state, State::normal) << text_of(healthy);
    for (const Row& r : healthy.rows) EXPECT_EQ(r.state, State::normal) << text_of(r);

    const meter_config::Identity identity = meter_config::read_identity("ГЕЛТ-ТЕСТ");
    const diagnostics::Reference reference = diagnostics::reference_from_text(
        diagnostics::reference_text(diagnostics::reference_of(healthy, identity)));

    // The same meter later, its channel 1 losing its signal.
    scene.meter.set_scenario(Scenario::weak_signal);
    scene.meter.advance(40);
    Verdict weak = diagnostics::judge(window_of(scene.meter, window_rounds), limits);
    const diagnostics::Compared compared =
        diagnostics::compare(weak, reference, meter_config::read_identity("ГЕЛТ-ТЕСТ"), limits);
    EXPECT_FALSE(compared.other_meter);
    EXPECT_GT(compared.compared, 20);
    const Row* power = find(weak, 1, checks::power);
    ASSERT_NE(power, nullptr);
    ASSERT_TRUE(power->drift_pct.has_value()) << text_of(*power);
    EXPECT_LT(*power->drift_pct, -50) << text_of(*power);
    EXPECT_EQ(power->drift_state, State::out_of_spec);
    const Row* gain = find(weak, 1, checks::gain);
    ASSERT_NE(gain, nullptr);
    ASSERT_TRUE(gain->drift_pct.has_value());
    EXPECT_GT(*gain->drift_pct, 20) << text_of(*gain);
    EXPECT_NE(gain->drift_state, State::normal);
    // The healthy channels and the speed of sound hold still against their reference.
    for (const Row& r : weak.rows) {
        if (r.channel == 1 && (r.check == checks::power || r.check == checks::gain ||
                               r.check == checks::amplitude || r.check == checks::power_window))
            continue;
        EXPECT_EQ(r.drift_state, State::normal) << text_of(r);
    }
    EXPECT_TRUE(scene.meter.write_log().empty());
}

}  // namespace

namespace {

// The round reads in blocks; a meter that refuses them gives the same figures value by value.
TEST(DiagnosticRound, AMeterRefusingBlockReadsGivesTheSameFiguresValueByValue) {
    Scene scene(Scenario::healthy);
    block_read::forget_refusal();
    const diagnostics::Round in_blocks = diagnostics::read_round(four_channels);
    const auto block_requests = scene.meter.request_log().size();
    scene.meter.clear_logs();
    scene.meter.refuse_block_reads(true);
    const diagnostics::Round one_by_one = diagnostics::read_round(four_channels);
    const auto single_requests = scene.meter.request_log().size();
    block_read::forget_refusal();
    ASSERT_EQ(in_blocks.channels.size(), 4U);
    ASSERT_EQ(one_by_one.channels.size(), 4U);
    for (std::size_t k = 0; k < 4; ++k) {
        const diagnostics::ChannelSample& a = in_blocks.channels[k];
        const diagnostics::ChannelSample& b = one_by_one.channels[k];
        EXPECT_EQ(a.flow, b.flow) << k;
        EXPECT_EQ(a.sound_speed, b.sound_speed) << k;
        EXPECT_EQ(a.sound_speed_table, b.sound_speed_table) << k;
        EXPECT_EQ(a.dt, b.dt) << k;
        EXPECT_EQ(a.gain, b.gain) << k;
        EXPECT_EQ(a.gain_max, b.gain_max) << k;
        EXPECT_EQ(a.power, b.power) << k;
        EXPECT_EQ(a.power_threshold, b.power_threshold) << k;
        EXPECT_EQ(a.dt_max, b.dt_max) << k;
        EXPECT_EQ(a.state_word, b.state_word) << k;
        EXPECT_EQ(a.probe_frequency, b.probe_frequency) << k;
        EXPECT_TRUE(a.gain_max.has_value()) << k;
    }
    // The refused first block, then every value alone: many more requests than in blocks.
    EXPECT_LT(block_requests * 2, single_requests) << block_requests << " runs";
    EXPECT_TRUE(scene.meter.write_log().empty());
}

}  // namespace
