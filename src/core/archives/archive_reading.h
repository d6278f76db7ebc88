// One reading of an archive, record by record, as the archive tab's worker runs it and as
// gelt-cli reads an archive into a file: the request checked before anything is read (the
// same refusals and texts for both), then per record the request for its date or entry, the
// read through the link with the attempt count of the connection, and its decoding.
//
//     archives::RecordReading reading = archives::RecordReading::by_date(0, from, to, "");
//     while (!reading.done()) {
//         std::optional<archives::DecodedRecord> record = reading.read();
//         if (!record) ... every attempt failed: the reading ends here ...
//         ... show record->cells; export record->export_row when record->exported ...
//         if (!reading.done()) reading.advance(period);
//     }
//
// Not thread-safe: one thread reads (the tab's worker); others ask for nothing meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_records.h"

namespace archives {

// The longest free-interval reading taken: records in all.
inline constexpr std::int64_t max_free_records = 14'400;

// A reading refused before anything was read, with the engineer's text ("Дата 1 введена
// неверно", ...). `too_long`: the free-interval reading would take more records than it may,
// which the tab tells as a notice rather than an error.
class Refused : public std::runtime_error {
  public:
    explicit Refused(const char* text, bool too_long = false)
        : std::runtime_error(text), too_long_(too_long) {}
    bool too_long() const { return too_long_; }

  private:
    bool too_long_;
};

class RecordReading {
  public:
    // A by-date archive (0 to 3) from "От" to "До" (date texts, "dd/mm/yy HH:MM:SS"); the
    // reading period's text counts for the free-interval archive only, whole seconds above 0.
    // Refused in this order: "Дата 1 введена неверно", "Дата 2 введена неверно", "Дата 'До'
    // меньше даты 'От'", "Неверно введен интервал", "Слишком большое время считывания".
    static RecordReading by_date(int archive, const std::string& from, const std::string& to,
                                 const std::string& period);
    // A by-entry archive (4 to 14): `count` entries from `first`, all inside the archive.
    // Refused: "Неверно введен номер записи", "Неверно введено количество записей",
    // "Запрашиваемые записи находятся за пределами архива".
    static RecordReading by_entry(int archive, const std::string& first, const std::string& count);

    int archive() const { return archive_; }
    bool by_date() const { return positions_.has_value(); }
    std::int64_t count() const { return count_; }
    std::int64_t index() const { return index_; }  // the record asked for next
    bool done() const { return index_ == count_; }

    // Reads the next record through the link (config::c_program) from the meter at
    // config::device_num, up to config::number_of_retries attempts, and decodes it as the
    // next table row (numbered from 1). An answer of a by-date reading counts only when it
    // holds the record of the date asked for (or names none). Nothing when every attempt
    // failed; the reading then
    // stays at that record. std::runtime_error without a link; std::logic_error when done,
    // or when a by-date reading was not advanced since its last record.
    std::optional<DecodedRecord> read();
    // Moves a by-date reading to its next date (the reading period counts for the
    // free-interval archive, which the engineer may change while it runs): std::invalid_argument
    // for a period that is not positive, std::out_of_range past the years a date text names.
    // A by-entry reading moves on by itself.
    void advance(std::int64_t reading_period = 0);

  private:
    RecordReading(int archive, std::int64_t count) : archive_(archive), count_(count) {}

    int archive_;
    std::int64_t count_;
    std::int64_t first_entry_ = 0;
    std::optional<DatePositions> positions_;
    std::int64_t index_ = 0;
    std::vector<std::uint8_t> response_;  // the answer of the record in progress
};

}  // namespace archives
