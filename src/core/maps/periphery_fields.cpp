/*
 * Describes each periphery setting as a table row and turns an enum id into the row that belongs
 * to it. For a slot, slot_table lists the rows without a register; slot_rows builds and checks
 * that list once, slot_row picks from it, and slot_field copies the row and fills in the register
 * of slot 1 or 2. slot_sequences gives the rows an output type reads and writes. The current
 * output and HART need no such step, as their rows carry fixed registers. Enum value and table
 * position must agree throughout, because lookups go by position.
 */
#include "periphery_fields.h"

#include <initializer_list>
#include <stdexcept>

namespace periphery {

namespace {

using enum field_table::Access;
using field_table::calibration, field_table::display_only, field_table::not_kept;
using registers::Format;
using Row = SlotRow;

// Sets one bit per listed type, at the type's own code, which is the bit SlotRowDef::shown_in
// tests: pulse (2) and frequency (3) give 4 | 8 = 12.
constexpr unsigned shown_in(std::initializer_list<int> types) {
    unsigned mask = 0;
    for (int t : types) mask |= 1u << t;
    return mask;
}
// count is 5, one past the last code, so this is 32 - 1 = 31, bits 0 to 4.
constexpr unsigned every_type = (1u << slot_type::count) - 1;
// 2 | 4 | 8 = 14. The off and absent types have no bit here, so with them a slot shows its type
// row alone.
constexpr unsigned working = shown_in({slot_type::logic, slot_type::pulse, slot_type::frequency});

// A slot row's field: its register comes from the slot.
field_table::Row slot(const char* label, field_table::Access access,
                      const option_list::OptionList* list = nullptr, Format format = {},
                      unsigned flags = 0) {
    // The 0 holds the register's place until slot_field sets it in a copy. List and format change
    // places between the parameters and the row.
    return {label, 0, access, format, list, flags};
}

// The frame's rows, in the order they stand: long because it is the table, not logic.
std::vector<SlotRowDef> slot_table() {
    using slot_type::logic, slot_type::pulse, slot_type::frequency;
    using S = SlotRegisters;
    // slot_rows checks the number and order of these rows, not the member pointers, so each &S::
    // member has to be matched to its row by hand. Rows on input registers (state, errors, ftec)
    // take an _input access and display_only.
    return {
        {Row::type, slot("Тип", whole8, &type_list), &S::type, "Отключен", false, every_type},
        {Row::active_state, slot("Активное сост.", whole8, &active_state_list), &S::active_state,
         "Низкий", false, working},
        {Row::state, slot("Сост. ун.вых.", whole8_input, &state_list, {}, display_only), &S::state,
         "Исправен", false, working},
        {Row::errors, slot("Ошибки ун.вых", whole8_input, nullptr, {}, display_only), &S::errors,
         "Без ошибок", false, working},
        {Row::logic_parameter, slot("Параметр", whole8, &exit_parameter_list), &S::logic_parameter,
         "Нет", false, shown_in({logic})},
        {Row::pulse_parameter, slot("Параметр.", whole8, &exit_parameter_impuls_list),
         &S::pulse_parameter, "Нет", false, shown_in({pulse})},
        {Row::frequency_parameter, slot("Параметр.", whole8, &exit_parameter_frequency_list),
         &S::frequency_parameter, "Нет", false, shown_in({frequency})},
        {Row::pulse_duration, slot("Длит. имп., мс", whole8), &S::pulse_duration, "0", false,
         shown_in({pulse})},
        {Row::qvp, slot("Qвп, м3/ч", number, nullptr, Format::format_float3), &S::qvp, "0.000",
         false, shown_in({pulse, frequency})},
        {Row::ki, slot("Ки, м3/имп", number, nullptr, Format::format_float7), &S::ki, "0.0000000",
         true, shown_in({pulse})},
        {Row::qnp, slot("Qнп, м3/ч", number, nullptr, Format::format_float3), &S::qnp, "0.000",
         false, shown_in({frequency})},
        {Row::fmax, slot("Fmax, Гц", number, nullptr, Format::format_float2), &S::fmax, "0.00",
         false, shown_in({frequency})},
        {Row::ftec, slot("Fтек, Гц", number_input, nullptr, Format::format_float2, display_only),
         &S::ftec, "0.00", false, shown_in({frequency})},
        {Row::constant, slot("Конст.\nпреобр.имп/м3", number, nullptr, Format::format_float5),
         &S::constant, "0.00000", true, shown_in({frequency})},
    };
}

// The current output's and HART's fields, in their frames' order.
// clang-format off
const field_table::Row current_table[] = {
    {"Параметр", current_exit1_parameter_reg, whole8, {}, &exit1_parameter_list},
    {"Диапазон", current_exit1_range_reg, whole8, {}, &exit1_range_list},
    {"Qвп, м3/ч", current_exit1_qvp_reg, number, Format::format_float3},
    {"Qнп, м3/ч", current_exit1_qnp_reg, number, Format::format_float3},
    {"Kфильтра", current_exit1_kfilter_reg, whole8},
    {"Статус работы", current_exit1_status_reg, whole8_input, {}, &current_status_list,
     display_only},
    {"Тек. ток. мА", current_exit_reg, whole16_input, {}, nullptr, display_only},
    {"Калибровка", callibration_reg, whole8, {}, &callibration_list, not_kept},
    {"Ток калибровки, мА", current_callibration_reg, whole8, {}, &current_callibration_list,
     not_kept},
    {"0, мА", mA0_reg, number, Format::format_float5, nullptr, calibration},
    {"4, мА", mA4_reg, number, Format::format_float5, nullptr, calibration},
    {"5, мА", mA5_reg, number, Format::format_float5, nullptr, calibration},
    {"20, мА", mA20_reg, number, Format::format_float5, nullptr, calibration},
};
// Checks the number of rows only. Their order must follow enum Current, since field() indexes by
// its value.
static_assert(std::size(current_table) == current_count);

// The order must follow enum Hart. The not_kept flag keeps the test mode out of the configuration,
// while hart_write still lists it for the frame.
const field_table::Row hart_table[] = {
    {"Короткий адрес HART", short_adress_reg, whole8},
    {"Формирование тока", current_formulation_reg, whole8, {}, &current_formulation_list},
    {"Время устан-я тока, сек", time_current_reg, number, Format::format_float3},
    {"Фиксированный ток, мА", fix_current_reg, number, Format::format_float3},
    {"Qнижн. (для 4 мА), м3/ч", q_low_reg, number, Format::format_float3},
    {"Qверх. (для 20 мА), м3/ч", q_high_reg, number, Format::format_float3},
    // The test mode is a state of the visit, not a setting.
    {"Тестовый режим", test_mode_reg, whole8, {}, &test_mode_list, not_kept},
    {"Тестовый расход, м3/ч", test_consumption_reg, number, Format::format_float3},
};
// clang-format on
static_assert(std::size(hart_table) == hart_count);

}  // namespace

const std::vector<SlotRowDef>& slot_rows() {
    // Built on the first call and shared from then on, so references into it stay valid. If a
    // check throws, the static stays unbuilt and the next call tries again.
    static const std::vector<SlotRowDef> rows = [] {
        std::vector<SlotRowDef> t = slot_table();
        // With the size right and every row at its own index, no row can be missing or doubled.
        // For example, fmax (11) placed before qnp (10) would throw at index 10.
        if (t.size() != slot_row_count) throw std::logic_error("a slot row is missing");
        for (std::size_t i = 0; i < t.size(); ++i)
            if (static_cast<std::size_t>(t[i].row) != i)
                throw std::logic_error(std::string("slot row out of place: ") + t[i].field.label);
        return t;
    }();
    return rows;
}

const SlotRowDef& slot_row(SlotRow row) {
    // at() throws std::out_of_range for a value outside the enum's rows.
    return slot_rows().at(static_cast<std::size_t>(row));
}

field_table::Row slot_field(SlotRow row, int slot) {
    const SlotRowDef& r = slot_row(row);
    // A copy, because the shared row serves both slots and must keep its empty register.
    field_table::Row f = r.field;
    // Slots count from 1 and the array from 0, and the index is not checked, so slot must be 1 or
    // 2. For qvp of slot 2 this takes slot_registers[1].qvp, which is 449173.
    f.ref = slot_registers[slot - 1].*(r.reference);
    return f;
}

// The entries stand in slot_type order, and type indexes them directly, so it must be 0 to 4. The
// type row comes first in each non-empty write list, and the input rows are read but not written.
// An absent slot has nothing to read or write.
const SlotSequences& slot_sequences(int type) {
    static const SlotSequences by_type[slot_type::count] = {
        /* off */ {{}, {}, {Row::type}},
        /* logic */
        {{Row::active_state, Row::state, Row::errors, Row::logic_parameter},
         {},
         {Row::type, Row::active_state, Row::logic_parameter}},
        /* pulse: the constant is read too, for the frequency layout */
        {{Row::active_state, Row::state, Row::errors, Row::pulse_parameter},
         {Row::pulse_duration, Row::qvp, Row::ki, Row::constant},
         {Row::type, Row::pulse_duration, Row::active_state, Row::pulse_parameter, Row::qvp,
          Row::ki}},
        /* frequency */
        {{Row::active_state, Row::state, Row::errors, Row::frequency_parameter},
         {Row::qvp, Row::qnp, Row::constant, Row::ftec, Row::fmax},
         {Row::type, Row::active_state, Row::frequency_parameter, Row::fmax, Row::constant,
          Row::qvp, Row::qnp}},
        /* absent */ {{}, {}, {}},
    };
    return by_type[type];
}

std::string slot_title(int slot) {
    return "Универс. вых. №" + std::to_string(slot);
}

const field_table::Row& field(Current id) {
    // The enum value is the index, with no bounds check: Current::mA0 is 9, the tenth row.
    return current_table[static_cast<std::size_t>(id)];
}

const field_table::Row& field(Hart id) {
    return hart_table[static_cast<std::size_t>(id)];
}

}  // namespace periphery
