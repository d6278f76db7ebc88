// A configuration file: UTF-8 JSON, versioned, one value per line so that two files diff
// line by line (docs/configuration-file.md). A file is taken whole or not at all: another
// format, a newer version or a damaged file gives a FileError with the engineer's message and
// nothing of it is used.
#pragma once

#include <QJsonObject>
#include <stdexcept>
#include <string>
#include <string_view>

#include "meter_config.h"

namespace config_file {

inline constexpr const char* format_name = "gelt-monitor configuration";
inline constexpr int format_version = 1;

// Why a file cannot be taken, in the window's words ("Файл повреждён: ...").
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file's text of a configuration.
// A JSON string literal of UTF-8 text, as the files write their texts.
std::string json_string(const std::string& text);

// A value of a file that cannot be taken, the reason in words (without the file's kind): what
// the readers of the "device" object throw; each file's reader says which file is damaged.
class Damaged : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The meter's identity as the "device" object of a file (the configuration file's header and
// the diagnostics' reference file): its JSON text, and back. The values the meter did not give
// are null; a null or absent one is read as not read. read_device throws Damaged.
std::string device_text(const meter_config::Identity& identity);
void read_device(const QJsonObject& device, meter_config::Identity& identity);

std::string to_text(const meter_config::Configuration& configuration);

// The configuration of a file's text: every value checked against the fields a meter of the
// file's own shape has (its section, register and codec), so a file names no register the
// monitor would not write itself. Throws FileError.
meter_config::Configuration from_text(std::string_view text);

// Writes the file in one piece (a half-written file never replaces a whole one), or throws
// std::runtime_error with the path and the reason in words.
void save(const std::string& path, const meter_config::Configuration& configuration);
// Reads and checks a file (input_file::read_input: a regular file of bounded size, never a
// FIFO or a device); FileError also when it cannot be read. Its message begins with the path.
meter_config::Configuration load(const std::string& path);

}  // namespace config_file
