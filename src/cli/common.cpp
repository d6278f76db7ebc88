/*
 * Gives the commands their common path from options to output. settings_of and whole turn options
 * into checked values and refuse bad ones with Failure; Connection::open then loads the link
 * library, connects, tells the change log which meter it is and reads the configuration, and its
 * destructor closes the port. Progress reaches standard error through callbacks handed to reads
 * and writes, with ReadShare turning counts into a percentage. The link pointer in
 * config::c_program, the interrupt flag and the exchange counters are shared by the whole program.
 * Counting needs a loaded link, so load_link or Connection::open comes before count_exchanges.
 */
#include "common.h"

#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include "change_log.h"
#include "config.h"
#include "config_file.h"
#include "device_clock_map.h"
#include "device_link.h"
#include "device_name.h"
#include "journal_entry.h"
#include "meter_config.h"
#include "parameters_map.h"
#include "periphery_fields.h"
#include "registers.h"
#include "serial_ports.h"
#include "wire.h"

namespace cli {

volatile std::sig_atomic_t interrupted = 0;

// Runs as a signal handler, so it may only do what is async-signal-safe: it sets the flag and
// leaves the stopping to code that polls it.
extern "C" void on_interrupt(int) {
    interrupted = 1;
}

InterruptGuard::InterruptGuard() {
    // Cleared before the handler is installed; the other way round, a Ctrl+C arriving between the
    // two steps would be wiped out.
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program at once
    ::sigaction(SIGINT, &action, &previous_);
}

InterruptGuard::~InterruptGuard() {
    ::sigaction(SIGINT, &previous_, nullptr);
}

Progress::Progress() : shown_(::isatty(STDERR_FILENO) == 1) {}

void Progress::show(const std::string& text) {
    if (!shown_) return;
    // The carriage return goes back to the start of the line and the escape erases what is left
    // after the text, so a shorter text leaves no tail of a longer one.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    dirty_ = true;
}

void Progress::clear() {
    // Only show() sets the mark, and only on a terminal, so a redirected standard error gets no
    // escape sequences from here either.
    if (!dirty_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    dirty_ = false;
}

// The callback keeps `this` and the bare pointer `what`: both must outlive it, which a string
// literal does for `what`.
meter_config::Progress Progress::of(const char* what) {
    return [this, what](int done, int total, const std::string& label) {
        show(std::string(what) + " " + std::to_string(done) + "/" + std::to_string(total) +
             (label.empty() ? "" : " " + label));
    };
}

meter_config::Progress Progress::share_of(const char* what, int more) {
    const ConfigurationReads reads = configuration_reads();
    // The further steps are added to both limits because the totals reported include them: with 20
    // shape reads and 3 more steps, a total of 23 still belongs to the phase before the shape is
    // known.
    auto share = std::make_shared<ReadShare>(reads.most + more, reads.shape + more);
    return [this, what, share](int done, int total, const std::string&) {
        show(std::string(what) + " " + std::to_string(share->percent(done, total)) + " %");
    };
}

// With a bound of 400 and 20 shape reads, 10 of 20 is taken over 400 and gives 2 %; once the read
// reports a total of 250, 25 of 250 gives 10 %. Taken over its own total, the first phase would
// have shown 50 % and then fallen back.
int ReadShare::percent(int done, int total) {
    // A read's total above the bound would make it no bound: the read's own total stands then.
    const int of = total > shape_reads_ ? (total > bound_ ? total : std::min(bound_, total))
                                        : std::max(bound_, total);
    if (of <= 0) return 100;
    // The product is made in 64 bits so that a large count cannot overflow, and a count beyond the
    // total stays at 100.
    return std::clamp(static_cast<int>(100LL * done / of), 0, 100);
}

// Finds the largest counts without trying every combination of channels and slots: first the
// widest pair, then the widest slot type, each put everywhere, then every channel count, device
// and configuration on top of them.
ConfigurationReads configuration_reads() {
    using meter_config::Shape;
    constexpr int identity_reads = 5;  // channels, configurations, numbers and the clock
    // A channel's fields depend on its own pair alone and a slot's on its own type: the pair
    // and the type with the most fields, in every channel and slot, make the most of each.
    const auto count = [](const Shape& shape) {
        return static_cast<int>(meter_config::fields_of(shape).size());
    };
    Shape widest;
    widest.channels = parameters::channel_count;
    widest.time_mode = system_settings::user_switching;
    std::array<int, 2> pair{0, 0};
    // Starts below any possible count, so the first candidate is always taken; among equals the
    // earlier one stays.
    int most = -1;
    for (int type : {parameters::clamp_on, parameters::insertion})
        for (int scheme = parameters::no_scheme; scheme <= parameters::u_bend; ++scheme) {
            Shape s = widest;
            for (auto& p : s.pairs) p = std::array<int, 2>{type, scheme};
            if (const int n = count(s); n > most) {
                most = n;
                pair = {type, scheme};
            }
        }
    for (auto& p : widest.pairs) p = pair;
    int slot_type = 0;
    most = -1;
    for (int type = 0; type < periphery::slot_type::count; ++type) {
        Shape s = widest;
        for (auto& t : s.slot_types) t = type;
        if (const int n = count(s); n > most) {
            most = n;
            slot_type = type;
        }
    }
    for (auto& t : widest.slot_types) t = slot_type;
    ConfigurationReads reads;
    // These three are tried in full, 16 shapes for each channel count, since no single value is
    // assumed to give the most fields.
    for (int channels = 1; channels <= parameters::channel_count; ++channels)
        for (int device = 0; device <= 1; ++device)
            for (int configuration = 0; configuration <= 7; ++configuration) {
                Shape s = widest;
                s.channels = channels;
                s.configuration_device = device;
                s.configuration = configuration;
                const std::vector<meter_config::Field> fields = meter_config::fields_of(s);
                reads.most = std::max(reads.most, static_cast<int>(fields.size()));
                // The two maxima are kept apart and may come from different shapes; each is an
                // upper bound by itself.
                reads.shape = std::max(
                    reads.shape, static_cast<int>(std::count_if(fields.begin(), fields.end(),
                                                                meter_config::decides_shape)));
            }
    // The identity reads are not among the fields and precede them, so both counts grow: 300
    // fields of which 12 decide the shape would give 305 and 17.
    reads.most += identity_reads;
    reads.shape += identity_reads;
    return reads;
}

void out(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
}

void note(const std::string& line) {
    std::fputs(("gelt-cli: " + line + "\n").c_str(), stderr);
}

void out_json(const QJsonObject& object) {
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (!text.endsWith('\n')) text += '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
}

QJsonValue json_or_null(const std::optional<std::int64_t>& value) {
    // JSON numbers are held as doubles here, exact for whole numbers up to 2^53.
    return value ? QJsonValue(static_cast<double>(*value)) : QJsonValue(QJsonValue::Null);
}

namespace {

QJsonValue given(bool read, int value) {
    return read ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// The names of the states in the JSON outputs, stable.
const char* state_name(diagnostics::State s) {
    using diagnostics::State;
    // Without a default case, a compiler that warns of unhandled enumerators points here when a
    // state is added.
    switch (s) {
        case State::normal:
            return "normal";
        case State::maintenance:
            return "maintenance";
        case State::out_of_spec:
            return "out_of_spec";
        case State::function_check:
            return "function_check";
        case State::failure:
            return "failure";
    }
    return "";
}

}  // namespace

// The name stays a string even when empty, and the address is always written; the others turn null
// when not read. QJsonObject sorts its keys, so the order here does not set the printed one.
QJsonObject device_json(const meter_config::Identity& id) {
    return {{"name", QString::fromStdString(id.device_name)},
            {"address", id.address},
            {"channels", given(id.channels_read, id.channels)},
            {"configuration_device", given(id.configuration_device_read, id.configuration_device)},
            {"configuration", given(id.configuration_read, id.configuration)},
            {"second_computer", json_or_null(id.second_computer)},
            {"primary_computer", json_or_null(id.primary_computer)}};
}

QJsonObject state_json(diagnostics::State state) {
    return {{"name", state_name(state)},
            {"word", diagnostics::state_text(state)},
            {"letter", diagnostics::state_letter(state)}};
}

void load_link() {
    if (config::c_program.load() != nullptr) return;
    std::string why;
    const device_link::LinkTable* link =
        device_link::load(device_link::default_library_path(), why);
    if (link == nullptr) throw Failure("не загружена библиотека связи: " + why);
    config::c_program = link;
}

void close_link() noexcept {
    const device_link::LinkTable* link = config::c_program.load();
    if (link == nullptr) return;
    // Connection's destructor calls this, possibly while a Failure is already unwinding, where an
    // escaping exception would end the program.
    try {
        wire::call([link] { return link->close_connection(); });
    } catch (const std::exception&) {
        // A close is never cut short: the port is closed whatever the call says.
    }
}

void Connection::open(const meter_connection::Settings& settings, Progress& progress) {
    load_link();
    progress.show("Соединение: " + settings.port);
    // Set before the attempt, so that the destructor closes the port even when connecting fails
    // halfway; a library that did not load leaves it false.
    open_ = true;
    const meter_connection::Opened opened = meter_connection::open(settings);
    if (opened != meter_connection::Opened::connected)
        throw Failure(meter_connection::one_line(meter_connection::answer_text(opened)));
    const device_name::Result name = meter_connection::read_name(settings);
    if (name.status == device_name::Result::Status::ok)
        device_name_ = meter_config::trimmed_name(name.name);
    // Comes after the name request, whose result it passes on; a name that could not be read is
    // left empty and does not stop the connect.
    change_log::set_meter(device_name_, settings.address,
                          meter_config::numbers_text(meter_config::read_numbers()));
    meter_connection::read_configuration();
    progress.clear();
}

meter_connection::Settings settings_of(const Arguments& a) {
    kept_settings::Connection fields = a.connection();
    // With no port given, the first one listed is taken; with none listed the field stays empty
    // and is refused below, after any refusal of the other fields.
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

// Meant for options whose table entry has bounds: the default bounds, 0 to 0, would let only 0
// through and refuse with an empty text. Both ends are allowed, so with 1 to 60 the text "60"
// passes, while "61", "abc" and a number that fails to convert all get the same refusal.
std::int64_t whole(const Arguments& a, std::string_view option) {
    const CommandEntry& c = command_entry(a.command);
    for (const Option& o : c.options) {
        if (o.name != option || o.text == nullptr) continue;
        const std::string& text = a.*(o.text);
        try {
            if (registers::is_int(text)) {
                const std::int64_t v = registers::to_int(text);
                if (v >= o.bounds.low && v <= o.bounds.high) return v;
            }
        } catch (const registers::ConversionError&) {
        }
        std::string refusal(o.bounds.refusal);
        if (const auto at = refusal.find("{}"); at != std::string::npos)
            refusal.replace(at, 2, text);
        throw Failure(refusal);
    }
    // Reached only when the command's table has no such option with a value: a mistake in the
    // calling code, hence not a Failure.
    throw std::invalid_argument("no whole-number option " + std::string(option));
}

meter_config::Configuration load(const std::string& path) {
    try {
        return config_file::load(path);
    } catch (const config_file::FileError& e) {
        throw Failure(e.what());  // it names the path
    }
}

// Each break or tab becomes one space, so the columns of a line cannot shift; UTF-8 letters are
// untouched, as none of their bytes equals these characters.
std::string cell(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    return text;
}

std::string text_or_dash(const std::optional<meter_config::Value>& v) {
    return v ? cell(v->text()) : "-";
}

std::string row_of(const meter_config::Field& f) {
    return cell(f.section) + "\t" + cell(f.label);
}

std::string row_of(const meter_config::Row& row) {
    return cell(row.section) + "\t" + cell(row.label);
}

std::string where(const meter_config::Field& f) {
    return cell(f.section) + " / " + cell(f.label);
}

namespace {

// The exchanges of this run with the meter, counted as the window's journal counts them: the
// link tells each transaction on the thread that made it, the name request likewise.
struct Exchanges {
    std::mutex mutex;
    journal::Counters counted;
};

Exchanges& exchanges() {
    // Never deleted, because the link and the name request hold its address and may still report
    // while static objects are being destroyed.
    static Exchanges* e = new Exchanges;  // told until the very end
    return *e;
}

void count_exchange(const gelt_journal_entry* entry, void* user) {
    auto* e = static_cast<Exchanges*>(user);
    // Transactions may be told on another thread than the one reading the counters, so both sides
    // take the lock.
    const std::lock_guard lock(e->mutex);
    e->counted.add(entry->result, entry->duration_us);
}

}  // namespace

// Counts from now on; false when the link keeps no journal.
bool count_exchanges() {
    const device_link::LinkTable* link = config::c_program.load();
    // Returns before either journal is set, so name requests are not counted alone.
    if (link == nullptr || link->set_journal == nullptr) return false;
    wire::call([link] { return link->set_journal(&count_exchange, &exchanges()); });
    device_name::set_journal(&count_exchange, &exchanges());
    return true;
}

journal::Counters counted_exchanges() {
    Exchanges& e = exchanges();
    const std::lock_guard lock(e.mutex);
    // A copy made under the lock; later exchanges do not change what the caller holds.
    return e.counted;
}

}  // namespace cli
