/*
 * Checks the texts the engineer typed, turns them into a record count and a starting position, and
 * then reads the records one at a time through the link. by_date and by_entry are the two ways to
 * get a RecordReading; only a by-date one holds positions_, and its presence steers the later
 * calls. read() asks for the record at index_, retries, decodes and moves index_ on; a by-date
 * reading then needs advance() before the next read().
 */
#include "archive_reading.h"

#include "config.h"
#include "registers.h"
#include "wire.h"

namespace archives {

namespace {

constexpr int free_interval_archive = 3;

// A by-date answer holds the record asked for only when its time is the date asked for: a
// record of another date answers another request. An empty record, or one whose time the
// meter left absent, names no date and is taken as it is.
bool of_another_date(const std::vector<std::uint8_t>& response, std::int64_t asked) {
    // The length test comes first: the four time bytes must exist before they are put together,
    // high byte first.
    if (response.size() < offset::time + 4 || response[offset::status] == status_no_record)
        return false;
    const std::uint32_t time = static_cast<std::uint32_t>(response[offset::time]) << 24 |
                               static_cast<std::uint32_t>(response[offset::time + 1]) << 16 |
                               static_cast<std::uint32_t>(response[offset::time + 2]) << 8 |
                               static_cast<std::uint32_t>(response[offset::time + 3]);
    if (time == absent_time || time == absent_time_interval) return false;
    return time != asked;
}

}  // namespace

RecordReading RecordReading::by_date(int archive, const std::string& from, const std::string& to,
                                     const std::string& period) {
    if (!archives::by_date(archive)) throw std::invalid_argument("not a by-date archive");
    if (!registers::pattern_check(from)) throw Refused("Дата 1 введена неверно");
    if (!registers::pattern_check(to)) throw Refused("Дата 2 введена неверно");
    const std::int64_t from_seconds = registers::date_seconds(from);
    const std::int64_t to_seconds = registers::date_seconds(to);
    if (to_seconds < from_seconds) throw Refused("Дата 'До' меньше даты 'От'");
    std::int64_t reading_period = 0;
    if (archive == free_interval_archive) {
        if (!registers::is_int(period)) throw Refused("Неверно введен интервал");
        reading_period = registers::to_int(period);
        if (reading_period <= 0) throw Refused("Неверно введен интервал");
    }
    // Equal dates pass the check above and still give one record, since record_count never returns
    // less than 1.
    const std::int64_t count = record_count(archive, from_seconds, to_seconds, reading_period);
    if (archive == free_interval_archive && count > max_free_records)
        throw Refused("Слишком большое время считывания", true);
    RecordReading reading(archive, count);
    reading.positions_.emplace(archive, from);
    return reading;
}

RecordReading RecordReading::by_entry(int archive, const std::string& first,
                                      const std::string& count) {
    if (archives::by_date(archive)) throw std::invalid_argument("not a by-entry archive");
    if (!registers::is_int(first)) throw Refused("Неверно введен номер записи");
    if (!registers::is_int(count)) throw Refused("Неверно введено количество записей");
    const std::int64_t first_entry = registers::to_int(first);
    const std::int64_t entries = registers::to_int(count);
    const std::int64_t capacity = entry_capacity(archive);
    // The sum is reached only after both numbers are bounded, so it cannot overflow. With a
    // capacity of 512, first 500 and count 12 pass while count 13 is refused. A count of 0 is
    // accepted and gives a reading that is done at once.
    if (first_entry < 0 || entries < 0 || first_entry > capacity - 1 || entries > capacity ||
        first_entry + entries > capacity)
        throw Refused("Запрашиваемые записи находятся за пределами архива");
    RecordReading reading(archive, entries);
    reading.first_entry_ = first_entry;
    return reading;
}

std::optional<DecodedRecord> RecordReading::read() {
    if (done()) throw std::logic_error("the reading is done");
    if (positions_ && positions_->index() != index_)
        throw std::logic_error("a by-date reading reads the next record once advanced");
    const device_link::LinkTable* link = config::c_program.load();
    if (link == nullptr) throw std::runtime_error("no link library");
    const ArchiveRequest request =
        positions_ ? positions_->request()
                   : request_by_entry(archive_, static_cast<int>(first_entry_ + index_));
    // Zeroed for each record, so bytes the link does not write cannot carry over from the record
    // before.
    response_.assign(request.response_size, 0);
    const int attempts = config::number_of_retries;
    const int slave = config::device_num;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int got = wire::call([&] {
            return link->read_archive(request.archive.data(), request.count.data(),
                                      request.position.data(), request.mode, response_.data(),
                                      slave);
        });
        // An answer for another date uses up an attempt just as a failed call does.
        if (got != -1 && !(positions_ && of_another_date(response_, positions_->seconds()))) {
            // index_ moves only after decoding succeeds, so an exception leaves the reading at
            // this record. Rows are numbered from 1, hence index_ + 1.
            DecodedRecord record = decode_record(archive_, response_, index_ + 1);
            ++index_;
            return record;
        }
    }
    return std::nullopt;
}

void RecordReading::advance(std::int64_t reading_period) {
    // The position lags index_ by one only after a successful read. A second call, or one after a
    // failed read, therefore changes nothing and cannot skip a date.
    if (positions_ && positions_->index() < index_) positions_->advance(reading_period);
}

}  // namespace archives
