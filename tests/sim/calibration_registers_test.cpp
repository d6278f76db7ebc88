// The calibrations of the virtual meter: values that tell channels and quantities apart, and the
// three procedures running while their registers hold 1, moved by `advance` on a frozen meter.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>

#include "gelt_sim.h"
#include "raw_port.h"

namespace gelt::sim {
namespace {

using gelt::test::Bytes;
using gelt::test::with_crc;

float get_float(const Meter& m, int reference) {
    return std::bit_cast<float>(m.get32(reference));
}

TEST(CalibrationRegisters, ValuesDifferBetweenChannelsAndQuantities) {
    Options options;
    options.channels = 2;
    Meter meter(options);
    meter.freeze(true);
    struct Quantity {
        const char* name;
        int channel1;
    };
    const Quantity floats[] = {
        {"zero offset", 449817}, {"wall speed", 449761}, {"lining speed", 449769},
        {"table speed", 449745}, {"delay", 449809},      {"K1", 449785},
        {"K2", 449793},          {"K3", 449801},         {"Kп", 449777},
        {"Рп", 450255},          {"Ks", 449897},
    };
    std::set<float> all;
    for (const auto& q : floats) {
        for (int k = 0; k < 4; ++k) {
            const float v = get_float(meter, q.channel1 + 2 * k);
            EXPECT_NE(v, 0.0f) << q.name << " " << k + 1;
            EXPECT_NE(v, 1.0f) << q.name << " " << k + 1;
            EXPECT_TRUE(all.insert(v).second) << q.name << " " << k + 1 << " repeats " << v;
        }
    }
    const int optimal[] = {38, 29, 24, 21}, start[] = {30, 20, 15, 12}, stop[] = {45, 38, 32, 28};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(meter.get(300125 + k), optimal[k]);
        EXPECT_EQ(meter.get(300121 + k), stop[k]) << "where the last scan ended";
        EXPECT_EQ(meter.get(400347 + k), start[k]);
        EXPECT_EQ(meter.get(400351 + k), stop[k]);
        EXPECT_EQ(meter.get(400265 + k), 0);
        EXPECT_EQ(meter.get(400114 + 32 * k), 0);
        EXPECT_EQ(meter.get(400269 + k), 0);
    }
    const float weights[] = {0.4f, 0.3f, 0.2f, 0.1f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(get_float(meter, 449889 + 2 * i), weights[i]);
}

// Zero calibration of channel 2, switched over the line: the difference goes to 0 and the offset
// to what the meter finds; frozen, only advance moves them; off, the offset stays and the
// difference follows the flow again.
TEST(CalibrationRegisters, ZeroCalibrationDrivesTheDifferenceToZero) {
    Meter meter;
    meter.freeze(true);
    gelt::test::RawPort port(meter.port());
    const auto write = [&](std::uint8_t address, std::uint16_t value) {
        const Bytes frame{1, 6, 0x01, address, 0, static_cast<std::uint8_t>(value)};
        ASSERT_EQ(port.transact(frame, 8), with_crc(frame));
    };
    const float difference = get_float(meter, 349475);
    const float difference1 = get_float(meter, 349473);
    ASSERT_GT(std::abs(difference), 0.01f);
    write(0x09, 1);  // 400266
    EXPECT_EQ(get_float(meter, 349475), difference) << "frozen";
    meter.advance(1);
    EXPECT_LT(std::abs(get_float(meter, 349475)), std::abs(difference) * 0.7);
    EXPECT_GT(std::abs(get_float(meter, 349475)), std::abs(difference) * 0.5);
    const float offset = get_float(meter, 449819);
    EXPECT_LT(offset, -0.00875f);
    EXPECT_GT(offset, -0.0225f);
    meter.advance(30);
    EXPECT_LT(std::abs(get_float(meter, 349475)), std::abs(difference) * 1e-5);
    EXPECT_NEAR(get_float(meter, 449819), -0.0225f, 1e-6);
    EXPECT_GT(std::abs(get_float(meter, 349473)), std::abs(difference1) * 0.5)
        << "channel 1 measures on";
    EXPECT_NEAR(get_float(meter, 449817), 0.0125f, 1e-9) << "and keeps its offset";

    write(0x09, 0);
    EXPECT_NEAR(get_float(meter, 449819), -0.0225f, 1e-6);
    meter.advance(1);
    EXPECT_GT(std::abs(get_float(meter, 349475)), std::abs(difference) * 0.5);
}

// The transducer scan steps from the start to the stop position, one every 0.3 s, and the
// optimum follows the best so far (channel 4 answers best at position 19, channel 3 at 23).
TEST(CalibrationRegisters, TransducerScanStepsFromStartToStop) {
    Meter meter;
    meter.freeze(true);
    meter.set(400349, 40);  // channel 3 scans downwards, 40 to 20
    meter.set(400353, 20);
    meter.set(400210, 1);
    meter.set(400178, 1);
    EXPECT_EQ(meter.get(300124), 12);
    EXPECT_EQ(meter.get(300128), 12);
    struct Step {
        double seconds;
        std::uint16_t scanned4, optimal4, scanned3, optimal3;
    };
    for (const Step& s :
         {Step{0.9, 15, 15, 37, 37}, Step{2.1, 22, 19, 30, 30}, Step{10, 28, 19, 20, 23}}) {
        SCOPED_TRACE(s.seconds);
        meter.advance(s.seconds);
        EXPECT_EQ(meter.get(300124), s.scanned4);
        EXPECT_EQ(meter.get(300128), s.optimal4);
        EXPECT_EQ(meter.get(300123), s.scanned3);
        EXPECT_EQ(meter.get(300127), s.optimal3);
    }
    EXPECT_EQ(meter.get(300121), 45) << "channel 1 does not scan";
    meter.set(400210, 0);
    meter.set(400351, 30);
    meter.advance(5);
    EXPECT_EQ(meter.get(300124), 28) << "off: the scan stays where it ended";
}

// The delay calibration pulls the measured speed of sound to the table speed and settles the
// delay; a pinned register stays while the procedure goes on.
TEST(CalibrationRegisters, DelayCalibrationMeetsTheTableSpeed) {
    Meter meter;
    meter.freeze(true);
    meter.set_float(449813, 0.125f);  // channel 3's delay, pinned
    const float measured = get_float(meter, 349545);
    meter.set(400269, 1);
    meter.set(400271, 1);
    EXPECT_EQ(get_float(meter, 349545), measured) << "frozen";
    meter.advance(3);
    const float halfway = get_float(meter, 349545);
    EXPECT_NEAR(halfway - 1.484f, (measured - 1.484f) * std::exp(-1.0f), 2e-5);
    meter.advance(60);
    EXPECT_NEAR(get_float(meter, 349545), 1.484f, 1e-6);
    EXPECT_NEAR(get_float(meter, 449809), 0.4625f, 1e-6);
    EXPECT_NEAR(get_float(meter, 349549), 1.486f, 1e-6);
    EXPECT_EQ(get_float(meter, 449813), 0.125f);
    EXPECT_EQ(get_float(meter, 449811), 0.425f) << "channel 2 not calibrated";
}

}  // namespace
}  // namespace gelt::sim
