// The periphery of the virtual meter: the two expansion slots (logic, pulse or frequency
// outputs), the current output with its calibration, and the HART interface.
#pragma once

#include <memory>

#include "register_unit.h"

namespace gelt::sim {

std::unique_ptr<RegisterUnit> make_periphery_registers();

}  // namespace gelt::sim
