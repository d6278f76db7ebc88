// The virtual meter's live values: they move plausibly, the volumes integrate the flow, and
// what a test pins or freezes, or the zeroing command writes, wins.
#include "live_values.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "gelt_sim.h"
#include "meter_model.h"
#include "raw_port.h"

using gelt::sim::LiveValues;
using gelt::sim::MeterModel;
using gelt::sim::Table;
using namespace std::chrono_literals;

namespace {

constexpr int kFlow = 49576, kVelocity = 49552, kSound = 49544, kDifference = 49472,
              kHalfSum = 49480, kState = 16492, kForward = 32928, kReverse = 32944;

float input_float(const MeterModel& m, int address) {
    return std::bit_cast<float>((std::uint32_t{m.read(Table::input, address)} << 16) |
                                m.read(Table::input, address + 1));
}

// A volume total as the monitor joins it: signed whole part plus the fraction.
double volume(const MeterModel& m, int address) {
    const auto w = m.read(Table::holding, address, 4);
    const auto whole = static_cast<std::int32_t>((std::uint32_t{w[0]} << 16) | w[1]);
    return whole + static_cast<double>(std::bit_cast<float>((std::uint32_t{w[2]} << 16) | w[3]));
}

std::chrono::steady_clock::duration at(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

TEST(LiveValues, MovePlausiblyAndTheVolumesIntegrateTheFlow) {
    MeterModel model;
    LiveValues live(4, 7);
    live.start(model);
    EXPECT_EQ(model.read(Table::input, kState), 0) << "no situation before it runs";

    double forward_expected = volume(model, kForward);
    double reverse4_expected = volume(model, kReverse + 12);
    std::uint16_t bits_seen = 0;
    for (int t = 1; t <= 360; ++t) {
        live.advance(model, at(t));
        const double q = input_float(model, kFlow);
        forward_expected += q / 3600;  // one second at the rate just read
        EXPECT_NEAR(q, 12.5, 12.5 * 0.07) << t;
        EXPECT_NEAR(input_float(model, kVelocity),
                    q / 3600 / (std::numbers::pi * 0.065 * 0.065 / 4), 1e-4);
        EXPECT_NEAR(input_float(model, kSound), 1.4825, 0.002);
        EXPECT_NEAR(input_float(model, kHalfSum), 82, 1);
        EXPECT_GT(input_float(model, kDifference), 0.03);
        const double q4 = input_float(model, kFlow + 6);
        if (q4 < 0) reverse4_expected += q4 / 3600;
        if (t == 1) {
            EXPECT_NE(model.read(Table::input, kState) & (1u << 11), 0) << "inertia";
        }
        if (t > 15) bits_seen |= model.read(Table::input, kState);
    }
    EXPECT_NEAR(volume(model, kForward), forward_expected, 1e-3);
    EXPECT_NEAR(volume(model, kReverse + 12), reverse4_expected, 1e-3);
    EXPECT_LT(volume(model, kReverse + 12), -3.25 - 0.3) << "channel 4 ran backwards";
    EXPECT_EQ(bits_seen & (1u << 11), 0) << "inertia time is over after 15 s";
    EXPECT_NE(bits_seen & (1u << 9), 0) << "the rate above its upper set point at times";
    EXPECT_NE(bits_seen & (1u << 10), 0) << "and below the lower one";
}

TEST(LiveValues, PinnedAndFrozenValuesStandAndTheZeroingCommandIsKept) {
    MeterModel model;
    LiveValues live(2, 1);
    live.start(model);
    live.set(model, Table::input, kFlow, {0x4050, 0x0000});            // 3.25
    live.set(model, Table::holding, kForward + 4, {0, 5, 0x3F00, 0});  // channel 2: 5.5
    live.advance(model, at(1));
    const float flow2_at_1 = input_float(model, kFlow + 2);
    for (int t = 2; t <= 30; ++t) live.advance(model, at(t));
    EXPECT_EQ(input_float(model, kFlow), 3.25f);
    EXPECT_EQ(volume(model, kForward + 4), 5.5);
    EXPECT_NE(input_float(model, kFlow + 2), flow2_at_1) << "the others move";

    const double before = volume(model, kForward);
    const float flow_before = input_float(model, kFlow + 2);
    model.freeze(true);
    for (int t = 40; t <= 600; t += 40) live.advance(model, at(t));
    EXPECT_EQ(volume(model, kForward), before);
    EXPECT_EQ(input_float(model, kFlow + 2), flow_before);
    model.freeze(false);
    live.advance(model, at(601));
    EXPECT_GT(volume(model, kForward), before);
    EXPECT_LT(volume(model, kForward), before + 14.0 / 3600) << "frozen time does not count";

    model.write(Table::holding, 82, std::uint16_t{1});  // zero the volumes
    EXPECT_EQ(volume(model, kForward), 0);
    live.advance(model, at(602));
    EXPECT_GT(volume(model, kForward), 0);
    EXPECT_LT(volume(model, kForward), 14.0 / 3600);
}

// The meter moves them before each request, and Meter::set pins a register for good.
TEST(LiveValues, TheMeterMovesThemBetweenRequestsAndMeterSetPins) {
    gelt::sim::Meter meter;
    meter.set_float(349579, 3.25f);  // channel 2's flow rate
    gelt::test::RawPort port(meter.port());
    const gelt::test::Bytes read_flows{1, 4, 0xC1, 0xA8, 0, 4};    // 349577, 4 registers
    const gelt::test::Bytes read_forward{1, 3, 0x80, 0xA0, 0, 4};  // 432929, 4 registers
    const auto first = port.transact(read_forward, 13);
    std::this_thread::sleep_for(100ms);
    const auto second = port.transact(read_forward, 13);
    ASSERT_EQ(second.size(), 13U);
    EXPECT_NE(first, second) << "the forward volume grows";
    const auto flows = port.transact(read_flows, 13);
    ASSERT_EQ(flows.size(), 13U);
    EXPECT_EQ(gelt::test::Bytes(flows.begin() + 7, flows.begin() + 11),
              (gelt::test::Bytes{0x40, 0x50, 0, 0}));
    EXPECT_EQ(meter.get32(349579), std::bit_cast<std::uint32_t>(3.25f));
}

// `advance` moves a frozen meter: the same seed and the same advances give the same values;
// pinned registers stay and the clock moves with the time.
TEST(LiveValues, AdvanceMovesAFrozenMeterTheSameWayEveryTime) {
    gelt::sim::Options options;
    options.seed = 5;
    gelt::sim::Meter a(options), b(options);
    for (auto* m : {&a, &b}) {
        m->freeze(true);
        m->set_float(349579, 3.25f);
    }
    const auto flow = [](const gelt::sim::Meter& m) {
        return std::bit_cast<float>(m.get32(349577));
    };
    const double before = volume(a.model(), kForward);
    const float flow_before = flow(a);
    const std::uint32_t clock = a.model().clock();
    a.advance(30);
    b.advance(30);
    EXPECT_EQ(a.get32(349577), b.get32(349577));
    EXPECT_EQ(volume(a.model(), kForward), volume(b.model(), kForward));
    EXPECT_NE(flow(a), flow_before);
    EXPECT_NEAR(volume(a.model(), kForward) - before, 12.5 * 30 / 3600, 12.5 * 30 / 3600 * 0.07);
    EXPECT_EQ(a.get32(349579), std::bit_cast<std::uint32_t>(3.25f));
    EXPECT_EQ(a.model().clock(), clock + 30);
    a.advance(0.5);
    a.advance(0.5);
    EXPECT_EQ(a.model().clock(), clock + 31) << "fractions add up";
}

}  // namespace
