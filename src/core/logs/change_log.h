// The log of every change made to a meter: each write of the monitor or gelt-cli, from any
// tab, the configuration window or the command line, becomes one line of a file in the
// user's data directory (docs/change-log.md): the time, the meter, the place and field, the
// register, the value shown before (the last read of that register) and the value written,
// and the result. A line is appended whole and handed to the system at once, or not at all:
// a line a full disk cut is taken back, a torn tail the log already has is cut off before
// the next line, so every line starts on a line of its own. A log that cannot be written is
// reported once (the path and the reason in words) and never stops a write.
//
// Writes and reads are seen where every transaction passes (registers), so no tab has to
// remember to log: start() hooks the log in, and each write is named by the fields the
// configuration knows (meter_config) and the commands listed here.
#pragma once

#include <QDateTime>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace change_log {

inline constexpr std::int64_t rotate_bytes = 10 * 1024 * 1024;  // then changes.log.1

struct Entry {
    QDateTime time;
    std::string device_name;
    int address = 0;
    std::string place;    // tab and frame, channel or slot: "Параметры, канал 2"
    std::string field;    // the label as the tab shows it
    int ref = 0;          // first register written; 0 when nothing was sent
    std::string before;   // the last value read from it, or "не прочитано"
    std::string written;  // the value sent, as the tab shows it
    std::string result;  // "принято", "не принято", "отказ: ...", "прервано"
    // The meter's numbers (meter_config::numbers_text: "90412/31876"); empty when not known,
    // and in lines written before the log had them.
    std::string numbers = {};
};

// Results.
inline constexpr const char* taken = "принято";
inline constexpr const char* not_taken = "не принято";
inline constexpr const char* interrupted = "прервано";
inline constexpr const char* not_read = "не прочитано";

// The log file: <data>/gelt-monitor/changes.log, <data> the user's data directory
// ($XDG_DATA_HOME, by default ~/.local/share).
std::string path();

// Hooks the log into every register transaction of this process (any thread). Until then
// nothing is written to the log at all.
void start();
// Unhooks it again: nothing more is logged (tests).
void stop();

// A meter as the log names it.
struct Meter {
    std::string device_name;
    int address = 0;
    std::string numbers = {};  // as Entry::numbers
    auto operator<=>(const Meter&) const = default;
};

// Whether an entry was made to `meter`: the same name and address, and the same numbers where
// both know them (a line without numbers is told by its name and address alone).
bool made_to(const Entry& entry, const Meter& meter);

// The meter the writes go to from now on (at each connect), with its numbers when read.
void set_meter(std::string device_name, int address, std::string numbers = {});
// The meter set last: the one the writes are logged under now.
Meter meter();

// Called once, on the thread of the write, the first time the log cannot be written after
// this call, with the system's reason; the monitor shows it in its window.
void on_failure(std::function<void(const std::string&)> listener);

// A value refused before anything was sent (a text that is no number, a value that does not
// fit its register): `field` and `ref` when the caller knows them.
void refused(const std::string& place, const std::string& field, int ref, const std::string& value,
             const std::string& reason);
// Writes of a run that never went out because the run was ended (Esc, or a write before
// them that the meter never took).
void interrupted_fields(const std::vector<std::string>& fields);

// Appends an entry as a line (the hooks call this); false when the file cannot be written.
// Before start() it writes nothing and gives true.
bool append(const Entry& entry);

// Every entry of the log and of its older file, oldest first; lines that do not parse are
// skipped (but a whole line glued onto a torn one counts). Empty when there is no log, and a
// log that is not a regular file of bounded size is not read.
std::vector<Entry> read_all();

// The entries of `entries` made to `meter` at `from` or after, in their order.
std::vector<Entry> made_since(const std::vector<Entry>& entries, const Meter& meter,
                              const QDateTime& from);

// The file's line of an entry (without the line end) and back.
std::string line_of(const Entry& entry);
std::optional<Entry> entry_of(const std::string& line);

}  // namespace change_log
