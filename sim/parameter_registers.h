// The channel parameters of the virtual meter: the measuring section, the signal path and the
// processing of results of each of the four channels, with the signal's live values.
#pragma once

#include <memory>

#include "register_unit.h"

namespace gelt::sim {

std::unique_ptr<RegisterUnit> make_parameter_registers();

}  // namespace gelt::sim
