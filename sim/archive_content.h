// What the virtual meter's archives hold when it starts.
#pragma once

#include <cstdint>

namespace gelt::sim {

class MeterModel;

// Fills the fifteen archives with records up to `now_seconds` (the meter's clock, seconds
// since 1970 of its wall time). `seed` makes varying content reproducible.
void seed_archives(MeterModel& model, std::int64_t now_seconds, std::uint32_t seed);

}  // namespace gelt::sim
