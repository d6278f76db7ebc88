// The option lists of the settings the tabs write, one definition each: the tabs show them and
// a whole configuration reads and writes through them. An option's code is its position,
// except in the two-option lists that say otherwise.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "option_list.h"

namespace program_params {
extern const option_list::OptionList configuration_device_list;  // 0 multichannel, 1 multibeam
extern const option_list::OptionList configuration_list;         // detailed configuration 0-7
}  // namespace program_params

namespace system_settings {
extern const option_list::OptionList rate_settings_list;  // the meter's speed code
extern const option_list::OptionList& configuration_device_list;
extern const option_list::OptionList& configuration_list;
// The keyboard lock is shown "Да" first, but "Да" is code 1 and "Нет" code 0.
extern const option_list::OptionList block_keyboard_list;
extern const option_list::OptionList translation_mode_list;  // daylight-saving mode code
extern const option_list::OptionList work_mode_list;
}  // namespace system_settings

namespace periphery {
extern const option_list::OptionList type_list;
extern const option_list::OptionList active_state_list;
extern const option_list::OptionList exit_parameter_list;            // logic output
extern const option_list::OptionList exit_parameter_impuls_list;     // pulse output
extern const option_list::OptionList exit_parameter_frequency_list;  // frequency output
extern const option_list::OptionList exit1_parameter_list;           // current output
extern const option_list::OptionList exit1_range_list;
extern const option_list::OptionList current_formulation_list;
extern const option_list::OptionList state_list;  // a universal output's state
extern const option_list::OptionList current_status_list;
extern const option_list::OptionList callibration_list;          // the calibration run: stop, start
extern const option_list::OptionList current_callibration_list;  // the calibration point
extern const option_list::OptionList test_mode_list;
}  // namespace periphery

namespace doser {
extern const option_list::OptionList choice_dose_list;  // "Уст.", "Доза 1" .. "Доза 4"
// The control input's level is shown "Высокий" first, but "Высокий" is code 1, "Низкий" 0.
extern const option_list::OptionList active_level_list;
}  // namespace doser

namespace option_list {
// A list of two options shown in the reverse of their codes: the first option is code 1, the
// second code 0. Nothing for a text or code that names no option.
std::optional<int> reversed_code(const OptionList& list, const QString& text);
std::optional<QString> reversed_text(const OptionList& list, std::int64_t code);
}  // namespace option_list
