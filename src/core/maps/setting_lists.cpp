/*
 * Defines the option lists that translate between a setting's code and its text. A text's position
 * is normally its code, so inserting or reordering options changes what is written to the meter.
 * For the two-option lists shown in reverse, reversed_code and reversed_text do the translation
 * instead.
 */
#include "setting_lists.h"

#include <QStringList>

#include "config.h"

namespace program_params {
const option_list::OptionList configuration_device_list{"Многоканальный", "Многолучевой"};
const option_list::OptionList configuration_list{
    "Многоканальный",     "2х лучевой",         "3х лучевой",         "4х лучевой",
    "2х лучевой + 1 кан", "2х лучевой + 2 кан", "3х лучевой + 3 кан", "2 2х лучевых канала"};
}  // namespace program_params

namespace system_settings {
// In the same order as program_params::rates: "9600" is code 3 in both.
const option_list::OptionList rate_settings_list{"1200",  "2400",  "4800",  "9600",
                                                 "19200", "38400", "57600", "115200"};
// A reference, so both tabs use one object and their texts cannot drift apart.
const option_list::OptionList& configuration_device_list =
    program_params::configuration_device_list;
const option_list::OptionList& configuration_list = program_params::configuration_list;
// Position is not the code here: "Да" stands at 0, and reversed_code makes it 1 - 0 = 1.
const option_list::OptionList block_keyboard_list{"Да", "Нет"};
const option_list::OptionList translation_mode_list{config::time_modes[0], config::time_modes[1],
                                                    config::time_modes[2]};
const option_list::OptionList work_mode_list{"РАБОТА", "СЕРВИС", "НАСТРОЙКА", "ТЕСТ"};
}  // namespace system_settings

namespace periphery {

// The order must match slot_type: "Частотный" at 3 is slot_type::frequency.
const option_list::OptionList type_list{"Отключен", "Логический", "Импульсный", "Частотный",
                                        "Отсутствует"};
// Position is the code here, so "Низкий" is 1, unlike in doser::active_level_list, which has the
// same texts.
const option_list::OptionList active_state_list{"Высокий", "Низкий"};

namespace {

// "Нет", then eight conditions for each channel 1 to 4.
QStringList logic_parameters() {
    // "Нет" takes code 0, so condition n (1 to 8) of channel k has code 8 * (k - 1) + n. "Q>Qв.у.
    // 3" is 16 + 3 = 19, and the last code is 32.
    QStringList texts{QStringLiteral("Нет")};
    for (int k = 1; k <= 4; ++k)
        for (const char* condition :
             {"Знак", "Нет УЗС", "Q>Qв.у.", "Q<Qн.у.", "Q>Qв.п.", "Q<Qн.п.", "Q>Qmax", "Дозатор"})
            texts.push_back(QString::fromUtf8(condition) + u' ' + QString::number(k));
    return texts;
}

}  // namespace

const option_list::OptionList exit_parameter_list{logic_parameters()};
// Four options per channel after "Нет", codes 0 to 16: "V3-" is 2 * 4 + 2 = 10.
const option_list::OptionList exit_parameter_impuls_list{
    "Нет", "V1+", "V1-",  "|V1|",       "Имп. доз 1", "V2+", "V2-",  "|V2|",      "Имп. доз 2",
    "V3+", "V3-", "|V3|", "Имп. доз 3", "V4+",        "V4-", "|V4|", "Имп. доз 4"};
// Three options per channel after "Нет", codes 0 to 12: "|Q3|" is 2 * 3 + 3 = 9.
const option_list::OptionList exit_parameter_frequency_list{
    "Нет", "Q1+", "Q1-", "|Q1|", "Q2+", "Q2-", "|Q2|", "Q3+", "Q3-", "|Q3|", "Q4+", "Q4-", "|Q4|"};
const option_list::OptionList exit1_parameter_list{
    "Нет", "Q1+", "Q1-", "|Q1|", "Q2+", "Q2-", "|Q2|", "Q3+", "Q3-", "|Q3|", "Q4+", "Q4-", "|Q4|"};
const option_list::OptionList exit1_range_list{"0-5", "0-20", "4-20"};
const option_list::OptionList current_formulation_list{"выкл.", "вкл."};
const option_list::OptionList state_list{"Исправен", "Не исправен"};
const option_list::OptionList current_status_list{"Без ошибок", "Q > Qвп", "Q < Qнп"};
const option_list::OptionList callibration_list{"Стоп", "Старт"};
const option_list::OptionList current_callibration_list{"0 мА", "4 мА", "5 мА", "20 мА"};
const option_list::OptionList test_mode_list{"выкл.", "вкл."};

}  // namespace periphery

namespace doser {
const option_list::OptionList choice_dose_list{"Уст.", "Доза 1", "Доза 2", "Доза 3", "Доза 4"};
const option_list::OptionList active_level_list{"Высокий", "Низкий"};
}  // namespace doser

namespace option_list {

std::optional<int> reversed_code(const OptionList& list, const QString& text) {
    // The condition tests whether the text was found, not its position, so position 0 counts as a
    // match. The list must have exactly two options, as a position of 2 would give -1.
    if (const auto position = list.code_of(text)) return 1 - *position;
    return std::nullopt;
}

std::optional<QString> reversed_text(const OptionList& list, std::int64_t code) {
    // Checked before the subtraction, so that text_of gets only position 0 or 1. With
    // block_keyboard_list, code 1 gives position 0, "Да".
    if (code != 0 && code != 1) return std::nullopt;
    return list.text_of(1 - code);
}

}  // namespace option_list
