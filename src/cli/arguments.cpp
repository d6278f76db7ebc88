#include "arguments.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

namespace cli {

namespace {

const std::array<ArchiveKind, 15> kinds{{
    {"hourly", 0, "Часовой", nullptr},
    {"daily", 1, "Суточный", nullptr},
    {"monthly", 2, "Месячный", nullptr},
    {"free", 3, "Произвольный", nullptr},
    {"dose1", 4, "Дозатор, №1", "3"},
    {"dose2", 5, "Дозатор, №2", "3"},
    {"dose3", 6, "Дозатор, №3", "3"},
    {"dose4", 7, "Дозатор, №4", "3"},
    {"situations1", 8, "НС, Канал 1", "50"},
    {"situations2", 9, "НС, Канал 2", "50"},
    {"situations3", 10, "НС, Канал 3", "50"},
    {"situations4", 11, "НС, Канал 4", "50"},
    {"situations-outputs", 12, "НС, Дискр. выход", "50"},
    {"failures", 13, "Отказов", "50"},
    {"modes", 14, "Смен режима", "512"},
}};

const char* const program_help =
    "Usage: gelt-cli [--port PATH] [--address N] [--baud N] [--timeout S] [--attempts N]\n"
    "                COMMAND ...\n"
    "Reads and writes the flow meter's configuration and reads its archives over the serial\n"
    "line, as the monitor's window does, without a window.\n"
    "\n"
    "Commands:\n"
    "  config read -o FILE        read the whole configuration into FILE\n"
    "  config diff FILE [FILE2]   compare FILE with the meter (or with FILE2)\n"
    "  config write FILE [--all] [--include-comm] [--include-calibration] [--yes]\n"
    "                             write FILE's values to the meter (without --yes: show them)\n"
    "  archive read KIND ... -o FILE.csv\n"
    "                             read an archive into a CSV file\n"
    "  search [--baud LIST] [--address FROM-TO] [--wait MS] [--first]\n"
    "                             find meters of unknown address and speed on the port\n"
    "  report -o FILE.pdf [--before FILE] [--since TIME]\n"
    "                             write a service report of the meter to a PDF file\n"
    "\n";

const char* const connection_help =
    "Connection (the defaults are the connection tab's):\n"
    "  --port PATH       serial port (default: the first of GELT_PORTS, then /dev/ttyUSB*)\n"
    "  --address N       slave address 0..255 (default 1)\n"
    "  --baud N          line speed: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200\n"
    "                    (default 19200)\n"
    "  --timeout S       response wait in seconds, above 0 and below 10 (default 2.0)\n"
    "  --attempts N      attempts per request, 1 or more (default 1)\n"
    "\n"
    "Exit status: 0 done (config diff: no differences), 1 config diff: differences, config\n"
    "write: writes the meter did not take, config read and report: values not read; 2 error\n"
    "(bad arguments, no answer, a file that cannot be read or written). Messages go to\n"
    "standard error, one line each; progress too, when it is a terminal.\n"
    "`gelt-cli COMMAND --help` tells more of a command.\n";

const char* const config_read_help =
    "Usage: gelt-cli [connection] config read -o FILE\n"
    "Connects, reads every setting the monitor's tabs write (in the layouts the meter's\n"
    "channel count, configuration, sensor pairs and slot modules call for) and saves them to\n"
    "FILE, a configuration file (JSON, one value per line). A value the meter does not give is\n"
    "marked in the file as not read, and the exit status is 1.\n"
    "\n"
    "  -o FILE           the file to write (replaced whole, or left as it was)\n"
    "\n";

const char* const config_diff_help =
    "Usage: gelt-cli [connection] config diff FILE [FILE2]\n"
    "Compares the configuration in FILE with the meter's (connecting and reading it), or with\n"
    "the one in FILE2. Prints one line per value that is not equal, tab-separated: section,\n"
    "field, the meter's (or FILE's) value, FILE's (or FILE2's) value, state; then the count.\n"
    "Values are compared as the registers hold them (\"1.50\" and \"1.5\" are one value).\n"
    "Exit status 0 when nothing differs, 1 when something does.\n"
    "\n";

const char* const config_write_help =
    "Usage: gelt-cli [connection] config write FILE [--all] [--include-comm]\n"
    "                [--include-calibration] [--yes]\n"
    "Connects, reads the meter's configuration and prints, tab-separated, the writes that\n"
    "would make the meter hold FILE's values: section, field, the meter's value, FILE's value.\n"
    "By default those values that differ from the meter's (or that the meter lacks), but not\n"
    "the meter's address and speed, and not calibration values when FILE comes from a meter of\n"
    "another name. Every value is checked to fit its register before anything is sent.\n"
    "\n"
    "  --all                  every value of FILE, also those the meter already holds\n"
    "  --include-comm         the meter's own address or speed too (one of them; written\n"
    "                         last; the meter then answers at its new setting)\n"
    "  --include-calibration  calibration values from a meter of another name too\n"
    "  --yes                  write them; then read the meter again and print how many\n"
    "                         differences are left. Without it nothing is sent.\n"
    "\n"
    "A write the meter does not take is listed and the others go on; the exit status is then\n"
    "1. Ctrl+C ends the writing after the write under way and says how far it got.\n"
    "\n";

const char* const search_help =
    "Usage: gelt-cli [--port PATH] search [--baud LIST] [--address FROM-TO] [--wait MS]\n"
    "                [--first]\n"
    "Finds the meters on the port: every speed of LIST and every address of the range, 8N1,\n"
    "each probed once with a read of its address register and a wait sized to the speed; a\n"
    "meter that answers is asked its device name. The first probe is 19200 Bd (or the first\n"
    "speed of LIST) at the first address, then the first address at every speed, then the\n"
    "other addresses at 19200, 9600 and 115200 Bd and then at the rest. Nothing is written.\n"
    "Prints one line per meter as it is found: address, speed and device name, separated by\n"
    "blanks. Exit status 0 when one or more were found, 1 when none, 2 on an error.\n"
    "Ctrl+C ends the search after the probe under way.\n"
    "\n"
    "  --baud LIST       speeds, comma-separated, e.g. 19200,9600 (default: all eight)\n"
    "  --address FROM-TO addresses 1..247, a range or one (default 1-247)\n"
    "  --wait MS         the margin added to each probe's frame time, whole milliseconds\n"
    "                    100..10000 (default 100)\n"
    "  --first           stop at the first meter found\n"
    "  --port PATH       serial port (default: the first of GELT_PORTS, then /dev/ttyUSB*)\n"
    "\n";

const char* const report_help =
    "Usage: gelt-cli [connection] report -o FILE.pdf [--before FILE] [--since TIME]\n"
    "Connects, reads the meter's whole configuration, its clock, one round of the\n"
    "measurements and one of the abnormal situations, and writes a service report to\n"
    "FILE.pdf (A4): the meter and its clock against the computer's, the connection, the\n"
    "exchanges of this run, the live values, the changes logged for this meter during the\n"
    "visit, and the whole configuration. Nothing is written to the meter. No display is\n"
    "needed (QT_QPA_PLATFORM is \"offscreen\" unless set). Exit status 1 when values could\n"
    "not be read (the report marks them).\n"
    "\n"
    "  -o FILE.pdf       the file to write (checked before the meter is read; replaced\n"
    "                    whole, or left as it was)\n"
    "  --before FILE     a configuration file of the meter as it was: the report lists the\n"
    "                    values that differ from it\n"
    "  --since TIME      list the change log's writes to this meter since TIME: DD/MM/YY,\n"
    "                    \"DD/MM/YY HH:MM:SS\" or ISO 8601 (default: since the --before file\n"
    "                    was read, or else the last 24 hours)\n"
    "\n";

// The parts one after the other, in one allocation.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (const std::string_view part : parts) text.append(part);
    return text;
}

// The archives by name, each with the sub-tab (and choice) of the window that reads it; the
// journals with the number of entries the tab reads unless told.
std::string archive_list() {
    std::string by_date = "  By date:\n";
    std::string by_entry = "  By entry (the default count in brackets):\n";
    for (const ArchiveKind& k : kinds) {
        std::string line = "    " + std::string(k.name);
        line.resize(24, ' ');
        line += k.tab_name;
        if (k.count != nullptr)
            by_entry += line + " (" + k.count + ")\n";
        else
            by_date += line + "\n";
    }
    return by_date + by_entry;
}

std::string archive_read_help() {
    return joined(
        {"Usage: gelt-cli [connection] archive read KIND --from DATE --to DATE [--period S]\n"
         "                -o FILE.csv\n"
         "       gelt-cli [connection] archive read KIND [--first N] [--count N] -o FILE.csv\n"
         "Reads records of an archive, one request each, and saves them as the archive tab's\n"
         "\"Сохранить архив\" does: Windows-1251, \";\" between fields, CR LF, the header "
         "first.\nNothing is written when a record cannot be read.\n"
         "\n"
         "  --from DATE, --to DATE  by-date archives: DD/MM/YY (midnight) or\n"
         "                          \"DD/MM/YY HH:MM:SS\"; the records of every whole interval\n"
         "                          from --from up to --to, at least one\n"
         "  --period S              free: the reading period in seconds (default 360); at\n"
         "                          most 14400 records\n"
         "  --first N, --count N    by-entry archives: the first entry (default 0) and the\n"
         "                          number of entries\n"
         "  -o FILE.csv             the file to write (replaced whole, or left as it was)\n"
         "\n"
         "Archives (KIND):\n",
         archive_list(), "\n"});
}

const char* const archive_hint = "gelt-cli archive read --help";

bool is_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

}  // namespace

std::span<const ArchiveKind> archive_kinds() {
    return kinds;
}

const ArchiveKind* archive_kind(const std::string& name) {
    for (const ArchiveKind& k : kinds)
        if (name == k.name) return &k;
    return nullptr;
}

Arguments parse(const std::vector<std::string>& words) {
    Arguments a;
    a.connection.port.clear();
    // With --help the rest of the line only names the command whose help it is: nothing
    // else of it is refused.
    for (const std::string& word : words) {
        if (word == "--") break;
        if (word == "--help" || word == "-h") a.help = true;
    }
    // Whether the command is search, whose --first takes no value: the first word that is
    // neither an option nor an option's value names the command.
    bool searching = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") break;
        if (!is_option(w)) {
            searching = w == "search";
            break;
        }
        static const std::string_view flags[] = {
            "--help", "-h", "--all", "--include-comm", "--include-calibration", "--yes"};
        const bool flag = std::find(std::begin(flags), std::end(flags), w) != std::end(flags);
        if (!flag && w.find('=') == std::string::npos) ++i;  // its value
    }
    std::vector<std::string> positional;
    bool seen_from = false, seen_to = false;
    std::vector<std::string> command_options;  // in the order given, to check against the command
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        std::optional<std::string> inline_value;
        if (word.rfind("--", 0) == 0) {
            if (const auto eq = word.find('='); eq != std::string::npos) {
                inline_value = word.substr(eq + 1);
                word.resize(eq);
            }
        }
        const auto value = [&]() -> std::string {
            if (inline_value) return *inline_value;
            if (i + 1 >= words.size()) {
                if (a.help) return std::string();  // the help alone counts
                throw UsageError("у параметра " + word + " нет значения");
            }
            return words[++i];
        };
        const auto flag = [&](bool& target) {
            if (inline_value && !a.help)
                throw UsageError("параметр " + word + " не принимает значения");
            target = true;
            command_options.push_back(word);
        };
        if (word == "--help" || word == "-h") {
            continue;
        } else if (word == "--port") {
            a.connection.port = QString::fromStdString(value());
            if (a.connection.port.isEmpty() && !a.help)
                throw UsageError("пустой путь у параметра --port");
        } else if (word == "--address") {
            a.connection.address = QString::fromStdString(value());
            a.address_given = true;
        } else if (word == "--baud") {
            a.connection.rate = QString::fromStdString(value());
            a.baud_given = true;
        } else if (word == "--wait") {
            a.wait = value();
            command_options.push_back(word);
        } else if (word == "--first" && !inline_value && searching) {
            // A flag of search; archive read's --first takes a number.
            a.stop_at_first = true;
            command_options.push_back(word);
        } else if (word == "--timeout") {
            a.connection.response_wait = QString::fromStdString(value());
        } else if (word == "--attempts") {
            a.connection.attempts = QString::fromStdString(value());
        } else if (word == "-o") {
            a.output = value();
            command_options.push_back("-o");
        } else if (word == "--all") {
            flag(a.all);
        } else if (word == "--include-comm") {
            flag(a.include_communication);
        } else if (word == "--include-calibration") {
            flag(a.include_calibration);
        } else if (word == "--yes") {
            flag(a.yes);
        } else if (word == "--from") {
            a.from = value();
            seen_from = true;
            command_options.push_back(word);
        } else if (word == "--to") {
            a.to = value();
            seen_to = true;
            command_options.push_back(word);
        } else if (word == "--period") {
            a.period = value();
            command_options.push_back(word);
        } else if (word == "--first") {
            a.first = value();
            command_options.push_back(word);
        } else if (word == "--before") {
            a.before = value();
            command_options.push_back(word);
        } else if (word == "--since") {
            a.since = value();
            command_options.push_back(word);
        } else if (word == "--count") {
            a.count = value();
            command_options.push_back(word);
        } else if (word == "--") {
            positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              words.end());
            break;
        } else if (is_option(word)) {
            if (!a.help) throw UsageError("неизвестный параметр " + word);
        } else {
            positional.push_back(word);
        }
    }

    // The command: its group and its verb.
    if (positional.empty()) {
        if (a.help) return a;
        throw UsageError("не указана команда");
    }
    a.group = positional[0];
    if (a.group == "search") {
        a.command = Command::search;
        if (a.help) return a;
        if (positional.size() > 1) throw UsageError("лишний аргумент " + positional[1]);
        for (const std::string& option : command_options)
            if (option != "--wait" && option != "--first")
                throw UsageError("параметр " + option + " не для команды search");
        return a;
    }
    if (a.group == "report") {
        a.command = Command::report;
        if (a.help) return a;
        if (positional.size() > 1) throw UsageError("лишний аргумент " + positional[1]);
        for (const std::string& option : command_options)
            if (option != "-o" && option != "--before" && option != "--since")
                throw UsageError("параметр " + option + " не для команды report");
        if (a.output.empty()) throw UsageError("не указан файл: -o FILE.pdf");
        if (a.stop_at_first) throw UsageError("параметр --first не для команды report");
        return a;
    }
    if (a.group != "config" && a.group != "archive") {
        if (a.help) {
            Arguments program_help;
            program_help.help = true;
            return program_help;
        }
        throw UsageError("неизвестная команда " + a.group);
    }
    if (positional.size() < 2) {
        if (a.help) return a;
        throw UsageError("не указано действие команды " + a.group);
    }
    const std::string& verb = positional[1];
    if (a.group == "config" && verb == "read") {
        a.command = Command::config_read;
    } else if (a.group == "config" && verb == "diff") {
        a.command = Command::config_diff;
    } else if (a.group == "config" && verb == "write") {
        a.command = Command::config_write;
    } else if (a.group == "archive" && verb == "read") {
        a.command = Command::archive_read;
    } else if (!a.help) {
        throw UsageError("неизвестная команда " + a.group + " " + verb);
    }
    if (a.help) return a;
    if (a.stop_at_first) throw UsageError("у параметра --first нет значения");

    const std::vector<std::string> rest(positional.begin() + 2, positional.end());
    // What each command takes besides the connection.
    std::vector<std::string> allowed;
    switch (a.command) {
        case Command::config_read:
            allowed = {"-o"};
            if (!rest.empty()) throw UsageError("лишний аргумент " + rest.front());
            if (a.output.empty()) throw UsageError("не указан файл: -o FILE");
            break;
        case Command::config_diff:
            if (rest.empty()) throw UsageError("не указан файл конфигурации");
            if (rest.size() > 2) throw UsageError("лишний аргумент " + rest[2]);
            a.files = rest;
            break;
        case Command::config_write:
            allowed = {"--all", "--include-comm", "--include-calibration", "--yes"};
            if (rest.empty()) throw UsageError("не указан файл конфигурации");
            if (rest.size() > 1) throw UsageError("лишний аргумент " + rest[1]);
            a.files = rest;
            break;
        case Command::archive_read: {
            if (rest.empty()) throw UsageError("не указан архив", archive_hint);
            if (rest.size() > 1) throw UsageError("лишний аргумент " + rest[1]);
            a.kind = archive_kind(rest[0]);
            if (a.kind == nullptr) throw UsageError("неизвестный архив " + rest[0], archive_hint);
            if (a.output.empty()) throw UsageError("не указан файл: -o FILE.csv");
            if (a.kind->count == nullptr) {
                allowed = {"-o", "--from", "--to"};
                if (a.kind->archive == 3) allowed.push_back("--period");
                if (!seen_from) throw UsageError("не указана дата --from");
                if (!seen_to) throw UsageError("не указана дата --to");
            } else {
                allowed = {"-o", "--first", "--count"};
            }
            if (!a.count) a.count = a.kind->count == nullptr ? "0" : a.kind->count;
            break;
        }
        case Command::search:
        case Command::report:
        case Command::none:
            break;
    }
    for (const std::string& option : command_options) {
        bool ok = false;
        for (const std::string& o : allowed) ok = ok || o == option;
        if (!ok) throw UsageError("параметр " + option + " не для команды " + a.group + " " + verb);
    }
    return a;
}

std::string help_text(const Arguments& a) {
    switch (a.command) {
        case Command::config_read:
            return joined({config_read_help, connection_help});
        case Command::config_diff:
            return joined({config_diff_help, connection_help});
        case Command::config_write:
            return joined({config_write_help, connection_help});
        case Command::archive_read:
            return joined({archive_read_help(), connection_help});
        case Command::search:
            return search_help;
        case Command::report:
            return joined({report_help, connection_help});
        case Command::none:
            break;
    }
    if (a.group == "config")
        return joined({config_read_help, config_diff_help, config_write_help, connection_help});
    if (a.group == "archive") return joined({archive_read_help(), connection_help});
    return joined({program_help, "Archives (KIND of archive read):\n", archive_list(), "\n",
                   connection_help});
}

std::string date_text(const std::string& given) {
    if (given.size() == 8 && given.find(' ') == std::string::npos) return given + " 00:00:00";
    return given;
}

}  // namespace cli
