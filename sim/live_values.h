// Live values of the virtual meter: what moves by itself between two requests.
#pragma once

#include <chrono>
#include <cstdint>

namespace gelt::sim {

class MeterModel;

// Brings the live values up to `elapsed` since the meter started. The serving thread calls
// it before every request addressed to the meter, except while the model is frozen.
// `seed` makes any variation reproducible.
void advance_live_values(MeterModel& model, std::chrono::steady_clock::duration elapsed,
                         std::uint32_t seed);

}  // namespace gelt::sim
