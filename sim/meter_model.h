// The virtual meter's state: two register banks, the clock, the archives, the device name.
// Every member function takes the model's lock, so the server thread and tests may use one
// model at the same time; a multi-register read or write is one step under that lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gelt_protocol.h"
#include "gelt_sim.h"
#include "register_unit.h"

namespace gelt::sim {

// Register addresses are zero-based wire addresses, 0 to 65535.
constexpr int kRegisterCount = 65536;

// Byte helpers for building archive records. Offsets are record offsets: record byte 0 is
// what lands at offset 2 of the monitor's response buffer. Everything is big-endian.
void put_u16(std::vector<std::uint8_t>& record, std::size_t offset, std::uint16_t value);
void put_u32(std::vector<std::uint8_t>& record, std::size_t offset, std::uint32_t value);
void put_float(std::vector<std::uint8_t>& record, std::size_t offset, float value);
std::uint32_t get_u32(const std::vector<std::uint8_t>& record, std::size_t offset);

// Archive records, by archive number 0 to 14.
//
// A record is exactly archive_record_length(archive) bytes (65, or 49 for archive 3). For
// every archive record byte 0 is the status byte (archives 0 to 3; 3 means "no record") or
// unused, and bytes 1 to 4 are the record time (seconds since 1970, the meter's wall time).
// The rest follows the layouts in docs/protocol.md.
namespace archive {

constexpr std::uint32_t kAbsentTime = 0x31910000;  // "no time" in every archive
constexpr std::uint8_t kStatusNoRecord = 3;
constexpr std::size_t kTimeOffset = 1;

inline std::size_t record_length(int archive) {
    return gelt::proto::archive_record_length(archive);
}
// True for the archives found by date (0 to 3): hourly, daily, monthly, free-interval.
inline bool by_date(int archive) {
    return archive >= 0 && archive <= 3;
}

// A zeroed record of the archive's length with its time field set.
std::vector<std::uint8_t> make_record(int archive, std::uint32_t time);
// The record the meter sends where it has none: archives 0 to 3 status 3 and absent time;
// archives 4 to 14 the empty markers of their layouts (absent times, kind/mode/index 255).
std::vector<std::uint8_t> empty_record(int archive);

}  // namespace archive

class MeterModel {
  public:
    MeterModel();
    MeterModel(const MeterModel&) = delete;
    MeterModel& operator=(const MeterModel&) = delete;

    // --- registers -------------------------------------------------------------------
    // Reads see the clock as it stands now. Writes of the clock words re-set the clock.
    std::uint16_t read(Table table, int address) const;
    // Several consecutive words; the caller checks that address + count <= 65536.
    std::vector<std::uint16_t> read(Table table, int address, int count) const;
    void write(Table table, int address, const std::vector<std::uint16_t>& words);
    void write(Table table, int address, std::uint16_t word);

    // Writes and pins: a pinned register keeps what was set by hand; the live values and the
    // register units never move it again.
    void write_pinned(Table table, int address, const std::vector<std::uint16_t>& words);
    // A write of the live values: the units do not see it (they read the values at their
    // next step or refresh, which follows every move of the live values).
    void write_live(Table table, int address, const std::vector<std::uint16_t>& words);
    bool pinned(Table table, int address, int count) const;

    // --- register units ----------------------------------------------------------------
    // Registers a unit: it loads its defaults at once and from then on sees every write, step
    // and refresh (register_unit.h).
    void add_unit(std::unique_ptr<RegisterUnit> unit);
    // `seconds` of the meter's own time have passed (0: nothing moves); then the units'
    // derived values are brought up to date.
    void step(double seconds);
    void refresh();

    // The slave address the meter answers at (holding register 400001).
    std::uint16_t slave_address() const;

    // --- clock -----------------------------------------------------------------------
    // The meter's clock (432769) runs with the host's wall time, kept as an offset from it;
    // it stands still while frozen. The switch dates (432771, 432773) are plain registers.
    void set_clock(std::uint32_t seconds);
    // Moves the clock forward, frozen or not (the control command `advance`).
    void advance_clock(std::uint32_t seconds);
    std::uint32_t clock() const;

    // --- live values -----------------------------------------------------------------
    void freeze(bool frozen);
    bool frozen() const;

    // --- device name -----------------------------------------------------------------
    // Stored as the 18 bytes sent (code page 1251, blank-padded or cut).
    void set_device_name(const std::string& utf8);
    std::array<std::uint8_t, gelt::proto::kDeviceNameLength> device_name() const;

    // --- archives --------------------------------------------------------------------
    // Appends a record; its length must be archive::record_length(archive) (else
    // std::invalid_argument). Entry indices count from 0 in the order added.
    void add_record(int archive, std::vector<std::uint8_t> record);
    void clear_archive(int archive);
    void clear_archives();
    std::size_t record_count(int archive) const;
    // The record at an entry index, or the archive's empty record beyond the stored ones.
    std::vector<std::uint8_t> record_by_entry(int archive, std::size_t index) const;
    // The first record whose time field equals `time`, or the empty record (status 3).
    std::vector<std::uint8_t> record_by_date(int archive, std::uint32_t time) const;

  private:
    class Locked;
    friend class Locked;
    using Bank = std::vector<std::uint16_t>;
    Bank& bank(Table table);
    const Bank& bank(Table table) const;
    std::uint32_t clock_locked() const;
    bool pinned_locked(Table table, int address, int count) const;
    void set_clock_locked(std::uint32_t seconds);
    void clear_on_command_locked(int address, const std::vector<std::uint16_t>& words);
    void write_locked(Table table, int address, const std::vector<std::uint16_t>& words,
                      bool units = true);

    mutable std::mutex mutex_;
    Bank holding_;
    Bank input_;
    // Clock value = host wall time + offset_, or frozen_clock_ while frozen.
    std::int64_t clock_offset_ = 0;
    std::uint32_t frozen_clock_ = 0;
    bool frozen_ = false;
    std::array<std::uint8_t, gelt::proto::kDeviceNameLength> name_{};
    std::array<std::vector<std::vector<std::uint8_t>>, gelt::proto::kArchiveCount> archives_;
    std::vector<bool> pinned_holding_, pinned_input_;
    std::vector<std::unique_ptr<RegisterUnit>> units_;
};

// Reference numbers (3xxxxx input, 4xxxxx holding; 400001 is holding address 0).
struct RegisterRef {
    Table table;
    int address;
};
// Throws std::invalid_argument for anything but 300001..365536 and 400001..465536.
RegisterRef parse_reference(int reference);
int reference_of(Table table, int address);

// UTF-8 to code page 1251 (characters without a 1251 form become '?').
std::string to_cp1251(const std::string& utf8);

// Days since 1970-01-01 of a proleptic Gregorian date; and the inverse.
std::int64_t days_from_civil(int year, unsigned month, unsigned day);

}  // namespace gelt::sim
