#include "system_settings_fields.h"

#include <array>
#include <stdexcept>

#include "tab_index.h"

namespace system_settings {

namespace {

using enum field_table::Access;
using field_table::communication, field_table::display_only, field_table::not_kept;
using registers::format_int4;

struct Entry {
    F id;
    field_table::Row row;
};

// The table, a row each: long because it is the table, not logic.
// clang-format off
const Entry table[] = {
    {F::adress, {"Адрес", adress_settings_reg, whole8, format_int4, nullptr, communication}},
    {F::rate, {"Скорость, бод", rate_settings_reg, whole8, format_int4, &rate_settings_list,
               communication}},
    {F::rts, {"RTS, мс", rts_settings_reg, whole8}},
    {F::date_time, {"Дата/Время", date_time_reg, date, format_int4, nullptr, not_kept}},
    {F::translation_mode, {"Режим перевода", translation_mode_reg, whole8, format_int4,
                           &translation_mode_list}},
    {F::winter_time, {"На зимнее время", winter_time_reg, date}},
    {F::summer_time, {"На летнее время", summer_time_reg, date}},
    {F::second_computer, {"Вторичного вычислителя", second_computer_reg, number_input,
                          format_int4, nullptr, display_only}},
    {F::primary_computer, {"Первичного вычислителя", primary_computer_reg, number_input,
                           format_int4, nullptr, display_only}},
    {F::work_mode, {"Режим работы", work_mode_reg, whole8_input, format_int4, &work_mode_list,
                    display_only}},
    {F::configuration, {"Конфигурация прибора", configuration_reg, whole8_input, format_int4,
                        &configuration_list, display_only}},
    {F::configuration_device, {"Конфигурация прибора", configuration_device_reg, whole8,
                               format_int4, &configuration_device_list}},
    {F::init_device, {"Инициализация ВВ", init_device_reg, whole8, format_int4, nullptr,
                      not_kept}},
    {F::init_device_pi, {"Инициализация ПИ", init_device_pi_reg, whole8, format_int4, nullptr,
                         not_kept}},
    {F::null_device, {"Обнуление объёмов", null_device_reg, whole8, format_int4, nullptr,
                      not_kept}},
    {F::block_keyboard, {"Блокировка клавиатуры", block_keyboard_reg, choice_reversed,
                         format_int4, &block_keyboard_list}},
};
// clang-format on
static_assert(std::size(table) == field_count);

}  // namespace

const field_table::Row& field(F id) {
    const Entry& e = table[static_cast<std::size_t>(id)];
    if (e.id != id) throw std::logic_error("system settings field out of place");
    return e.row;
}

const char* section() {
    return tab_index::titles[tab_index::system_settings];
}

}  // namespace system_settings
