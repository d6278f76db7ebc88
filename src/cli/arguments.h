// gelt-cli's command line: the connection options, the command and its own options, and the
// help texts (docs/cli.md describes them for the engineer). Parsing checks only the form of
// the line; the values are checked where they are used, with the checks of the window.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kept_settings.h"

namespace cli {

// A command line that cannot be run as it stands: the message says why (one line), and the
// hint names the help that tells more.
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& message, std::string hint = "gelt-cli --help")
        : std::runtime_error(message), hint_(std::move(hint)) {}
    const std::string& hint() const { return hint_; }

  private:
    std::string hint_;
};

enum class Command { none, config_read, config_diff, config_write, archive_read, search, report };

// An archive as `archive read` names it.
struct ArchiveKind {
    const char* name;      // "hourly", "dose2", ...
    int archive;           // 0 to 14
    const char* tab_name;  // the sub-tab, and the archive chosen on it, as the window names them
    const char* count;     // the tab's count of entries read (by-entry archives)
};
std::span<const ArchiveKind> archive_kinds();
const ArchiveKind* archive_kind(const std::string& name);

struct Arguments {
    // The connection tab's fields as texts; an empty port stands for the first of the list.
    kept_settings::Connection connection;
    Command command = Command::none;
    bool help = false;
    std::string group;  // "config" or "archive" when a group was named, for its help

    std::string output;              // -o
    std::vector<std::string> files;  // config diff: one or two; config write: one
    bool all = false;
    bool include_communication = false;
    bool include_calibration = false;
    bool yes = false;

    const ArchiveKind* kind = nullptr;
    std::string from, to;        // date texts as given
    std::string period = "360";  // the free-interval archive's reading period, s
    std::string first = "0";
    std::optional<std::string> count;  // the kind's own count when not given

    // search: --baud and --address as given (a list of speeds, an address or a range), the
    // margin of the wait and whether to stop at the first meter found.
    bool baud_given = false;
    bool address_given = false;
    std::string wait = "100";
    bool stop_at_first = false;

    // report: the configuration file "как было" (--before), when given.
    std::string before;
    // report: since when the changes are listed (--since), as given; empty when not given.
    std::string since;
};

// Throws UsageError. `--help` anywhere gives an Arguments with help set and the command
// (or group) named before it, whatever else the line holds.
Arguments parse(const std::vector<std::string>& words);

// The help of a command, of a group ("config", "archive") or of the program.
std::string help_text(const Arguments& arguments);

// A date of `--from` or `--to` as the archive tab writes it: "DD/MM/YY" is midnight at the
// start of that day, "DD/MM/YY HH:MM:SS" is taken as it is (the check is the tab's own).
std::string date_text(const std::string& given);

}  // namespace cli
