#include "commands.h"

#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "archive_export.h"
#include "archive_reading.h"
#include "change_log.h"
#include "config.h"
#include "config_file.h"
#include "connection_fields.h"
#include "device_link.h"
#include "device_name.h"
#include "gelt_link.h"
#include "journal_entry.h"
#include "meter_config.h"
#include "meter_connection.h"
#include "meter_search.h"
#include "program_params_map.h"
#include "registers.h"
#include "report.h"
#include "serial_ports.h"
#include "wire.h"

namespace cli {

namespace {

using meter_config::Configuration;

// Progress on standard error, on one line that each step overwrites; only on a terminal.
class Progress {
  public:
    Progress() : shown_(::isatty(STDERR_FILENO) == 1) {}
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void show(const std::string& text) {
        if (!shown_) return;
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
        dirty_ = true;
    }
    void clear() {
        if (!dirty_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        dirty_ = false;
    }
    // The progress of a configuration's read or write.
    meter_config::Progress of(const char* what) {
        return [this, what](int done, int total, const std::string& label) {
            show(std::string(what) + " " + std::to_string(done) + "/" + std::to_string(total) +
                 (label.empty() ? "" : " " + label));
        };
    }

  private:
    bool shown_;
    bool dirty_ = false;
};

void out(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
}

void note(const std::string& line) {
    std::fputs(("gelt-cli: " + line + "\n").c_str(), stderr);
}

// The link library beside the program (c_files/main.so), loaded once.
void load_link() {
    if (config::c_program.load() != nullptr) return;
    std::string why;
    const device_link::LinkTable* link =
        device_link::load(device_link::default_library_path(), why);
    if (link == nullptr) throw Failure("не загружена библиотека связи: " + why);
    config::c_program = link;
}

// The link, open from the connect to the end of the command.
class Connection {
  public:
    Connection() = default;
    ~Connection() {
        if (open_) config::c_program.load()->close_connection();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects as the connection tab does; its texts on failure.
    void open(const meter_connection::Settings& settings, Progress& progress) {
        load_link();
        progress.show("Соединение: " + settings.port);
        open_ = true;
        const meter_connection::Opened opened = meter_connection::open(settings);
        if (opened != meter_connection::Opened::connected)
            throw Failure(meter_connection::one_line(meter_connection::answer_text(opened)));
        const device_name::Result name = meter_connection::read_name(settings);
        if (name.status == device_name::Result::Status::ok) device_name_ = name.name;
        change_log::set_meter(QString::fromStdString(device_name_).trimmed().toStdString(),
                              settings.address);
        meter_connection::read_configuration();
        progress.clear();
    }
    // The name the meter gave, empty when it gave none.
    const std::string& device_name() const { return device_name_; }

  private:
    bool open_ = false;
    std::string device_name_;
};

// The connection's settings from the options, checked before anything else is done.
meter_connection::Settings settings_of(const Arguments& a) {
    kept_settings::Connection fields = a.connection;
    if (fields.port.isEmpty()) {
        const QStringList ports = serial_ports::list();
        if (!ports.isEmpty()) fields.port = ports.front();
    }
    const meter_connection::Checked checked = meter_connection::check(fields);
    if (!checked.settings) throw Failure(meter_connection::one_line(checked.refusal));
    if (checked.settings->port.empty())
        throw Failure(meter_connection::one_line(
            meter_connection::answer_text(meter_connection::Opened::no_port)));
    return *checked.settings;
}

Configuration load(const std::string& path) {
    try {
        return config_file::load(path);
    } catch (const config_file::FileError& e) {
        throw Failure(e.what());  // it names the path
    }
}

// A text as one cell of a tab-separated line: a label the tab shows in two lines
// ("Конст.\nпреобр.имп/м3") on one.
std::string cell(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    return text;
}

std::string text_or_dash(const std::optional<meter_config::Value>& v) {
    return v ? cell(v->text()) : "-";
}

// The first cells of a value's line: its section and its label.
std::string row_of(const meter_config::Field& f) {
    return cell(f.section) + "\t" + cell(f.label);
}
std::string row_of(const meter_config::Row& row) {
    return cell(row.section) + "\t" + cell(row.label);
}

// A field in a message: "section / label".
std::string where(const meter_config::Field& f) {
    return cell(f.section) + " / " + cell(f.label);
}

// ---------------------------------------------------------------------------------------

int config_read(const Arguments& a) {
    const meter_connection::Settings settings = settings_of(a);
    Progress progress;
    Connection connection;
    connection.open(settings, progress);
    const Configuration c =
        meter_config::read(connection.device_name(), progress.of("Чтение конфигурации"));
    progress.clear();
    try {
        config_file::save(a.output, c);
    } catch (const std::exception& e) {
        throw Failure("Ошибка сохранения файла: " + std::string(e.what()));
    }
    int failed = 0;
    for (const meter_config::Value& v : c.values) {
        if (!v.failed()) continue;
        ++failed;
        note("не прочитано: " + where(v.field));
    }
    out("Значений: " + std::to_string(c.values.size()) +
        ", не прочитано: " + std::to_string(failed));
    return failed == 0 ? done : differences;
}

int config_diff(const Arguments& a) {
    Configuration first;
    Configuration second;
    if (a.files.size() == 2) {
        first = load(a.files[0]);
        second = load(a.files[1]);
    } else {
        const meter_connection::Settings settings = settings_of(a);
        second = load(a.files[0]);
        Progress progress;
        Connection connection;
        connection.open(settings, progress);
        first = meter_config::read(connection.device_name(), progress.of("Чтение конфигурации"));
    }
    const meter_config::Comparison comparison = meter_config::compare(first, second);
    for (const meter_config::Row& row : comparison.rows) {
        if (row.state == meter_config::State::equal) continue;
        out(row_of(row) + "\t" + text_or_dash(row.first) + "\t" + text_or_dash(row.second) + "\t" +
            std::string(meter_config::state_text(row.state)));
    }
    out("Различий: " + std::to_string(comparison.differences));
    return comparison.differences == 0 ? done : differences;
}

// ---------------------------------------------------------------------------------------
// config write

// Whether the write takes a row: the default choice, or every value of the file with --all;
// the address and speed only with --include-comm and only where they differ, and calibration
// values of a meter of another name only with --include-calibration.
bool takes(const Arguments& a, const meter_config::Row& row, bool same_device_name) {
    if (!row.second || row.second->failed()) return false;
    const meter_config::Field& f = row.second->field;
    if (f.has(meter_config::record_only)) return false;
    if (f.has(meter_config::communication)) {
        // Only the one that changes: the meter answers at its new setting after it.
        if (!a.include_communication) return false;
        if (row.state != meter_config::State::differs &&
            row.state != meter_config::State::only_second)
            return false;
    }
    if (f.has(meter_config::calibration) && !same_device_name && !a.include_calibration)
        return false;
    if (a.all) return true;
    // The default choice, without the exclusions the options lifted.
    meter_config::Row plain = row;
    plain.second->field.flags &=
        ~static_cast<unsigned>(meter_config::communication | meter_config::calibration);
    return meter_config::chosen_by_default(plain, true);
}

// Ctrl+C while writing: the write under way completes, nothing more goes out.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) {
    interrupted = 1;
}

// What the writes' transactions did, step by step, while a write runs (one thread).
struct StepLog {
    int step = -1;
    std::vector<bool> sent;
    std::vector<bool> taken;
};
StepLog* step_log = nullptr;

int watched_call(const wire::Transaction& transaction) {
    if (interrupted != 0 && wire::cancellable())
        throw wire::Cancelled(wire::Cancelled::Cause::escape);
    const int result = transaction();
    if (step_log != nullptr && step_log->step >= 0) {
        const auto i = static_cast<std::size_t>(step_log->step);
        step_log->sent[i] = true;
        if (result == 0) step_log->taken[i] = true;
    }
    return result;
}

// Ctrl+C handled and every transaction watched, for the life of a write.
class WriteGuard {
  public:
    explicit WriteGuard(StepLog& log) {
        interrupted = 0;
        step_log = &log;
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program at once
        ::sigaction(SIGINT, &action, &previous_);
        wire::install(&watched_call);
    }
    ~WriteGuard() {
        wire::install(nullptr);
        ::sigaction(SIGINT, &previous_, nullptr);
        step_log = nullptr;
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

  private:
    struct sigaction previous_ {};
};

int config_write(const Arguments& a) {
    const meter_connection::Settings settings = settings_of(a);
    const Configuration file = load(a.files[0]);
    Progress progress;
    Connection connection;
    connection.open(settings, progress);
    const Configuration meter =
        meter_config::read(connection.device_name(), progress.of("Чтение конфигурации"));
    progress.clear();

    const bool same_device_name = meter.identity.device_name == file.identity.device_name;
    const meter_config::Comparison before = meter_config::compare(meter, file);
    std::vector<meter_config::Value> chosen;
    std::map<std::string, std::string> meter_text;
    for (const meter_config::Row& row : before.rows) {
        if (!takes(a, row, same_device_name)) continue;
        chosen.push_back(*row.second);
        meter_text[row.second->field.key()] = text_or_dash(row.first);
    }
    std::vector<meter_config::Step> steps;
    try {
        steps = meter_config::plan(chosen, meter);
    } catch (const meter_config::PlanError& e) {
        // A value refused before anything was sent is a line of the change log too.
        const meter_config::Field& f = e.field();
        std::string value = "—";
        for (const meter_config::Value& v : chosen)
            if (v.field.key() == f.key()) value = v.text();
        const std::string prefix = f.section + " / " + f.label + ": ";
        const std::string why = e.what();
        change_log::refused(f.section, f.label, f.ref, value,
                            why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why);
        throw Failure(why + "; ничего не отправлено");
    }
    for (const meter_config::Step& s : steps)
        out(row_of(s.field) + "\t" + meter_text[s.field.key()] + "\t" +
            cell(meter_config::text_of(s.field, s.words)));
    out("К записи: " + std::to_string(steps.size()));
    if (!a.yes) {
        note("ничего не отправлено: чтобы записать, добавьте --yes");
        return done;
    }
    if (steps.empty()) return done;

    StepLog log;
    log.sent.assign(steps.size(), false);
    log.taken.assign(steps.size(), false);
    meter_config::WriteReport report;
    {
        const WriteGuard guard(log);
        const auto show = progress.of("Запись");
        try {
            const wire::CancellableScope scope;
            report = meter_config::write(
                steps, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
                [&](int step, int total, const std::string& label) {
                    log.step = step < total ? step : -1;
                    show(step, total, label);
                });
        } catch (const wire::Cancelled&) {
            progress.clear();
            int taken = 0;
            for (std::size_t i = 0; i < steps.size(); ++i) {
                if (log.taken[i]) {
                    ++taken;
                } else if (log.sent[i]) {
                    out("Не принято прибором:\t" + row_of(steps[i].field));
                }
            }
            std::string message = "Запись прервана: прибор принял " + std::to_string(taken) +
                                  " из " + std::to_string(steps.size());
            if (log.step >= 0)
                message += ", не отправлено начиная с «" +
                           where(steps[static_cast<std::size_t>(log.step)].field) + "»";
            throw Failure(message);
        }
    }
    progress.clear();
    out("Записано: " + std::to_string(report.written) + " из " + std::to_string(steps.size()));
    for (const meter_config::Field& f : report.not_taken) out("Не принято прибором:\t" + row_of(f));
    if (report.communication_written) {
        out("Адрес или скорость прибора записаны: прибор отвечает уже по новым; "
            "повторное чтение не выполнялось");
        return report.not_taken.empty() ? done : differences;
    }

    // What the meter holds now, against the file, in the fields written.
    const Configuration after =
        meter_config::read(connection.device_name(), progress.of("Проверка"));
    progress.clear();
    std::set<std::string> written;
    for (const meter_config::Step& s : steps) written.insert(s.field.key());
    int left = 0;
    for (const meter_config::Row& row : meter_config::compare(after, file).rows) {
        const meter_config::Field& f = row.first ? row.first->field : row.second->field;
        if (row.state != meter_config::State::equal && written.count(f.key()) != 0) {
            ++left;
            out("Различается после записи:\t" + row_of(row) + "\t" + text_or_dash(row.first) +
                "\t" + text_or_dash(row.second));
        }
    }
    out("Осталось различий в записанных полях: " + std::to_string(left));
    return report.not_taken.empty() && left == 0 ? done : differences;
}

// ---------------------------------------------------------------------------------------

int archive_read(const Arguments& a) {
    const meter_connection::Settings settings = settings_of(a);
    const int archive = a.kind->archive;
    std::optional<archives::RecordReading> reading;
    try {
        reading = archives::by_date(archive)
                      ? archives::RecordReading::by_date(archive, date_text(a.from),
                                                         date_text(a.to), a.period)
                      : archives::RecordReading::by_entry(archive, a.first, *a.count);
    } catch (const archives::Refused& refused) {
        throw Failure(refused.what());
    }
    const std::int64_t period = archive == 3 ? registers::to_int(a.period) : 0;

    Progress progress;
    Connection connection;
    connection.open(settings, progress);
    std::vector<archives::ExportRow> rows;
    while (!reading->done()) {
        progress.show("Чтение " + std::to_string(100 * reading->index() / reading->count()) + " %");
        std::optional<archives::DecodedRecord> record = reading->read();
        if (!record)
            throw Failure(
                std::string(reading->by_date() ? "Ошибка чтения" : "Ошибка чтения архива") +
                ": запись " + std::to_string(reading->index() + 1) + " из " +
                std::to_string(reading->count()) + " не прочитана, файл не записан");
        if (record->exported) rows.push_back(std::move(record->export_row));
        if (!reading->done()) reading->advance(period);
    }
    progress.clear();
    try {
        archive_export::write_export(a.output, archives::export_header(archive), rows);
    } catch (const archive_export::ExportError& e) {
        throw Failure("Ошибка сохранения файла: " + std::string(e.what()));
    }
    out("Записей: " + std::to_string(reading->count()) +
        ", строк в файле: " + std::to_string(rows.size()));
    return done;
}

// search: the speeds of --baud (all of the list when not given), each one of the list.
std::vector<int> search_bauds(const Arguments& a) {
    std::vector<int> bauds;
    if (!a.baud_given) return {std::begin(program_params::rates), std::end(program_params::rates)};
    for (const QString& text : a.connection.rate.split(u',')) {
        const auto rate = connection_fields::rate(text.trimmed());
        if (!rate) throw Failure("неверная скорость: " + text.toStdString());
        if (std::find(bauds.begin(), bauds.end(), *rate) == bauds.end()) bauds.push_back(*rate);
    }
    return bauds;
}

// search: the addresses of --address, "FROM-TO" or one, within 1..247.
std::pair<int, int> search_addresses(const Arguments& a) {
    if (!a.address_given) return {meter_search::lowest_address, meter_search::highest_address};
    const QStringList ends = a.connection.address.split(u'-');
    std::optional<int> from, to;
    if (ends.size() == 1 || ends.size() == 2) {
        bool ok_from = false, ok_to = false;
        from = ends.front().trimmed().toInt(&ok_from);
        to = ends.back().trimmed().toInt(&ok_to);
        if (!ok_from || !ok_to) from.reset();
    }
    if (!from || *from < meter_search::lowest_address || *to > meter_search::highest_address ||
        *from > *to)
        throw Failure("неверные адреса: " + a.connection.address.toStdString() +
                      " (нужно от 1 до 247, например 1-247)");
    return {*from, *to};
}

int search(const Arguments& a) {
    meter_search::Settings s;
    s.bauds = search_bauds(a);
    std::tie(s.from, s.to) = search_addresses(a);
    bool whole = false;
    const int margin = QString::fromStdString(a.wait).toInt(&whole);
    if (!whole || margin < 100 || margin > 10000)
        throw Failure("неверное время ожидания: " + a.wait + " (целое число мс от 100 до 10000)");
    s.margin = std::chrono::milliseconds(margin);
    s.stop_at_first = a.stop_at_first;
    const auto common = std::find(s.bauds.begin(), s.bauds.end(), 19200);
    s.first = {common != s.bauds.end() ? *common : s.bauds.front(), s.from};
    s.port = a.connection.port.toStdString();
    if (s.port.empty()) {
        const QStringList ports = serial_ports::list();
        if (ports.isEmpty())
            throw Failure(meter_connection::one_line(
                meter_connection::answer_text(meter_connection::Opened::no_port)));
        s.port = ports.front().toStdString();
    }
    load_link();
    config::number_of_retries = 1;

    meter_search::Search search_run(s);
    Progress progress;
    // The link is left at the last probe: closed however the search ends.
    struct Closing {
        ~Closing() { config::c_program.load()->close_connection(); }
    } closing;
    interrupted = 0;
    struct sigaction action {
    }, previous{};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program at once
    ::sigaction(SIGINT, &action, &previous);
    try {
        while (!search_run.done() && interrupted == 0) {
            const meter_search::Probe next = search_run.next();
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(search_run.time_left());
            progress.show("Поиск: " + std::to_string(next.baud) + " бод, адрес " +
                          std::to_string(next.address) + ", " + std::to_string(search_run.made()) +
                          " из " + std::to_string(search_run.total()) + ", осталось " +
                          std::to_string(left.count() / 60) + " мин " +
                          std::to_string(left.count() % 60) + " с");
            if (const auto found = search_run.step()) {
                progress.clear();
                out(std::to_string(found->address) + " " + std::to_string(found->baud) +
                    (found->device_name.empty() ? "" : " " + found->device_name));
                std::fflush(stdout);
            }
        }
    } catch (const meter_search::PortError& e) {
        ::sigaction(SIGINT, &previous, nullptr);
        const auto opened = e.code() == -3   ? meter_connection::Opened::no_access
                            : e.code() == -4 ? meter_connection::Opened::no_such_port
                                             : meter_connection::Opened::not_opened;
        throw Failure(meter_connection::one_line(meter_connection::answer_text(opened)) + ": " +
                      s.port);
    }
    ::sigaction(SIGINT, &previous, nullptr);
    progress.clear();
    if (interrupted != 0)
        note("поиск прерван после " + std::to_string(search_run.made()) + " из " +
             std::to_string(search_run.total()) + " проб");
    return search_run.found().empty() ? differences : done;
}

// ---------------------------------------------------------------------------------------
// report

// The exchanges of this run with the meter, counted as the window's journal counts them: the
// link tells each transaction on the thread that made it, the name request likewise.
struct Exchanges {
    std::mutex mutex;
    journal::Counters counted;
};

Exchanges& exchanges() {
    static Exchanges* e = new Exchanges;  // told until the very end
    return *e;
}

void count_exchange(const gelt_journal_entry* entry, void* user) {
    auto* e = static_cast<Exchanges*>(user);
    const std::lock_guard lock(e->mutex);
    e->counted.add(entry->result, entry->duration_us);
}

// Counts from now on; false when the link keeps no journal.
bool count_exchanges() {
    const device_link::LinkTable* link = config::c_program.load();
    if (link == nullptr || link->set_journal == nullptr) return false;
    link->set_journal(&count_exchange, &exchanges());
    device_name::set_journal(&count_exchange, &exchanges());
    return true;
}

journal::Counters counted_exchanges() {
    Exchanges& e = exchanges();
    const std::lock_guard lock(e.mutex);
    return e.counted;
}

void toolkit_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) note(message.toStdString());
}

int report(const Arguments& a) {
    const QDateTime started = QDateTime::currentDateTime();
    const meter_connection::Settings settings = settings_of(a);
    report::Input input;
    if (!a.before.empty()) {
        input.before = load(a.before);
        input.before_file = QString::fromStdString(a.before);
    }
    // The file is made before the meter is read: a place that cannot be written is told first.
    std::optional<report::Output> output;
    try {
        output.emplace(QString::fromStdString(a.output));
    } catch (const report::WriteError& e) {
        throw Failure("Ошибка сохранения файла: " + std::string(e.what()));
    }
    // Fonts and the PDF writer want the toolkit's application, which needs no display here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    // The toolkit's notes on its surroundings (no runtime directory, ...) are not the
    // engineer's business; what stops it is.
    qInstallMessageHandler(toolkit_message);
    static int argc = 1;
    static char name[] = "gelt-cli";
    static char* argv[] = {name, nullptr};
    const QGuiApplication application(argc, argv);

    Progress progress;
    Connection connection;
    load_link();  // counted from the connect on
    const bool counting = count_exchanges();
    connection.open(settings, progress);
    input.program = QStringLiteral("gelt-cli");
    input.started = started;
    input.connection = settings;
    input.made = QDateTime::currentDateTime();
    input.readings = report::read(connection.device_name(), progress.of("Чтение"));
    progress.clear();
    if (counting) input.exchanges = counted_exchanges();
    input.changes = report::changes_since(started);
    report::Output::Written written;
    try {
        written = output->write(input);
    } catch (const report::WriteError& e) {
        throw Failure("Ошибка сохранения файла: " + std::string(e.what()));
    }
    const int failed = input.readings.failed();
    out("Страниц: " + std::to_string(written.pages) + ", не прочитано: " + std::to_string(failed));
    return failed == 0 ? done : differences;
}

}  // namespace

int run(const Arguments& a) {
    // Every write goes to the change log, as the window's do; a log that cannot be written is
    // told once and stops nothing.
    change_log::start();
    change_log::on_failure(
        [](const std::string& why) { note("журнал изменений не записан: " + why); });
    switch (a.command) {
        case Command::config_read:
            return config_read(a);
        case Command::config_diff:
            return config_diff(a);
        case Command::config_write:
            return config_write(a);
        case Command::archive_read:
            return archive_read(a);
        case Command::search:
            return search(a);
        case Command::report:
            return report(a);
        case Command::none:
            break;
    }
    throw Failure("не указана команда");
}

}  // namespace cli
