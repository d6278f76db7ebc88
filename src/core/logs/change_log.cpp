#include "change_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "archive_export.h"
#include "calibration_fields.h"
#include "calibration_map.h"
#include "config.h"
#include "device_clock_map.h"
#include "doser_fields.h"
#include "doser_map.h"
#include "input_file.h"
#include "meter_config.h"
#include "parameters_map.h"
#include "periphery_fields.h"
#include "periphery_map.h"
#include "registers.h"
#include "system_settings_fields.h"
#include "system_settings_map.h"
#include "write_progress.h"

namespace change_log {

namespace {

constexpr char separator = ';';
constexpr const char* header =
    "Время;Прибор;Адрес;Место;Поле;Регистр;Было;Записано;Результат;Номера ВВ/ПИ";

struct Named {
    std::string place;
    std::string field;
    std::optional<meter_config::Field> setting;  // how its words read, for a setting
};

// Every register a write of the monitor reaches, by its first register: the settings of
// every layout and slot type, and the commands and procedure switches beside them.
const std::map<int, Named>& names() {
    static const std::map<int, Named> table = [] {
        std::map<int, Named> t;
        // The settings of every shape: each layout on some channel, every working slot type.
        for (int layout = 0; layout < 4; ++layout) {
            static constexpr std::array<int, 2> pairs[] = {{0, 1}, {1, 3}, {1, 4}, {1, 5}};
            meter_config::Shape shape;
            shape.configuration_device = 1;
            shape.time_mode = system_settings::user_switching;
            for (auto& pair : shape.pairs) pair = pairs[layout];
            for (auto& type : shape.slot_types) type = 1 + layout % 3;
            for (const meter_config::Field& f : meter_config::fields_of(shape))
                t.emplace(f.ref, Named{f.section, f.label, f});
        }
        const auto command = [&](int ref, std::string place, std::string field) {
            t.emplace(ref, Named{std::move(place), std::move(field), std::nullopt});
        };
        // The commands and switches of the tabs' tables, which no configuration keeps.
        const auto field = [&](const field_table::Row& row, std::string place) {
            command(row.ref, std::move(place), row.label);
        };
        for (const auto id : {system_settings::F::init_device, system_settings::F::init_device_pi,
                              system_settings::F::null_device, system_settings::F::date_time})
            field(system_settings::field(id), system_settings::section());
        for (int k = 1; k <= calibration::channel_count; ++k) {
            const auto& r = calibration::registers_of(k);
            for (std::size_t p = 0; p < r.procedure.size(); ++p)
                command(r.procedure[p], calibration::channel_section(k),
                        calibration::procedure_titles.at(p));
        }
        for (int d = 1; d <= doser::doser_count; ++d)
            field(doser::field(doser::D::rule, d), doser::doser_title(d));
        for (const auto id :
             {periphery::Current::calibration_run, periphery::Current::calibration_point})
            field(periphery::field(id), periphery::current_title);
        field(periphery::field(periphery::Hart::test_mode), periphery::hart_title);
        return t;
    }();
    return table;
}

struct State {
    std::mutex mutex;
    std::string device_name;
    int address = 0;
    std::string numbers;
    std::map<int, std::vector<std::uint16_t>> last_read;
    std::function<void(const std::string&)> failure_listener;
    bool failure_told = false;
};

State& state() {
    static State s;
    return s;
}

std::string words_text(const std::uint16_t* words, int count) {
    if (count == 2)
        return std::to_string(
            static_cast<std::int32_t>((static_cast<std::uint32_t>(words[0]) << 16) | words[1]));
    return count == 1 ? std::to_string(words[0]) : std::string("?");
}

// How a setting's words read; any other register's as its number.
std::string text_of(int reference, const std::uint16_t* words, int count) {
    const auto& table = names();
    if (const auto it = table.find(reference);
        it != table.end() && it->second.setting && it->second.setting->words() == count)
        return meter_config::text_of(*it->second.setting,
                                     meter_config::Words(words, words + count));
    return words_text(words, count);
}

void on_read(int reference, const std::uint16_t* words, int count) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.last_read[reference].assign(words, words + count);
}

void on_write(int reference, const std::uint16_t* words, int count, bool was_taken) {
    Entry e;
    e.ref = reference;
    const auto& table = names();
    if (const auto it = table.find(reference); it != table.end()) {
        e.place = it->second.place;
        e.field = it->second.field;
    } else {
        e.place = "—";
        e.field = "регистр " + std::to_string(reference);
    }
    std::optional<std::vector<std::uint16_t>> before;
    {
        State& s = state();
        const std::lock_guard lock(s.mutex);
        const auto seen = s.last_read.find(reference);
        if (seen != s.last_read.end() && static_cast<int>(seen->second.size()) == count)
            before = seen->second;
        if (was_taken) s.last_read[reference].assign(words, words + count);
    }
    e.before = before ? text_of(reference, before->data(), count) : std::string(not_read);
    e.written = text_of(reference, words, count);
    e.result = was_taken ? taken : not_taken;
    append(e);
}

// A field of the file: quoted when it must be (archive_export's rule).
std::string field(const std::string& text) {
    return archive_export::csv_field(text);
}

// Splits a line into its fields, undoing the quoting.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

void tell_failure(const std::string& reason) {
    std::function<void(const std::string&)> listener;
    {
        State& s = state();
        const std::lock_guard lock(s.mutex);
        if (s.failure_told) return;
        s.failure_told = true;
        listener = s.failure_listener;
    }
    if (listener) listener(reason);
}

std::mutex file_mutex;

// Only a program that keeps the log (the monitor, gelt-cli) writes it: the tests of a tab
// never touch the engineer's own log.
std::atomic<bool> started{false};

}  // namespace

std::string path() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (data + QStringLiteral("/gelt-monitor/changes.log")).toStdString();
}

void start() {
    started = true;
    registers::set_listeners(&on_read, &on_write);
    write_progress::on_interrupted(&interrupted_fields);
}

void stop() {
    started = false;
    registers::set_listeners(nullptr, nullptr);
    write_progress::on_interrupted(nullptr);
}

void set_meter(std::string device_name, int address, std::string numbers) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.device_name = std::move(device_name);
    s.address = address;
    s.numbers = std::move(numbers);
    s.last_read.clear();  // what another meter held says nothing of this one
}

Meter meter() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return Meter{s.device_name, s.address, s.numbers};
}

bool made_to(const Entry& e, const Meter& meter) {
    if (e.device_name != meter.device_name || e.address != meter.address) return false;
    // "90412/31876": each number where both sides have it ("—" is one not read).
    const auto parts = [](const std::string& numbers) {
        const auto slash = numbers.find('/');
        if (slash == std::string::npos) return std::array<std::string, 2>{numbers, {}};
        return std::array<std::string, 2>{numbers.substr(0, slash), numbers.substr(slash + 1)};
    };
    const auto a = parts(e.numbers);
    const auto b = parts(meter.numbers);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto known = [](const std::string& n) { return !n.empty() && n != "—"; };
        if (known(a[i]) && known(b[i]) && a[i] != b[i]) return false;
    }
    return true;
}

std::vector<Entry> made_since(const std::vector<Entry>& entries, const Meter& meter,
                              const QDateTime& from) {
    std::vector<Entry> made;
    for (const Entry& e : entries)
        if (made_to(e, meter) && e.time >= from) made.push_back(e);
    return made;
}

void on_failure(std::function<void(const std::string&)> listener) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.failure_listener = std::move(listener);
    s.failure_told = false;
}

void refused(const std::string& place, const std::string& field_label, int ref,
             const std::string& value, const std::string& reason) {
    Entry e;
    e.place = place;
    e.field = field_label;
    e.ref = ref;
    e.before = "—";
    e.written = value;
    e.result = "отказ: " + reason;
    append(e);
}

void interrupted_fields(const std::vector<std::string>& fields) {
    for (const std::string& f : fields) {
        Entry e;
        e.place = "—";
        e.field = f;
        e.before = "—";
        e.written = "—";
        e.result = interrupted;
        append(e);
    }
}

std::string line_of(const Entry& e) {
    std::string line = field(e.time.toString(Qt::ISODateWithMs).toStdString());
    for (const std::string& f : {e.device_name, std::to_string(e.address), e.place, e.field,
                                 e.ref != 0 ? std::to_string(e.ref) : std::string("—"), e.before,
                                 e.written, e.result, e.numbers})
        line += separator + field(f);
    return line;
}

std::optional<Entry> entry_of(const std::string& line) {
    const std::vector<std::string> f = split(line);
    // Lines written before the meter's numbers were logged end with the result.
    if (f.size() != 9 && f.size() != 10) return std::nullopt;
    Entry e;
    e.time = QDateTime::fromString(QString::fromStdString(f[0]), Qt::ISODateWithMs);
    if (!e.time.isValid()) return std::nullopt;
    e.device_name = f[1];
    e.address = std::atoi(f[2].c_str());
    e.place = f[3];
    e.field = f[4];
    e.ref = f[5] == "—" ? 0 : std::atoi(f[5].c_str());
    e.before = f[6];
    e.written = f[7];
    e.result = f[8];
    if (f.size() == 10) e.numbers = f[9];
    return e;
}

namespace {

// The size of the log up to the end of its last whole line: a tail without its line end
// (a write cut by a full disk or a kill, in an older version or another program) is no line.
off_t whole_lines_size(int fd, off_t size) {
    off_t end = size;
    char buffer[4096];
    while (end > 0) {
        const off_t from = end > static_cast<off_t>(sizeof buffer) ? end - sizeof buffer : 0;
        const ssize_t got = ::pread(fd, buffer, static_cast<std::size_t>(end - from), from);
        if (got <= 0) return size;  // unreadable: leave it as it is
        for (ssize_t i = got; i > 0; --i)
            if (buffer[i - 1] == '\n') return from + i;
        end = from;
    }
    return 0;
}

// Appends `line` and its line end to the log at `file_path` (the header first in a new or
// empty log): all of it, or nothing. 0, or the errno of the failure.
int append_lines(const QString& file_path, const std::string& line) {
    const QByteArray name = QFile::encodeName(file_path);
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = 0;
    // The monitor and gelt-cli may append at the same time: one at a time, the size checked
    // under the lock.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = EISDIR;  // "это не файл"
    } else {
        off_t size = info.st_size;
        bool torn = false;
        if (const off_t whole = whole_lines_size(fd, size); whole != size) {
            if (::ftruncate(fd, whole) == 0)
                size = whole;
            else
                torn = true;  // not cut back: the new line still starts on a line of its own
        }
        std::string text = size == 0 ? std::string(header) + '\n' : std::string(torn ? 1 : 0, '\n');
        text += line;
        text += '\n';
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = ::pwrite(fd, text.data() + done, text.size() - done,
                                             size + static_cast<off_t>(done));
            if (written < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            done += static_cast<std::size_t>(written);
        }
        // A line that could not be written whole is taken back; should that fail too, the next
        // append cuts it off.
        if (error != 0 && done > 0 && ::ftruncate(fd, size) != 0) {
        }
    }
    ::close(fd);  // the lock goes with it
    return error;
}

}  // namespace

bool append(const Entry& entry) {
    if (!started) return true;
    Entry e = entry;
    if (!e.time.isValid()) {
        // Local time with its offset, so the line says when it was wherever it is read.
        const QDateTime now = QDateTime::currentDateTime();
        e.time = now.toOffsetFromUtc(now.offsetFromUtc());
    }
    if (e.device_name.empty() && e.address == 0) {
        State& s = state();
        const std::lock_guard lock(s.mutex);
        e.device_name = s.device_name;
        e.address = s.address;
        e.numbers = s.numbers;
    }
    const QString file_path = QString::fromStdString(path());
    int error = 0;
    {
        const std::lock_guard lock(file_mutex);
        QDir().mkpath(QFileInfo(file_path).absolutePath());
        // A full log becomes the older one (replacing the one before it) and a new one starts.
        if (QFileInfo(file_path).size() >= rotate_bytes) {
            QFile::remove(file_path + QStringLiteral(".1"));
            QFile::rename(file_path, file_path + QStringLiteral(".1"));
        }
        error = append_lines(file_path, line_of(e));
    }
    if (error == 0) return true;
    const std::string where = file_path.toStdString();
    tell_failure("Журнал изменений не записывается: " + where + ": " +
                 input_file::reason(error, where));
    return false;
}

namespace {

// The entry of a line of the file. A line that does not parse may still end in a whole one
// that an older version glued onto a torn line ("2027-01-04T21:07:2027-01-04T21:07:27.613Z;…"):
// the longest end of it that parses counts.
std::optional<Entry> entry_in(const std::string& line) {
    if (auto e = entry_of(line)) return e;
    // Where a time "yyyy-mm-ddT" begins, within the length of a torn line.
    const auto digits = [&line](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i)
            if (line[i] < '0' || line[i] > '9') return false;
        return true;
    };
    constexpr std::size_t torn_at_most = 4096;
    for (std::size_t at = 1; at < torn_at_most && at + 11 <= line.size(); ++at) {
        if (line[at + 10] != 'T' || line[at + 4] != '-' || line[at + 7] != '-' || !digits(at, 4) ||
            !digits(at + 5, 2) || !digits(at + 8, 2))
            continue;
        if (auto e = entry_of(line.substr(at))) return e;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Entry> read_all() {
    std::vector<Entry> entries;
    const QString file_path = QString::fromStdString(path());
    const std::lock_guard lock(file_mutex);
    for (const QString& p : {file_path + QStringLiteral(".1"), file_path}) {
        std::string text;
        try {
            // A log rotates at rotate_bytes; the line that passed it is short.
            text = input_file::read_input(QFile::encodeName(p).toStdString(), 2 * rotate_bytes);
        } catch (const input_file::Refused&) {
            continue;
        }
        std::size_t from = 0;
        while (from < text.size()) {
            std::size_t end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(from, end - from);
            from = end + 1;
            while (!line.empty() && line.back() == '\r') line.pop_back();
            if (auto e = entry_in(line)) entries.push_back(std::move(*e));
        }
    }
    return entries;
}

}  // namespace change_log
