#include "kept_settings.h"

#include <QFile>
#include <QStandardPaths>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>

#include "connection_fields.h"
#include "console.h"
#include "input_file.h"
#include "network_port.h"

namespace kept_settings {

namespace {

// The keys, as README.md lists them.
const QString port_key = QStringLiteral("connection/port");
const QString rate_key = QStringLiteral("connection/speed");
const QString address_key = QStringLiteral("connection/address");
const QString response_wait_key = QStringLiteral("connection/response_wait");
const QString byte_timeout_key = QStringLiteral("connection/byte_timeout");
const QString attempts_key = QStringLiteral("connection/attempts");
const QString block_reads_key = QStringLiteral("connection/block_reads");
// connection/network_port_1 (the most recent) to connection/network_port_5.
QString network_port_key(qsizetype n) {
    return QStringLiteral("connection/network_port_%1").arg(n);
}
constexpr qsizetype longest_network_port = 300;
const QString yes = QStringLiteral("true");
const QString no = QStringLiteral("false");

// The value under `key` when it is a plain text; anything else (a list, a typed value of
// another kind) is not one of ours.
QString text_at(const QSettings& store, const QString& key) {
    const QVariant v = store.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// `field` takes the kept text when `takes` accepts it.
template <typename Check>
void take(const QSettings& store, const QString& key, Check takes, QString& field) {
    const QString text = text_at(store, key);
    if (takes(text)) field = text;
}

template <typename Check>
void keep(QSettings& store, const QString& key, Check takes, const QString& text) {
    if (takes(text)) store.setValue(key, text);
}

QString start_port(const QString& kept, const QStringList& ports, const QStringList& named) {
    const QStringList& offered = named.isEmpty() ? ports : named;
    if (!kept.isEmpty() && offered.contains(kept) && ports.contains(kept)) return kept;
    if (named.isEmpty() && network_port(kept)) return kept;
    return ports.isEmpty() ? QString() : ports.front();
}

}  // namespace

bool network_port(const QString& text) {
    if (text.size() > longest_network_port) return false;
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control) return false;
    return gelt::net::parse_network_port(text.toStdString()).has_value();
}

QStringList with_network_port(QStringList ports, const QString& port) {
    ports.removeAll(port);
    ports.prepend(port);
    return ports.mid(0, most_network_ports);
}

QString user_file() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/gelt-monitor/gelt-monitor.conf");
}

// Why the settings file at `file` cannot be read as one (a FIFO, a device, a folder, too
// large), or nullopt; a missing file is fine.
std::optional<std::string> refusal(const QString& file) {
    return input_file::refusal(QFile::encodeName(file).toStdString(), true);
}

std::unique_ptr<QSettings> user_store() {
    const QString file = user_file();
    // The file is checked before the toolkit opens it, since it would wait on a FIFO for ever.
    if (const std::optional<std::string> why = refusal(file)) {
        const std::string line = "Файл настроек " + QFile::encodeName(file).toStdString() + ": " +
                                 *why + "; настройки по умолчанию";
        console::print_line(line.c_str());
        return nullptr;
    }
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

Kept read(const QSettings* store, const QStringList& ports, const QStringList& named) {
    if (store != nullptr) return read(*store, ports, named);
    Kept kept;
    kept.connection.port = start_port({}, ports, named);
    return kept;
}

Kept read(const QSettings& store, const QStringList& ports, const QStringList& named) {
    Kept kept;
    Connection& c = kept.connection;
    if (store.status() != QSettings::NoError) {
        c.port = start_port({}, ports, named);
        return kept;
    }
    c.port = start_port(text_at(store, port_key), ports, named);
    take(store, rate_key, connection_fields::rate, c.rate);
    take(store, address_key, connection_fields::address, c.address);
    take(store, response_wait_key, connection_fields::response_wait, c.response_wait);
    take(store, byte_timeout_key, connection_fields::byte_timeout, c.byte_timeout);
    take(store, attempts_key, connection_fields::attempts, c.attempts);
    // "true" or "false" as written; anything else leaves the tick off.
    c.block_reads = text_at(store, block_reads_key) == yes;
    for (qsizetype n = 1; n <= most_network_ports; ++n) {
        const QString port = text_at(store, network_port_key(n));
        if (network_port(port) && !kept.network_ports.contains(port))
            kept.network_ports.push_back(port);
    }
    return kept;
}

void write(QSettings& store, const Kept& kept) {
    // A file that became a FIFO or a device meanwhile is left alone.
    if (refusal(store.fileName())) return;
    const Connection& c = kept.connection;
    keep(store, port_key, std::not_fn(&QString::isEmpty), c.port);
    keep(store, rate_key, connection_fields::rate, c.rate);
    keep(store, address_key, connection_fields::address, c.address);
    keep(store, response_wait_key, connection_fields::response_wait, c.response_wait);
    keep(store, byte_timeout_key, connection_fields::byte_timeout, c.byte_timeout);
    keep(store, attempts_key, connection_fields::attempts, c.attempts);
    store.setValue(block_reads_key, c.block_reads ? yes : no);
    QStringList network;
    for (const QString& port : kept.network_ports)
        if (network_port(port) && !network.contains(port)) network.push_back(port);
    for (qsizetype n = 1; n <= most_network_ports; ++n) {
        if (n <= network.size())
            store.setValue(network_port_key(n), network[n - 1]);
        else
            store.remove(network_port_key(n));
    }
    store.sync();
}

}  // namespace kept_settings
