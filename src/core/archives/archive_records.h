// Archive records: how one record of the meter's fifteen archives is asked for, how its
// response is laid out, and how it becomes one table row and one export row. Pure logic,
// no widgets, no link calls: the archive tab's reading worker builds a request here, hands
// it to read_archive, and passes the filled buffer back to decode_record.
//
// A by-date reading, as the worker runs it:
//
//     archives::DatePositions positions(archive, from_text);      // throws on a bad date
//     for (std::int64_t i = 0; i < count; ++i) {
//         archives::ArchiveRequest request = positions.request();
//         std::vector<std::uint8_t> response(request.response_size, 0);
//         ... read_archive(request.archive.data(), request.count.data(),
//                          request.position_bytes().data(), request.mode, response.data(),
//                          device_num) up to number_of_retries times ...
//         archives::DecodedRecord record = archives::decode_record(archive, response, row);
//         ... insert record.cells as a table row, ++row;
//             if (record.exported) append record.export_row to the archive's export list ...
//         positions.advance(reading_period);  // the period is used by archive 3 only
//     }
//
// A by-entry reading uses request_by_entry(archive, first + i) instead of DatePositions.
//
// Texts are UTF-8. Every function here is thread-safe (no state).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace archives {

inline constexpr int archive_count = 15;

// ---------------------------------------------------------------------------------------
// Archive numbers and their layouts

// 0 hourly, 1 daily, 2 monthly, 3 free-interval, 4-7 doses of dosers 1-4,
// 8-11 abnormal situations of channels 1-4, 12 abnormal situations of the discrete
// outputs, 13 failures, 14 mode changes.
enum class Layout { interval, free_interval, dose, situation, failure, mode_change };

// std::out_of_range for a number outside 0-14 (so do the other functions taking one).
Layout layout_of(int archive);
bool by_date(int archive);  // archives 0-3 are read by date, the others by entry number
// Bytes the response buffer holds: 51 for archive 3, 67 for the others.
std::size_t response_size(int archive);
// Cells of one table row, the row-number cell included: 20, 16, 7, 4, 4, 4 by layout.
std::size_t cell_count(int archive);
// Entries a by-entry archive holds (60 for the failure archive, 512 for the others);
// a reading asks for entries first .. first + count - 1, all below this.
int entry_capacity(int archive);

// Column headings of the archive's table, in cell order ("№ записи" first).
std::span<const std::string_view> table_columns(int archive);
// Header row of the archive's export file: the table headings, except that the volume
// headings of archives 0-3 write a point before the unit ("Vplus(1k). м3").
std::span<const std::string_view> export_header(int archive);
// The same columns as stable English keys ("row", "time", "forward_volume_1", ...), one for
// each heading of export_header, in its order: the names of gelt-cli's JSON rows.
std::span<const std::string_view> export_keys(int archive);

// ---------------------------------------------------------------------------------------
// Requests

inline constexpr int mode_by_entry = 0;
inline constexpr int mode_by_date = 1;

// The arguments of one read_archive call, asking for exactly one record.
struct ArchiveRequest {
    std::array<std::uint8_t, 2> archive{};  // archive number, high byte first
    std::array<std::uint8_t, 2> count{0, 1};
    // By date: second, minute, hour, day, month, two-digit year (6 bytes).
    // By entry: entry index, high byte first (2 bytes).
    std::array<std::uint8_t, 6> position{};
    std::size_t position_size = 0;
    int mode = mode_by_entry;
    std::size_t response_size = 0;  // give read_archive a zeroed buffer of this size

    std::span<const std::uint8_t> position_bytes() const& {
        return {position.data(), position_size};
    }
    // Not on a temporary: the span would outlive the bytes it shows.
    std::span<const std::uint8_t> position_bytes() const&& = delete;
};

// registers::ConversionError when the date text fails registers::pattern_check;
// std::invalid_argument when the archive is not read by date (or, below, by entry);
// std::out_of_range for an entry index outside 0-65535.
ArchiveRequest request_by_date(int archive, std::string_view date_text);
ArchiveRequest request_by_entry(int archive, int entry);

// ---------------------------------------------------------------------------------------
// Positions of a by-date reading

// Records of a by-date reading from..to (seconds): whole intervals between the two, at least
// 1. The interval is 3600 s (hourly), 86 400 s (daily), 2 592 000 s (monthly: thirty-day
// months for the count, calendar months for the positions) or the reading period (archive
// 3). std::invalid_argument when to < from, when the archive is not read by date, or when
// the reading period of archive 3 is not positive.
std::int64_t record_count(int archive, std::int64_t from_seconds, std::int64_t to_seconds,
                          std::int64_t reading_period);

// Adds whole calendar months, keeping the time of day and clamping the day to the last
// day of the resulting month (31/01/24 plus one month is 29/02/24). UTC, no zone shift.
std::int64_t add_months(std::int64_t seconds, std::int64_t months);

// The dates a by-date reading asks for, from the "От" date on. Hourly and daily advance by
// 3600 and 86 400 s; the free-interval archive by the reading period given at each step
// (the engineer may change it while the reading runs); the monthly archive asks for the
// "От" date plus i calendar months, always counted from the "От" date, so the clamp of one
// short month does not pull the later dates back.
class DatePositions {
  public:
    // registers::ConversionError when from_date fails registers::pattern_check;
    // std::invalid_argument when the archive is not read by date.
    DatePositions(int archive, std::string_view from_date);

    std::int64_t index() const { return index_; }  // 0 for the "От" date
    std::int64_t seconds() const { return seconds_; }
    const std::string& text() const { return text_; }
    ArchiveRequest request() const;

    // Moves to the next date. reading_period matters for archive 3 only: std::invalid_argument
    // when it is not positive. std::out_of_range when the next date would leave the years
    // a two-digit year can name (1969-2068); the position then stays where it was.
    void advance(std::int64_t reading_period = 0);

  private:
    int archive_;
    std::int64_t from_;
    std::int64_t index_ = 0;
    std::int64_t seconds_;
    std::string text_;
};

// ---------------------------------------------------------------------------------------
// Field texts

// A time of the meter as a date text, "dd/mm/yy hh:mm:ss", by the calendar with no zone
// shift. The meter counts unsigned seconds, up to 2106; past 2068 a two-digit year no longer
// reads back as itself, but the time is still shown as the calendar gives it, not refused.
std::string time_text(std::uint32_t seconds);

// A flag word as its 16 binary digits, most significant first, and "b": 5 gives
// "0000000000000101b".
std::string confert_flag(std::uint16_t flags);

// The length of a dose from the times of day of its start and end, modulo one day
// (a dose over midnight gives its true length), as hh:mm:ss.
std::string dosing_duration(std::uint32_t start_seconds, std::uint32_t end_seconds);

// A value rounded to 6 decimal places, correctly (ties to even on the exact binary value).
// Non-finite values pass unchanged; the sign of a zero is kept (-0.0000004 gives -0.0).
double round_volume(double value);

// The text of a volume or dose: the shortest decimal that reads back to round_volume(value),
// in fixed notation with at least one digit after the point (12.0, 0.5, -0.0), or in
// exponent form with a sign and at least two exponent digits when the decimal exponent is
// below -4 or 16 and above (5e-05, 1.5e+16); inf, -inf and nan for non-finite values.
// A value that round_volume already rounded gives the same text again.
std::string short_decimal(double value);

// ---------------------------------------------------------------------------------------
// Texts

inline constexpr std::string_view no_archive_entry = "Архивная запись отсутствует";
// The row of a failure record whose code no text covers.
inline constexpr std::string_view bad_response_length = "Длина ответа не соответствует запросу";
// The situation, failure or mode text of a record whose removal time is 0 (still active),
// and of a mode-change record at 01/01/70 00:00:00 with code 0.
inline constexpr std::string_view no_removal_text = "-";

// Abnormal situations of a channel (archives 8-11), by number.
inline constexpr std::array<std::string_view, 13> ns_channel = {
    "Нет УЗС в канале",          "Нет УЗС в луче 2",          "Нет УЗС в луче 3",
    "Нет УЗС в луче 4",          "Ошибка оператора в канале", "Ошибка оператора в луче 2",
    "Ошибка оператора в луче 3", "Ошибка оператора в луче 4", "Превышение максимального расхода",
    "Выше верхней уставки",      "Ниже нижней уставки",       "Набор времени инерции",
    "Отсутствие питания",
};

// Abnormal situations of the discrete outputs (archive 12), by number.
inline constexpr std::array<std::string_view, 10> ns_discrete = {
    "УВ1: F>Fmax",         "УВ1: Перегруз. имп.", "УВ1: Q<Qнп", "УВ1: Q>Qвп", "УВ2: F>Fmax",
    "УВ2: Перегруз. имп.", "УВ2: Q<Qнп",          "УВ2: Q>Qвп", "ТВ: Q>Qвп",  "ТВ: Q<Qнп",
};

// Kinds of a channel's abnormal-situation record: index 0 is kind 1.
inline constexpr int kind_failure = 1;
inline constexpr int kind_situation = 2;
inline constexpr int kind_power_loss = 3;
inline constexpr std::array<std::string_view, 3> ns_kinds = {"Отказ", "Нештатная ситуация",
                                                             "Пропажа питания"};

// Failure codes (archive 13) and mode codes (archive 14), by code.
inline constexpr std::array<std::string_view, 4> failure_codes = {
    "сбой связи с первичником", "сбой часов", "сбой fram", "сбой flash"};
inline constexpr std::array<std::string_view, 4> mode_codes = {"Работа", "Сервис", "Настройка",
                                                               "Тест"};

// ---------------------------------------------------------------------------------------
// Record layouts: byte offsets in the response buffer. Bytes 0 and 1 are the reply's
// function code and byte count; the record starts at 2. Every field is big-endian.

// Time values that mean "no time". The interval archives also use the second one.
inline constexpr std::uint32_t absent_time = 0x31910000;
inline constexpr std::uint32_t absent_time_interval = 0x90510000;
// Kind (archives 8-13) or mode code (archive 14) of an empty record; also a doser index.
inline constexpr std::uint16_t empty_code = 255;
// Status byte of an interval record that does not exist.
inline constexpr std::uint8_t status_no_record = 3;

namespace offset {
// Archives 0-3: status, time, common flags, failure flags, then per channel
// forward volume, reverse volume, failure time (not in archive 3), flags.
inline constexpr std::size_t status = 2;
inline constexpr std::size_t time = 3;
inline constexpr std::size_t common_flags = 7;
inline constexpr std::size_t failure_flags = 9;
inline constexpr std::size_t channels = 11;
inline constexpr std::size_t channel_stride = 14;       // archives 0-2
inline constexpr std::size_t free_channel_stride = 10;  // archive 3
inline constexpr std::size_t forward_volume = 0;        // within a channel
inline constexpr std::size_t reverse_volume = 4;
inline constexpr std::size_t failure_time = 8;  // archives 0-2 only
inline constexpr std::size_t channel_flags = 12;
inline constexpr std::size_t free_channel_flags = 8;

// Archives 4-7.
inline constexpr std::size_t dose_start = 3;
inline constexpr std::size_t dose_end = 7;
inline constexpr std::size_t dose_check = 11;  // not shown; only marks an empty record
inline constexpr std::size_t dose_set = 15;
inline constexpr std::size_t dose_measured = 19;
inline constexpr std::size_t doser_index = 23;

// Archives 8-13.
inline constexpr std::size_t removal_time = 3;
inline constexpr std::size_t start_time = 7;
inline constexpr std::size_t kind = 11;
inline constexpr std::size_t number = 13;  // situation number, or failure code (13)

// Archive 14.
inline constexpr std::size_t change_time = 3;
inline constexpr std::size_t mode = 7;
}  // namespace offset

// ---------------------------------------------------------------------------------------
// Decoding

// A cell of an export row. Row numbers and doser indexes are integers, volumes and doses
// the rounded numbers (round_volume), everything else the text the table shows.
using ExportCell = std::variant<std::int64_t, double, std::string>;
using ExportRow = std::vector<ExportCell>;

// The text of an export cell, the same as the table shows: decimal digits for an integer,
// short_decimal for a number, a text as it is.
std::string export_text(const ExportCell& cell);

struct DecodedRecord {
    enum class Kind {
        real,      // a record: shown and exported
        empty,     // no record there: a row of no_archive_entry texts
        bad_code,  // a failure code no text covers: a row of bad_response_length texts
    };
    Kind kind = Kind::real;
    // The table row, cell_count(archive) texts, the row-number cell first (for empty and
    // bad_code rows every cell, the row number's included, is the row's text).
    std::vector<std::string> cells;
    // Whether export_row belongs in the archive's export list: real records, and the empty
    // records of the free-interval archive (as rows of no_archive_entry texts).
    bool exported = false;
    ExportRow export_row;  // cell for cell the same texts as cells, when exported
};

// Decodes the response of one successful read_archive call. row_number is the number of the
// table row this record becomes; every row, empty ones included, takes one. Bytes missing
// from a short buffer read as zero, bytes past the layout are ignored; any content decodes.
// A situation number or mode code that no list covers shows as its decimal number (a
// situation of a channel's record of kind 1, 2 or 3 always has a text).
// std::out_of_range for an archive number outside 0-14.
DecodedRecord decode_record(int archive, std::span<const std::uint8_t> response,
                            std::int64_t row_number);

}  // namespace archives
