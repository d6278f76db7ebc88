// Connecting to the meter, as the connection tab's "Соединение" does it and as gelt-cli does
// it before its commands: the fields checked in the tab's order, the link opened and the meter
// asked for its address once per attempt, then its channel count, its name (function 17) and
// its configuration. What a connect leaves in the shared state (config::, the link's result in
// main_state::return_code) is the same whoever connects.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "device_name.h"
#include "kept_settings.h"

namespace meter_connection {

// A time in seconds as whole seconds and microseconds (2.0 is 2 and 0, 0.02 is 0 and 20000).
struct SecondsMicros {
    std::uint32_t seconds;
    std::uint32_t micros;
};
SecondsMicros split_seconds(double seconds);

// The connection as the fields set it.
struct Settings {
    std::string port;
    int address = 1;
    int baud = 19200;
    SecondsMicros response{2, 0};
    SecondsMicros between_bytes{0, 20000};
    std::int64_t attempts = 1;
};

// What a connect says of a field it refuses, as the status line shows it (two lines).
inline constexpr const char* bad_address = "Неверно введен\nномер устройства";
inline constexpr const char* bad_response_wait = "Неверно введено\nвремя ожидания ответа";
inline constexpr const char* bad_attempts = "Неверно введено\nколичество повторов";
inline constexpr const char* bad_byte_timeout = "Межбайтовый таймаут\n введен неверно";
// The speed comes from a list in the window; only a typed one can be refused.
inline constexpr const char* bad_rate = "Неверно введена\nскорость обмена";

// The settings of the fields' texts, each through its connection_fields check, in the order
// the tab refuses them (address, response wait, attempts, byte time-out, speed); or the text
// of the first field refused. The port is taken as it is (an empty one is refused by open).
struct Checked {
    std::optional<Settings> settings;
    const char* refusal = nullptr;
};
Checked check(const kept_settings::Connection& fields);

// How an open ended.
enum class Opened {
    connected,     // the meter answered with its address, and its channel count is read
    no_port,       // no port chosen: nothing was tried
    no_access,     // the port could not be opened: no permission (link result -3)
    no_such_port,  // no device at that path (-4), or no character device
    no_answer,     // no probe answered (or the meter gave address 0), or no channel count
    not_opened,    // the meter answered, but the link's last open failed otherwise
    // A network port (tcp:// or mbtcp://) that could not be connected:
    host_silent,         // no connection within the response wait, or no route (link -6)
    connection_refused,  // nothing listens at that port (-7)
    unknown_host,        // the name resolves to no address (-8)
    bad_network_port,    // a port that names a scheme ("…://") the link would refuse:
                         // nothing was tried
};
// A port typed as a network address (tcp://HOST:PORT, mbtcp://HOST:PORT) rather than a
// serial device path.
bool is_network_port(const std::string& port);
// True when `port` names a scheme ("…://") but is no network port the link takes
// (kept_settings::network_port): a connect or a search refuses it with nothing sent.
bool mistyped_network_port(const std::string& port);
// The kind of a port, as the journal, the report and the configuration file's reader name it.
enum class PortKind { serial, rtu_over_tcp, modbus_tcp };
PortKind port_kind(const std::string& port);
// "последовательный порт", "RTU поверх TCP", "Modbus TCP".
const char* port_kind_text(PortKind kind);

// The link's line as it was last opened (by open(), the search or a site's poll, each through
// note_line just before its build_server): the port as typed and its speed, 0 for a network
// port (it has none). Empty before the first open. Any thread.
struct Line {
    std::string port;
    int baud = 0;
};
void note_line(const std::string& port, int baud);
Line last_line();
// The kind of last_line()'s port, without a copy of it (serial before the first open): what
// the journal's listener tags each transaction with. Any thread, lock-free.
PortKind last_line_kind();
// The line of the last connect that succeeded (open() gave connected): the port and speed the
// meter of config::device_num was reached by; what a configuration read names.
Line connected_line();

// The outcome of a link open result that opened nothing (-3, -4, -6, -7, -8): a port that
// cannot be opened or a host that cannot be connected; connected for any other result.
Opened unopened(int code);
// The status line's text of an outcome ("Соединение\nустановлено", "Нет доступа к порту\n",
// ...): two lines, or a line and an empty one.
const char* answer_text(Opened opened);
// The same text on one line, for a terminal ("Нет доступа к порту").
std::string one_line(const char* text);

// Sets config::number_of_retries to the attempt count, then opens the link and reads the
// meter's address (400001) once, up to the attempt count, each attempt opening the port again;
// a port that cannot be opened answers no probe and the open result says why. Then the channel
// count (300027, into config::number_channel, also when the link's result then refuses the
// connect). Connected, it sets config::device_num. The link's open result stays in
// main_state::return_code. A path that is no character device (a folder, a file, a FIFO) is
// not opened: no_such_port, with the link's -4 for it. A network port is not looked at: the
// link connects to it, and says why it could not.
Opened open(const Settings& settings);

// The meter's name by function 17 on the port beside the link, waiting the response time.
device_name::Result read_name(const Settings& settings);

// The configuration of the meter just connected (400079 and 300028, into
// config::configuration_device and config::configuration_dev); a failed read leaves that of
// the last connect.
void read_configuration();

}  // namespace meter_connection
