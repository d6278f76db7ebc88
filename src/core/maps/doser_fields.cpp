/*
 * Keeps the dosing tab's rows in constant tables indexed by field id, and completes a row with its
 * register when one doser or preset dose is asked for.
 */
#include "doser_fields.h"

#include <QString>
#include <array>

namespace doser {

namespace {

using enum field_table::Access;
using field_table::display_only, field_table::not_kept;
using registers::format_float3, registers::format_int4;
using R = DoserRegisters;

// The command and the readings are the visit's; the selection and the own dose are kept.
const DoserField doser_table[] = {
    {{"Управление дозированием", 0, whole8, format_int4, nullptr, not_kept}, &R::rule},
    {{"Состояние дозирования", 0, whole8_input, format_int4, nullptr, display_only}, &R::state},
    {{"Время дозирования в сек", 0, whole32_input, format_int4, nullptr, display_only}, &R::time},
    {{"Значение изм. объёма", 0, number_input, format_float3, nullptr, display_only}, &R::volume},
    {{"Выбор дозы", 0, whole8, format_int4, &choice_dose_list}, &R::choice},
    {{"Значение дозы, м3", 0, number, format_float3}, &R::value},
};
// Catches a row added or dropped, but not two rows swapped: their order has to follow D, because
// doser_field indexes by it.
static_assert(std::size(doser_table) == doser_field_count);

const field_table::Row control_table[] = {
    {"Активный уровень", active_level_reg, choice_reversed, format_int4, &active_level_list},
    {"Минимальная длительность", minimal_duration_reg, whole16},
};

// "Доза 1, м3" to "Доза 4, м3".
const std::array<std::string, 4> dose_labels = [] {
    std::array<std::string, 4> labels;
    for (std::size_t i = 0; i < labels.size(); ++i)
        labels[i] = "Доза " + std::to_string(i + 1) + ", м3";
    return labels;
}();

}  // namespace

const DoserField& doser_field(D id) {
    return doser_table[static_cast<std::size_t>(id)];
}

// The table's rows carry register 0 and stay unchanged; the copy returned here gets the doser's
// own, so field(D::choice, 2) has 400144. A doser outside 1 to 4 throws std::out_of_range.
field_table::Row field(D id, int doser) {
    return doser_field(id).of(registers_of(doser));
}

// The row only points at its text, which dose_labels keeps for the whole run. Index 1 gives "Доза
// 2, м3" at 449915; an index above 3 throws.
field_table::Row dose_field(std::size_t i) {
    return {dose_labels.at(i).c_str(), current_dose_regs.at(i), number, format_float3};
}

const field_table::Row& field(Control id) {
    return control_table[static_cast<std::size_t>(id)];
}

std::string doser_title(int doser) {
    return "Дозатор " + std::to_string(doser);
}

}  // namespace doser
