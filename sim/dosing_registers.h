// The dosing function of the virtual meter: four dosers, one per channel, each measuring a
// dose of its channel's forward flow on command; the list of preset doses and the control
// input.
#pragma once

#include <memory>

#include "register_unit.h"

namespace gelt::sim {

std::unique_ptr<RegisterUnit> make_dosing_registers();

}  // namespace gelt::sim
