#include "common.h"

#include <unistd.h>

#include <cstdio>

#include "change_log.h"
#include "config.h"
#include "config_file.h"
#include "device_link.h"
#include "meter_config.h"
#include "registers.h"
#include "serial_ports.h"
#include "wire.h"

namespace cli {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) {
    interrupted = 1;
}

Progress::Progress() : shown_(::isatty(STDERR_FILENO) == 1) {}

void Progress::show(const std::string& text) {
    if (!shown_) return;
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    dirty_ = true;
}

void Progress::clear() {
    if (!dirty_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    dirty_ = false;
}

meter_config::Progress Progress::of(const char* what) {
    return [this, what](int done, int total, const std::string& label) {
        show(std::string(what) + " " + std::to_string(done) + "/" + std::to_string(total) +
             (label.empty() ? "" : " " + label));
    };
}

void out(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
}

void note(const std::string& line) {
    std::fputs(("gelt-cli: " + line + "\n").c_str(), stderr);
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
    try {
        wire::call([link] { return link->close_connection(); });
    } catch (const std::exception&) {
        // A close is never cut short: the port is closed whatever the call says.
    }
}

void Connection::open(const meter_connection::Settings& settings, Progress& progress) {
    load_link();
    progress.show("Соединение: " + settings.port);
    open_ = true;
    const meter_connection::Opened opened = meter_connection::open(settings);
    if (opened != meter_connection::Opened::connected)
        throw Failure(meter_connection::one_line(meter_connection::answer_text(opened)));
    const device_name::Result name = meter_connection::read_name(settings);
    if (name.status == device_name::Result::Status::ok)
        device_name_ = meter_config::trimmed_name(name.name);
    change_log::set_meter(device_name_, settings.address,
                          meter_config::numbers_text(meter_config::read_numbers()));
    meter_connection::read_configuration();
    progress.clear();
}

meter_connection::Settings settings_of(const Arguments& a) {
    kept_settings::Connection fields = a.connection();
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

std::int64_t whole(const Arguments& a, std::string_view option) {
    const CommandSpec& c = spec(a.command);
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
    throw std::invalid_argument("no whole-number option " + std::string(option));
}

meter_config::Configuration load(const std::string& path) {
    try {
        return config_file::load(path);
    } catch (const config_file::FileError& e) {
        throw Failure(e.what());  // it names the path
    }
}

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

}  // namespace cli
