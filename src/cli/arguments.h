// gelt-cli's command line as the table of commands (command_table.h) reads it: the connection
// options, the command and its own options. Parsing checks the form of the line; the values
// are checked where they are used, with the checks of the window, in its order (docs/cli.md
// describes them for the engineer).
#pragma once

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_table.h"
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

struct Arguments {
    Command command = Command::none;
    bool help = false;
    std::string group;  // "config" or "archive" when a group was named, for its help

    // The connection tab's fields as texts; an empty port stands for the first of the list.
    // search reads --address and --baud as its lists.
    std::string port, address, baud, timeout, attempts;

    std::string output;              // -o
    std::vector<std::string> files;  // config diff: one or two; config write: one
    bool all = false;
    bool include_communication = false;
    bool include_calibration = false;
    bool yes = false;

    const ArchiveKind* kind = nullptr;
    std::string from, to;  // date texts as given
    std::string period;    // the free-interval archive's reading period, s
    std::string first;
    std::string count;  // the kind's own count when not given

    // search: the margin of the wait, and whether to stop at the first meter found.
    std::string wait;
    bool stop_at_first = false;

    // report: the configuration file "как было" (--before), when given.
    std::string before;
    // report: since when the changes are listed (--since), as given; empty when not given.
    std::string since;

    // health: the polling time (--seconds), the zero check, the reference to compare with and
    // the file to keep this run's figures in, and the output as JSON.
    std::string seconds;
    bool zero = false;
    std::string reference;
    std::string save_reference;
    bool json = false;  // also config diff, archive read, report and search (--json)

    // watch: the pause between rounds (--interval), the output's format, the health's figures
    // and states (--health); --address is its list of addresses and --count its rounds.
    std::string interval;
    std::string format;
    bool with_health = false;
    // exporter: the address and port it serves /metrics at (--listen).
    std::string listen;

    std::set<std::string, std::less<>> given;  // the options named on the line

    bool named(std::string_view option) const { return given.count(option) != 0; }
    // The connection tab's fields: those given, the tab's defaults for the others.
    kept_settings::Connection connection() const;
};

// Throws UsageError. `--help` anywhere gives an Arguments with help set and the command
// (or group) named before it, whatever else the line holds.
Arguments parse(const std::vector<std::string>& words);

// The help of a command, of a group ("config", "archive") or of the program.
std::string help_text(const Arguments& arguments);
// The manual page's list of the connection options, or of a command's options (man(7)).
std::string manual_options(const CommandEntry* command);

// A date of `--from` or `--to` as the archive tab writes it: "DD/MM/YY" is midnight at the
// start of that day, "DD/MM/YY HH:MM:SS" is taken as it is (the check is the tab's own).
std::string date_text(const std::string& given);

}  // namespace cli
