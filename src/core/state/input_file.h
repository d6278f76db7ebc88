// Files as the engineer is told about them, and files the program reads in.
//
// Every message about a file says the path and the reason in words ("папка не найдена",
// "нет доступа", "диск заполнен", "это не файл", ...): reason() is the one place that turns a
// system error into those words, for errno values and for the toolkit's file errors alike.
//
// A file the program reads (a configuration file, a reference file, the settings) is outside
// input: read_input() takes only a regular file of at most `input_limit` bytes, and opens it
// so that a FIFO without a writer or a device never blocks; anything else is refused with the
// reason, before a byte of it is read.
#pragma once

#include <QFileDevice>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace input_file {

inline constexpr std::int64_t input_limit = 16 * 1024 * 1024;

// The reason of a failed call on `path` in words. ENOENT tells a missing file from a missing
// folder when the path is given.
std::string reason(int error_number, const std::string& path = {});
// The same for a file the toolkit opened or wrote (its error() after the failure).
std::string reason(QFileDevice::FileError error);
// "файл слишком велик: N байт".
std::string too_large(std::int64_t bytes);
inline constexpr const char* not_a_file = "это не файл";

// A file that cannot be taken: what() is "<path>: <reason>".
class Refused : public std::runtime_error {
  public:
    Refused(const std::string& path, const std::string& reason)
        : std::runtime_error(path + ": " + reason), reason_(reason) {}
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// The whole content of the file at `path` (a symlink is followed): a regular file of at most
// `limit` bytes. Refused otherwise, and when it cannot be opened or read.
std::string read_input(const std::string& path, std::int64_t limit = input_limit);

// Why the file at `path` could not be read by read_input() (checked the same way, nothing
// read); nullopt when it could. A file that does not exist is nullopt when `missing_is_fine`.
std::optional<std::string> refusal(const std::string& path, bool missing_is_fine,
                                   std::int64_t limit = input_limit);

}  // namespace input_file
