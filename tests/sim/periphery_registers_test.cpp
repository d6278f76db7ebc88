// The periphery of the virtual meter: slot, current-output and HART settings that differ from
// what the tab shows before a read, and the values the meter derives from the flow on every
// request, frozen or not.
#include <gtest/gtest.h>

#include <bit>

#include "gelt_sim.h"
#include "raw_port.h"

namespace gelt::sim {
namespace {

using gelt::test::Bytes;
using gelt::test::with_crc;

float get_float(const Meter& m, int reference) {
    return std::bit_cast<float>(m.get32(reference));
}

TEST(PeripheryRegisters, SlotsCurrentOutputAndHartHoldTheirOwnSettings) {
    Meter meter;
    meter.freeze(true);
    struct Word {
        int reference;
        std::uint16_t value;
    };
    for (const Word& w : {Word{400010, 2}, Word{400011, 3},    // pulse, frequency output
                          Word{400046, 5}, Word{400047, 11},   // logic parameters
                          Word{400037, 1}, Word{400038, 6},    // pulse parameters V1+, V2-
                          Word{400028, 7}, Word{400029, 4},    // frequency parameters Q3+, Q2+
                          Word{416389, 50}, Word{416390, 20},  // pulse durations
                          Word{400056, 7}, Word{400058, 2},    // current output: Q3+, 4-20
                          Word{400060, 4}, Word{400062, 0}, Word{400064, 2}, Word{400376, 5},
                          Word{400377, 1}, Word{400378, 1}}) {
        EXPECT_EQ(meter.get(w.reference), w.value) << w.reference;
    }
    struct Real {
        int reference;
        float value;
    };
    for (const Real& r : {Real{449171, 15},       Real{449173, 26},     // Qвп of the slots
                          Real{449221, 0.001f},   Real{449223, 0.01f},  // pulse weights
                          Real{449239, 2.5f},     Real{449241, 24},     // Qнп
                          Real{450177, 1000},     Real{450179, 200},    // Fmax
                          Real{449153, 1000},     Real{449155, 20000},  // conversion constants
                          Real{449191, 45},       Real{449195, 30},     // current output limits
                          Real{449199, 0.0125f},  Real{449203, 4.0083f}, Real{449207, 5.0041f},
                          Real{449211, 19.9876f}, Real{450247, 2.5f},    Real{450249, 12},
                          Real{450251, 5},        Real{450253, 50},      Real{450263, 17.5f}}) {
        EXPECT_EQ(get_float(meter, r.reference), r.value) << r.reference;
    }
}

// Slot 2 is a frequency output of channel 2's forward flow (Qнп 24, Qвп 26, Fmax 200 Hz,
// 20000 pulses per m3); slot 1 a pulse output of channel 1's forward volume (Qвп 15, a
// litre a pulse, 50 ms pulses: at most 10 pulses a second).
TEST(PeripheryRegisters, SlotFrequencyAndErrorsFollowTheFlow) {
    Meter meter;
    meter.freeze(true);
    struct Case {
        float flow1;
        std::uint16_t pulse_ms1;
        float flow2, fmax2;
        std::uint16_t errors1, errors2;
    };
    const Case cases[] = {
        {12.5f, 50, 25.0f, 200, 0, 0},
        {-3.0f, 50, 23.0f, 200, 0, 4},   // Q<Qнп; a reverse flow gives no forward pulses
        {14.0f, 50, 27.0f, 200, 0, 8},   // Q>Qвп
        {14.0f, 50, 27.0f, 100, 0, 8},   // Q>Qвп says so alone, F>Fmax as well
        {14.9f, 150, 25.0f, 130, 2, 1},  // 4.1 pulses a second, 3.3 at most; F>Fmax
        {14.9f, 150, 23.0f, 100, 2, 5},  // Q<Qнп and F>Fmax: "several"
        {16.0f, 150, 0.0f, 200, 8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flow1 << " " << c.flow2 << " " << c.fmax2);
        meter.set(416389, c.pulse_ms1);
        meter.set_float(349577, c.flow1);
        meter.set_float(349579, c.flow2);
        meter.set_float(450179, c.fmax2);
        EXPECT_EQ(meter.get(300003), c.errors1);
        EXPECT_EQ(meter.get(300004), c.errors2);
        EXPECT_EQ(meter.get(300012), c.errors1 != 0 ? 1 : 0) << "health";
        EXPECT_EQ(meter.get(300013), c.errors2 != 0 ? 1 : 0);
        EXPECT_FLOAT_EQ(get_float(meter, 349155), c.flow2 / 3600 * 20000);
    }
    meter.set(400011, 1);  // a logic output has no flow errors
    EXPECT_EQ(meter.get(300004), 0);
}

// The current output maps its quantity's flow from Qнп..Qвп onto its range; in calibration
// mode it gives the chosen point's nominal current.
TEST(PeripheryRegisters, CurrentFollowsTheQuantityRangeAndCalibrationMode) {
    Meter meter;
    meter.freeze(true);
    struct Case {
        std::uint16_t quantity, range, calibration, point;
        float flow3;
        std::uint16_t microamperes, status;
    };
    const Case cases[] = {
        {7, 2, 0, 2, 37.5f, 12000, 0},   // Q3+ halfway between 30 and 45, 4-20 mA
        {7, 1, 0, 2, 37.5f, 10000, 0},   // 0-20
        {7, 0, 0, 2, 33.0f, 1000, 0},    // 0-5
        {7, 2, 0, 2, 50.0f, 20000, 1},   // above Qвп
        {7, 2, 0, 2, 10.0f, 4000, 2},    // below Qнп
        {8, 2, 0, 2, 37.5f, 4000, 2},    // Q3- of a forward flow is 0
        {9, 2, 0, 2, -42.0f, 16800, 0},  // |Q3|
        {0, 1, 0, 2, 37.5f, 0, 2},       // no quantity
        {7, 2, 1, 2, 37.5f, 5000, 0},    // calibration at the 5 mA point
        {7, 2, 1, 3, 10.0f, 20000, 2},   // at the 20 mA point, whatever the flow
        {7, 2, 1, 0, 37.5f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quantity << " " << c.range << " " << c.calibration
                                        << " " << c.point << " " << c.flow3);
        meter.set_float(349581, c.flow3);
        meter.set(400056, c.quantity);
        meter.set(400058, c.range);
        meter.set(400062, c.calibration);
        meter.set(400064, c.point);
        EXPECT_EQ(meter.get(316517), c.microamperes);
        EXPECT_EQ(meter.get(300022), c.status);
    }

    // Over the line on a frozen meter: a write of the range shows in the next read.
    meter.set(400062, 0);
    meter.set_float(349581, 37.5f);
    gelt::test::RawPort port(meter.port());
    EXPECT_EQ(port.transact({1, 6, 0, 57, 0, 0}, 8), with_crc({1, 6, 0, 57, 0, 0}));  // 0-5 mA
    EXPECT_EQ(port.transact({1, 4, 0x40, 0x84, 0, 1}, 7), with_crc({1, 4, 2, 0x09, 0xC4}));
}

}  // namespace
}  // namespace gelt::sim
