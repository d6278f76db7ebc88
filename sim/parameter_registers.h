// The channel parameters of the virtual meter: the measuring section, the signal path and the
// processing of results of each of the four channels, with the signal's live values.
#pragma once

#include <atomic>
#include <memory>

#include "gelt_sim.h"
#include "register_unit.h"

namespace gelt::sim {

// `scenario` (if given) decides the signal's gain, power and amplitude and the range of dT
// (gelt_sim.h); it outlives the unit.
std::unique_ptr<RegisterUnit> make_parameter_registers(
    const std::atomic<Scenario>* scenario = nullptr);

}  // namespace gelt::sim
