// The probe frequencies a channel can be set to: option i is 1 / (5.0 − 0.1·i) MHz, a period
// of 5.0 µs down to 0.5 µs in steps of 0.1 µs, written with three decimals rounded half up
// on the decimal value, a space and "МГц" ("0.313 МГц" for 1/3.2 = 0.3125).
#pragma once

#include <QString>

#include "option_list.h"

namespace frequency {

inline constexpr int option_count = 46;

// The text of option i (0 to 45).
QString option_text(int i);

// The 46 options by register code.
const option_list::OptionList& frequency_list();

}  // namespace frequency
