// The calibrations of the virtual meter: each channel's calibration values and coefficients,
// the beam weights, and the three procedures the meter runs while their registers hold 1
// (zero, transducers, additional delay).
#pragma once

#include <memory>

#include "register_unit.h"

namespace gelt::sim {

std::unique_ptr<RegisterUnit> make_calibration_registers();

}  // namespace gelt::sim
