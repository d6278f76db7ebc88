/*
 * Holds the state of one virtual meter behind a single lock: the holding and input registers, the
 * pins, a clock, the device name and the archives. Public methods check their arguments, take the
 * lock and go on to helpers ending in _locked, which expect it to be held. A write runs the clock
 * and the command registers first, then tells the attached units, which see the registers through
 * an adapter that respects pins and does not lock. The clock is computed when asked for, so the
 * words stored in its two registers are not what a reader gets.
 */
#include "meter_model.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "system_registers.h"

namespace gelt::sim {

using gelt::proto::kClockAddress;
using gelt::proto::kDeviceNameLength;

// Most significant byte first: 0x1234 at offset 5 puts 0x12 at 5 and 0x34 at 6. The checked access
// throws std::out_of_range when the field does not fit the record.
void put_u16(std::vector<std::uint8_t>& record, std::size_t offset, std::uint16_t value) {
    record.at(offset) = static_cast<std::uint8_t>(value >> 8);
    record.at(offset + 1) = static_cast<std::uint8_t>(value);
}

void put_u32(std::vector<std::uint8_t>& record, std::size_t offset, std::uint32_t value) {
    put_u16(record, offset, static_cast<std::uint16_t>(value >> 16));
    put_u16(record, offset + 2, static_cast<std::uint16_t>(value));
}

// Stores the bit pattern of the float, not its rounded value: 255.0f goes out as the bytes 43 7F
// 00 00.
void put_float(std::vector<std::uint8_t>& record, std::size_t offset, float value) {
    put_u32(record, offset, std::bit_cast<std::uint32_t>(value));
}

// The inverse of put_u32; record_by_date uses it to compare the stored times.
std::uint32_t get_u32(const std::vector<std::uint8_t>& record, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | record.at(offset + i);
    return value;
}

namespace archive {

namespace {
void check_archive(int archive) {
    if (archive < 0 || archive >= gelt::proto::kArchiveCount)
        throw std::invalid_argument("archive number out of range: " + std::to_string(archive));
}
}  // namespace

// The length comes from the archive number, and all bytes but the time are zero, so the caller
// fills in the other fields through the put functions.
std::vector<std::uint8_t> make_record(int archive, std::uint32_t time) {
    check_archive(archive);
    std::vector<std::uint8_t> record(record_length(archive), 0);
    put_u32(record, kTimeOffset, time);
    return record;
}

// What a request for a record that does not exist gets as its answer. The test by date comes
// first, so the branches by number see only the archives read by index. The fields lie back to
// back, which fixes the shortest length each kind can have: 23 bytes for a dose (last field at
// 21), 13 for a situation or failure, 7 for a mode change.
std::vector<std::uint8_t> empty_record(int archive) {
    auto record = make_record(archive, kAbsentTime);
    if (by_date(archive)) {
        record[0] = kStatusNoRecord;
    } else if (archive <= 7) {  // dose: start, end, hidden field, set, measured, index
        put_u32(record, 5, kAbsentTime);
        put_u32(record, 9, kAbsentTime);
        // This field takes the number converted to a float, whereas the two before it take the
        // same constant as an integer pattern.
        put_float(record, 13, static_cast<float>(kAbsentTime));
        put_float(record, 17, 255.0f);
        put_u16(record, 21, 255);
    } else if (archive <= 13) {  // abnormal situation / failure: removal, start, kind
        put_u32(record, 5, kAbsentTime);
        put_u16(record, 9, 255);
        put_u16(record, 11, 255);
    } else {  // mode change: time, mode
        put_u16(record, 5, 255);
    }
    return record;
}

}  // namespace archive

float UnitRegisters::get_float(int reference) const {
    return std::bit_cast<float>(get32(reference));
}

// The word at the lower reference is the high half, the order put32 writes and the clock registers
// use too.
std::uint32_t UnitRegisters::get32(int reference) const {
    return (std::uint32_t{get(reference)} << 16) | get(reference + 1);
}

// Both words go in one put_words call, so a pin on either of them holds back the pair and no value
// is left half old and half new.
void UnitRegisters::put32(int reference, std::uint32_t value) {
    put_words(reference,
              {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value)});
}

void UnitRegisters::put_float(int reference, float value) {
    put32(reference, std::bit_cast<std::uint32_t>(value));
}

// The model's registers as a unit sees them, while the model's lock is held.
class MeterModel::Locked : public UnitRegisters {
  public:
    // Takes no lock itself: it is built by methods that already hold it, and goes to the banks and
    // the _locked helpers directly, since the public methods would lock again. It refers to the
    // model and should not outlive the locked section.
    explicit Locked(MeterModel& model) : m_(model) {}
    // The clock registers are answered from the running clock, because their stored words are only
    // as fresh as the last write. A clock of 0x12345678 reads as 0x1234, then 0x5678.
    std::uint16_t get(int reference) const override {
        const RegisterRef r = parse_reference(reference);
        if (r.table == Table::holding &&
            (r.address == kClockAddress || r.address == kClockAddress + 1)) {
            const std::uint32_t now = m_.clock_locked();
            return static_cast<std::uint16_t>(r.address == kClockAddress ? now >> 16 : now);
        }
        return m_.bank(r.table)[static_cast<std::size_t>(r.address)];
    }
    // All or nothing: one pinned register in the range, or a range past the end of the bank, drops
    // the write silently. The copy goes straight to the bank, so it runs no command register and
    // notifies no unit, which lets units call it from their own refresh without going round in
    // circles.
    void put_words(int reference, const std::vector<std::uint16_t>& words) override {
        const RegisterRef r = parse_reference(reference);
        const int count = static_cast<int>(words.size());
        if (r.address + count > kRegisterCount || m_.pinned_locked(r.table, r.address, count))
            return;
        std::copy(words.begin(), words.end(), m_.bank(r.table).begin() + r.address);
    }
    bool pinned(int reference, int count) const override {
        const RegisterRef r = parse_reference(reference);
        return m_.pinned_locked(r.table, r.address, count);
    }
    std::uint32_t clock() const override { return m_.clock_locked(); }
    void add_record(int archive, std::vector<std::uint8_t> record) override {
        m_.archives_.at(static_cast<std::size_t>(archive)).push_back(std::move(record));
    }

  private:
    MeterModel& m_;
};

MeterModel::MeterModel()
    : holding_(kRegisterCount, 0),
      input_(kRegisterCount, 0),
      pinned_holding_(kRegisterCount, false),
      pinned_input_(kRegisterCount, false) {
    // The empty name turns into a field of spaces, so the device name is well defined before
    // anyone sets it. This goes through the character conversion and can therefore throw.
    set_device_name("");
}

MeterModel::Bank& MeterModel::bank(Table table) {
    return table == Table::holding ? holding_ : input_;
}
const MeterModel::Bank& MeterModel::bank(Table table) const {
    return table == Table::holding ? holding_ : input_;
}

namespace {
std::int64_t wall_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
// Tests whether the range overlaps the two clock words. One register at kClockAddress + 1 does,
// while a range that ends just before kClockAddress or starts two past it does not.
bool touches_clock(Table table, int address, int count) {
    return table == Table::holding && address <= kClockAddress + 1 &&
           address + count > kClockAddress;
}
}  // namespace

// While running, the clock is the host's time plus an offset: set to 1500 when the host shows
// 1000, the offset is 500, and ten seconds later it reads 1510. Nothing has to tick.
std::uint32_t MeterModel::clock_locked() const {
    if (frozen_) return frozen_clock_;
    return static_cast<std::uint32_t>(wall_seconds() + clock_offset_);
}

// Sets the frozen value and the offset together, so the result is right in either state and freeze
// can switch between them.
void MeterModel::set_clock_locked(std::uint32_t seconds) {
    frozen_clock_ = seconds;
    clock_offset_ = static_cast<std::int64_t>(seconds) - wall_seconds();
}

std::uint16_t MeterModel::read(Table table, int address) const {
    return read(table, address, 1).front();
}

// The sum is checked before anything is read, and the copy is made under the lock, so a block of
// registers comes from one moment.
std::vector<std::uint16_t> MeterModel::read(Table table, int address, int count) const {
    if (address < 0 || count < 0 || address + count > kRegisterCount)
        throw std::out_of_range("register range out of the bank");
    std::lock_guard lock(mutex_);
    const Bank& b = bank(table);
    std::vector<std::uint16_t> words(b.begin() + address, b.begin() + address + count);
    if (touches_clock(table, address, count)) {
        const std::uint32_t now = clock_locked();
        const std::uint16_t clock_words[2] = {static_cast<std::uint16_t>(now >> 16),
                                              static_cast<std::uint16_t>(now)};
        // Lays the current time over the stored words, but only where the block covers them.
        // Reading the second clock word alone gives i = -1 for the high half, which is skipped,
        // and i = 0 for the low half. Both halves come from the same sample, so a carry cannot
        // fall between them.
        for (int k = 0; k < 2; ++k) {
            const int i = kClockAddress + k - address;
            if (i >= 0 && i < count) words[static_cast<std::size_t>(i)] = clock_words[k];
        }
    }
    return words;
}

void MeterModel::write(Table table, int address, std::uint16_t word) {
    write(table, address, std::vector<std::uint16_t>{word});
}

// Does not look at pins; a caller that wants them respected has to ask pinned first. Units are
// told of the write and refreshed before the lock is released.
void MeterModel::write(Table table, int address, const std::vector<std::uint16_t>& words) {
    const int count = static_cast<int>(words.size());
    if (address < 0 || address + count > kRegisterCount)
        throw std::out_of_range("register range out of the bank");
    std::lock_guard lock(mutex_);
    write_locked(table, address, words);
}

// Differs from write in leaving the units alone: they neither hear of the change nor refresh until
// the next step or full write. The effects of holding registers, such as setting the clock, still
// take place.
void MeterModel::write_live(Table table, int address, const std::vector<std::uint16_t>& words) {
    const int count = static_cast<int>(words.size());
    if (address < 0 || address + count > kRegisterCount)
        throw std::out_of_range("register range out of the bank");
    std::lock_guard lock(mutex_);
    write_locked(table, address, words, false);
}

void MeterModel::write_pinned(Table table, int address, const std::vector<std::uint16_t>& words) {
    const int count = static_cast<int>(words.size());
    if (address < 0 || address + count > kRegisterCount)
        throw std::out_of_range("register range out of the bank");
    std::lock_guard lock(mutex_);
    auto& pins = table == Table::holding ? pinned_holding_ : pinned_input_;
    // The pins are set before the write because write_locked ends with a refresh of the units, and
    // a unit that computes one of these registers would otherwise put its own value over the new
    // one.
    std::fill_n(pins.begin() + address, count, true);
    write_locked(table, address, words);
}

bool MeterModel::pinned(Table table, int address, int count) const {
    std::lock_guard lock(mutex_);
    return pinned_locked(table, address, count);
}

// True if even one register of the range is pinned. Addresses outside the bank are clipped away
// and count as not pinned.
bool MeterModel::pinned_locked(Table table, int address, int count) const {
    const auto& pins = table == Table::holding ? pinned_holding_ : pinned_input_;
    for (int a = std::max(address, 0); a < std::min(address + count, kRegisterCount); ++a)
        if (pins[static_cast<std::size_t>(a)]) return true;
    return false;
}

// The unit loads and refreshes before it joins the list, all under one lock, so no reader finds it
// attached with its registers still unset. The pointer must not be null.
void MeterModel::add_unit(std::unique_ptr<RegisterUnit> unit) {
    std::lock_guard lock(mutex_);
    Locked registers(*this);
    unit->load(registers);
    unit->refresh(registers);
    units_.push_back(std::move(unit));
}

// All units move before any of them refreshes, so what they write out reflects the whole step
// whatever their order. With zero seconds only the refresh happens, which is what refresh uses.
void MeterModel::step(double seconds) {
    std::lock_guard lock(mutex_);
    Locked registers(*this);
    if (seconds > 0)
        for (auto& unit : units_) unit->step(registers, seconds);
    for (auto& unit : units_) unit->refresh(registers);
}

void MeterModel::refresh() {
    step(0);
}

// The order counts: clock first, so that the system registers get the new time; then the commands;
// the units last, so that they see the registers settled.
void MeterModel::write_locked(Table table, int address, const std::vector<std::uint16_t>& words,
                              bool units) {
    const int count = static_cast<int>(words.size());
    Bank& b = bank(table);
    if (touches_clock(table, address, count)) {
        // A write of one clock word keeps the other as the clock stands now.
        const std::uint32_t now = clock_locked();
        // The stored words may be long out of date, so the current time is put there before the
        // copy. With the clock at 0x0001FFFF, writing 0 to the low word alone then gives
        // 0x00010000, with the high half taken from now and not from an old write.
        b[kClockAddress] = static_cast<std::uint16_t>(now >> 16);
        b[kClockAddress + 1] = static_cast<std::uint16_t>(now);
    }
    std::copy(words.begin(), words.end(), b.begin() + address);
    if (touches_clock(table, address, count))
        set_clock_locked((std::uint32_t{b[kClockAddress]} << 16) | b[kClockAddress + 1]);
    if (table == Table::holding) {
        system_registers::after_holding_write(holding_, input_, address, count, clock_locked());
        clear_on_command_locked(address, words);
    }
    if (!units) return;
    // Every unit hears of the write before the first one refreshes. An input write is not
    // announced, but the refresh follows all the same.
    Locked registers(*this);
    if (table == Table::holding)
        for (auto& unit : units_) unit->written(registers, reference_of(table, address), count);
    for (auto& unit : units_) unit->refresh(registers);
}

// 400066 = 1 clears the archives (interval, free-interval and dose archives, 0 to 7) and
// their last-write times; 400067 = 1 clears the journals (situations, failures and mode
// changes, 8 to 14).
void MeterModel::clear_on_command_locked(int address, const std::vector<std::uint16_t>& words) {
    // Bank addresses count from 0 and reference numbers from 1, hence 65 for 400066.
    constexpr int kClearArchives = 65;      // 400066
    constexpr int kClearJournals = 66;      // 400067
    constexpr int kLastWriteFirst = 32774;  // 332775 .. 332782: four two-word times
    constexpr int kLastWriteWords = 8;
    // Looks at the words of this write, not at the register, so a 1 that stays in the register
    // does not clear again when its neighbours are written. A block of {1, 1} from address 65
    // triggers both commands.
    const auto written_one = [&](int reg) {
        const int i = reg - address;
        return i >= 0 && i < static_cast<int>(words.size()) &&
               words[static_cast<std::size_t>(i)] == 1;
    };
    if (written_one(kClearArchives)) {
        for (int a = 0; a <= 7; ++a) archives_[static_cast<std::size_t>(a)].clear();
        std::fill_n(input_.begin() + kLastWriteFirst, kLastWriteWords, std::uint16_t{0});
    }
    if (written_one(kClearJournals)) {
        for (int a = 8; a < gelt::proto::kArchiveCount; ++a)
            archives_[static_cast<std::size_t>(a)].clear();
    }
}

std::uint16_t MeterModel::slave_address() const {
    std::lock_guard lock(mutex_);
    return holding_[0];
}

void MeterModel::set_clock(std::uint32_t seconds) {
    std::lock_guard lock(mutex_);
    set_clock_locked(seconds);
}

// Works on a frozen clock too, which then stands at the later time. The addition wraps around at
// 32 bits.
void MeterModel::advance_clock(std::uint32_t seconds) {
    std::lock_guard lock(mutex_);
    set_clock_locked(clock_locked() + seconds);
}

std::uint32_t MeterModel::clock() const {
    std::lock_guard lock(mutex_);
    return clock_locked();
}

void MeterModel::freeze(bool frozen) {
    std::lock_guard lock(mutex_);
    if (frozen == frozen_) return;
    // The time is read under the old state and set again under the new one, so the clock neither
    // jumps nor catches up: frozen at 1000 and released a minute later, it goes on from 1000.
    const std::uint32_t now = clock_locked();
    frozen_ = frozen;
    set_clock_locked(now);
}

bool MeterModel::frozen() const {
    std::lock_guard lock(mutex_);
    return frozen_;
}

std::string to_cp1251(const std::string& utf8) {
    iconv_t cd = iconv_open("CP1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: no CP1251");
    std::string out;
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char buffer[256];
    while (in_left > 0) {
        char* o = buffer;
        std::size_t o_left = sizeof buffer;
        const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        // A full output buffer (E2BIG) is no failure: iconv has moved the input pointer past what
        // it converted, and the buffer was emptied above, so the next turn goes on from there.
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // A character without a 1251 form, or broken UTF-8: one '?' for the whole
        // sequence, then go on after it.
        out.push_back('?');
        // Skips the lead byte and then the continuation bytes, those of the form 10xxxxxx. A
        // three-byte character ends with skip at 3 and costs one question mark. The bound on
        // in_left stops a sequence cut off at the end of the text.
        std::size_t skip = 1;
        while (skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
        in += skip;
        in_left -= skip;
    }
    iconv_close(cd);
    return out;
}

void MeterModel::set_device_name(const std::string& utf8) {
    std::string bytes = to_cp1251(utf8);
    // Cut and padded after the conversion, when one character is one byte, so a long name cannot
    // be split within a character. The conversion is done before the lock is taken, as it may
    // throw and needs nothing from the model.
    bytes.resize(kDeviceNameLength, ' ');
    std::lock_guard lock(mutex_);
    std::copy(bytes.begin(), bytes.end(), name_.begin());
}

std::array<std::uint8_t, kDeviceNameLength> MeterModel::device_name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

// The length is checked here because readers pick fields at fixed offsets. Records are appended,
// so entry 0 is the oldest one still held.
void MeterModel::add_record(int archive, std::vector<std::uint8_t> record) {
    if (archive < 0 || archive >= gelt::proto::kArchiveCount)
        throw std::invalid_argument("archive number out of range");
    if (record.size() != archive::record_length(archive))
        throw std::invalid_argument("archive record of the wrong length");
    std::lock_guard lock(mutex_);
    archives_[static_cast<std::size_t>(archive)].push_back(std::move(record));
}

void MeterModel::clear_archive(int archive) {
    std::lock_guard lock(mutex_);
    archives_.at(static_cast<std::size_t>(archive)).clear();
}

void MeterModel::clear_archives() {
    std::lock_guard lock(mutex_);
    for (auto& a : archives_) a.clear();
}

std::size_t MeterModel::record_count(int archive) const {
    std::lock_guard lock(mutex_);
    return archives_.at(static_cast<std::size_t>(archive)).size();
}

// An index past the end is an ordinary case and yields the empty record. That one is built after
// the lock is released, since it depends only on the archive number.
std::vector<std::uint8_t> MeterModel::record_by_entry(int archive, std::size_t index) const {
    {
        std::lock_guard lock(mutex_);
        const auto& records = archives_.at(static_cast<std::size_t>(archive));
        if (index < records.size()) return records[index];
    }
    return archive::empty_record(archive);
}

// Searches from the oldest record on, and the first with exactly this time wins when several share
// it.
std::vector<std::uint8_t> MeterModel::record_by_date(int archive, std::uint32_t time) const {
    {
        std::lock_guard lock(mutex_);
        for (const auto& record : archives_.at(static_cast<std::size_t>(archive)))
            if (get_u32(record, archive::kTimeOffset) == time) return record;
    }
    auto record = archive::empty_record(archive);
    // Set here for every archive, because empty_record marks the status only for those read by
    // date.
    record[0] = archive::kStatusNoRecord;
    return record;
}

// Splits the table digit from the number: 400066 gives holding address 65, and 465536 gives 65535.
// Number 0, as in 400000, is refused, since it would turn into address -1.
RegisterRef parse_reference(int reference) {
    const int number = reference % 100000;
    const int table = reference / 100000;
    if ((table != 3 && table != 4) || number < 1 || number > kRegisterCount)
        throw std::invalid_argument("not a register reference number: " +
                                    std::to_string(reference));
    return {table == 3 ? Table::input : Table::holding, number - 1};
}

int reference_of(Table table, int address) {
    return (table == Table::input ? 300001 : 400001) + address;
}

// Counts days from 1970-01-01, negative before it. The year is taken to start in March, so the
// leap day falls at its end and does not shift the months; January and February belong to the year
// before. Month and day are not checked.
std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
    // Howard Hinnant's days_from_civil.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: year -1 gives (-1 - 399) / 400 = -1, where plain
    // division would give 0 and make the year within the era negative.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // The fraction gives the days before each month counted from March: 0 for March, 31 for April,
    // 61 for May.
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the year is 1969, era 4, year 369 of the
    // era, day 306 of the year, so doe is 135080; 584388 + 135080 - 719468 gives 0.
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace gelt::sim
