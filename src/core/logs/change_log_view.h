// What the window "Журнал изменений" shows of the change log: its rows newest first, narrowed
// to one meter and to a span of days, each as the texts of its cells, and the CSV file
// "Сохранить" writes of them (the archive export's encoding and separator). No widgets: the
// window asks for the dates and the path and shows the outcome.
#pragma once

#include <QDate>
#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "change_log.h"

namespace change_log_view {

// The table's columns, and the header line of the saved file.
inline constexpr std::array<std::string_view, 10> columns = {
    "Время",   "Прибор", "Адрес",    "Место",     "Поле",
    "Регистр", "Было",   "Записано", "Результат", "Номера ВВ/ПИ"};

// A meter as the log names it.
using Meter = change_log::Meter;

// "ГЕЛТ-4, адрес 1"; a meter that gave no name is "без имени, адрес 1"; with its numbers
// when the log has them: "ГЕЛТ-4, адрес 1, № 90412/31876".
std::string meter_text(const Meter& meter);
// Every meter of `entries`, each once, in name, address and numbers order: two meters of one
// name at one address are two when their numbers differ.
std::vector<Meter> meters_of(const std::vector<change_log::Entry>& entries);

// A day typed as dd/mm/yy (a year 69 to 99 is of the 1900s, any other of the 2000s, as the
// archive's dates read). Spaces around it are ignored; nothing for any other text or a day
// the calendar lacks.
std::optional<QDate> date_of(std::string_view text);

struct Filter {
    std::optional<Meter> meter;  // every meter when empty
    std::optional<QDate> from;   // first day shown, when given
    std::optional<QDate> to;     // last day shown, when given
};

// The entries `filter` lets through, newest first. `oldest_first` is in the order the log
// holds them (change_log::read_all); the day of an entry is that of its time as written.
std::vector<change_log::Entry> shown(const std::vector<change_log::Entry>& oldest_first,
                                     const Filter& filter);

// The text of a cell, as the table shows and the file saves it: the time as dd/mm/yy hh:mm:ss,
// "—" for the register of a write that sent nothing.
std::string cell(const change_log::Entry& entry, std::size_t column);

// Writes `rows` with the header line to `path` as the archive export writes its files
// (archive_export::ExportError when it cannot; the file is then untouched).
void write_csv(const std::string& path, const std::vector<change_log::Entry>& rows);

}  // namespace change_log_view
