// What the periphery tab makes of the codes and numbers its outputs report: texts only, no
// widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "registers.h"

namespace periphery {

// The error text of a universal output. The code is a bit mask: 1 frequency above its
// maximum, 2 pulses above the norm, 4 flow below the lower limit, 8 flow above the upper limit;
// a single bit has its own text and any two or more make "Есть ошибки". Nothing (keep the
// text shown) for a code with a bit the meter does not define (16 and above) and for a
// failed read.
std::optional<std::string> slot_error_text(const registers::Value& read);

// The present current of the current output: a register in microamperes shown in
// milliamperes with as many decimals as it needs, at least one and at most three:
// 125 is "0.125", 500 "0.5", 20000 "20.0".
std::string present_current_text(std::uint16_t microamperes);

}  // namespace periphery
