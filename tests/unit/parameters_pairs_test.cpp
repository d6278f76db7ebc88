// Which main-settings layout each sensor-type and scheme pair gets, and how a rebuilt panel
// corrects a pair that mixes the transducer kinds.
#include <gtest/gtest.h>

#include <optional>

#include "parameters_map.h"

namespace {

using namespace parameters;

TEST(ParameterPairs, EveryPairHasItsVariantAndCorrection) {
    struct Case {
        Pair pair;
        std::optional<int> variant;
        Pair shown_after_rebuild;
    };
    const Case cases[] = {
        {{clamp_on, no_scheme}, std::nullopt, {clamp_on, no_scheme}},
        {{clamp_on, z_scheme}, 0, {clamp_on, z_scheme}},
        {{clamp_on, v_scheme}, 0, {clamp_on, v_scheme}},
        {{clamp_on, diameter}, std::nullopt, {clamp_on, v_scheme}},
        {{clamp_on, chord}, std::nullopt, {clamp_on, v_scheme}},
        {{clamp_on, u_bend}, std::nullopt, {clamp_on, v_scheme}},
        {{insertion, no_scheme}, std::nullopt, {insertion, no_scheme}},
        {{insertion, z_scheme}, std::nullopt, {insertion, diameter}},
        {{insertion, v_scheme}, std::nullopt, {insertion, diameter}},
        {{insertion, diameter}, 1, {insertion, diameter}},
        {{insertion, chord}, 2, {insertion, chord}},
        {{insertion, u_bend}, 3, {insertion, u_bend}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pair.type << "/" << c.pair.scheme);
        EXPECT_EQ(variant_of(c.pair), c.variant);
        EXPECT_EQ(corrected(c.pair), c.shown_after_rebuild);
        // A corrected pair is final: a second rebuild changes nothing.
        EXPECT_EQ(corrected(corrected(c.pair)), corrected(c.pair));
    }
}

}  // namespace
