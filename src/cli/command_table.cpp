/*
 * Describes gelt-cli's command line as constant tables: the options of each command, the commands
 * with their help texts and the functions that run them, and the archives that can be named.
 * parse() in arguments.cpp walks these tables through the accessors at the end: it finds the entry
 * for the typed words, stores each option's value through the member pointer kept in its row, then
 * refuses what does not apply, demands what is missing and fills in the fallbacks. The archive
 * operand has to be resolved before applies() is asked about options, since the answer depends on
 * the archive kind. Parsing leaves the bounds of a row alone; they serve the code that later turns
 * the text into a number.
 */
#include "command_table.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "arguments.h"
#include "commands.h"

namespace cli {

namespace {

// Upper bound for options limited only from below: --first and --count of archive read, and
// --count of watch.
constexpr std::int64_t no_end = std::numeric_limits<std::int64_t>::max();

using A = Arguments;

// The order of these rows matters: search, watch and exporter copy some of them by index (0 is
// --port, 2 --baud, 3 --timeout, 4 --attempts), so a row inserted or moved here silently gives
// those commands another option. The table must also stay above theirs, because objects in one
// file are initialised in order of definition. --port has no fallback, so its text stays empty
// when not given, while the others are filled in by check_options(). Designated initialisers must
// name the fields in the order Option declares them.
const std::array<Option, 5> connection_table{{
    {.name = "--port",
     .value = "PATH",
     .help = "The serial port (default: the first of GELT_PORTS, then of /dev/ttyUSB*, then of "
             "/dev/serial/by-id/*), or a "
             "network port: tcp://HOST:PORT (RTU frames over TCP, a serial-to-Ethernet "
             "converter) or mbtcp://HOST:PORT (a Modbus TCP gateway, unit id = the address).",
     .text = &A::port},
    {.name = "--address",
     .value = "N",
     .help = "The slave address, 0 to 255.",
     .fallback = "1",
     .text = &A::address},
    {.name = "--baud",
     .value = "N",
     .help = "The line speed, not used on a network port: 1200, 2400, 4800, 9600, 19200, 38400, "
             "57600 or 115200.",
     .fallback = "19200",
     .text = &A::baud},
    {.name = "--timeout",
     .value = "S",
     .help = "The response wait in seconds, from 0.1 to below 10.",
     .fallback = "2.0",
     .text = &A::timeout},
    {.name = "--attempts",
     .value = "N",
     .help = "Attempts per request, 1 or more.",
     .fallback = "1",
     .text = &A::attempts},
}};

// A row with a missing text is a required option: check_options() throws that text as a UsageError
// when the option is absent. Nothing waives it here, so config read always needs -o.
const std::array<Option, 1> config_read_options{{
    {.name = "-o",
     .value = "FILE",
     .help = "The file to write (replaced whole, or left as it was).",
     .missing = "не указан файл: -o FILE",
     .text = &A::output},
}};

// A row without a value is a flag, and scan() then leaves the next word alone: in "config diff
// --json a.json" the file stays an operand. Writing "--json=x" is refused.
const std::array<Option, 1> config_diff_options{{
    {.name = "--json",
     .help = "Print the values that differ and their count as one JSON object.",
     .flag = &A::json},
}};

// All four are flags that stay false unless given, so a plain config write only shows the writes.
// scan() looks an option up among all the config commands at once, so in "config write a.json -o
// x" it accepts -o and takes x as its value; check_options() then refuses -o because this table
// does not have it.
const std::array<Option, 4> config_write_options{{
    {.name = "--all",
     .help = "Every value of FILE, also those the meter already holds.",
     .flag = &A::all},
    {.name = "--include-comm",
     .help = "The meter's own address or speed too (one of them; written last; the meter then "
             "answers at its new setting).",
     .flag = &A::include_communication},
    {.name = "--include-calibration",
     .help = "Calibration values from a meter of another name too.",
     .flag = &A::include_calibration},
    {.name = "--yes",
     .help = "Write them; then read the meter again and print how many differences are left. "
             "Without it nothing is sent.",
     .flag = &A::yes},
}};

// The applies field splits the options by archive: --from and --to for archives read by date,
// --period for the free-interval one alone, --first and --count for those read by entry. For
// "failures" with only -o given, first becomes "0" from the fallback here and count becomes "50"
// from the archive's row in kinds, which is why --count has no fallback. A missing -o is reported
// before a missing --from, and --json waives -o through waived_by. The 1827 days in the help are
// longest_days in archive_read.cpp (5 * 365 + 2), so the two change together.
const std::array<Option, 7> archive_read_options{{
    {.name = "--from",
     .value = "DATE",
     .help = "The first date: DD/MM/YY (midnight) or \"DD/MM/YY HH:MM:SS\", from 01/01/70.",
     .missing = "не указана дата --from",
     .applies = For::by_date,
     .text = &A::from},
    {.name = "--to",
     .value = "DATE",
     .help = "The last date, written as the first; the records of every whole interval from "
             "--from up to --to, at least one. The dates are at most 1827 days (five years) "
             "apart.",
     .missing = "не указана дата --to",
     .applies = For::by_date,
     .text = &A::to},
    {.name = "--period",
     .value = "S",
     .help = "free: the reading period in seconds, a whole number from 1 to 86400 (a day); at "
             "most 14400 records.",
     .fallback = "360",
     .applies = For::free,
     .bounds = {1, 86'400, "Неверно введен интервал"},
     .text = &A::period},
    {.name = "--first",
     .value = "N",
     .help = "The first entry, from 0.",
     .fallback = "0",
     .applies = For::by_entry,
     .bounds = {0, no_end, "Неверно введен номер записи"},
     .text = &A::first},
    {.name = "--count",
     .value = "N",
     .help = "The number of entries, 1 or more, all inside the archive (default: the archive's "
             "own count, in brackets in the list of archives).",
     .applies = For::by_entry,
     .bounds = {1, no_end, "Неверно введено количество записей"},
     .text = &A::count},
    {.name = "-o",
     .value = "FILE.csv",
     .help = "The file to write (replaced whole, or left as it was); with --json it may be left "
             "out.",
     .missing = "не указан файл: -o FILE.csv",
     .text = &A::output,
     .waived_by = &A::json},
    {.name = "--json",
     .help = "Print the records as one JSON object; the file is then written only when -o names "
             "one.",
     .flag = &A::json},
}};

// The entry of search does not take the shared connection options, so everything it accepts is
// listed here. --address and --baud are lists with no fallback: an empty text means the whole
// default range, where the shared rows would have put "1" and "19200". --first is a flag here but
// takes a value in archive read; scan() looks among the named command's options first, so in
// "search --first --json" the second word is not swallowed as a value.
const std::array<Option, 8> search_options{{
    {.name = "--baud",
     .value = "LIST",
     .help = "Speeds, comma-separated, for example 19200,9600 (default: all eight); not used on "
             "a network port.",
     .text = &A::baud},
    {.name = "--address",
     .value = "FROM-TO",
     .help = "Addresses 1 to 247, a range or one (default 1-247).",
     .text = &A::address},
    {.name = "--wait",
     .value = "MS",
     .help = "The margin added to each probe's frame time, whole milliseconds from 100 to 10000.",
     .fallback = "100",
     .bounds = {100, 10'000, "неверное время ожидания: {} (целое число мс от 100 до 10000)"},
     .text = &A::wait},
    {.name = "--first", .help = "Stop at the first meter found.", .flag = &A::stop_at_first},
    {.name = "--json",
     .help = "Print the meters found as one JSON object once the search ends, instead of a line "
             "each as it finds them.",
     .flag = &A::json},
    connection_table[0],
    // The search makes one attempt per probe and sizes its own wait.
    {.name = "--timeout", .value = "S", .text = &A::timeout, .listed = false},
    {.name = "--attempts", .value = "N", .text = &A::attempts, .listed = false},
}};

// Unlike archive read, --json does not waive -o here: the PDF is the result and the JSON only
// tells of it. --before, --since and --reference have neither a fallback nor a missing text, so an
// empty text means the option was not given.
const std::array<Option, 5> report_options{{
    {.name = "-o",
     .value = "FILE.pdf",
     .help = "The file to write: checked before the meter is read; replaced whole, or left as it "
             "was.",
     .missing = "не указан файл: -o FILE.pdf",
     .text = &A::output},
    {.name = "--before",
     .value = "FILE",
     .help = "A configuration file of the meter as it was: the report lists the values that "
             "differ from it.",
     .text = &A::before},
    {.name = "--since",
     .value = "TIME",
     .help = "List the change log's writes to this meter since TIME: DD/MM/YY, "
             "\"DD/MM/YY HH:MM:SS\" or ISO 8601 (default: since the --before file was read, or "
             "else the last 24 hours).",
     .text = &A::since},
    {.name = "--reference",
     .value = "FILE",
     .help = "A diagnostic reference of the meter (\"Сохранить эталон\", health "
             "--save-reference): the section \"Диагностика\" gives each figure's drift from it.",
     .text = &A::reference},
    {.name = "--json",
     .help = "Print what was written (the file, its pages and size, the meter, the verdict, "
             "what was not read) as one JSON object.",
     .flag = &A::json},
}};

// No row is required, so health runs without options for 30 seconds. --reference names a file to
// compare with and --save-reference a file to write; they fill separate fields, so one run can do
// both.
const std::array<Option, 5> health_options{{
    {.name = "--seconds",
     .value = "N",
     .help = "How long to poll, whole seconds from 1 to 3600: the window the figures are "
             "averaged over.",
     .fallback = "30",
     .bounds = {1, 3600, "неверное время опроса: {} (целое число секунд от 1 до 3600)"},
     .text = &A::seconds},
    {.name = "--zero",
     .help = "The flow is stopped: add the zero check (mean and spread of dT and of the flow, "
             "the dT left at rest, the flow against the cut-off).",
     .flag = &A::zero},
    {.name = "--reference",
     .value = "FILE",
     .help = "A reference file of this meter: each row gets its reference value and drift.",
     .text = &A::reference},
    {.name = "--save-reference",
     .value = "FILE",
     .help = "Keep this run's figures as a reference file (replaced whole, or left as it was).",
     .text = &A::save_reference},
    {.name = "--json",
     .help = "Print the rows and the verdict as one JSON object.",
     .flag = &A::json},
}};

// --address is a list of meters here, so the entry of exporter leaves out the shared connection
// options and the table copies the other four by index, skipping index 1, the single address. The
// copies bring their fallbacks along: without --baud the speed is still "19200". --listen is the
// one required option.
const std::array<Option, 8> exporter_options{{
    {.name = "--listen",
     .value = "ADDR:PORT",
     .help = "Where /metrics is served: an IPv4 address and a port (0: one the system picks, "
             "printed at the start), e.g. 127.0.0.1:9816. An address other than 127.0.0.1 is "
             "reached from the network, with no authentication: a warning says so.",
     .missing = "не задан адрес сервера (--listen ADDR:PORT)",
     .text = &A::listen},
    {.name = "--address",
     .value = "LIST",
     .help = "The meters' slave addresses, 1 to 247, as a list (1,5,17), a range (1-5) or both.",
     .fallback = "1",
     .text = &A::address},
    {.name = "--interval",
     .value = "S",
     .help = "The pause from the start of one round to the start of the next, in seconds, from 0 "
             "(as fast as the line goes) to 86400.",
     .fallback = "1",
     .text = &A::interval},
    {.name = "--health",
     .help = "Add each channel's health figures and state, and each meter's verdict, by the "
             "checks of the tab \"Диагностика\" over the rounds of the last 30 seconds.",
     .flag = &A::with_health},
    connection_table[0],
    connection_table[2],
    connection_table[3],
    connection_table[4],
}};

// Address and connection rows are arranged as for exporter. --count shares its field with archive
// read but has no fallback, and the archive's own count is filled in only when an archive was
// named, so here an empty text means polling without end. The words in choices are separated by
// blanks, and the fallback "csv" has to be one of them.
const std::array<Option, 9> watch_options{{
    {.name = "--address",
     .value = "LIST",
     .help = "The meters' slave addresses, 1 to 247, as a list (1,5,17), a range (1-5) or both.",
     .fallback = "1",
     .text = &A::address},
    {.name = "--interval",
     .value = "S",
     .help = "The pause from the start of one round to the start of the next, in seconds, from 0 "
             "(as fast as the line goes) to 86400.",
     .fallback = "1",
     .text = &A::interval},
    {.name = "--format",
     .value = "FORMAT",
     .help = "csv (the recording's columns, \";\" between fields, UTF-8), jsonl (one JSON object "
             "a line) or influx (InfluxDB line protocol).",
     .fallback = "csv",
     .text = &A::format,
     .choices = "csv jsonl influx"},
    {.name = "--health",
     .help = "Add each channel's health figures and its state by the checks of the tab "
             "\"Диагностика\" over the rounds of the last 30 seconds.",
     .flag = &A::with_health},
    {.name = "--count",
     .value = "N",
     .help = "Stop after N rounds (default: until Ctrl+C or SIGTERM).",
     .bounds = {1, no_end, "неверное число опросов: {} (целое число от 1)"},
     .text = &A::count},
    connection_table[0],
    connection_table[2],
    connection_table[3],
    connection_table[4],
}};

// The entries are initialised by position: id, group, name, summary, description, operands,
// options, whether the shared connection options are added, and the function to run. An empty
// group makes a command of one word; resolve() relies on such a name being unique and different
// from every group name. Operands give their help form, the least and most number, the message
// when too few are given, and whether the first names an archive. Options may stand before the
// command: in "--baud 9600 search", first_word() uses the first declaration found in table order
// to see that 9600 is a value.
const std::array<CommandEntry, 9> command_table{{
    {Command::config_read,
     "config",
     "read",
     "read the whole configuration into FILE",
     "Connects, reads every setting the monitor's tabs write (in the layouts the meter's\n"
     "channel count, configuration, sensor pairs and slot modules call for) and saves them to\n"
     "FILE, a configuration file (JSON, one value per line). A value the meter does not give is\n"
     "marked in the file as not read, and the exit status is 1.\n",
     {},
     config_read_options,
     true,
     &config_read},
    {Command::config_diff,
     "config",
     "diff",
     "compare FILE with the meter (or with FILE2)",
     "Compares the configuration in FILE with the meter's (connecting and reading it), or with\n"
     "the one in FILE2. Prints one line per value that is not equal, tab-separated: section,\n"
     "field, the meter's (or FILE's) value, FILE's (or FILE2's) value, state; then the count.\n"
     "Values are compared as the registers hold them (\"1.50\" and \"1.5\" are one value).\n"
     "Exit status 0 when nothing differs, 1 when something does.\n",
     {"FILE [FILE2]", 1, 2, "не указан файл конфигурации"},
     config_diff_options,
     true,
     &config_diff},
    {Command::config_write,
     "config",
     "write",
     "write FILE's values to the meter (without --yes: show them)",
     "Connects, reads the meter's configuration and prints, tab-separated, the writes that\n"
     "would make the meter hold FILE's values: section, field, the meter's value, FILE's value.\n"
     "By default those values that differ from the meter's (or that the meter lacks), but not\n"
     "the meter's address and speed, and not calibration values when FILE comes from a meter of\n"
     "another name. Every value is checked to fit its register before anything is sent.\n"
     "A write the meter does not take is listed and the others go on; the exit status is then\n"
     "1. Ctrl+C ends the writing after the write under way and says how far it got.\n",
     {"FILE", 1, 1, "не указан файл конфигурации"},
     config_write_options,
     true,
     &config_write},
    {Command::archive_read,
     "archive",
     "read",
     "read an archive into a CSV file",
     "Reads records of an archive, one request each, and saves them as the archive tab's\n"
     "\"Сохранить архив\" does: Windows-1251, \";\" between fields, CR LF, the header first.\n"
     "Nothing is written when a record cannot be read.\n",
     {"KIND", 1, 1, "не указан архив", true},
     archive_read_options,
     true,
     &archive_read},
    {Command::search,
     "",
     "search",
     "find meters of unknown address and speed on the port",
     "Finds the meters on the port: every speed of LIST and every address of the range, 8N1,\n"
     "each probed once with a read of its address register and a wait sized to the speed; a\n"
     "meter that answers is asked its device name. The first probe is 19200 Bd (or the first\n"
     "speed of LIST) at the first address, then the first address at every speed, then the\n"
     "other addresses at 19200, 9600 and 115200 Bd and then at the rest. Nothing is written.\n"
     "Prints one line per meter as it is found: address, speed and device name, separated by\n"
     "blanks. Exit status 0 when one or more were found, 1 when none, 2 on an error.\n"
     "On a network port (tcp://, mbtcp://) only the addresses are searched, each once, the\n"
     "first address first, and the speed is printed as \"—\".\n"
     "Ctrl+C ends the search after the probe under way.\n",
     {},
     search_options,
     false,
     &search},
    {Command::report,
     "",
     "report",
     "write a service report of the meter to a PDF file",
     "Connects, reads the meter's whole configuration, its clock, one round of the\n"
     "measurements and one of the abnormal situations, and writes a service report to\n"
     "FILE.pdf (A4): the meter and its clock against the computer's, the connection, the\n"
     "exchanges of this run, the live values, the verdict of one diagnostic round (with the\n"
     "drift from --reference), the changes logged for this meter since the start, and the\n"
     "whole configuration. Nothing is written to the meter. No display is\n"
     "needed (QT_QPA_PLATFORM is \"offscreen\" unless set). Exit status 1 when values could\n"
     "not be read (the report marks them).\n",
     {},
     report_options,
     true,
     &report},
    {Command::health,
     "",
     "health",
     "judge each channel's health over a window and give the verdict",
     "Connects, polls the shown channels round after round for --seconds and judges each\n"
     "channel's figures against the default limits of the tab \"Диагностика\": the state word,\n"
     "\"Измерения\", the speed of sound against the table, gain, signal power and amplitude,\n"
     "the measuring range, the flow's stability and the probe frequency. Prints one line per\n"
     "check, tab-separated (channel, check, figure, limit, state, reason), then the verdict.\n"
     "Nothing is written to the meter. Exit status 0 for \"Норма\" and \"Требуется\n"
     "обслуживание\", 1 for the other states, 2 on an error.\n",
     {},
     health_options,
     true,
     &health},
    {Command::watch,
     "",
     "watch",
     "poll one or several meters of the line and print their values, round after round",
     "Polls the meters at the addresses of --address on one line, each in turn, round after\n"
     "round; each meter's name, numbers and channel count are read when it first answers.\n"
     "Prints one record per meter and shown channel a round on standard output, a line each,\n"
     "flushed at once: the time (ISO 8601 with its offset), the meter (numbers, name, address),\n"
     "the channel, the flow, velocity, V+, V-, Vсум, speed of sound, dT, half-sum and the state\n"
     "word. A meter that does not answer gets a record saying so and is asked again the next\n"
     "round; a port that went away is opened again then. Nothing is written to the meter.\n"
     "Ctrl+C or SIGTERM ends it after the round under way, with exit status 0.\n",
     {},
     watch_options,
     false,
     &watch},
    {Command::exporter,
     "",
     "exporter",
     "poll the meters of the line and serve their values to Prometheus at /metrics",
     "Polls the meters at the addresses of --address as watch does, round after round, and\n"
     "serves the last values over HTTP at /metrics in Prometheus's text format: per meter and\n"
     "channel the values and state word (and with --health the figures and states), per meter\n"
     "gelt_up and its read counters, and the poll's last round. Only GET of /metrics and / is\n"
     "answered; a request is bounded in size and time. It has no authentication: keep it on\n"
     "127.0.0.1 or behind the site's reverse proxy or firewall. Nothing is written to the\n"
     "meter. Ctrl+C or SIGTERM ends it after the round under way, with exit status 0.\n",
     {},
     exporter_options,
     false,
     &exporter},
}};

// Each row holds the name typed on the line, the archive's number, its name in the window and its
// own record count. A null count has a second meaning: the archive is read by date, so applies()
// allows --from and --to instead of --first and --count. checked_reading() makes the same choice
// with archives::by_date() on the number, so the two must agree for each row. The size must match
// the number of rows, since a leftover element would be value-initialised and take part in the
// lookups.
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

// Has to equal the number in the "free" row of kinds. archive_read.cpp keeps a constant of its own
// with the same value, so a change is needed in all three places.
constexpr int free_interval_archive = 3;

}  // namespace

// The line breaks are part of the text, placed by hand to keep the lines short.
const std::string_view program_about =
    "Reads and writes the flow meter's configuration and reads its archives over the serial\n"
    "line (or a network port: tcp://, mbtcp://), as the monitor's window does, without a\n"
    "window.\n";

// The descriptions of single commands in command_table state their exit statuses too, so a changed
// status has to be corrected in both places.
const std::string_view exit_status_help =
    "Exit status: 0 done (config diff: no differences; search: a meter found; health: \"Норма\"\n"
    "or \"Требуется обслуживание\"), 1 config diff: differences, config write: writes the meter\n"
    "did not take, config read and report: values not read, search: no meter found, health: a\n"
    "worse verdict; 2 error (bad arguments, no answer, a file that cannot be read or written).\n"
    "Messages go to standard error, one line each; progress too, when it is a terminal.\n"
    "`gelt-cli COMMAND --help` tells more of a command.\n";

// The span views the constant table without copying it, so pointers to its entries stay valid for
// the whole run; named_by() and resolve() pass such pointers around.
std::span<const CommandEntry> commands() {
    return command_table;
}

// parse() consults these only for commands whose entry asks for them, and after the command's own
// options, so a command's own row of the same name wins.
std::span<const Option> connection_options() {
    return connection_table;
}

// Gives the rows in table order, by-date archives first; archive_kind() finds a single one by
// name.
std::span<const ArchiveKind> archive_kinds() {
    return kinds;
}

// Expects the id of a real command. Arguments starts with Command::none and keeps it when --help
// names only a group or the program, so a caller has to rule that out first.
const CommandEntry& command_entry(Command id) {
    for (const CommandEntry& c : command_table)
        if (c.id == id) return c;
    // Reached for Command::none, which has no entry. It is not a UsageError, because a wrong id
    // comes from the calling code and not from the words typed.
    throw std::invalid_argument("no such command");
}

// The comparison is exact, including case: "daily" is found, "Daily" gives nullptr, which
// take_operands() turns into a UsageError. The result points into the constant table, so Arguments
// can keep it and be copied freely without owning it.
const ArchiveKind* archive_kind(const std::string& name) {
    for (const ArchiveKind& k : kinds)
        if (name == k.name) return &k;
    return nullptr;
}

// Gives the command as it is typed, "config read" or just "search", for use in messages such as
// the one check_options() throws.
std::string command_words(const CommandEntry& command) {
    if (command.group.empty()) return std::string(command.name);
    // Both parts are converted first because std::string's + does not take a string_view.
    return std::string(command.group) + " " + std::string(command.name);
}

// Tells whether an option may be used with the archive named on the line. check_options() asks it
// three times: to refuse an option given, to demand a required one and to fill in a fallback. The
// last two keep an option of another archive out of the way: "archive read failures" is not asked
// for --from and gets no --period.
bool applies(const Option& option, const ArchiveKind* kind) {
    // No archive was named, as with config or health, so only unrestricted options apply. This has
    // to come before the switch, whose other cases read through kind.
    if (kind == nullptr) return option.applies == For::all;
    switch (option.applies) {
        case For::all:
            return true;
        // "daily" has no count of its own, so --from and --to apply to it; "modes" has "512", so
        // they do not.
        case For::by_date:
            return kind->count == nullptr;
        // The free-interval archive has a null count as well, so it passes this case and the
        // by-date one: it takes --period along with --from and --to.
        case For::free:
            return kind->archive == free_interval_archive;
        case For::by_entry:
            return kind->count != nullptr;
    }
    // Reached only by a value without a case above, which then applies to nothing. Leaving out a
    // default case lets compilers that check switches warn when For gains an enumerator.
    return false;
}

}  // namespace cli
