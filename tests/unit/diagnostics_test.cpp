// The checks of the diagnostics on crafted windows of rounds: each limit crossed and not, a
// read that failed, the verdict and the rows that set it; the zero check; the reference file
// there and back, its refusals and its comparison; the limits kept in the settings.
#include "diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using diagnostics::ChannelSample;
using diagnostics::Limits;
using diagnostics::Round;
using diagnostics::Row;
using diagnostics::State;
using diagnostics::Verdict;
namespace checks = diagnostics::checks;
using ::testing::HasSubstr;

// A channel with nothing to find: every figure well inside its limits.
ChannelSample healthy() {
    // The margins the cases below push against: dT is 50 % of its maximum, velocity 20 %, gain 40
    // of 60 or 67 %, power twice its threshold and inside the 1000 to 8000 window. A change to a
    // figure here shifts the percentages in the case names.
    ChannelSample s;
    s.flow = 10;
    s.velocity = 1.0;
    s.sound_speed = 1.4800;
    s.sound_speed_table = 1.4800;
    s.dt = 0.05;
    s.half_sum = 80;
    s.dt_max = 0.10;
    s.max_velocity = 5;
    s.gain = 40;
    s.gain_max = 60;
    s.agc_on = true;
    s.power = 5000;
    s.power_threshold = 2500;
    s.power_min = 1000;
    s.power_max = 8000;
    s.amplitude = 2000;
    s.zero_offset = 0;
    s.cutoff = 0.1;
    s.probe_frequency = 30;
    s.optimal_frequency = 30;
    s.state_word = 0;
    s.measuring = true;
    return s;
}

using Change = std::function<void(ChannelSample&, int round)>;

// Ten rounds of `channels` healthy channels; `change` is made to channel `on` in each round.
std::vector<Round> window(const Change& change = {}, int on = 1, int channels = 2) {
    // Rounds lie one second apart. Channels are pushed in order, so channel k sits at index k - 1,
    // which the tests rely on when they write to channels[1] for channel 2.
    std::vector<Round> w;
    for (int i = 0; i < 10; ++i) {
        Round r;
        r.ms = 1000 * i;
        for (int k = 1; k <= channels; ++k) {
            ChannelSample s = healthy();
            // The default change is an empty std::function, which would throw if called, hence the
            // test before the call.
            if (change && k == on) change(s, i);
            r.channels.push_back(s);
        }
        w.push_back(r);
    }
    return w;
}

// The result points into v.rows, so the verdict must outlive it; a temporary verdict serves only
// within the same full expression. Null means no such row, which some tests expect. Channel 0 is
// used for a row that belongs to no single channel.
const Row* find(const Verdict& v, int channel, const std::string& check) {
    for (const Row& r : v.rows)
        if (r.channel == channel && r.check == check) return &r;
    return nullptr;
}

// The name does more than label a failure: one that contains "failed" makes the test also demand
// the count of unread rounds in the row's explanation.
struct Case {
    const char* name;
    Change change;
    const char* check;
    State state;
    bool alone = true;  // the only row that changes (a state word read fails for four)
};

// Alternates a figure by ±`by` around `mean`, so its σ is about `by`.
double alternate(double mean, double by, int round) {
    // Even rounds go up and odd rounds down, so over the ten rounds of a window the mean stays
    // exactly `mean`: alternate(2000, 300, i) gives 2300, 1700, 2300 and so on, a spread of 15 %.
    return mean + (round % 2 == 0 ? by : -by);
}

// Channel 2 gets the change and channel 1 stays healthy, so a finding that leaks to the other
// channel or to another check is caught too.
TEST(Judge, EachCheckChangesStateWhereItsLimitIsCrossed) {
    // Cases come in pairs around a limit. Gain 53.4 of 60 is 89 % and normal, 54 is exactly 90 %
    // and already maintenance. Power 4000 over the threshold of 2500 is 1.6 and normal, 3500 is
    // 1.4 and not. One round is enough for some checks: the beam bit is set in round 3 alone, and
    // dT reaches -0.081 in round 5 alone, which counts by its size, 81 % of 0.10.
    const std::vector<Case> cases{
        {"no signal in the channel", [](ChannelSample& s, int) { s.state_word = 0x0001; },
         checks::no_signal, State::failure},
        {"no signal in beam 4", [](ChannelSample& s, int i) { s.state_word = i == 3 ? 0x0008 : 0; },
         checks::no_signal, State::failure},
        {"operator error", [](ChannelSample& s, int) { s.state_word = 0x0020; },
         checks::operator_error, State::function_check},
        {"Q above Qmax", [](ChannelSample& s, int) { s.state_word = 0x0100; }, checks::over_max,
         State::out_of_spec},
        {"inertia gathered", [](ChannelSample& s, int) { s.state_word = 0x0800; }, checks::inertia,
         State::function_check},
        {"set points are no fault", [](ChannelSample& s, int) { s.state_word = 0x0600; },
         checks::set_points, State::normal},
        {"measuring off", [](ChannelSample& s, int) { s.measuring = false; }, checks::measuring,
         State::function_check},
        {"sound speed 0.29 % off", [](ChannelSample& s, int) { s.sound_speed = 1.48 * 1.0029; },
         checks::sound_speed, State::normal},
        {"sound speed 0.31 % off", [](ChannelSample& s, int) { s.sound_speed = 1.48 * 1.0031; },
         checks::sound_speed, State::maintenance},
        {"sound speed 1.1 % low", [](ChannelSample& s, int) { s.sound_speed = 1.48 * 0.989; },
         checks::sound_speed, State::out_of_spec},
        {"gain at 89 %", [](ChannelSample& s, int) { s.gain = 53.4; }, checks::gain, State::normal},
        {"gain at 90 %", [](ChannelSample& s, int) { s.gain = 54; }, checks::gain,
         State::maintenance},
        {"gain at its maximum", [](ChannelSample& s, int) { s.gain = 60; }, checks::gain,
         State::out_of_spec},
        {"gain at its maximum, AGC off",
         [](ChannelSample& s, int) {
             // The same gain is out of spec in the case above; with AGC off it is normal, so the
             // switch is what decides here.
             s.gain = 60;
             s.agc_on = false;
         },
         checks::gain, State::normal},
        {"power 1.6 x threshold", [](ChannelSample& s, int) { s.power = 4000; }, checks::power,
         State::normal},
        {"power 1.4 x threshold", [](ChannelSample& s, int) { s.power = 3500; }, checks::power,
         State::maintenance},
        {"power below threshold", [](ChannelSample& s, int) { s.power = 2400; }, checks::power,
         State::out_of_spec},
        {"power above the AGC window", [](ChannelSample& s, int) { s.power = 9000; },
         checks::power_window, State::maintenance},
        {"power outside the window, AGC off",
         [](ChannelSample& s, int) {
             // 9000 lies above power_max of 8000, yet it is 3.6 times the threshold, so the plain
             // power row stays normal and the window row is tested alone.
             s.power = 9000;
             s.agc_on = false;
         },
         checks::power_window, State::normal},
        {"amplitude steady", [](ChannelSample& s, int i) { s.amplitude = alternate(2000, 300, i); },
         checks::amplitude, State::normal},
        {"amplitude unsteady",
         [](ChannelSample& s, int i) { s.amplitude = alternate(2000, 500, i); }, checks::amplitude,
         State::maintenance},
        {"dT at 79 %", [](ChannelSample& s, int) { s.dt = 0.079; }, checks::dt_range,
         State::normal},
        {"dT peaks at 81 %", [](ChannelSample& s, int i) { s.dt = i == 5 ? -0.081 : 0.05; },
         checks::dt_range, State::maintenance},
        {"dT at 96 %", [](ChannelSample& s, int) { s.dt = 0.096; }, checks::dt_range,
         State::out_of_spec},
        {"velocity at 96 %", [](ChannelSample& s, int) { s.velocity = 4.8; },
         checks::velocity_range, State::out_of_spec},
        {"turbulence 4 %", [](ChannelSample& s, int i) { s.velocity = alternate(1.0, 0.038, i); },
         checks::stability, State::normal},
        {"turbulence 7 %", [](ChannelSample& s, int i) { s.velocity = alternate(1.0, 0.07, i); },
         checks::stability, State::maintenance},
        {"turbulence 12 %", [](ChannelSample& s, int i) { s.velocity = alternate(1.0, 0.12, i); },
         checks::stability, State::out_of_spec},
        {"turbulence at a slow flow is not judged",
         [](ChannelSample& s, int i) { s.velocity = alternate(0.2, 0.1, i); }, checks::stability,
         State::normal},
        {"probe off the optimal frequency", [](ChannelSample& s, int) { s.optimal_frequency = 31; },
         checks::frequency, State::maintenance},
        {"a failed read of the gain",
         [](ChannelSample& s, int i) {
             // One missing value out of ten is enough to turn the row to function_check, although
             // the other nine are well inside the limit.
             if (i == 4) s.gain.reset();
         },
         checks::gain, State::function_check},
        {"a failed read of the state word",
         [](ChannelSample& s, int i) {
             // Several rows are drawn from the state word, so they change together; this case
             // passes false for `alone`, and the other channel must still be normal.
             if (i == 0) s.state_word.reset();
         },
         checks::no_signal, State::function_check, false},
        {"a failed read of the table speed",
         [](ChannelSample& s, int i) {
             // The last round. With round 0 for the state word and round 4 for the gain, the
             // start, middle and end of the window are covered.
             if (i == 9) s.sound_speed_table.reset();
         },
         checks::sound_speed, State::function_check},
    };
    // Default limits: the figures in the table are chosen to fall just short of them or just past
    // them, so a changed default needs its cases changed.
    const Limits limits;
    for (const Case& c : cases) {
        const Verdict v = diagnostics::judge(window(c.change, 2), limits);
        const Row* row = find(v, 2, c.check);
        // Fatal, because the row is dereferenced from here on; it ends the whole test, not just
        // this case.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->state, c.state)
            << c.name << ": " << row->figure.toStdString() << " / " << row->why.toStdString();
        EXPECT_FALSE(row->limit.isEmpty()) << c.name << ": every figure shows its limit";
        for (const Row& other : v.rows) {
            // Compares addresses, which works because `row` points into this same v.rows. A case
            // with `alone` false excuses the rows of its own channel, not those of the other one.
            if (&other == row || (!c.alone && other.channel == row->channel)) continue;
            EXPECT_EQ(other.state, State::normal) << c.name << ": " << other.check;
        }
        if (std::string(c.name).find("failed") != std::string::npos) {
            EXPECT_THAT(row->why.toStdString(), HasSubstr("не прочитано в 1 из 10 опросов"))
                << c.name;
        }
    }
}

TEST(RoundReads, EveryFigureIsReadOnceAndTaken) {
    // The count is taken from the last enumerator, so `measuring` has to stay last in Figure. A
    // figure placed after it would make reads.at throw.
    constexpr int figures = static_cast<int>(diagnostics::Figure::measuring) + 1;
    std::array<int, figures> reads{};
    for (const diagnostics::RoundRead& r : diagnostics::round_reads()) {
        ++reads.at(static_cast<std::size_t>(r.figure));
        ChannelSample s;
        // Text and integer are both offered to each figure in the list; what is kept from them is
        // checked further down on named figures.
        diagnostics::take(s, r.figure, registers::Value::of(std::string("1.50000")));
        diagnostics::take(s, r.figure, registers::Value::of(std::int64_t{1}));
        // Two channels sharing a register would show one channel's figure as the other's.
        EXPECT_NE(diagnostics::register_of(r, 4), diagnostics::register_of(r, 1));
    }
    // A 0 here is a figure that no round reads, a 2 one that is read twice in a round.
    for (int f = 0; f < figures; ++f) EXPECT_EQ(reads.at(static_cast<std::size_t>(f)), 1) << f;

    // One sample is reused on purpose: a value is taken first, then a bad one for the same figure,
    // which must clear the old value rather than leave it standing.
    ChannelSample s;
    diagnostics::take(s, diagnostics::Figure::sound_speed,
                      registers::Value::of(std::string("1.48230")));
    EXPECT_EQ(s.sound_speed, 1.4823);
    // Common number parsers accept "nan", and comparisons with it are false, so it could slip past
    // a limit if it were kept.
    diagnostics::take(s, diagnostics::Figure::sound_speed,
                      registers::Value::of(std::string("nan")));
    EXPECT_FALSE(s.sound_speed) << "no finite number, no figure";
    diagnostics::take(s, diagnostics::Figure::state_word,
                      registers::Value::of(std::int64_t{0x801}));
    EXPECT_EQ(s.state_word, 0x801);
    diagnostics::take(s, diagnostics::Figure::state_word, registers::Value::error());
    EXPECT_FALSE(s.state_word);
    // An empty optional doesn't equal false, so this also proves that 0 was taken as a real answer
    // and not as a failed read.
    diagnostics::take(s, diagnostics::Figure::agc_on, registers::Value::of(std::int64_t{0}));
    EXPECT_EQ(s.agc_on, false);
}

TEST(Judge, TheVerdictIsTheWorstRowAndNamesTheRowsThatSetIt) {
    const Verdict fine = diagnostics::judge(window(), Limits{});
    EXPECT_EQ(fine.state, State::normal);
    EXPECT_TRUE(fine.setting.empty());
    // Normal rows are listed too. Without this check a verdict with no rows at all could pass for
    // a normal one.
    EXPECT_GT(fine.rows.size(), 20U);

    // Channel 1 wants maintenance, channel 2 is outside its limits on two checks.
    std::vector<Round> w = window([](ChannelSample& s, int) { s.optimal_frequency = 1; }, 1);
    for (Round& r : w) {
        // 1.5 against the table's 1.48 is 1.35 % off, and power 100 is far below the threshold of
        // 2500. The power is also under the window's 1000, which gives a maintenance row on the
        // same channel.
        r.channels[1].sound_speed = 1.5;
        r.channels[1].power = 100;
    }
    const Verdict v = diagnostics::judge(w, Limits{});
    EXPECT_EQ(v.state, State::out_of_spec);
    // `setting` holds indices into v.rows for the rows in the worst state. The maintenance rows,
    // the frequency on channel 1 and the power window on channel 2, are left out.
    ASSERT_EQ(v.setting.size(), 2U);
    for (const int i : v.setting) {
        const Row& r = v.rows.at(static_cast<std::size_t>(i));
        EXPECT_EQ(r.channel, 2);
        EXPECT_THAT((std::vector<std::string>{checks::sound_speed, checks::power}),
                    ::testing::Contains(r.check));
    }

    // A channel missing from a round is a failed read of all its figures.
    w = window();
    // Removes channel 2 from round 3 alone, so the rounds of a window may differ in length and
    // judge must not index past the shorter one.
    w[3].channels.pop_back();
    EXPECT_EQ(diagnostics::judge(w, Limits{}).state, State::function_check);
    // No round at all is nothing to judge by.
    const Verdict none = diagnostics::judge({}, Limits{});
    EXPECT_EQ(none.state, State::function_check);
    // Even with no rounds the verdict names a row, so there is something to show as its reason.
    ASSERT_EQ(none.setting.size(), 1U);
}

TEST(Judge, RoundsWithoutSignalAreLeftToTheNoSignalRow) {
    // Channel 1 without its signal in rounds 0, 3, 6 and 9: nothing measured, the gain at its
    // maximum, the power gone.
    const auto lost = [](ChannelSample& s, int i) {
        // Rounds 0, 3, 6 and 9 lose the signal, four of ten, which is the count expected in the
        // figures below.
        if (i % 3 != 0) return;
        s.state_word = 0x0001;
        s.flow = s.velocity = s.sound_speed = s.dt = 0.0;
        // Together these would upset the rows below if the rounds were counted: gain 60 is at its
        // maximum with AGC on, and power 25 is a hundredth of the threshold.
        s.gain = 60;
        s.power = 25;
        s.amplitude = 150;
    };
    // The rows that mean nothing without a signal. Others, such as the probe frequency, are not in
    // the list.
    const std::vector<std::string> signal_rows{
        checks::sound_speed, checks::gain,     checks::power,          checks::power_window,
        checks::amplitude,   checks::dt_range, checks::velocity_range, checks::stability};
    const Verdict some = diagnostics::judge(window(lost, 1), Limits{});
    EXPECT_EQ(some.state, State::failure);
    // One row sets the verdict, so the loss is reported once and not again through each figure it
    // spoils.
    ASSERT_EQ(some.setting.size(), 1U);
    EXPECT_EQ(some.rows.at(static_cast<std::size_t>(some.setting[0])).check, checks::no_signal);
    for (const std::string& check : signal_rows) {
        const Row* r = find(some, 1, check);
        ASSERT_NE(r, nullptr) << check;
        EXPECT_EQ(r->state, State::normal) << check << ": " << r->figure.toStdString();
        EXPECT_THAT(r->figure.toStdString(), HasSubstr("без сигнала в 4 из 10 опросов")) << check;
    }
    // The mean of the six rounds with a signal. With the four zeros included it would be 0.888.
    EXPECT_NEAR(*find(some, 1, checks::sound_speed)->value, 1.48, 1e-9);

    // Never a signal: nothing to judge, and nothing for a reference to keep.
    const Verdict none =
        diagnostics::judge(window([&](ChannelSample& s, int) { lost(s, 0); }, 1), Limits{});
    // Here `lost` is handed round 0 each time, so all ten rounds lose the signal. The rows stay
    // normal because the failure belongs to the no-signal row, and their empty value keeps them
    // from being compared later.
    for (const std::string& check : signal_rows) {
        const Row* r = find(none, 1, check);
        ASSERT_NE(r, nullptr) << check;
        EXPECT_EQ(r->state, State::normal) << check;
        EXPECT_EQ(r->figure, QStringLiteral("нет сигнала")) << check;
        EXPECT_FALSE(r->value.has_value()) << check;
    }
    // `lost` sets flow and dT to exactly 0, which by the numbers alone would pass as a perfect
    // zero.
    const auto zero =
        diagnostics::zero_check(window([&](ChannelSample& s, int) { lost(s, 0); }, 1, 1), Limits{});
    ASSERT_EQ(zero.size(), 1U);
    EXPECT_EQ(zero[0].state, State::maintenance) << "a zero is not vouched for without a signal";
}

TEST(Judge, SpreadBetweenChannelsOnlyOnOnePipe) {
    // Channel 2 moves to 1.4855 along with its own table speed, so its sound-speed row stays
    // normal and the difference between the channels is all that's left to find.
    std::vector<Round> w = window([](ChannelSample& s, int) { s.sound_speed = 1.4855; }, 2);
    for (Round& r : w) r.channels[1].sound_speed_table = 1.4855;  // each on its own table
    Limits limits;
    // On separate pipes the row is absent altogether, not present and normal.
    EXPECT_EQ(find(diagnostics::judge(w, limits), 0, checks::sound_spread), nullptr);
    limits.one_pipe = true;
    const Verdict v = diagnostics::judge(w, limits);
    const Row* spread = find(v, 0, checks::sound_spread);
    ASSERT_NE(spread, nullptr);
    EXPECT_EQ(spread->state, State::maintenance) << spread->figure.toStdString();  // 0.37 %
    // The difference of 0.0055 over a speed of about 1.483 is 0.371 %. The tolerance leaves room
    // for dividing by either channel's speed or by their mean.
    EXPECT_NEAR(*spread->value, 0.371, 0.001);
    // Now 0.011 apart, about 0.74 %, past the second limit. The table moves along again to keep
    // the channel's own row out of it.
    for (Round& r : w) r.channels[1].sound_speed = r.channels[1].sound_speed_table = 1.4910;
    EXPECT_EQ(find(diagnostics::judge(w, limits), 0, checks::sound_spread)->state,
              State::out_of_spec);
}

TEST(ZeroCheck, DtLeftAtRestAndTheFlowAgainstTheCutOff) {
    // The dT shown has the offset taken out: at rest it is near 0 whatever the offset.
    const auto still = [](ChannelSample& s, int i) {
        // The flow swings by 0.02, well under the cutoff of 0.1. dT alternates between 0.0015 and
        // -0.0005, so its mean is 0.0005.
        s.flow = alternate(0.0, 0.02, i);
        s.dt = alternate(0.0005, 0.001, i);
        // Forty times the mean dT. If the offset were counted in, the row would leave normal,
        // since a dT of 0.0025 is already too much below.
        s.zero_offset = 0.02;
    };
    const Limits limits;
    std::vector<diagnostics::ZeroRow> z = diagnostics::zero_check(window(still, 1, 1), limits);
    ASSERT_EQ(z.size(), 1U);
    EXPECT_EQ(z[0].state, State::normal) << z[0].why.toStdString();
    EXPECT_NEAR(z[0].dt_mean, 0.0005, 1e-9);
    // A lower bound rather than an exact value: the spread is 0.001 when divided by ten rounds and
    // slightly more when divided by nine.
    EXPECT_GT(z[0].dt_sigma, 0.0009);
    EXPECT_NEAR(z[0].flow_mean, 0, 1e-9);

    z = diagnostics::zero_check(window(
                                    [&](ChannelSample& s, int i) {
                                        still(s, i);
                                        // Has to come after still(), which writes its own dT. The
                                        // flow keeps its small swing, so the finding can come from
                                        // dT alone.
                                        s.dt = 0.0025;
                                    },
                                    1, 1),
                                limits);
    EXPECT_EQ(z[0].state, State::maintenance);
    EXPECT_THAT(z[0].why.toStdString(), HasSubstr("ноль ушёл"));
    z = diagnostics::zero_check(window(
                                    [&](ChannelSample& s, int i) {
                                        still(s, i);
                                        // The reverse case: dT is as at rest, and a steady 0.3 is
                                        // three times the cutoff, so the flow is what must be
                                        // found.
                                        s.flow = 0.3;
                                    },
                                    1, 1),
                                limits);
    EXPECT_EQ(z[0].state, State::maintenance);
    EXPECT_THAT(z[0].why.toStdString(), HasSubstr("выше отсечки"));
}

// The second computer's number is the one thing a caller can change, so meter(11111) has the same
// name, address and primary number as meter() and must still count as another meter.
meter_config::Identity meter(std::int64_t second = 90412) {
    meter_config::Identity id;
    id.device_name = "ГЕЛТ-4";
    id.address = 7;
    id.channels = 2;
    id.configuration_read = false;
    id.second_computer = second;
    id.primary_computer = 31876;
    id.program = "gelt-monitor test";
    id.pc_clock = "2027-01-04T10:00:00+03:00";
    return id;
}

TEST(Reference, GoesThereAndBackAndDriftIsJudgedOnlyForTheSameMeter) {
    const Verdict before = diagnostics::judge(window(), Limits{});
    const diagnostics::Reference kept = diagnostics::reference_of(before, meter());
    // Goes through text and back, so what follows compares with what a file would hold and not
    // with the object in memory.
    const diagnostics::Reference back =
        diagnostics::reference_from_text(diagnostics::reference_text(kept));
    // The reference has no clock of its own here: its date is the pc_clock of the identity it was
    // made with.
    EXPECT_EQ(back.made, "2027-01-04T10:00:00+03:00");
    EXPECT_EQ(back.identity.device_name, "ГЕЛТ-4");
    EXPECT_EQ(back.identity.address, 7);
    EXPECT_FALSE(back.identity.configuration_read);
    EXPECT_EQ(back.identity.second_computer, 90412);
    ASSERT_EQ(back.rows.size(), kept.rows.size());
    // Without this, two empty lists would pass the size check and the loop would test nothing.
    ASSERT_FALSE(back.rows.empty());
    for (std::size_t i = 0; i < back.rows.size(); ++i) {
        EXPECT_EQ(back.rows[i].channel, kept.rows[i].channel);
        EXPECT_EQ(back.rows[i].check, kept.rows[i].check);
        // Exact equality of doubles, so the text must carry enough digits to restore each value;
        // rounding for looks would break it.
        EXPECT_EQ(back.rows[i].value, kept.rows[i].value) << "numbers read back exactly";
    }

    // Later the speed of sound is 0.6 % up on channel 1, the power half of what it was.
    Verdict after = diagnostics::judge(window([](ChannelSample& s, int) {
                                           s.sound_speed = 1.48 * 1.006;
                                           // The table speed moves too, so the ordinary
                                           // sound-speed check finds no difference and the change
                                           // is visible only against the reference.
                                           s.sound_speed_table = s.sound_speed;
                                           // 3900 is 22 % below the reference's 5000 but still
                                           // 1.56 times the threshold, so the ordinary power row
                                           // stays normal.
                                           s.power = 3900;
                                       }),
                                       Limits{});
    // Needed before the comparison: once it holds, the maintenance state found at the end can only
    // have come from the drift.
    ASSERT_EQ(after.state, State::normal);
    // Changes its first argument: the rows gain a reference, a drift and a drift state, and the
    // verdict's own state may worsen. That's why `after` isn't const and its rows are looked up
    // afterwards.
    const diagnostics::Compared same = diagnostics::compare(after, back, meter(), Limits{});
    EXPECT_FALSE(same.other_meter);
    EXPECT_EQ(same.compared, static_cast<int>(back.rows.size()));
    const Row* speed = find(after, 1, checks::sound_speed);
    EXPECT_NEAR(*speed->reference, 1.48, 1e-12);
    EXPECT_NEAR(*speed->drift_pct, 0.6, 1e-9);
    EXPECT_EQ(speed->drift_state, State::maintenance);
    EXPECT_EQ(find(after, 1, checks::power)->drift_state, State::maintenance);  // -22 %
    EXPECT_EQ(find(after, 2, checks::sound_speed)->drift_state, State::normal);
    EXPECT_EQ(after.state, State::maintenance) << "the drift counts in the verdict";

    Verdict other =
        diagnostics::judge(window([](ChannelSample& s, int) { s.power = 4000; }), Limits{});
    // The power is 20 % below the reference and the meter differs by its second number alone.
    // Reference values are still filled in, but the verdict must not move.
    const diagnostics::Compared c = diagnostics::compare(other, back, meter(11111), Limits{});
    EXPECT_TRUE(c.other_meter);
    const Row* power = find(other, 1, checks::power);
    EXPECT_TRUE(power->reference.has_value()) << "shown beside the warning";
    EXPECT_EQ(power->drift_state, State::normal) << "but never judged";
    EXPECT_EQ(other.state, State::normal);
}

TEST(Reference, RefusesWhatItCannotTake) {
    const std::string good = diagnostics::reference_text(
        diagnostics::reference_of(diagnostics::judge(window(), Limits{}), meter()));
    // Replaces the first occurrence, by the exact text reference_text writes, so a change in its
    // spacing or key order shows up here. If the piece is missing, replace throws after the
    // expectation has reported it.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // One fault per text, otherwise valid. Channel 5 is refused but 0 is within range, as the row
    // between channels uses it. The added row repeats channel 1 with a check the reference already
    // holds, and the first label stands in for a real list swapped in by the loop.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a list of numbers", "Это не файл эталона"},
        {R"({"format": "gelt-monitor-configuration", "version": 1})", "Это не файл эталона"},
        {good.substr(0, good.size() / 2), "Файл эталона повреждён"},
        {with("\"version\": 1", "\"version\": 2"), "версии 2 новее программы"},
        {with("\"version\": 1", "\"version\": 0.5"), "\"version\" не целое число"},
        {with("\"address\": 7", "\"address\": 300"), "\"address\" не целое число от 0 до 255"},
        {with("\"channels\": 2", "\"channels\": \"2\""), "\"channels\" не целое число"},
        {with("{\"channel\": 1", "{\"channel\": 5"), "\"channel\" не целое число от 0 до 4"},
        {with("\"value\": 0,", "\"value\": 1e13,"), "не число до 1e12"},
        {with("\"value\": 0,", "\"value\": \"0\","), "не число до 1e12"},
        {with("\"state\": \"normal\"", "\"state\": \"fine\""), "неизвестное состояние"},
        {with("\"rows\": [\n", "\"rows\": [\n    {\"channel\": 1, \"check\": \"Нет УЗС\"},\n"),
         "дважды"},
        {with("\"made\"", "\"when\""), "нет поля \"made\""},
    };
    for (const auto& [text, message] : cases) {
        try {
            // Valid JSON that is not an object must get the same answer as a file of another
            // format.
            diagnostics::reference_from_text(text == "a list of numbers" ? "[1, 2]" : text);
            ADD_FAILURE() << "taken: " << message;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(message));
        }
    }

    const QTemporaryDir dir;
    const std::string missing = dir.filePath(QStringLiteral("none.json")).toStdString();
    try {
        diagnostics::load_reference(missing);
        ADD_FAILURE() << "a missing file taken";
    } catch (const std::runtime_error& e) {
        // The path comes first, so the user can tell which file failed; the reason that follows is
        // left open.
        EXPECT_THAT(e.what(), HasSubstr(missing + ": Не удалось открыть файл: "));
    }
    const std::string file = dir.filePath(QStringLiteral("ref.json")).toStdString();
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // load_reference opens the file.
    std::ofstream(file) << good;
    EXPECT_EQ(diagnostics::load_reference(file).identity.device_name, "ГЕЛТ-4");
}

TEST(Limits, KeptBetweenRunsEachValueChecked) {
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.conf"));
    // An integer, two fractions and a switch are changed; the remaining limits keep their
    // defaults, which the last checks depend on.
    Limits changed;
    changed.window_s = 60;
    changed.sound_speed_m_pct = 0.2;
    changed.one_pipe = true;
    changed.zero_dt_m_us = 0.05;
    {
        // The inner scope destroys the store, and QSettings writes pending changes out at that
        // point, before the next one reads the file.
        QSettings store(path, QSettings::IniFormat);
        diagnostics::write_limits(store, changed);
    }
    {
        const QSettings store(path, QSettings::IniFormat);
        EXPECT_EQ(diagnostics::read_limits(store), changed);
    }
    {
        QSettings store(path, QSettings::IniFormat);
        // Five kinds of bad value: out of range, a word, not finite, a number that breaks a rule
        // with its partner, and no boolean. They overwrite good entries in the file just written.
        store.setValue(QStringLiteral("diagnostics/window_s"), QStringLiteral("0"));
        store.setValue(QStringLiteral("diagnostics/gain_m_fraction"), QStringLiteral("много"));
        store.setValue(QStringLiteral("diagnostics/dt_m_pct"), QStringLiteral("nan"));
        // 20 is a sound number in itself, but a turbulence of 12 % already counts as out of spec,
        // so it would put M above S.
        store.setValue(QStringLiteral("diagnostics/stability_m_pct"), QStringLiteral("20"));
        store.setValue(QStringLiteral("diagnostics/one_pipe"), QStringLiteral("да"));
        store.sync();
    }
    const QSettings store(path, QSettings::IniFormat);
    const Limits read = diagnostics::read_limits(store);
    const Limits defaults;
    // Each bad entry falls back to its own default, and the entries beside it are unaffected.
    EXPECT_EQ(read.window_s, defaults.window_s);
    EXPECT_EQ(read.gain_m_fraction, defaults.gain_m_fraction);
    EXPECT_EQ(read.dt_m_pct, defaults.dt_m_pct);
    EXPECT_EQ(read.stability_m_pct, defaults.stability_m_pct) << "M must stay below S";
    EXPECT_EQ(read.stability_s_pct, defaults.stability_s_pct);
    // The file first held true for this switch, so false shows that the unreadable word was not
    // taken as true.
    EXPECT_FALSE(read.one_pipe);
    EXPECT_EQ(read.sound_speed_m_pct, 0.2) << "the good values stay";
}

}  // namespace
