/*
 * Describes the parameters tab's fields in one table and reads any of them for a given channel.
 * The option lists come first, because the table's entries point at them. The table is built on
 * the first call of field, checked against the order of F and then kept, so that a field id serves
 * directly as its index. read_field looks a field up there, picks the channel's register and hands
 * both to field_table::read.
 */
#include "parameters_fields.h"

#include <stdexcept>

#include "frequency_list.h"

namespace parameters {

// In this list and those below, the order is part of the data: a choice is sent as its position,
// so moving or inserting an option changes what the codes after it mean.
const option_list::OptionList type_sensors_list{"Накладные", "Врезные"};
// "пусто" holds the first place, so "Z-схема", the table's initial text for this field, is the
// second option and not the first.
const option_list::OptionList install_scheme_list{"пусто",   "Z-схема", "V-схема",
                                                  "Диаметр", "Хорда",   "U-колено"};
const option_list::OptionList material_list{"Ст. углер.", "Ст. нерж",   "Чугун 1",    "Чугун 2",
                                            "Латунь",     "Полистирол", "Полиамид",   "Стекло пир.",
                                            "Стекло кр.", "Стекло фл.", "Стекло кв.", "Полихлор.",
                                            "Плексиглас", "Тефлон",     "Другой"};
// Not interchangeable with material_list, though many names recur: counted from 0, "Тефлон" is 10
// here and 13 there.
const option_list::OptionList material_cover_list{
    "Нет",      "Стекло пир.", "Стекло кр.", "Стекло фл.", "Стекло кв.", "Полистирол",
    "Полиамид", "Полихлор.",   "Полиэтилен", "Плексиглас", "Тефлон",     "Другое"};
const option_list::OptionList measurements_list{"откл", "вкл"};
const option_list::OptionList ARU_list{"откл", "вкл"};
// These texts end in a dot, unlike those of ARU_list, and the table's initial text "откл." for
// kontrol_amp is spelled the same way.
const option_list::OptionList kontrol_amp_list{"откл.", "вкл."};
const option_list::OptionList type_probe_voltage_list{"низкое", "высокое"};
// A reference, not a copy: the address the table takes of it is that of the list
// frequency::frequency_list() returns.
const option_list::OptionList& frequency_list = frequency::frequency_list();
// The filter's steps follow no exact rule: the meter's own table.
const option_list::OptionList top_filter_list = [] {
    // Steps are mostly 0.04, but 0.20 is followed by 0.23 and 0.85 by 0.90, so computing the texts
    // from the position would give wrong ones: six steps of 0.04 make 0.24, where the table has
    // 0.23.
    static constexpr const char* mhz[] = {
        "0.00", "0.04", "0.08", "0.12", "0.16", "0.20", "0.23", "0.27", "0.31", "0.35", "0.39",
        "0.43", "0.47", "0.51", "0.55", "0.59", "0.62", "0.66", "0.70", "0.74", "0.78", "0.82",
        "0.85", "0.90", "0.94", "0.98", "1.01", "1.05", "1.09", "1.13", "1.17", "1.21", "1.25",
        "1.29", "1.32", "1.37", "1.41", "1.44", "1.48", "1.52", "1.56", "1.60", "1.64", "1.68",
        "1.72", "1.76", "1.80", "1.83", "1.87", "1.91", "1.95", "1.99", "2.03", "2.07", "2.10",
        "2.14", "2.19", "2.22", "2.26", "2.30", "2.34", "2.38", "2.42", "2.46", "2.50", "2.53",
        "2.57", "2.61", "2.65", "2.70", "2.73", "2.77", "2.81", "2.85", "2.89", "2.93", "2.97",
        "3.01", "3.05", "3.08", "3.12", "3.16", "3.20", "3.24", "3.28", "3.32", "3.36", "3.40",
        "3.44", "3.48", "3.51", "3.55", "3.60", "3.63", "3.67", "3.71", "3.75", "3.79", "3.83",
        "3.87", "3.91", "3.95", "3.98", "4.02", "4.06", "4.10", "4.14", "4.18", "4.22", "4.26",
        "4.30", "4.34", "4.38", "4.41", "4.45", "4.49", "4.53", "4.57", "4.60", "4.64", "4.68"};
    // Positions run from 0 to 120. An entry lost or doubled would shift every later one against
    // its code, and this stops the build when the count changes.
    static_assert(std::size(mhz) == 121);
    QStringList texts;
    // The unit is added here once for all options, which is why the table's initial text for both
    // filter fields is "0.00 МГц" and not just the number.
    for (const char* m : mhz) texts.push_back(QString::fromLatin1(m) + QStringLiteral(" МГц"));
    return option_list::OptionList(texts);
}();
// The position is not the number shown: counted from 0, position p shows 2p + 1, so position 3 is
// "7".
const option_list::OptionList median_list{"1", "3", "5", "7", "9", "11", "13", "15"};
const option_list::OptionList type_filter_list{"Среднее", "Фильтр 1 пор.", "Фильтр 2 пор."};
const option_list::OptionList sign_stream_list{"-", "+"};

namespace {

using enum F;
using registers::Format;

constexpr Kind entry = Kind::entry, choice = Kind::choice, display = Kind::display;

// A field of one holding register written as a whole number, and its list if it has one.
Field whole(F id, const char* name, const char* label, const char* initial, Channels refs,
            const option_list::OptionList* list = nullptr) {
    // The kind follows from the list: material passes one and becomes a choice, ku_manual passes
    // none and becomes an entry. A display field can't be made this way, since the write is always
    // Write::discrete.
    return {id,
            name,
            label,
            list != nullptr ? choice : entry,
            initial,
            list,
            refs,
            Read::whole8,
            Write::discrete,
            Format::format_int4};
}

// A field of two holding registers, a single-precision number shown in `format`.
Field number(F id, const char* name, const char* label, const char* initial, Channels refs,
             Format format) {
    // The initial text is stored as given; format is not applied to it, so a change of decimals
    // has to be made in both arguments.
    return {id, name, label, entry, initial, nullptr, refs, Read::number, Write::entry, format};
}

// The fields of the tab in one table, an entry each: long because it is the table, not logic.
std::vector<Field> table() {
    using registers::format_float2, registers::format_float3, registers::format_float4,
        registers::format_float5, registers::format_float6, registers::format_int4;
    // Shared by the lengths in millimetres from l to axial_base. Roughness is in millimetres too
    // but has its own initial text.
    const char* mm = "1.00";
    // Entries must stand in the order of F, which field checks. Those written out in braces need a
    // read, write or kind that whole and number don't set: power_limit takes 32 bits, average is
    // read as whole8 but written with discrete_16, and the display fields have Write::none. Both
    // filter fields share top_filter_list, so a change to that list affects the two of them.
    return {
        whole(type_sensors, "type_sensors", "Тип датчиков", "Накладные", type_sensors_channel_regs,
              &type_sensors_list),
        whole(install_scheme, "install_scheme", "Схема установки", "Z-схема",
              install_scheme_channel_regs, &install_scheme_list),
        number(l, "l", "L окружности, мм", mm, l_channel_regs, format_float2),
        number(thicknessmaterial, "thicknessmaterial", "Толщина стенки, мм", mm,
               thicknessmaterial_channel_regs, format_float2),
        number(thickness_cover, "thickness_cover", "Толщина покрытия, мм", mm,
               thickness_cover_channel_regs, format_float2),
        number(d_out_label, "d_out_label", "D наружный, мм", mm, d_out_label_channel_regs,
               format_float2),
        number(d_pea, "d_pea", "D в пл. ПЭА, мм", mm, d_pea_channel_regs, format_float2),
        number(ax_base, "ax_base", "Осевая база, мм", mm, ax_base_channel_regs, format_float2),
        number(d_in, "d_in", "D внутренний, мм", mm, d_in_channel_regs, format_float2),
        number(base_device, "base_device", "База прибора, мм", mm, base_device_channel_regs,
               format_float2),
        number(axial_base, "axial_base", "Аксиальная база, мм", mm, axial_base_channel_regs,
               format_float2),
        number(viscosity, "viscosity", "Вязкость, сСт", "1.0000", viscosity_channel_regs,
               format_float4),
        number(Roughness, "Roughness", "Шероховатость, мм", "1.0000", Roughness_channel_regs,
               format_float5),
        number(phase_velocity, "phase_velocity", "Фазовая скорость, км/с", "1.00000",
               phase_velocity_channel_regs, format_float5),
        whole(material, "material", "Материал стенки", "Ст. углер.", material_channel_regs,
              &material_list),
        whole(material_cover, "material_cover", "Материал покрытия", "Нет",
              material_cover_channel_regs, &material_cover_list),

        whole(probe_voltage, "probe_voltage", "Напряжение зонда(все каналы)", "низкое",
              probe_voltage_channel_regs, &type_probe_voltage_list),

        whole(measurements, "measurements", "Измерения", "откл", measurements_channel_regs,
              &measurements_list),
        whole(ARU, "ARU", "Включение АРУ", "откл", ARU_channel_regs, &ARU_list),
        whole(ku_manual, "ku_manual", "КУ ручн.", "0", ku_manual_regs),
        whole(ku_max, "ku_max", "КУ макс.", "0", ku_max_regs),
        {k, "k", "Коэф. усиления", display, "0", nullptr, k_channel_regs, Read::whole8_input,
         Write::none, format_int4},
        {R_min, "R_min", "Р сигн. мин. (для АРУ)", entry, "0", nullptr, R_min_regs, Read::whole16,
         Write::discrete_16, format_int4},
        {R_max, "R_max", "Р сигн. макс. (для АРУ)", entry, "0", nullptr, R_max_regs, Read::whole16,
         Write::discrete_16, format_int4},
        whole(kontrol_amp, "kontrol_amp", "Контроль амплитуды", "откл.", kontrol_amp_regs,
              &kontrol_amp_list),
        whole(probe_frequency, "probe_frequency", "Частота зонда", "0.200 МГц",
              probe_frequency_channel_regs, &frequency_list),
        whole(probe_lenght, "probe_lenght", "Длина зонда, пер.", "0", probe_lenght_channel_regs),
        number(start_search, "start_search", "Начало зоны поиска, мкс", "0.00",
               start_search_channel_regs, format_float2),
        number(end_search, "end_search", "Конец зоны поиска, мкс", "0.00", end_search_channel_regs,
               format_float2),
        {power_limit, "power_limit", "Порог мощности", entry, "0", nullptr,
         power_limit_channel_regs, Read::whole32, Write::discrete_32, format_int4},
        whole(low_filter, "low_filter", "Fниж фильтра", "0.00 МГц", low_filter_channel_regs,
              &top_filter_list),
        whole(top_filter, "top_filter", "Fверх фильтра", "0.00 МГц", top_filter_channel_regs,
              &top_filter_list),
        {power_signal, "power_signal", "Мощность сигнала", display, "0", nullptr,
         power_signal_channel_regs, Read::whole32_input, Write::none, format_int4},
        {amplitude_signal, "amplitude_signal", "Амплитуда сигнала", display, "0", nullptr,
         amplitude_signal_channel_regs, Read::whole16_input, Write::none, format_int4},

        whole(median, "median", "Медиана", "1", median_channel_regs, &median_list),
        {average, "average", "Среднее", entry, "0", nullptr, average_channel_regs, Read::whole8,
         Write::discrete_16, format_int4},
        whole(type_filter, "type_filter", "Тип фильтрации", "Среднее", type_filter_channel_regs,
              &type_filter_list),
        number(k_average_time, "k_average_time", "Коэф. уср. вр. пр.", "0.000",
               k_average_time_channel_regs, format_float3),
        {inertia_time, "inertia_time", "Время инерции, с.", entry, "0", nullptr,
         inertia_time_channel_regs, Read::whole8, Write::discrete_16, format_int4},
        number(acceleration, "acceleration", "Ускорение, м/с2", "0.000", acceleration_channel_regs,
               format_float3),
        number(cutoff, "cutoff", "Отсечка, м3/ч", "0.000", cutoff_channel_regs, format_float3),
        number(max_rate, "max_rate", "Макс скорость потока, м/с", "0.0000", max_rate_channel_regs,
               format_float4),
        {dt, "dt", "dT макс, мкс", display, "0.000", nullptr, dt_regs, Read::number_input,
         Write::none, format_float6},
        number(low_stage, "low_stage", "Нижняя уставка, м3/ч", "0.000", low_stage_channel_regs,
               format_float3),
        number(top_stage, "top_stage", "Верхняя уставка, м3/ч", "0.000", top_stage_channel_regs,
               format_float3),
        whole(sign_stream, "sign_stream", "Знак потока", "-", sign_stream_channel_regs,
              &sign_stream_list),
    };
}

}  // namespace

// The table is built once, on the first call, and lives until the program ends, so the returned
// reference stays valid and callers may keep it. C++ makes this initialisation safe when threads
// race to it. If a check below throws, the table stays unbuilt and the next call tries again.
const Field& field(F id) {
    static const std::vector<Field> fields = [] {
        std::vector<Field> t = table();
        // Needed besides the order check: with the last entry missing, all the others would still
        // be in place and the loop would find nothing.
        if (t.size() != field_count) throw std::logic_error("a field is missing from the table");
        // Each id has to equal its index, because the lookup below does no search. With l at index
        // 2, for example, F::l must be 2; if two neighbours were swapped, the exception would name
        // the first of them.
        for (std::size_t i = 0; i < t.size(); ++i)
            if (static_cast<std::size_t>(t[i].id) != i)
                throw std::logic_error(std::string("field out of place: ") + t[i].name);
        return t;
    }();
    // An id cast from a number outside the table throws std::out_of_range instead of reading past
    // the end.
    return fields.at(static_cast<std::size_t>(id));
}

// Channels count from 1 and the register array from 0, so tab_id 2 takes refs[1]. A tab_id of 0
// turns into a huge index after the cast and throws std::out_of_range, as does one past the last
// channel.
registers::Value read_field(F id, int tab_id) {
    const Field& f = field(id);
    // A temporary row made just for this read: it already holds the channel's register, so the
    // one-argument read can be used. The option list is left out because reading depends only on
    // access, register and format; turning a choice's code into its text is left to the caller.
    const field_table::Row row{f.label, f.refs.at(static_cast<std::size_t>(tab_id - 1)), f.read,
                               f.format};
    return field_table::read(row);
}

}  // namespace parameters
