// The dosers of the virtual meter: their defaults, a dose measured with `advance`, and the
// start, stop and cancel commands as the monitor sends them over the line.
#include <gtest/gtest.h>

#include <bit>

#include "gelt_sim.h"
#include "meter_model.h"
#include "raw_port.h"

namespace gelt::sim {
namespace {

using gelt::test::Bytes;
using gelt::test::RawPort;
using gelt::test::with_crc;

float get_float(const Meter& m, int reference) {
    return std::bit_cast<float>(m.get32(reference));
}

struct Dose {
    std::uint16_t state;
    std::uint32_t seconds;
    float volume;
};

Dose dose(const Meter& m, int doser) {
    return {m.get(300023 + doser - 1), m.get32(333157 + 2 * (doser - 1)),
            get_float(m, 349171 + 2 * (doser - 1))};
}

// A meter frozen with channel 1 pinned at 18 m3/h (5 litres a second), and a port to command
// it the way the monitor does.
class Dosing : public ::testing::Test {
  protected:
    Dosing() {
        meter.freeze(true);
        meter.set_float(349577, 18.0f);
    }
    void command(int doser, std::uint16_t code) {
        const Bytes frame{1,    6,
                          0x01, static_cast<std::uint8_t>(0x10 + doser - 1),
                          0,    static_cast<std::uint8_t>(code)};  // 400273 + doser - 1
        ASSERT_EQ(port.transact(frame, 8), with_crc(frame));
    }
    Meter meter;
    RawPort port{meter.port()};
};

TEST_F(Dosing, DosersStartWithStatesOfTheirOwn) {
    struct Row {
        int doser;
        std::uint16_t state;
        std::uint32_t seconds;
        float volume;
        std::uint16_t choice;
        float value;
    };
    for (const Row& r : {Row{1, 0, 0, 0, 0, 0.25f}, Row{2, 0, 41, 0.284f, 2, 1.5f},
                         Row{3, 2, 120, 1.25f, 3, 0.75f}, Row{4, 0, 0, 0, 4, 3.0f}}) {
        SCOPED_TRACE(r.doser);
        const Dose d = dose(meter, r.doser);
        EXPECT_EQ(d.state, r.state);
        EXPECT_EQ(d.seconds, r.seconds);
        EXPECT_EQ(d.volume, r.volume);
        EXPECT_EQ(meter.get(400112 + 32 * (r.doser - 1)), r.choice);
        EXPECT_EQ(get_float(meter, 449213 + 2 * (r.doser - 1)), r.value);
    }
    const float presets[] = {0.1f, 0.5f, 1.25f, 2.0f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(get_float(meter, 449913 + 2 * i), presets[i]);
    EXPECT_EQ(meter.get(400355), 1) << "active level high";
    EXPECT_EQ(meter.get(416497), 150);
}

// Doser 1 measures its own 0.25 m3 at 5 litres a second: 50 s. The volume stops at the target
// exactly, and the dose goes into doser 1's archive.
TEST_F(Dosing, ADoseRunsToItsTargetAndIsArchived) {
    const std::size_t records = meter.model().record_count(4);
    const std::uint32_t clock = meter.model().clock();
    command(1, 1);
    EXPECT_EQ(dose(meter, 1).state, 1);
    meter.advance(5);
    EXPECT_EQ(dose(meter, 1).state, 1) << "frozen: only advance moves it";
    meter.advance(15.05);
    Dose d = dose(meter, 1);
    EXPECT_EQ(d.state, 1);
    EXPECT_EQ(d.seconds, 20u);
    EXPECT_NEAR(d.volume, 0.10025, 1e-5);
    EXPECT_EQ(meter.model().record_count(4), records);

    meter.advance(40);
    d = dose(meter, 1);
    EXPECT_EQ(d.state, 2);
    EXPECT_EQ(d.seconds, 50u);
    EXPECT_EQ(d.volume, 0.25f);
    ASSERT_EQ(meter.model().record_count(4), records + 1);
    const auto record = meter.model().record_by_entry(4, records);
    EXPECT_EQ(get_u32(record, 1), clock);
    EXPECT_EQ(get_u32(record, 5), clock + 50);
    EXPECT_EQ(std::bit_cast<float>(get_u32(record, 13)), 0.25f);
    EXPECT_EQ(std::bit_cast<float>(get_u32(record, 17)), 0.25f);
    EXPECT_EQ(record[21] * 256 + record[22], 0);

    meter.advance(30);
    EXPECT_EQ(dose(meter, 1).seconds, 50u) << "a finished dose stands";
    EXPECT_EQ(meter.model().record_count(4), records + 1);
}

TEST_F(Dosing, StartStopAndCancelCommands) {
    // The target is latched at the start: doser 2 measures preset 2 (0.5 m3) of channel 2.
    meter.set_float(349579, 36.0f);  // 10 litres a second
    command(2, 1);
    EXPECT_EQ(dose(meter, 2).seconds, 0u) << "time and volume from 0";
    EXPECT_EQ(dose(meter, 2).volume, 0.0f);
    meter.set_float(449915, 0.05f);
    meter.advance(10);
    command(2, 1);  // ignored while running
    meter.advance(10);
    Dose d = dose(meter, 2);
    EXPECT_EQ(d.state, 1);
    EXPECT_EQ(d.seconds, 20u);
    EXPECT_NEAR(d.volume, 0.2f, 1e-5);

    command(2, 2);  // stop: the part measured stays
    meter.advance(10);
    d = dose(meter, 2);
    EXPECT_EQ(d.state, 0);
    EXPECT_EQ(d.seconds, 20u);
    EXPECT_NEAR(d.volume, 0.2f, 1e-5);

    command(2, 0);  // cancel
    d = dose(meter, 2);
    EXPECT_EQ(d.state, 0);
    EXPECT_EQ(d.seconds, 0u);
    EXPECT_EQ(d.volume, 0.0f);
    command(3, 0);  // also a finished dose
    EXPECT_EQ(dose(meter, 3).state, 0);
    EXPECT_EQ(dose(meter, 3).volume, 0.0f);

    // Refused without a target above 0: doser 1's own value 0, doser 4's preset -1.
    meter.set_float(449213, 0.0f);
    meter.set_float(449919, -1.0f);
    command(1, 1);
    command(4, 1);
    EXPECT_EQ(dose(meter, 1).state, 0);
    EXPECT_EQ(dose(meter, 4).state, 0);

    // Pinned registers stay while the dose runs on behind them; a fault aimed at doser 4's
    // command register refuses that command and lets doser 1's through.
    meter.set_float(449213, 0.1f);
    meter.set_float(349171, 9.0f);
    meter.inject_fault(Fault::exception, 1, 400276);
    EXPECT_EQ(port.transact({1, 6, 0x01, 0x13, 0, 0}, 5), with_crc({1, 0x86, 4}));
    command(1, 1);
    meter.advance(30);
    EXPECT_EQ(dose(meter, 1).state, 2);
    EXPECT_EQ(dose(meter, 1).seconds, 20u);
    EXPECT_EQ(dose(meter, 1).volume, 9.0f);
}

}  // namespace
}  // namespace gelt::sim
