// The virtual meter's scenarios: each shows its signature in the registers a health check
// reads, on its own channel only; the values hang together (flow, velocity, dT and the speed
// of sound; gain, power and amplitude); block reads give what single reads give, and a meter
// told to refuse them answers exception 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "control.h"
#include "gelt_sim.h"
#include "raw_port.h"

namespace gelt::sim {
namespace {

using gelt::test::Bytes;
using gelt::test::RawPort;
using gelt::test::with_crc;

// Channel 1 to 4 in order; the expected velocity, time difference and half-sum are worked out from
// these, not from the meter's own geometry registers.
constexpr double kDiameter[4] = {0.065, 0.080, 0.100, 0.110};  // m, the pipes inside

// What a health check reads of one channel, over a window.
struct Figures {
    // Flow is in m3/h, velocity in m/s, `sound` and `table` in km/s, `dt` and `half_sum` in
    // microseconds. Measured values are means over the window; limits and settings are read once
    // at its end.
    double flow = 0, velocity = 0, velocity_sigma = 0, sound = 0, table = 0, dt = 0;
    double dt_max = 0, max_velocity = 0, gain = 0, gain_max = 0, power = 0, threshold = 0;
    double power_low = 0, power_high = 0, amplitude = 0, cutoff = 0, half_sum = 0;
    bool agc = false;
    int probe = 0, optimal = 0;
    std::uint16_t state = 0;  // every bit seen in the window
};

float real(const Meter& m, int reference) {
    return std::bit_cast<float>(m.get32(reference));
}

// The figures of channel `k` (0-3): means over `seconds` of the meter's time, a sample every
// half second.
Figures window(Meter& m, int k, double seconds = 30) {
    Figures f;
    std::vector<double> v;
    // Steps of 0.5 are exact in binary, so 30 s give exactly 60 samples. Each call moves the whole
    // meter on: windows of several channels follow one another in time and do not overlap.
    for (double t = 0; t < seconds; t += 0.5) {
        m.advance(0.5);
        v.push_back(real(m, 349553 + 2 * k));
        f.flow += real(m, 349577 + 2 * k);
        f.sound += real(m, 349545 + 2 * k);
        f.dt += real(m, 349473 + 2 * k);
        f.half_sum += real(m, 349481 + 2 * k);
        f.gain += m.get(300049 + 16 * k);
        f.power += static_cast<std::int32_t>(m.get32(333139 + 2 * k));
        f.amplitude += m.get(316501 + k);
        // The union keeps a bit that showed in a single sample, which a reading at the end could
        // miss.
        f.state |= m.get(316493 + k);
    }
    // `seconds` must be above zero, or the means become 0 / 0.
    const auto n = static_cast<double>(v.size());
    f.flow /= n, f.sound /= n, f.dt /= n, f.half_sum /= n, f.gain /= n, f.power /= n;
    f.amplitude /= n;
    // The mean has to be complete before the deviations are summed. Velocities of 1 and 3 give a
    // mean of 2 and a sigma of 1.
    for (double x : v) f.velocity += x / n;
    for (double x : v) f.velocity_sigma += (x - f.velocity) * (x - f.velocity) / n;
    f.velocity_sigma = std::sqrt(f.velocity_sigma);
    f.table = real(m, 449745 + 2 * k);
    f.dt_max = real(m, 349649 + 2 * k);
    f.max_velocity = real(m, 449333 + 96 * k);
    f.gain_max = m.get(400360 + k);
    f.agc = m.get(400313 + k) != 0;
    f.threshold = static_cast<std::int32_t>(m.get32(432965 + 16 * k));
    f.power_low = m.get(416398 + k);
    f.power_high = m.get(416402 + k);
    f.cutoff = real(m, 449841 + 2 * k);
    f.probe = m.get(400317 + k);
    f.optimal = m.get(300125 + k);
    return f;
}

// Both speeds are in the same unit, so a reading 2 % above the table gives 2 and a reading of zero
// gives 100.
double sound_deviation_pct(const Figures& f) {
    return std::abs(f.sound / f.table - 1) * 100;
}
// Needs a velocity other than zero. A sigma of 0.08 on a mean of 1 m/s gives 8.
double stability_pct(const Figures& f) {
    return f.velocity_sigma / std::abs(f.velocity) * 100;
}

// A healthy flow crosses its set points now and then, so these two bits are no fault.
constexpr std::uint16_t kProcessBits = (1u << 9) | (1u << 10);  // the set points

// What is wrong with a channel by the usual limits; empty for a healthy one. With the water
// `stopped`, a flow above the cut-off is wrong as well.
std::vector<std::string> faults(const Figures& f, bool stopped) {
    std::vector<std::string> found;
    if (stopped && std::abs(f.flow) > f.cutoff) found.push_back("a flow with the water stopped");
    // Any other bit seen in the window counts, the inertia bit among them, so a window must not
    // begin within the inertia time.
    if (f.state & ~kProcessBits) found.push_back("state " + std::to_string(f.state));
    if (sound_deviation_pct(f) > 0.2) found.push_back("speed of sound off the table");
    // Only a regulated gain tells of a weak signal; a manual one stays where it was set, however
    // high.
    if (f.agc && f.gain >= 0.9 * f.gain_max) found.push_back("gain near its maximum");
    if (f.power < 1.5 * f.threshold) found.push_back("power near its threshold");
    if (f.power < f.power_low || f.power > f.power_high) found.push_back("power off its window");
    // The strict comparison keeps a channel with both values at zero from being reported.
    if (std::abs(f.dt) > 0.8 * f.dt_max) found.push_back("dT near its range");
    if (std::abs(f.velocity) > f.max_velocity) found.push_back("velocity above its maximum");
    // The velocity is tested first, which keeps `stability_pct` from dividing by zero on a still
    // channel and slow flows from being judged by a relative spread.
    if (std::abs(f.velocity) >= 0.3 && stability_pct(f) > 5) found.push_back("unsteady flow");
    if (f.probe != f.optimal) found.push_back("probe frequency not the optimal one");
    return found;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += w + "; ";
    return text;
}

// Each scenario is judged from both sides: its own channel must show the signature and break a
// limit in `faults`, while the other channels must break none.
TEST(MeterScenario, EachShowsItsSignatureOnItsChannelAndNoOther) {
    struct Case {
        Scenario scenario;
        int channel;  // 1-4, 0: none spoiled
        // Empty for the healthy case. Its channel 0 never equals `k + 1`, so the empty function,
        // which would throw if called, is not reached.
        std::function<void(const Figures&)> signature;
    };
    const Case cases[] = {
        {Scenario::healthy, 0, nullptr},
        {Scenario::weak_signal, 1,
         [](const Figures& f) {
             // The mean can equal the maximum only if no sample lay below it, as the gain does not
             // go above it.
             EXPECT_EQ(f.gain, f.gain_max);
             EXPECT_NEAR(f.power / f.threshold, 0.7, 0.05);
         }},
        {Scenario::wrong_table, 1,
         [](const Figures& f) { EXPECT_NEAR(f.sound / f.table, 1.02, 0.001); }},
        {Scenario::no_signal, 2,
         [](const Figures& f) {
             // The union over the window is exactly 1, so neither a set-point bit nor any other
             // showed in any sample.
             EXPECT_EQ(f.state, 1);
             EXPECT_EQ(f.flow, 0);
             EXPECT_EQ(f.sound, 0);
             EXPECT_EQ(f.gain, f.gain_max);
             EXPECT_LT(f.power, 0.1 * f.threshold);
         }},
        {Scenario::turbulent, 1, [](const Figures& f) { EXPECT_NEAR(stability_pct(f), 8, 1.5); }},
        {Scenario::near_limit, 1,
         [](const Figures& f) {
             // The difference goes with the velocity, so both stand at 0.9 of their limits. That
             // is past the 0.8 allowed for dT in `faults`, but not above the maximum velocity.
             EXPECT_NEAR(f.dt / f.dt_max, 0.9, 0.01);
             EXPECT_NEAR(f.velocity / f.max_velocity, 0.9, 0.01);
             EXPECT_EQ(f.state & (1u << 8), 0) << "below the maximum flow";
         }},
        {Scenario::zero_drift, 1,
         [](const Figures& f) {
             // By the relation in ValuesHangTogether, 0.004 microseconds on the 65 mm pipe at
             // 1482.5 m/s is about 0.068 m/s, or 0.81 m3/h, shown with the water standing still.
             EXPECT_NEAR(f.dt, 0.004, 0.0002);
             EXPECT_GT(std::abs(f.flow), 2 * f.cutoff);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(scenario_name(c.scenario));
        Options options;
        options.scenario = c.scenario;
        Meter meter(options);
        meter.freeze(true);
        meter.advance(60);  // past the inertia time and the fading of a weak signal
        EXPECT_EQ(meter.scenario(), c.scenario);
        EXPECT_EQ(scenario_channel(c.scenario, 4), c.channel);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE("channel " + std::to_string(k + 1));
            const Figures f = window(meter, k);
            // Only the drift scenario has the water stopped; in the others a flow above the
            // cut-off is what the channel should show.
            const auto found = faults(f, c.scenario == Scenario::zero_drift);
            if (k + 1 == c.channel) {
                c.signature(f);
                EXPECT_FALSE(found.empty());
            } else {
                EXPECT_TRUE(found.empty()) << joined(found);
            }
        }
        // Choosing a scenario, advancing and reading through the object must leave no entry in the
        // write log.
        EXPECT_TRUE(meter.write_log().empty());
    }
}

TEST(MeterScenario, ValuesHangTogether) {
    Meter meter;
    meter.set_scenario(Scenario::healthy);
    meter.freeze(true);
    meter.advance(20);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k + 1));
        const double d = kDiameter[k];
        const double area = std::numbers::pi * d * d / 4;
        // The tolerance scales with `v`, so this holds for forward flow only; a negative velocity
        // would make the tolerance negative and fail the check.
        const double q = real(meter, 349577 + 2 * k), v = real(meter, 349553 + 2 * k);
        const double c = real(meter, 349545 + 2 * k) * 1000;
        EXPECT_NEAR(v, q / 3600 / area, 1e-4 * v);
        // Channel 1 at 1.046 m/s: 2 * 0.065 * 1.046 / 1482.5^2 is 6.2e-8 s, shown as 0.062
        // microseconds.
        EXPECT_NEAR(real(meter, 349473 + 2 * k), 2 * d * v / (c * c) * 1e6, 1e-4);
        // The path is the diameter times the root of two, and a constant 20 is added: for 65 mm at
        // 1482.5 m/s, 62 + 20 = 82 microseconds.
        EXPECT_NEAR(real(meter, 349481 + 2 * k), d * std::numbers::sqrt2 / c * 1e6 + 20, 0.01);
        const double power = static_cast<std::int32_t>(meter.get32(333139 + 2 * k));
        // A power of 400 would give an amplitude of 600, allowed to be 12 off.
        EXPECT_NEAR(meter.get(316501 + k), 30 * std::sqrt(power), 0.02 * 30 * std::sqrt(power))
            << "amplitude goes with the power";
        // dT max is the difference at the maximum velocity.
        const double table = real(meter, 449745 + 2 * k) * 1000;
        // The range rests on the table's speed of sound, not on the measured one used for the
        // difference above.
        EXPECT_NEAR(real(meter, 349649 + 2 * k),
                    2 * d * real(meter, 449333 + 96 * k) / (table * table) * 1e6, 1e-5);
    }
    // With the gain control off, the gain is the manual one and the power follows it.
    const std::int32_t before = static_cast<std::int32_t>(meter.get32(333139));
    meter.set(400313, 0);
    meter.set(400309, 37);  // 6 below the gain it held
    meter.advance(0.5);
    EXPECT_EQ(meter.get(300049), 37);
    EXPECT_NEAR(static_cast<std::int32_t>(meter.get32(333139)), before / 2.0, 0.1 * before);
}

TEST(MeterScenario, AWeakSignalFadesGainFirstThenPower) {
    Meter meter;
    meter.freeze(true);
    meter.advance(20);
    // The fade counts from here; the 20 s before it only let the inertia time pass. The checks
    // below fall 10, 34 and 44 s into it.
    meter.set_scenario(Scenario::weak_signal);
    const double maximum = meter.get(400360), threshold = meter.get32(432965);
    // Reads the register anew at each call and gives the power in multiples of the threshold, so
    // 1.5 is the limit that `faults` uses.
    auto power = [&] { return static_cast<std::int32_t>(meter.get32(333139)) / threshold; };
    meter.advance(10);
    EXPECT_LT(meter.get(300049), maximum) << "the gain makes up the loss";
    EXPECT_GT(power(), 1.5);
    meter.advance(24);  // 34 s in
    // With the gain at its maximum nothing is left to make up the loss, and from here on the power
    // itself falls.
    EXPECT_EQ(meter.get(300049), maximum);
    EXPECT_GT(power(), 1.0);
    EXPECT_LT(power(), 1.5) << "near the threshold";
    meter.advance(10);
    EXPECT_LT(power(), 1.0) << "below it";
    meter.set_scenario(Scenario::healthy);
    // There is no `advance` between the change and this read, so the frozen meter must work its
    // values out anew on the change itself.
    EXPECT_GT(power(), 1.5) << "a new scenario shows at once";
}

TEST(MeterScenario, ChosenByTheControlChannel) {
    Meter meter;
    bool quit = false;
    // Without an argument the command answers the present scenario, here the one a meter starts
    // with; with one it sets it. Every reply ends in a newline.
    EXPECT_EQ(run_command(meter, "scenario", quit), "standard\n");
    EXPECT_EQ(run_command(meter, "scenario no_signal", quit), "ok\n");
    EXPECT_EQ(meter.scenario(), Scenario::no_signal);
    EXPECT_EQ(run_command(meter, "scenario", quit), "no_signal\n");
    EXPECT_EQ(run_command(meter, "scenario stormy", quit), "error: no such scenario: stormy\n");
    EXPECT_EQ(run_command(meter, "blocks refuse", quit), "ok\n");
    EXPECT_TRUE(meter.refuses_block_reads());
    EXPECT_EQ(run_command(meter, "blocks serve", quit), "ok\n");
    EXPECT_FALSE(meter.refuses_block_reads());
    EXPECT_EQ(run_command(meter, "blocks maybe", quit), "error: refuse or serve\n");
}

// Address and count go high byte first, without a checksum: address 49472 is 0xC140 and is sent as
// 0xC1, 0x40.
Bytes read_request(std::uint8_t function, int address, int count) {
    return {1,
            function,
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count)};
}

// The words of a register read's reply.
std::vector<std::uint16_t> words_of(const Bytes& reply) {
    std::vector<std::uint16_t> words;
    // Data start after station, function and byte count, and the bound leaves out the two CRC
    // bytes: a 9-byte reply gives two words. Adding to `i` instead of subtracting from the size
    // keeps an empty reply from wrapping around.
    for (std::size_t i = 3; i + 3 < reply.size(); i += 2)
        words.push_back(static_cast<std::uint16_t>((reply[i] << 8) | reply[i + 1]));
    return words;
}

TEST(MeterBlockReads, GiveWhatSingleReadsGive) {
    struct Block {
        std::uint8_t function;
        // `count` must be a multiple of `width`, or the last single read would run past the block
        // and the lists would differ in length.
        int address, count, width;  // width: registers of each value read singly
    };
    const Block blocks[] = {
        {4, 49472, 112, 2},  // dT, half-sum, speed of sound, velocity, flow of four channels
        {4, 16492, 13, 1},   // state words, amplitudes and what lies between
        {4, 33138, 8, 2},    // signal power
        {3, 308, 60, 1},     // gain settings, frequencies, filters, maximum gain
        {3, 49744, 125, 1},  // the longest read: table speeds of sound and the calibration
        {3, 32928, 32, 4},   // volume totals
    };
    Meter meter;
    meter.set_scenario(Scenario::healthy);
    meter.freeze(true);  // nothing moves between the block and its single reads
    meter.advance(20);
    RawPort port(meter.port());
    for (const auto& b : blocks) {
        SCOPED_TRACE("function " + std::to_string(b.function) + " at " + std::to_string(b.address));
        // A reply is three header bytes, two per register and two of CRC: 112 registers make 229
        // bytes.
        const Bytes reply = port.transact(read_request(b.function, b.address, b.count),
                                          5 + 2 * static_cast<std::size_t>(b.count));
        ASSERT_EQ(reply.size(), 5 + 2 * static_cast<std::size_t>(b.count));
        const auto block = words_of(reply);
        std::vector<std::uint16_t> singles;
        for (int a = b.address; a < b.address + b.count; a += b.width) {
            const Bytes one = port.transact(read_request(b.function, a, b.width),
                                            5 + 2 * static_cast<std::size_t>(b.width));
            const auto w = words_of(one);
            // An exception reply is 5 bytes long and yields no words, so a refused single read
            // stops the test here.
            ASSERT_EQ(w.size(), static_cast<std::size_t>(b.width));
            singles.insert(singles.end(), w.begin(), w.end());
        }
        EXPECT_EQ(block, singles);
    }
}

// The cases put the border between four registers, the widest single value, and five. What counts
// is the length alone, whatever the table.
TEST(MeterBlockReads, ARefusingMeterAnswersException2ToReadsLongerThanOneValue) {
    Options options;
    options.refuse_blocks = true;
    Meter meter(options);
    RawPort port(meter.port());
    struct Case {
        std::uint8_t function;
        int address, count;
        bool refused;
    };
    const Case cases[] = {
        {4, 49576, 2, false},  // one float
        {3, 32928, 4, false},  // one volume total
        {3, 400, 1, false},   {4, 49472, 5, true}, {3, 308, 8, true}, {4, 49472, 125, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.function) + " " + std::to_string(c.count));
        const Bytes request = read_request(c.function, c.address, c.count);
        if (c.refused) {
            // The refusal repeats the function with its top bit set, so 4 becomes 0x84, followed
            // by exception code 2.
            EXPECT_EQ(port.transact(request, 5),
                      with_crc({1, static_cast<std::uint8_t>(c.function | 0x80), 2}));
        } else {
            EXPECT_EQ(port.transact(request, 5 + 2 * std::size_t(c.count)).size(),
                      5 + 2 * std::size_t(c.count));
        }
    }
    // The setting can be changed on a running meter with the port open, and the longest read, 125
    // registers or 255 bytes, is answered in full.
    meter.refuse_block_reads(false);
    EXPECT_EQ(port.transact(read_request(4, 49472, 125), 255).size(), 255u) << "served again";
}

}  // namespace
}  // namespace gelt::sim
