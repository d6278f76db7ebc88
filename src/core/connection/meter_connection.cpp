#include "meter_connection.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "block_read.h"
#include "config.h"
#include "connection_fields.h"
#include "main_state.h"
#include "meter_shape.h"
#include "program_params_map.h"
#include "registers.h"
#include "wire.h"

namespace meter_connection {

SecondsMicros split_seconds(double seconds) {
    const double whole = std::floor(seconds);
    // The texts are decimal, the double is not: 0.57 is 0.569999...; a millionth of a
    // microsecond of slack gives back the microseconds that were written.
    double micros = std::floor((seconds - whole) * 1e6 + 1e-6);
    if (micros >= 1e6) micros = 999999;
    return {static_cast<std::uint32_t>(whole), static_cast<std::uint32_t>(micros)};
}

Checked check(const kept_settings::Connection& fields) {
    const auto address = connection_fields::address(fields.address);
    if (!address) return {std::nullopt, bad_address};
    const auto wait = connection_fields::response_wait(fields.response_wait);
    if (!wait) return {std::nullopt, bad_response_wait};
    const auto count = connection_fields::attempts(fields.attempts);
    if (!count) return {std::nullopt, bad_attempts};
    const auto byte_time = connection_fields::byte_timeout(fields.byte_timeout);
    if (!byte_time) return {std::nullopt, bad_byte_timeout};
    const auto rate = connection_fields::rate(fields.rate);
    if (!rate) return {std::nullopt, bad_rate};
    return {Settings{fields.port.toStdString(), *address, *rate, split_seconds(*wait),
                     split_seconds(*byte_time), *count},
            nullptr};
}

const char* answer_text(Opened opened) {
    switch (opened) {
        case Opened::connected:
            return "Соединение\nустановлено";
        case Opened::no_port:
            return "Устройство не выбрано\n";
        case Opened::no_access:
            return "Нет доступа к порту\n";
        case Opened::no_such_port:
            return "Неверный номер порта\n";
        case Opened::no_answer:
            return "Соединение\nне установлено";
        case Opened::host_silent:
            return "Узел не отвечает\n";
        case Opened::connection_refused:
            return "Соединение отклонено\n";
        case Opened::unknown_host:
            return "Неизвестный узел\n";
        case Opened::bad_network_port:
            return "Неверно введен\nсетевой порт";
        case Opened::not_opened:
            break;
    }
    return "Соединение\nНЕ установлено";
}

std::string one_line(const char* text) {
    std::string line;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c != '\n') {
            line += *c;
        } else if (!line.empty() && line.back() != ' ' && c[1] != '\0' && c[1] != ' ') {
            line += ' ';
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

namespace {

struct Lines {
    std::mutex mutex;
    Line last;
    Line connected;
    std::atomic<PortKind> kind{PortKind::serial};
};
// Alive to the very end: the journal's listener may ask from any thread until then.
Lines& lines() {
    static Lines* l = new Lines;
    return *l;
}

// Opens the link and reads the meter's address back, up to the attempt count; the read's
// value, or an error when no attempt got one.
registers::Value open_and_probe(const Settings& settings) {
    const device_link::LinkTable* link = config::c_program.load();
    registers::Value probe = registers::Value::error();
    for (std::int64_t attempt = 0; attempt < settings.attempts; ++attempt) {
        note_line(settings.port, is_network_port(settings.port) ? 0 : settings.baud);
        main_state::return_code = wire::call([&] {
            return link->build_server(settings.address, settings.port.c_str(), settings.baud, 'N',
                                      settings.response.seconds, settings.response.micros,
                                      settings.between_bytes.seconds,
                                      settings.between_bytes.micros);
        });
        // A new connection: whether this meter takes block reads is found out again.
        block_read::forget_refusal();
        // A port that cannot be opened answers no probe; the open result says why.
        if (unopened(main_state::return_code) != Opened::connected) continue;
        probe = registers::read_discrete_connect(program_params::adress_settings_reg);
        if (!probe.is_error()) break;
    }
    return probe;
}

// A serial port is a character device. A folder, a file or a FIFO at the path is none and is
// not opened at all (a FIFO without a writer would hold the open); a path that cannot be
// looked at is left to the link, which says why.
bool not_a_port(const std::string& path) {
    if (is_network_port(path)) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode);
}

}  // namespace

Opened open(const Settings& settings) {
    config::number_of_retries = static_cast<int>(settings.attempts);
    if (settings.port.empty()) return Opened::no_port;
    if (mistyped_network_port(settings.port)) return Opened::bad_network_port;
    if (not_a_port(settings.port)) {
        // As the link answers a path with no device (-4), the last connection let go.
        wire::call([] { return config::c_program.load()->close_connection(); });
        main_state::return_code = -4;
        return Opened::no_such_port;
    }

    const registers::Value probe = open_and_probe(settings);
    if (const Opened refused = unopened(main_state::return_code);
        probe.is_error() && refused != Opened::connected)
        return refused;
    if (probe.is_error() || probe == 0) return Opened::no_answer;

    // Without a channel count no tab can be laid out: a meter that stops answering here has
    // not been connected, and the count of the last connect stays.
    const registers::Value channels =
        registers::read_discrete_input(program_params::number_channel_reg);
    if (channels.is_error()) return Opened::no_answer;
    meter_shape::Shape shape = meter_shape::current();
    shape.channels = static_cast<int>(channels.number());
    meter_shape::keep(shape);

    if (const int code = main_state::return_code.load(); code != 0) {
        const Opened refused = unopened(code);
        return refused != Opened::connected ? refused : Opened::not_opened;
    }
    config::device_num = settings.address;
    {
        std::lock_guard lock(lines().mutex);
        lines().connected = {settings.port, is_network_port(settings.port) ? 0 : settings.baud};
    }
    return Opened::connected;
}

PortKind port_kind(const std::string& port) {
    if (port.rfind("tcp://", 0) == 0) return PortKind::rtu_over_tcp;
    if (port.rfind("mbtcp://", 0) == 0) return PortKind::modbus_tcp;
    return PortKind::serial;
}

const char* port_kind_text(PortKind kind) {
    switch (kind) {
        case PortKind::rtu_over_tcp:
            return "RTU поверх TCP";
        case PortKind::modbus_tcp:
            return "Modbus TCP";
        case PortKind::serial:
            break;
    }
    return "последовательный порт";
}

void note_line(const std::string& port, int baud) {
    Lines& l = lines();
    std::lock_guard lock(l.mutex);
    l.last = {port, baud};
    l.kind = port_kind(port);
}

Line last_line() {
    std::lock_guard lock(lines().mutex);
    return lines().last;
}

PortKind last_line_kind() {
    return lines().kind.load();
}

Line connected_line() {
    std::lock_guard lock(lines().mutex);
    return lines().connected;
}

Opened unopened(int code) {
    switch (code) {
        case -3:
            return Opened::no_access;
        case -4:
            return Opened::no_such_port;
        case -6:
            return Opened::host_silent;
        case -7:
            return Opened::connection_refused;
        case -8:
            return Opened::unknown_host;
        default:
            return Opened::connected;
    }
}

bool mistyped_network_port(const std::string& port) {
    return port.find("://") != std::string::npos &&
           !kept_settings::network_port(QString::fromStdString(port));
}

bool is_network_port(const std::string& port) {
    return port_kind(port) != PortKind::serial;
}

device_name::Result read_name(const Settings& settings) {
    // The request beside the link needs a device of its own to open: a network port has
    // none, and its one connection is the link's.
    if (is_network_port(settings.port)) {
        device_name::Result result;
        wire::call([&] {
            result = device_name::read_through_link(static_cast<std::uint8_t>(settings.address));
            return 0;
        });
        return result;
    }
    const auto within = std::chrono::seconds(settings.response.seconds) +
                        std::chrono::microseconds(settings.response.micros);
    device_name::Result result;
    wire::call([&] {
        result = device_name::read(settings.port, settings.baud,
                                   static_cast<std::uint8_t>(settings.address), within);
        return 0;
    });
    return result;
}

void read_configuration() {
    using program_params::configuration_device_reg;
    meter_shape::Shape shape = meter_shape::current();
    if (const auto device = registers::read_discrete(configuration_device_reg); device.is_number())
        shape.configuration_device = static_cast<int>(device.number());
    if (const auto dev = registers::read_discrete_input(program_params::configuration_reg);
        dev.is_number() && dev.number() >= 0 && dev.number() <= 7)
        shape.configuration = static_cast<int>(dev.number());
    if (const auto device = registers::read_discrete(configuration_device_reg);
        device.is_number() && (device.number() == 0 || device.number() == 1))
        shape.configuration_device = static_cast<int>(device.number());
    meter_shape::keep(shape);
}

}  // namespace meter_connection
