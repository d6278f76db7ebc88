// What gelt-cli's commands share: progress and messages, the link and the connect, the
// connection's settings from the options, the checks of the table's bounds, files, the cells
// of a printed line, the pieces of the JSON outputs, and Ctrl+C.
#pragma once

#include <signal.h>

#include <QJsonObject>
#include <QJsonValue>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "arguments.h"
#include "commands.h"
#include "diagnostics.h"
#include "journal_entry.h"
#include "meter_config.h"
#include "meter_connection.h"

namespace cli {

// The share of a configuration read done, in percent, over a total that does not jump. The
// read knows its total only once the meter's shape is read: before that it reports the count
// of the reads that decide the shape, at most `shape_reads`. The share is taken of an upper
// bound (`bound`, the most reads any shape calls for) until the read reports a total above
// `shape_reads`, then of that total: the total is refined only downward, so the share only
// grows.
class ReadShare {
  public:
    ReadShare(int bound, int shape_reads) : bound_(bound), shape_reads_(shape_reads) {}
    // The percent of `done` of `total` as the read reports them.
    int percent(int done, int total);

  private:
    int bound_;
    int shape_reads_;
};

// The reads of a configuration read over every shape of a meter: the most in all, and the most
// before its shape is known (the meter's identity and the values that decide the shape).
struct ConfigurationReads {
    int most = 0;
    int shape = 0;
};
ConfigurationReads configuration_reads();

// Progress on standard error, on one line that each step overwrites; only on a terminal.
class Progress {
  public:
    Progress();
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void show(const std::string& text);
    void clear();
    // The progress of a configuration's write: "Запись 3/40 label".
    meter_config::Progress of(const char* what);
    // The progress of a read that begins with a configuration read and makes `more` steps
    // after it: "Чтение конфигурации 37 %".
    meter_config::Progress share_of(const char* what, int more = 0);

  private:
    bool shown_;
    bool dirty_ = false;
};

// A line of the results, on standard output.
void out(const std::string& line);
// A line for the engineer, on standard error.
void note(const std::string& line);

// The result of a command run with --json: one object on standard output, indented, ended
// by a newline.
void out_json(const QJsonObject& object);
// The pieces the JSON outputs share, so that one thing reads alike in each. A value the meter
// did not give is null.
QJsonValue json_or_null(const std::optional<std::int64_t>& value);
// The meter's identity: name, address, channels, configuration_device, configuration,
// second_computer, primary_computer.
QJsonObject device_json(const meter_config::Identity& id);
// A diagnostic state: {"name": "out_of_spec", "word": "Вне спецификации", "letter": "S"}.
QJsonObject state_json(diagnostics::State state);

// The link library beside the program (c_files/main.so), loaded once.
void load_link();
// Closes the link's port, as a call of the link (wire::call); a failure is no failure here.
void close_link() noexcept;

// The link, open from the connect to the end of the command.
class Connection {
  public:
    Connection() = default;
    ~Connection() {
        if (open_) close_link();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects as the connection tab does; its texts on failure.
    void open(const meter_connection::Settings& settings, Progress& progress);
    // The name the meter gave, empty when it gave none.
    const std::string& device_name() const { return device_name_; }

  private:
    bool open_ = false;
    std::string device_name_;
};

// The connection's settings from the options, checked before anything else is done.
meter_connection::Settings settings_of(const Arguments& a);

// A whole number option of the command within the table's bounds, else Failure with the
// table's refusal.
std::int64_t whole(const Arguments& a, std::string_view option);

meter_config::Configuration load(const std::string& path);

// A text as one cell of a tab-separated line: a label the tab shows in two lines
// ("Конст.\nпреобр.имп/м3") on one.
std::string cell(std::string text);
std::string text_or_dash(const std::optional<meter_config::Value>& v);
// The first cells of a value's line: its section and its label.
std::string row_of(const meter_config::Field& f);
std::string row_of(const meter_config::Row& row);
// A field in a message: "section / label".
std::string where(const meter_config::Field& f);

// Ctrl+C while writing or searching: the exchange under way completes, nothing more goes out.
extern volatile std::sig_atomic_t interrupted;
extern "C" void on_interrupt(int);

// The link's transactions (and the name request's) from now on, counted as the window's
// journal counts them; false when the link keeps no journal.
bool count_exchanges();
journal::Counters counted_exchanges();

// Ctrl+C sets `interrupted` for the guard's life (cleared at its start); a second Ctrl+C ends
// the program at once. What was installed before comes back at its end.
class InterruptGuard {
  public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

  private:
    struct sigaction previous_ {};
};

}  // namespace cli
