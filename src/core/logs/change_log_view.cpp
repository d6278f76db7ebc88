/*
 * Turns change log entries into what a table and a saved file show of them. A caller gets the
 * choices for a Filter from meters_of and date_of, passes it with the log to shown, and renders
 * the rows through cell. write_csv goes through the same cell, so table and file cannot differ in
 * a text. Nothing is kept between calls.
 */
#include "change_log_view.h"

#include <QString>
#include <algorithm>
#include <set>

#include "archive_export.h"

namespace change_log_view {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Checks neither length nor digits: date_of does both before it calls this. In "23/04/26" position
// 3 gives 0 * 10 + 4 = 4.
int two_digits(std::string_view s, std::size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// Numbers must be equal here, also when one side has none, which is stricter than
// change_log::made_to. It fits meters_of, which lists a meter with and without numbers as two
// choices.
bool lets_through(const Filter& filter, const change_log::Entry& e) {
    if (filter.meter && (e.device_name != filter.meter->device_name ||
                         e.address != filter.meter->address || e.numbers != filter.meter->numbers))
        return false;
    const QDate day = e.time.date();
    if (filter.from && day < *filter.from) return false;
    // Both bounds are days and inclusive, so an entry at 23:59 on the last day still passes.
    if (filter.to && day > *filter.to) return false;
    return true;
}

}  // namespace

std::string meter_text(const Meter& meter) {
    return (meter.device_name.empty() ? std::string("без имени") : meter.device_name) + ", адрес " +
           std::to_string(meter.address) +
           (meter.numbers.empty() ? std::string() : ", № " + meter.numbers);
}

std::vector<Meter> meters_of(const std::vector<change_log::Entry>& entries) {
    // The set compares by Meter's defaulted <=>, which gives both the order and the removal of
    // duplicates.
    std::set<Meter> seen;
    for (const change_log::Entry& e : entries)
        seen.insert(Meter{e.device_name, e.address, e.numbers});
    return {seen.begin(), seen.end()};
}

std::optional<QDate> date_of(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // The length is tested first, which keeps the fixed positions read below inside the text;
    // "1/4/26" is refused for its length.
    if (text.size() != 8 || text[2] != '/' || text[5] != '/') return std::nullopt;
    for (const std::size_t at : {0U, 1U, 3U, 4U, 6U, 7U})
        if (!digit(text[at])) return std::nullopt;
    const int yy = two_digits(text, 6);
    // QDate takes year, month, day, so the text is read from its end: "05/03/70" becomes 1970, 3,
    // 5 and "05/03/26" becomes 2026, 3, 5.
    const QDate day(yy >= 69 ? 1900 + yy : 2000 + yy, two_digits(text, 3), two_digits(text, 0));
    // Digits in the right places can still name no day, such as "31/02/24".
    if (!day.isValid()) return std::nullopt;
    return day;
}

std::vector<change_log::Entry> shown(const std::vector<change_log::Entry>& oldest_first,
                                     const Filter& filter) {
    std::vector<change_log::Entry> rows;
    // Newest first in the order written, not by the clock: a clock set back since does not
    // shuffle the rows.
    for (auto it = oldest_first.rbegin(); it != oldest_first.rend(); ++it)
        if (lets_through(filter, *it)) rows.push_back(*it);
    return rows;
}

std::string cell(const change_log::Entry& e, std::size_t column) {
    switch (column) {
        case 0:
            return e.time.toString(QStringLiteral("dd/MM/yy hh:mm:ss")).toStdString();
        case 1:
            return e.device_name;
        case 2:
            return std::to_string(e.address);
        case 3:
            return e.place;
        case 4:
            return e.field;
        case 5:
            return e.ref != 0 ? std::to_string(e.ref) : std::string("—");
        case 6:
            return e.before;
        case 7:
            return e.written;
        case 8:
            return e.result;
        case 9:
            return e.numbers;
        default:
            return {};
    }
}

void write_csv(const std::string& path, const std::vector<change_log::Entry>& rows) {
    std::vector<archives::ExportRow> cells;
    cells.reserve(rows.size());
    for (const change_log::Entry& e : rows) {
        archives::ExportRow row;
        // The header's length sets how many cells a row gets, so a new column needs its case in
        // cell too, or it is saved blank.
        for (std::size_t c = 0; c < columns.size(); ++c) row.emplace_back(cell(e, c));
        cells.push_back(std::move(row));
    }
    archive_export::write_export(path, columns, cells);
}

}  // namespace change_log_view
