// The register content a freshly started virtual meter has.
#pragma once

#include <cstdint>

#include "gelt_sim.h"

namespace gelt::sim {

class MeterModel;

// The meter's wall time now: the host's local time of day counted as seconds since 1970,
// the way the meter's clock counts (no zone, no daylight-saving shift).
std::int64_t local_wall_seconds();

// Settings, identity and steady live values of a multichannel meter with the options'
// slave address, channel count and configuration. Presets are not applied here.
void load_default_registers(MeterModel& model, const Options& options);

}  // namespace gelt::sim
