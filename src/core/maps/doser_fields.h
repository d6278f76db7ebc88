// The dosing tab's fields as tables: a doser's panel, the preset doses and the control input.
// The tab builds its panels and handlers from them, the configuration its dosing sections.
#pragma once

#include <cstddef>
#include <string>

#include "doser_map.h"
#include "field_table.h"
#include "setting_lists.h"

namespace doser {

// A doser panel's fields, in the order they stand.
enum class D : std::size_t { rule, state, time, volume, choice, value };
inline constexpr std::size_t doser_field_count = 6;
// A field of a doser panel; its register is that doser's `reference`.
using DoserField = field_table::UnitRow<DoserRegisters>;
const DoserField& doser_field(D id);
// The field of doser 1 to 4 with its register.
field_table::Row field(D id, int doser);
inline QString label(D id) {
    return doser_field(id).field.text();
}

// The preset doses 1 to 4 of the dose list.
field_table::Row dose_field(std::size_t i);

// The control input's fields.
enum class Control : std::size_t { active_level, minimal_duration };
const field_table::Row& field(Control id);
using field_table::label;

// The sub-tabs' titles, and the configuration's sections.
std::string doser_title(int doser);  // "Дозатор 1" to "Дозатор 4"
inline constexpr const char* dose_list_title = "Список доз";
inline constexpr const char* control_title = "Вход управления";

// What the configuration keeps of a doser, in the order it writes them.
inline constexpr D doser_write[] = {D::choice, D::value};
inline constexpr Control control_write[] = {Control::active_level, Control::minimal_duration};

}  // namespace doser
