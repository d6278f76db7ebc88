// The channel parameters of the virtual meter: four channels of distinct settings whatever the
// channel count, geometry that fits the live pipes, and the signal's live values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <set>

#include "gelt_sim.h"

namespace gelt::sim {
namespace {

float get_float(const Meter& m, int reference) {
    return std::bit_cast<float>(m.get32(reference));
}

enum class Kind { word, int32, real };

// Every per-channel setting differs between the four channels (also on a one-channel meter)
// and from what a panel shows before its first read, so a read of the wrong channel or the
// wrong register shows.
TEST(ParameterRegisters, EveryChannelHoldsSettingsOfItsOwn) {
    Options options;
    options.channels = 1;
    Meter meter(options);
    meter.freeze(true);
    struct Quantity {
        const char* name;
        int channel1;
        int stride;
        Kind kind;
    };
    const Quantity quantities[] = {
        {"scheme", 400098, 32, Kind::word},
        {"wall material", 400099, 32, Kind::word},
        {"lining material", 400100, 32, Kind::word},
        {"median", 400101, 32, Kind::word},
        {"lower filter", 400123, 32, Kind::word},
        {"upper filter", 400124, 32, Kind::word},
        {"circumference", 449265, 96, Kind::real},
        {"wall", 449267, 96, Kind::real},
        {"lining", 449269, 96, Kind::real},
        {"outer diameter", 449271, 96, Kind::real},
        {"transducer-plane diameter", 449273, 96, Kind::real},
        {"axial base", 449275, 96, Kind::real},
        {"inner diameter", 449277, 96, Kind::real},
        {"device base", 449279, 96, Kind::real},
        {"U-bend axial base", 449281, 96, Kind::real},
        {"viscosity", 449285, 96, Kind::real},
        {"roughness", 449287, 96, Kind::real},
        {"phase velocity", 449291, 96, Kind::real},
        {"averaging-time coefficient", 449331, 96, Kind::real},
        {"maximum velocity", 449333, 96, Kind::real},
        {"search start", 432961, 16, Kind::real},
        {"search end", 432963, 16, Kind::real},
        {"power threshold", 432965, 16, Kind::int32},
        {"averaging", 416419, 16, Kind::word},
        {"probe length", 400305, 1, Kind::word},
        {"manual gain", 400309, 1, Kind::word},
        {"probe frequency", 400317, 1, Kind::word},
        {"maximum gain", 400360, 1, Kind::word},
        {"lower power bound", 416398, 1, Kind::word},
        {"upper power bound", 416402, 1, Kind::word},
        {"inertia time", 416485, 1, Kind::word},
        {"acceleration", 449833, 2, Kind::real},
        {"cut-off", 449841, 2, Kind::real},
        {"lower set point", 449849, 2, Kind::real},
        {"upper set point", 449857, 2, Kind::real},
    };
    std::set<double> seen_ch1;  // the registers of one channel differ from each other too
    for (const auto& q : quantities) {
        SCOPED_TRACE(q.name);
        std::set<double> values;
        for (int k = 0; k < 4; ++k) {
            const int reference = q.channel1 + q.stride * k;
            double v = get_float(meter, reference);
            if (q.kind == Kind::word) v = meter.get(reference);
            if (q.kind == Kind::int32) v = static_cast<std::int32_t>(meter.get32(reference));
            EXPECT_NE(v, 0) << "channel " << k + 1;
            if (q.kind == Kind::real) {
                EXPECT_NE(v, 1.0) << "channel " << k + 1;
            }
            values.insert(v);
            if (k == 0 && q.kind == Kind::real) {
                EXPECT_TRUE(seen_ch1.insert(v).second) << "same as another register";
            }
        }
        EXPECT_EQ(values.size(), 4u);
    }

    // One layout variant per channel: clamp-on Z scheme, insertion diameter, chord, U-bend.
    const int types[] = {0, 1, 1, 1}, schemes[] = {1, 3, 4, 5};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(meter.get(400097 + 32 * k), types[k]);
        EXPECT_EQ(meter.get(400098 + 32 * k), schemes[k]);
        EXPECT_EQ(meter.get(400122 + 32 * k), 1) << "measuring";
        EXPECT_EQ(meter.get(400106 + 32 * k), 1) << "flow sign +";
        EXPECT_EQ(meter.get(400364 + k), 1) << "amplitude control on";
    }
    EXPECT_EQ(meter.get(400125), 1) << "probe voltage high, one register for all";
    EXPECT_EQ(meter.get(400126), 0);
}

// The geometry is that of the pipes the live values run water through: the velocity the meter
// shows is the flow over the inner cross-section; the outer diameter is the inner one plus
// wall and lining, the circumference that of the outer diameter.
TEST(ParameterRegisters, GeometryFitsTheLivePipes) {
    Meter meter;
    meter.freeze(true);
    meter.advance(5);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k + 1);
        const double inner = get_float(meter, 449277 + 96 * k) / 1000;
        const double outer = get_float(meter, 449271 + 96 * k) / 1000;
        const double wall = get_float(meter, 449267 + 96 * k) / 1000;
        const double lining = get_float(meter, 449269 + 96 * k) / 1000;
        const double q = get_float(meter, 349577 + 2 * k);
        const double v = get_float(meter, 349553 + 2 * k);
        EXPECT_NEAR(v, q / 3600 / (std::numbers::pi * inner * inner / 4), 1e-4);
        EXPECT_NEAR(outer, inner + 2 * (wall + lining), 1e-6);
        EXPECT_NEAR(get_float(meter, 449265 + 96 * k) / 1000, std::numbers::pi * outer, 1e-5);
    }
}

// Gain in use, signal power and amplitude, maximum dT: they move with the meter's time, hold
// while frozen, follow the settings at once and leave pinned registers alone.
TEST(ParameterRegisters, SignalValuesFollowTheSettingsAndTheTime) {
    Meter meter;
    meter.freeze(true);
    meter.set(400313, 1);  // channel 1: gain control on
    meter.set(400314, 0);  // channel 2: off
    meter.set(400310, 44);
    EXPECT_EQ(meter.get(300065), 44) << "channel 2 uses its manual gain";

    std::set<std::uint32_t> powers;
    std::set<std::uint16_t> gains;
    double dt_seen = std::abs(get_float(meter, 349473 + 6));
    float dt_max = get_float(meter, 349655);
    for (int i = 0; i < 40; ++i) {
        meter.advance(1.5);
        const int gain = meter.get(300049);
        EXPECT_GE(gain, meter.get(400309));
        EXPECT_LE(gain, meter.get(400360));
        gains.insert(static_cast<std::uint16_t>(gain));
        powers.insert(meter.get32(333139));
        // Channel 4's maximum dT never falls and covers every difference shown (the meter
        // also sees those between two reads).
        dt_seen = std::max<double>(dt_seen, std::abs(get_float(meter, 349473 + 6)));
        EXPECT_GE(get_float(meter, 349655), dt_max) << i;
        dt_max = get_float(meter, 349655);
        EXPECT_GE(dt_max, static_cast<float>(dt_seen)) << i;
        EXPECT_LT(dt_max, dt_seen * 1.05) << i;
    }
    EXPECT_GT(gains.size(), 3u) << "the gain in use moves with the signal";
    EXPECT_GT(powers.size(), 3u);
    EXPECT_EQ(meter.get(300065), 44);

    // Measurements off: power and amplitude are 0 at once, frozen as the meter is.
    const std::uint16_t amplitude3 = meter.get(316503);
    EXPECT_NE(amplitude3, 0);
    meter.set(400186, 0);
    EXPECT_EQ(meter.get32(333143), 0u);
    EXPECT_EQ(meter.get(316503), 0);
    EXPECT_NE(meter.get32(333141), 0u) << "the other channels measure on";
    meter.set(400186, 1);
    EXPECT_EQ(meter.get(316503), amplitude3) << "frozen: back where it stood";

    // Frozen, nothing moves without advance; pinned values stay.
    meter.set32(333139, 77);
    const std::uint32_t power2 = meter.get32(333141);
    const std::uint16_t gain1 = meter.get(300049);
    meter.advance(0.0);
    EXPECT_EQ(meter.get32(333141), power2);
    EXPECT_EQ(meter.get(300049), gain1);
    meter.advance(7);
    EXPECT_EQ(meter.get32(333139), 77u);
}

}  // namespace
}  // namespace gelt::sim
