/*
 * Joins labels, formats and access rules to the register numbers of calibration_map.h and hands
 * out finished field rows. A channel's row starts from a table shared by the four channels and
 * gets its register from registers_of(k); entries and weights are put together on each call.
 */
#include "calibration_fields.h"

#include <QString>

#include "frequency_list.h"

namespace calibration {

namespace {

using enum field_table::Access;
using field_table::display_only;
using registers::format_float5, registers::format_float6, registers::format_float7,
    registers::format_int4;
using R = ChannelRegisters;

const option_list::OptionList* frequencies() {
    return &frequency::frequency_list();
}

// Long because it is the table, not logic.
const std::array<ChannelField, channel_field_count>& channel_table() {
    // channel_field picks a row by the value of C, so the rows must stand in the order of that
    // enum. The 0 is only a placeholder for the register: the member pointer beside it tells which
    // of a channel's registers belongs there.
    static const std::array<ChannelField, channel_field_count> table{{
        {{"Разность времени пролета, мкс", 0, number_input, format_float6, nullptr, display_only},
         &R::difference_time},
        {{"Оптимальная частота", 0, whole8_input, format_int4, frequencies(), display_only},
         &R::optimal_frequency},
        {{"Частота сканирования", 0, whole8_input, format_int4, frequencies(), display_only},
         &R::scan_frequency},
        {{"Начальная частота", 0, whole8, format_int4, frequencies()}, &R::start_frequency},
        {{"Конечная частота", 0, whole8, format_int4, frequencies()}, &R::stop_frequency},
        {{"Скорость УЗС, км/с", 0, number_input, format_float5, nullptr, display_only},
         &R::rate_uzs},
    }};
    return table;
}

// "Квес.1" to "Квес.4".
const std::array<std::string, 4> weight_labels = [] {
    // Built once and kept for the life of the program, because weight_field passes out c_str()
    // pointers into these strings.
    std::array<std::string, 4> labels;
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = "Квес." + std::to_string(i + 1);
    return labels;
}();

}  // namespace

const ChannelField& channel_field(C id) {
    return channel_table().at(static_cast<std::size_t>(id));
}

field_table::Row field(C id, int k) {
    return channel_field(id).of(registers_of(k));
}

field_table::Row entry_field(Entry e, int k) {
    const auto i = static_cast<std::size_t>(e);
    // at() throws for an entry outside the table, and registers_of does so for a channel outside 1
    // to 4.
    const int ref = registers_of(k).entry.at(i);
    return {entry_labels.at(i), ref, number, format_float5, nullptr, field_table::calibration};
}

field_table::Row weight_field(std::size_t i) {
    // i counts from 0 while the label counts from 1: i = 0 gives "Квес.1" and register 449889.
    return {weight_labels.at(i).c_str(), weight_coef_regs.at(i), number, format_float7, nullptr,
            field_table::calibration};
}

std::string channel_section(int k) {
    return "Калибровка, канал " + std::to_string(k);
}

}  // namespace calibration
