// gelt-cli's commands as data: the words that name each command, the words it takes, its
// options and its help. Every option is declared once, with its value, its bounds and its help;
// the parser (arguments.cpp), the checks of the values, `--help` and the option lists of the
// manual page (help.cpp, held against packaging/man/gelt-cli.1 by a test) are made from it, and
// so can a shell's completion be. docs/cli.md tells the engineer the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cli {

struct Arguments;

enum class Command {
    none,
    config_read,
    config_diff,
    config_write,
    archive_read,
    search,
    report,
    health,
    watch,
    exporter
};

// The archives of `archive read` an option is for.
enum class For { all, by_date, free, by_entry };

// The bounds of a whole number that the command checks where it takes the value, in the order
// the window checks its fields (cli::whole). A "{}" in the refusal stands for the text given.
struct Bounds {
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::string_view refusal{};  // empty: no bounds of the command line's own
};

struct Option {
    std::string_view name{};      // "--from", "-o"
    std::string_view value{};     // the value's name in the help, "DATE"; empty for a flag
    std::string_view help{};      // what it is, in sentences (the help and the manual page)
    std::string_view fallback{};  // the value when it is not given, "360"; empty: none
    std::string_view missing{};   // the refusal when it is not given; empty: it may be left out
    For applies = For::all;
    Bounds bounds{};
    std::string Arguments::*text = nullptr;  // where its value goes
    bool Arguments::*flag = nullptr;         // where a flag goes
    bool listed = true;                      // false: taken, but not in the help
    std::string_view choices{};              // the values it takes, blank-separated, for a
                                             // shell's completion ("csv jsonl influx")
    bool Arguments::*waived_by = nullptr;    // a flag that, given, makes it not needed
};

// The words of a command that are not options, after those that name it (FILE, KIND).
struct Operands {
    std::string_view usage{};  // "FILE [FILE2]"; empty: none
    std::size_t least = 0;
    std::size_t most = 0;
    std::string_view missing{};  // the refusal with fewer than `least`
    bool archive = false;        // the first names an archive (KIND)
};

struct CommandEntry {
    Command id;
    std::string_view group;    // "config", "archive"; empty when one word names the command
    std::string_view name;     // "read", "search"
    std::string_view summary;  // its line in the program's help
    std::string_view about;    // what it does (its help), lines ended by '\n'
    Operands operands;
    std::span<const Option> options;
    bool connection;  // takes the connection options (the others name their own)
    int (*run)(const Arguments&);
};

// An archive as `archive read` names it.
struct ArchiveKind {
    const char* name;      // "hourly", "dose2", ...
    int archive;           // 0 to 14
    const char* tab_name;  // the sub-tab, and the archive chosen on it, as the window names them
    const char* count;     // the tab's count of entries read (by-entry archives)
};

std::span<const CommandEntry> commands();
std::span<const Option> connection_options();
std::span<const ArchiveKind> archive_kinds();

const CommandEntry& command_entry(Command id);
const ArchiveKind* archive_kind(const std::string& name);
// The words that name a command: "config read", "search".
std::string command_words(const CommandEntry& command);
// Whether `option` is for the archive `kind` (always true outside `archive read`).
bool applies(const Option& option, const ArchiveKind* kind);

// The help's and the manual page's text of the exit status, the connection's options aside.
extern const std::string_view exit_status_help;
extern const std::string_view program_about;

}  // namespace cli
