#include "live_values.h"

#include "meter_model.h"

namespace gelt::sim {

// The steady values of load_default_registers stand for now; flows that move over time
// belong here.
void advance_live_values(MeterModel&, std::chrono::steady_clock::duration, std::uint32_t) {}

}  // namespace gelt::sim
