// A recording of the measurements: a CSV file that grows by one line a poll round, for hours,
// and stays a whole file whatever happens to the program. The encoding, separator and line
// ends are those of the archive export (archive_export.h): Windows-1251, ";", CR LF; the
// header line first. docs/recording.md describes the columns.
//
// The file is made at the start with its header line. Every row goes to the system in one
// write(2) and nothing is buffered in the program, so a crash or a kill of the monitor loses
// at most the row of the round under way. (The system copies a write into the file a page at
// a time and gives up between pages for a kill: a row that spans two pages could be cut only
// by a kill landing within the copy of its first part, well under a microsecond a row.) Every
// few seconds the rows are also forced onto the medium (fdatasync), so a power cut loses at
// most those seconds and a medium that went away is noticed. A write that fails (a full disk, a
// file size limit, a removed medium) cuts the file back to its last whole line and reports why; the
// rows before it stay.
//
// No widgets, and no hold on any thread: the tab makes the file on the GUI thread, its poll
// worker appends the rows, and the GUI thread reads the count of rows at any time.
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure_round.h"

namespace recording {

// Why a file could not be made or written, as the engineer is told.
enum class Cause { no_space, too_large, no_access, no_folder, medium, other };
// "диск заполнен", "файл достиг предельного размера", ... (input_file::reason's words)
QString cause_text(Cause cause);
Cause cause_of(int error_number);

class WriteError : public std::runtime_error {
  public:
    WriteError(Cause cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
    Cause cause() const { return cause_; }

  private:
    Cause cause_;
};

// The PC's local time of `ms` (since the epoch) as the recordings write it:
// "25/03/24 14:05:07.250", the archive's day/month/year and time, and the milliseconds.
std::string time_text(std::int64_t ms);

// One line of a recording's CSV: the cells (UTF-8) quoted where needed, separated by ";",
// ended by CR LF, in Windows-1251. WriteError (other) for a character Windows-1251 lacks.
std::string csv_line(std::span<const std::string> cells);

// A recording's file, open from its making to its destruction.
class File {
  public:
    // Makes the file at `path` (an existing file is emptied) and writes `header` as its first
    // line. WriteError when it cannot; a file it made is then removed again.
    File(const std::string& path, std::span<const std::string> header);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Appends one line of `cells`; the same thread every time. WriteError when it cannot, with
    // the file cut back to the line before; the file takes nothing more after that.
    void append(std::span<const std::string> cells);

    const std::string& path() const { return path_; }
    // Lines written after the header (any thread).
    std::int64_t rows() const { return rows_.load(); }
    // An append failed: the file takes no more rows.
    bool failed() const { return failed_.load(); }
    // Why, once failed().
    Cause failure() const { return failure_.load(); }

    // How often appended rows are forced onto the medium.
    static constexpr std::chrono::seconds sync_every{5};

  private:
    void write_line(const std::string& bytes);

    std::string path_;
    int fd_ = -1;
    long long size_ = 0;  // bytes of whole lines
    std::atomic<std::int64_t> rows_{0};
    std::atomic<bool> failed_{false};
    std::atomic<Cause> failure_{Cause::other};
    std::chrono::steady_clock::time_point synced_;
};

// ---- the measurements tab's recording
//
// A line's columns come from one table (recording.cpp) of blocks of a channel's values, each
// column named by the tab's row (measure::row_texts) and taken from the round's values
// (measure::ChannelValues). After the time, each block stands for every recorded channel in
// turn, channel 1 first, and the blocks follow in the table's order: the eight values top to
// bottom, then the state word. Files keep their columns: a new column is a new block after
// the last, so it lands at the end of a line, and no block already there ever changes.

// The header: "Дата и время", then "Канал k: <row>" for each block's columns and channel.
std::vector<std::string> measurement_header(std::span<const int> channels);
// A row of one round in the header's order, `channels` as they were read (in the header's
// channels' order): the values as the tab shows them, the state word in decimal.
std::vector<std::string> measurement_row(std::int64_t ms,
                                         std::span<const measure::ChannelValues> channels);

// A recording under way, handed between the GUI thread, which starts and ends it, and the poll
// worker, which writes its rows. Ending it takes nothing but a pointer from the worker: the
// file closes when the last round that took it is done with it.
struct Recording {
    Recording(std::uint64_t id_, std::vector<int> channels_, const std::string& path,
              std::span<const std::string> header, std::int64_t started_ms_)
        : id(id_), channels(std::move(channels_)), file(path, header), started_ms(started_ms_) {}
    const std::uint64_t id;
    const std::vector<int> channels;  // the tab's columns when it started
    File file;
    const std::int64_t started_ms;
};

class Current {
  public:
    void set(std::shared_ptr<Recording> recording) {
        {
            std::lock_guard hold(mutex_);
            recording_.swap(recording);
        }
        // The one replaced, if this was its last holder, closes here, outside the lock.
    }
    std::shared_ptr<Recording> get() const {
        std::lock_guard hold(mutex_);
        return recording_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<Recording> recording_;
};

}  // namespace recording
