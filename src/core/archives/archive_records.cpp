/*
 * Builds the requests for archive records and decodes the meter's raw answers into table and
 * export rows. The archive number selects a layout through layout_of, and the layout decides the
 * columns, the kind of request and the decoder. decode_record wraps the response in Fields, and
 * one decoder turns it into a row through RowBuilder, or into a uniform row when the record is
 * empty or its code is bad. DatePositions carries the moving date of a by-date reading, while
 * by-entry archives need only an entry number. The formatters near the end serve both kinds of
 * row.
 */
#include "archive_records.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "registers.h"

namespace archives {

namespace {

constexpr std::int64_t seconds_per_day = 86'400;

void check_archive(int archive) {
    // Lookups that go through layout_of inherit this check, which is why they can use the archive
    // number without testing its range again.
    if (archive < 0 || archive >= archive_count) {
        throw std::out_of_range("archive number " + std::to_string(archive));
    }
}

// ---- headings

using Headings = std::span<const std::string_view>;

// The order and number must match the cells decode_interval adds: 4 leading ones and 4 for each of
// 4 channels, 20 in all.
constexpr std::array<std::string_view, 20> interval_columns = {
    "№ записи",       "Дата/Время",    "Флаги общих НС", "Флаги отказов",  "Vplus(1k), м3",
    "Vminus(1k), м3", "Тотк(1k)",      "Флаги НС(1k)",   "Vplus(2k), м3",  "Vminus(2k), м3",
    "Тотк(2k)",       "Флаги НС(2k)",  "Vplus(3k), м3",  "Vminus(3k), м3", "Тотк(3k)",
    "Флаги НС(3k)",   "Vplus(4k), м3", "Vminus(4k), м3", "Тотк(4k)",       "Флаги НС(4k)",
};
// No "Тотк" column here, so each channel has 3 cells: 4 + 4 * 3 = 16.
constexpr std::array<std::string_view, 16> free_columns = {
    "№ записи",       "Дата/Время",     "Флаги общих НС", "Флаги отказов",
    "Vplus(1k), м3",  "Vminus(1k), м3", "Флаги НС(1k)",   "Vplus(2k), м3",
    "Vminus(2k), м3", "Флаги НС(2k)",   "Vplus(3k), м3",  "Vminus(3k), м3",
    "Флаги НС(3k)",   "Vplus(4k), м3",  "Vminus(4k), м3", "Флаги НС(4k)",
};
// The same columns as on screen, but the unit follows a full stop instead of a comma.
constexpr std::array<std::string_view, 20> interval_export = {
    "№ записи",       "Дата/Время",    "Флаги общих НС", "Флаги отказов",  "Vplus(1k). м3",
    "Vminus(1k). м3", "Тотк(1k)",      "Флаги НС(1k)",   "Vplus(2k). м3",  "Vminus(2k). м3",
    "Тотк(2k)",       "Флаги НС(2k)",  "Vplus(3k). м3",  "Vminus(3k). м3", "Тотк(3k)",
    "Флаги НС(3k)",   "Vplus(4k). м3", "Vminus(4k). м3", "Тотк(4k)",       "Флаги НС(4k)",
};
constexpr std::array<std::string_view, 16> free_export = {
    "№ записи",       "Дата/Время",     "Флаги общих НС", "Флаги отказов",
    "Vplus(1k). м3",  "Vminus(1k). м3", "Флаги НС(1k)",   "Vplus(2k). м3",
    "Vminus(2k). м3", "Флаги НС(2k)",   "Vplus(3k). м3",  "Vminus(3k). м3",
    "Флаги НС(3k)",   "Vplus(4k). м3",  "Vminus(4k). м3", "Флаги НС(4k)",
};
// Serves both the table and the export file, as do the three lists below; export_header falls back
// to them.
constexpr std::array<std::string_view, 7> dose_columns = {
    "№ записи",
    "Индекс дозатора",
    "Время старта дозирования",
    "Время окончания дозирования",
    "Время дозирования",
    "Значение заданной дозы, м3",
    "Значение измеренной дозы, м3",
};
constexpr std::array<std::string_view, 4> situation_columns = {"№ записи", "Время начала НС",
                                                               "Время снятия НС", "Номер НС"};
constexpr std::array<std::string_view, 4> failure_columns = {"№ записи", "Время начала отказа",
                                                             "Время снятия отказа", "Отказ"};
constexpr std::array<std::string_view, 3> mode_columns = {"№ записи", "Время смены", "Режим"};

// The export file's columns as stable English keys (gelt-cli archive read --json), one for
// each heading of the export header, in its order.
constexpr std::array<std::string_view, 20> interval_keys = {
    "row",
    "time",
    "common_flags",
    "failure_flags",
    "forward_volume_1",
    "reverse_volume_1",
    "failure_time_1",
    "flags_1",
    "forward_volume_2",
    "reverse_volume_2",
    "failure_time_2",
    "flags_2",
    "forward_volume_3",
    "reverse_volume_3",
    "failure_time_3",
    "flags_3",
    "forward_volume_4",
    "reverse_volume_4",
    "failure_time_4",
    "flags_4",
};
constexpr std::array<std::string_view, 16> free_keys = {
    "row",
    "time",
    "common_flags",
    "failure_flags",
    "forward_volume_1",
    "reverse_volume_1",
    "flags_1",
    "forward_volume_2",
    "reverse_volume_2",
    "flags_2",
    "forward_volume_3",
    "reverse_volume_3",
    "flags_3",
    "forward_volume_4",
    "reverse_volume_4",
    "flags_4",
};
constexpr std::array<std::string_view, 7> dose_keys = {
    "row", "doser", "start", "end", "duration", "set_dose", "measured_dose"};
constexpr std::array<std::string_view, 4> situation_keys = {"row", "start", "removal", "situation"};
constexpr std::array<std::string_view, 4> failure_keys = {"row", "start", "removal", "failure"};
constexpr std::array<std::string_view, 3> mode_keys = {"row", "time", "mode"};
// This compares lengths only. A key moved out of its heading's place still compiles, so the order
// has to be kept by hand.
static_assert(interval_keys.size() == interval_export.size() &&
              free_keys.size() == free_export.size() && dose_keys.size() == dose_columns.size() &&
              situation_keys.size() == situation_columns.size() &&
              failure_keys.size() == failure_columns.size() &&
              mode_keys.size() == mode_columns.size());

// ---- dates

// The dates a two-digit year can name: 01/01/69 00:00:00 to 31/12/68 23:59:59 (2068).
constexpr std::int64_t first_date = -31'536'000;
constexpr std::int64_t last_date = 3'124'223'999;

// ---- buffer fields

// The record area of a response, zero where the link left bytes unwritten.
class Fields {
  public:
    explicit Fields(std::span<const std::uint8_t> response) {
        // Takes at most 67 bytes and leaves the rest zero, so a short response cannot cause a read
        // past its end. The getters do not check `at`: the field they read must end within those
        // 67 bytes.
        std::copy_n(response.begin(), std::min(response.size(), bytes_.size()), bytes_.begin());
    }
    std::uint8_t u8(std::size_t at) const { return bytes_[at]; }
    std::uint16_t u16(std::size_t at) const {
        // Fields are stored high byte first: bytes 0x12, 0x34 give 0x1234.
        return static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1]);
    }
    // The high half is widened to unsigned 32 bits before the shift; as a plain int, a half of
    // 0x8000 or more would run into the sign bit.
    std::uint32_t u32(std::size_t at) const { return std::uint32_t{u16(at)} << 16 | u16(at + 2); }
    // Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0.
    float f32(std::size_t at) const { return std::bit_cast<float>(u32(at)); }

  private:
    std::array<std::uint8_t, 67> bytes_{};
};

// Fills the table row and the export row together, so the two never disagree.
class RowBuilder {
  public:
    explicit RowBuilder(std::size_t cells) {
        // Reserves room only. Nothing checks that the chain of calls adds exactly this many cells,
        // so each decoder must match its column list.
        record_.cells.reserve(cells);
        record_.export_row.reserve(cells);
    }
    RowBuilder& integer(std::int64_t value) {
        record_.cells.push_back(std::to_string(value));
        record_.export_row.emplace_back(value);
        return *this;
    }
    RowBuilder& volume(float value) {
        // Widening a float exposes its binary tail (0.1f becomes 0.10000000149...). Rounding to 6
        // decimals brings back 0.1, and both rows take that same value.
        const double rounded = round_volume(static_cast<double>(value));
        record_.cells.push_back(short_decimal(rounded));
        record_.export_row.emplace_back(rounded);
        return *this;
    }
    RowBuilder& text(std::string value) {
        // Copy first, move second: the other way round the table cell would come out empty.
        record_.cells.push_back(value);
        record_.export_row.emplace_back(std::move(value));
        return *this;
    }
    RowBuilder& text(std::string_view value) { return text(std::string(value)); }
    DecodedRecord done() {
        record_.kind = DecodedRecord::Kind::real;
        record_.exported = true;
        // Moves the record out, so a builder is good for one row only.
        return std::move(record_);
    }

  private:
    DecodedRecord record_;
};

// A row whose every cell, the row number's included, reads the same text.
DecodedRecord uniform_row(DecodedRecord::Kind kind, std::string_view text, std::size_t cells,
                          bool exported) {
    DecodedRecord record;
    record.kind = kind;
    record.cells.assign(cells, std::string(text));
    record.exported = exported;
    // export_row stays empty when the row is not exported, so callers have to look at `exported`
    // first.
    if (exported) record.export_row.assign(cells, ExportCell(std::string(text)));
    return record;
}

bool is_absent_interval_time(std::uint32_t t) {
    return t == absent_time || t == absent_time_interval;
}

// Handles both by-date layouts. A free-interval record has no failure time in its channels, so the
// distance between channels and the place of the flags differ; the response sizes agree, 67 - 51 =
// 16 bytes, or 4 for each of 4 channels.
DecodedRecord decode_interval(int archive, const Fields& f, std::int64_t row) {
    const bool free = archive == 3;
    const std::size_t stride = free ? offset::free_channel_stride : offset::channel_stride;
    const std::size_t flags_at = free ? offset::free_channel_flags : offset::channel_flags;
    const auto channel = [&](int c) {
        return offset::channels + static_cast<std::size_t>(c) * stride;
    };

    const std::uint32_t time = f.u32(offset::time);
    // The meter writes an absent time into records it never filled; a record with flags
    // raised on one of the first three channels is real whatever its time says.
    bool flags_clear = true;
    for (int c = 0; c < 3; ++c) flags_clear = flags_clear && f.u16(channel(c) + flags_at) == 0;
    // The status alone makes a record empty, whatever its flags. An absent time does so only
    // together with clear flags.
    if (f.u8(offset::status) == status_no_record ||
        (is_absent_interval_time(time) && flags_clear)) {
        // `free` doubles as the `exported` argument: empty free-interval records go into the
        // export file as rows, empty ones of archives 0 to 2 only into the table.
        return uniform_row(DecodedRecord::Kind::empty, no_archive_entry, cell_count(archive), free);
    }

    RowBuilder row_builder(cell_count(archive));
    row_builder.integer(row)
        .text(time_text(time))
        .text(confert_flag(f.u16(offset::common_flags)))
        .text(confert_flag(f.u16(offset::failure_flags)));
    for (int c = 0; c < 4; ++c) {
        const std::size_t at = channel(c);
        row_builder.volume(f.f32(at + offset::forward_volume))
            .volume(f.f32(at + offset::reverse_volume));
        // Skipping this cell is what keeps a free-interval row at 16 cells instead of 20.
        if (!free) row_builder.text(registers::convert_to_hours(f.u32(at + offset::failure_time)));
        row_builder.text(confert_flag(f.u16(at + flags_at)));
    }
    return row_builder.done();
}

DecodedRecord decode_dose(const Fields& f, std::int64_t row) {
    const std::uint32_t start = f.u32(offset::dose_start);
    const std::uint32_t end = f.u32(offset::dose_end);
    const float set = f.f32(offset::dose_set);
    const float measured = f.f32(offset::dose_measured);
    const std::uint16_t index = f.u16(offset::doser_index);
    // One marker is enough to make the record empty; the fields do not have to agree.
    const bool empty = end == absent_time || f.u32(offset::dose_check) == absent_time ||
                       static_cast<double>(set) == static_cast<double>(absent_time) ||
                       static_cast<double>(measured) == 255.0 || index == empty_code;
    if (empty) return uniform_row(DecodedRecord::Kind::empty, no_archive_entry, 7, false);
    return RowBuilder(7)
        .integer(row)
        .integer(std::int64_t{index} + 1)
        .text(time_text(start))
        .text(time_text(end))
        .text(dosing_duration(start, end))
        .volume(set)
        .volume(measured)
        .done();
}

// Shared by the situation and failure decoders. A removal time of 0 does not count as empty: both
// decoders show such a record as a row with no_removal_text.
bool is_empty_situation(const Fields& f) {
    return f.u32(offset::removal_time) == absent_time || f.u32(offset::start_time) == absent_time ||
           f.u16(offset::kind) == empty_code;
}

// Picks the most specific name available. Archive 12 looks only in ns_discrete. For the others a
// power loss wins over any number, then comes the channel list by number, then the name of the
// kind, and last the bare number, so an unknown code still shows something.
std::string situation_text(int archive, std::uint16_t kind, std::uint16_t number) {
    if (archive == 12) {
        return number < ns_discrete.size() ? std::string(ns_discrete[number])
                                           : std::to_string(number);
    }
    // ns_kinds starts at kind 1, hence the - 1 here and below.
    if (kind == kind_power_loss) return std::string(ns_kinds[kind_power_loss - 1]);
    if (number < ns_channel.size()) return std::string(ns_channel[number]);
    if (kind == kind_failure || kind == kind_situation) return std::string(ns_kinds[kind - 1]);
    return std::to_string(number);
}

DecodedRecord decode_situation(int archive, const Fields& f, std::int64_t row) {
    if (is_empty_situation(f)) {
        return uniform_row(DecodedRecord::Kind::empty, no_archive_entry, 4, false);
    }
    const std::uint32_t removal = f.u32(offset::removal_time);
    const std::string text =
        removal == 0 ? std::string(no_removal_text)
                     : situation_text(archive, f.u16(offset::kind), f.u16(offset::number));
    return RowBuilder(4)
        .integer(row)
        .text(time_text(f.u32(offset::start_time)))
        .text(time_text(removal))
        .text(text)
        .done();
}

DecodedRecord decode_failure(const Fields& f, std::int64_t row) {
    if (is_empty_situation(f)) {
        return uniform_row(DecodedRecord::Kind::empty, no_archive_entry, 4, false);
    }
    const std::uint32_t removal = f.u32(offset::removal_time);
    const std::uint16_t code = f.u16(offset::number);
    // An unknown code spoils the row only when a removal time is present. With removal 0 the row
    // below uses the fixed text and never indexes failure_codes, so this test covers every lookup
    // there.
    if (removal != 0 && code >= failure_codes.size()) {
        return uniform_row(DecodedRecord::Kind::bad_code, bad_response_length, 4, false);
    }
    return RowBuilder(4)
        .integer(row)
        .text(time_text(f.u32(offset::start_time)))
        .text(time_text(removal))
        .text(removal == 0 ? no_removal_text : failure_codes[code])
        .done();
}

DecodedRecord decode_mode_change(const Fields& f, std::int64_t row) {
    const std::uint32_t time = f.u32(offset::change_time);
    const std::uint16_t code = f.u16(offset::mode);
    if (time == absent_time || code == empty_code) {
        return uniform_row(DecodedRecord::Kind::empty, no_archive_entry, 3, false);
    }
    std::string text;
    // Both must be 0. Code 0 with a real time is an ordinary mode and takes its name from
    // mode_codes.
    if (code == 0 && time == 0) {
        text = no_removal_text;  // a mode never set since the clock's epoch
    } else if (code < mode_codes.size()) {
        text = mode_codes[code];
    } else {
        // An unknown mode is shown by its number, unlike an unknown failure code, which turns the
        // whole row into an error text.
        text = std::to_string(code);
    }
    return RowBuilder(3).integer(row).text(time_text(time)).text(std::move(text)).done();
}

}  // namespace

std::string time_text(std::uint32_t seconds) {
    return registers::calendar_text(seconds);
}

// ---- archive numbers

Layout layout_of(int archive) {
    check_archive(archive);
    // The limits are tested in rising order, so each line needs only its upper bound: 8 fails "<=
    // 7" and becomes a situation archive. A new archive number has to be fitted into this chain.
    if (archive <= 2) return Layout::interval;
    if (archive == 3) return Layout::free_interval;
    if (archive <= 7) return Layout::dose;
    if (archive <= 12) return Layout::situation;
    if (archive == 13) return Layout::failure;
    return Layout::mode_change;
}

bool by_date(int archive) {
    const Layout layout = layout_of(archive);
    return layout == Layout::interval || layout == Layout::free_interval;
}

std::size_t response_size(int archive) {
    check_archive(archive);
    return archive == 3 ? 51 : 67;
}

std::size_t cell_count(int archive) {
    // Taken from the column list, so the uniform rows of decode_interval are as wide as the table.
    return table_columns(archive).size();
}

int entry_capacity(int archive) {
    // An invalid number never gets this far: by_date calls layout_of, which throws
    // std::out_of_range.
    if (by_date(archive)) throw std::invalid_argument("archive read by date");
    return archive == 13 ? 60 : 512;
}

// The spans point at constants with static storage, so callers may keep them.
std::span<const std::string_view> table_columns(int archive) {
    switch (layout_of(archive)) {
        case Layout::interval:
            return interval_columns;
        case Layout::free_interval:
            return free_columns;
        case Layout::dose:
            return dose_columns;
        case Layout::situation:
            return situation_columns;
        case Layout::failure:
            return failure_columns;
        case Layout::mode_change:
            return mode_columns;
    }
    return {};
}

std::span<const std::string_view> export_header(int archive) {
    switch (layout_of(archive)) {
        case Layout::interval:
            return interval_export;
        case Layout::free_interval:
            return free_export;
        // Only the two by-date layouts have export headings of their own.
        default:
            return table_columns(archive);
    }
}

std::span<const std::string_view> export_keys(int archive) {
    switch (layout_of(archive)) {
        case Layout::interval:
            return interval_keys;
        case Layout::free_interval:
            return free_keys;
        case Layout::dose:
            return dose_keys;
        case Layout::situation:
            return situation_keys;
        case Layout::failure:
            return failure_keys;
        case Layout::mode_change:
            return mode_keys;
    }
    return {};
}

// ---- requests

ArchiveRequest request_by_date(int archive, std::string_view date_text) {
    if (!by_date(archive)) throw std::invalid_argument("archive read by entry number");
    // Has to come before `field`, which subtracts '0' from fixed positions without checking that
    // digits stand there.
    if (!registers::pattern_check(date_text)) {
        throw registers::ConversionError("date text " + std::string(date_text));
    }
    const auto field = [&](std::size_t at) {
        // Two digits become one plain binary number: "31/12/24 08:30:15" is sent as 15, 30, 8, 31,
        // 12, 24.
        return static_cast<std::uint8_t>((date_text[at] - '0') * 10 + (date_text[at + 1] - '0'));
    };
    ArchiveRequest request;
    request.archive = {0, static_cast<std::uint8_t>(archive)};
    // dd/mm/yy HH:MM:SS, sent as second, minute, hour, day, month, year.
    request.position = {field(15), field(12), field(9), field(0), field(3), field(6)};
    request.position_size = 6;
    request.mode = mode_by_date;
    request.response_size = response_size(archive);
    return request;
}

ArchiveRequest request_by_entry(int archive, int entry) {
    if (by_date(archive)) throw std::invalid_argument("archive read by date");
    // The entry travels in two bytes, so a larger number would lose its high bits without a trace.
    if (entry < 0 || entry > 0xFFFF) {
        throw std::out_of_range("entry index " + std::to_string(entry));
    }
    ArchiveRequest request;
    request.archive = {0, static_cast<std::uint8_t>(archive)};
    // High byte first: entry 300 becomes 1, 44.
    request.position = {static_cast<std::uint8_t>(entry >> 8), static_cast<std::uint8_t>(entry)};
    request.position_size = 2;
    request.mode = mode_by_entry;
    request.response_size = response_size(archive);
    return request;
}

// ---- positions

std::int64_t record_count(int archive, std::int64_t from_seconds, std::int64_t to_seconds,
                          std::int64_t reading_period) {
    std::int64_t interval = 0;
    switch (layout_of(archive)) {
        case Layout::interval:
            // Archives 0, 1 and 2 step by an hour, a day and 30 days. The archive number is a
            // valid index because only 0 to 2 have this layout. DatePositions moves by calendar
            // months instead; here a month is just a divisor, so 364 days give 12 records.
            interval = std::array{3'600, 86'400, 2'592'000}[archive];
            break;
        case Layout::free_interval:
            interval = reading_period;
            break;
        default:
            throw std::invalid_argument("archive read by entry number");
    }
    // Also keeps the division below from dividing by zero.
    if (interval <= 0) throw std::invalid_argument("reading period not positive");
    if (to_seconds < from_seconds) throw std::invalid_argument("end before start");
    // A started interval does not count: 00:00 to 02:30 by the hour is 9000 / 3600 = 2 records.
    // Equal dates give 0, raised to 1.
    return std::max<std::int64_t>(1, (to_seconds - from_seconds) / interval);
}

std::int64_t add_months(std::int64_t seconds, std::int64_t months) {
    using namespace std::chrono;
    // Far beyond any date a two-digit year names, and well inside std::chrono::year.
    if (months < -120'000 || months > 120'000 || seconds < -1'000'000'000'000 ||
        seconds > 1'000'000'000'000) {
        throw std::out_of_range("date out of range");
    }
    // Rounds down for times before 1970 as well. Second -1 belongs to day -1 at 86399 seconds;
    // plain division would give day 0 and a negative time of day.
    const std::int64_t day = seconds >= 0 ? seconds / seconds_per_day
                                          : -((-seconds + seconds_per_day - 1) / seconds_per_day);
    const std::int64_t time_of_day = seconds - day * seconds_per_day;
    const year_month_day date{sys_days{days{day}}};
    const year_month target = year_month{date.year(), date.month()} + std::chrono::months{months};
    const year_month_day_last last{target.year(), month_day_last{target.month()}};
    // Cuts the day to the length of the target month: 31 January plus one month is 28 or 29
    // February. Without this the conversion to days would spill over into March.
    const year_month_day moved{target.year(), target.month(), std::min(date.day(), last.day())};
    return std::int64_t{sys_days{moved}.time_since_epoch().count()} * seconds_per_day + time_of_day;
}

DatePositions::DatePositions(int archive, std::string_view from_date)
    : archive_(archive), from_(0), seconds_(0) {
    if (!by_date(archive)) throw std::invalid_argument("archive read by entry number");
    if (!registers::pattern_check(from_date)) {
        throw registers::ConversionError("date text " + std::string(from_date));
    }
    from_ = registers::date_seconds(from_date);
    seconds_ = from_;
    // text_ and seconds_ name the same moment throughout: the text goes into the request, the
    // seconds are what an answer's time is compared with.
    text_ = std::string(from_date);
}

ArchiveRequest DatePositions::request() const {
    return request_by_date(archive_, text_);
}

void DatePositions::advance(std::int64_t reading_period) {
    std::int64_t next = 0;
    switch (archive_) {
        case 0:
            next = seconds_ + 3'600;
            break;
        case 1:
            next = seconds_ + seconds_per_day;
            break;
        case 2:
            // Counted from the starting date, not from the last one, so a shortened month does not
            // stick: from 31 January the steps give the end of February and then 31 March, not 28
            // March.
            next = add_months(from_, index_ + 1);
            break;
        default:
            if (reading_period <= 0) throw std::invalid_argument("reading period not positive");
            // Compared by subtraction because adding a huge period to seconds_ could overflow.
            if (reading_period > last_date - seconds_) throw std::out_of_range("date out of range");
            next = seconds_ + reading_period;
            break;
    }
    if (next < first_date || next > last_date) throw std::out_of_range("date out of range");
    // The fields change only after the checks, and first the one whose conversion could throw, so
    // a failed step leaves the position where it was.
    text_ = registers::date_text(next);
    seconds_ = next;
    ++index_;
}

// ---- field texts

std::string confert_flag(std::uint16_t flags) {
    // Sixteen digits and a final 'b' that the loop never touches. Bit 15 comes first and bit 0
    // last: 5 gives "0000000000000101b".
    std::string text(17, 'b');
    for (int bit = 0; bit < 16; ++bit) {
        text[static_cast<std::size_t>(15 - bit)] = (flags >> bit & 1u) != 0 ? '1' : '0';
    }
    return text;
}

std::string dosing_duration(std::uint32_t start_seconds, std::uint32_t end_seconds) {
    // Only the time of day counts, in signed arithmetic so that the difference may go below zero.
    // From 23:50 to 00:10 it is 600 - 85800 + 86400 = 1200 seconds; the result stays below one
    // day.
    const std::int64_t start = start_seconds % seconds_per_day;
    const std::int64_t end = end_seconds % seconds_per_day;
    return registers::convert_to_hours((end - start + seconds_per_day) % seconds_per_day);
}

double round_volume(double value) {
    if (!std::isfinite(value)) return value;
    // The largest double has 309 integer digits; with the sign, point and 6 decimals, 317.
    std::array<char, 400> text{};
    // Rounds through decimal text instead of multiplying and dividing, so the result is the double
    // nearest to the six-decimal number: 1.23456789 becomes 1.234568.
    const auto written =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
    double rounded = 0.0;
    std::from_chars(text.data(), written.ptr, rounded);
    return rounded;
}

// Prints the fewest digits that read back as the same rounded number, always with a point or an
// exponent. For 1234.5 the scientific form is 1.2345e+03, so the digits are "12345", the exponent
// is 3, and the point goes after 3 + 1 digits.
std::string short_decimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const double rounded = round_volume(value);

    // The shortest round-trip digits, as d.ddde±x, then laid out by the exponent rule.
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rounded,
                                       std::chars_format::scientific);
    const std::string_view scientific(buffer.data(),
                                      static_cast<std::size_t>(written.ptr - buffer.data()));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so the plus is stepped over.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);

    std::string text;
    if (!mantissa.empty() && mantissa.front() == '-') {
        text = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }

    // Very small and very large numbers keep an exponent of at least two digits: 0.00001 gives
    // "1e-05" and 1e16 gives "1e+16".
    if (exponent < -4 || exponent >= 16) {
        text += digits.front();
        if (digits.size() > 1) text.append(".").append(digits, 1);
        const int magnitude = exponent < 0 ? -exponent : exponent;
        text += exponent < 0 ? "e-" : "e+";
        if (magnitude < 10) text += '0';
        text += std::to_string(magnitude);
    } else if (exponent >= 0) {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        // Too few digits for the whole part are filled up with zeros: 100 arrives as "1" with
        // exponent 2 and becomes "100.0". Zero gives "0.0".
        if (digits.size() <= whole) {
            text.append(digits).append(whole - digits.size(), '0').append(".0");
        } else {
            text.append(digits, 0, whole).append(".").append(digits, whole);
        }
    } else {
        // The exponent sets the zeros after the point: 0.0012 has digits "12" and exponent -3, so
        // two zeros go in front.
        text.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    }
    return text;
}

// ---- decoding

std::string export_text(const ExportCell& cell) {
    if (const auto* integer = std::get_if<std::int64_t>(&cell)) return std::to_string(*integer);
    // The same formatter as for the table cell, so a volume reads alike in the file and on screen.
    if (const auto* number = std::get_if<double>(&cell)) return short_decimal(*number);
    return std::get<std::string>(cell);
}

DecodedRecord decode_record(int archive, std::span<const std::uint8_t> response,
                            std::int64_t row_number) {
    // Bytes beyond the archive's own size are cut off here, so a longer buffer does not leak into
    // the fields; Fields makes up for a shorter one with zeros.
    const Fields fields(response.first(std::min(response.size(), response_size(archive))));
    switch (layout_of(archive)) {
        case Layout::interval:
        case Layout::free_interval:
            return decode_interval(archive, fields, row_number);
        case Layout::dose:
            return decode_dose(fields, row_number);
        case Layout::situation:
            return decode_situation(archive, fields, row_number);
        case Layout::failure:
            return decode_failure(fields, row_number);
        case Layout::mode_change:
            return decode_mode_change(fields, row_number);
    }
    return {};
}

}  // namespace archives
