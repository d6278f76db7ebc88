// What the monitor keeps between runs: the connection the engineer set on the connection tab,
// in the usual per-user settings file of a Qt application
// ($XDG_CONFIG_HOME/gelt-monitor/gelt-monitor.conf, ~/.config/... when it is not set).
//
// The file is outside input: each value is read back through the check its field makes at a
// connect, and one that is missing or not one the field takes gives its own default; the
// others keep theirs. A file that cannot be read as settings at all gives every default; one
// that is no regular file of bounded size (a FIFO, a device, a folder: input_file) is never
// opened, its settings are the defaults and nothing is written to it.
// Writing replaces only these keys: whatever else the file holds stays.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

namespace kept_settings {

// The connection tab's fields, as the texts they show; as constructed, the fields at start
// when nothing is kept (the port then is the first of the list).
struct Connection {
    QString port;
    QString rate = QStringLiteral("19200");
    QString address = QStringLiteral("1");
    QString response_wait = QStringLiteral("2.0");
    QString byte_timeout = QStringLiteral("0.02");
    QString attempts = QStringLiteral("1");
    bool block_reads = false;  // "Групповое чтение"

    bool operator==(const Connection&) const = default;
};

// How many network ports (tcp://HOST:PORT, mbtcp://HOST:PORT) the port field offers: those
// that connected last.
inline constexpr qsizetype most_network_ports = 5;

struct Kept {
    Connection connection;
    // The network ports that connected, the most recent first, at most most_network_ports.
    QStringList network_ports;

    bool operator==(const Kept&) const = default;
};

// The settings file of this user, at the place above (only that file: no system-wide one).
// nullptr when the file is there but no regular file of bounded size; the line
// "Файл настроек PATH: <why>; настройки по умолчанию" then goes to standard output.
std::unique_ptr<QSettings> user_store();

// A network port as the link takes one (gelt::net::parse_network_port: "tcp://" or "mbtcp://",
// a host, ':' and a port number 1 to 65535), of at most 300 characters, none of them a blank
// or a control character.
bool network_port(const QString& text);
// `ports` with `port` first and nowhere else, cut to most_network_ports.
QStringList with_network_port(QStringList ports, const QString& port);

// What `store` keeps, value by value. The port is one of `ports` (the list the connection tab
// offers) or a network port, or else the first of `ports`; `named` are the ports of
// GELT_PORTS, which begin that list: while there are any, the kept port is taken only if it is
// one of them, since the environment names the ports of this run. Of the network ports, those
// that are one (network_port) are taken, once each, up to most_network_ports.
Kept read(const QSettings& store, const QStringList& ports, const QStringList& named);
// The same, and the defaults for no store (nullptr).
Kept read(const QSettings* store, const QStringList& ports, const QStringList& named);

// Keeps each value of `kept` that its field takes (an empty port, a text a connect would
// refuse, leave what was kept before), and its network ports in place of those kept before,
// and writes the file out.
void write(QSettings& store, const Kept& kept);

}  // namespace kept_settings
