// report -o FILE.pdf [--json]: a service report of the meter, as the window's "Отчёт" makes
// it, and with --json what was written as one JSON object.
#include "report.h"

#include <QByteArray>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QString>
#include <algorithm>
#include <mutex>
#include <optional>

#include "common.h"
#include "config.h"
#include "device_link.h"
#include "device_name.h"
#include "diagnostics.h"
#include "gelt_link.h"
#include "journal_entry.h"
#include "wire.h"

namespace cli {

namespace {

void toolkit_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) note(message.toStdString());
}

// The time of --since, when given; a text that is no time ends the command before anything
// is read.
std::optional<QDateTime> since_of(const Arguments& a) {
    if (a.since.empty()) return std::nullopt;
    const std::optional<QDateTime> t = report::time_of(a.since);
    if (!t)
        throw Failure("--since " + a.since +
                      ": время указано неверно: нужно ДД/ММ/ГГ, \"ДД/ММ/ГГ ЧЧ:ММ:СС\" или "
                      "ГГГГ-ММ-ДДTЧЧ:ММ:СС");
    return t;
}

QJsonArray channels_json(const std::vector<int>& channels) {
    QJsonArray out;
    for (const int k : channels) out.append(k);
    return out;
}

QString iso_text(const QDateTime& t) {
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

// What was written, as one object: the file, the meter, and per section of the report what it
// holds in figures.
QJsonObject json_of(const Arguments& a, const report::Input& input,
                    const report::Output::Written& written) {
    const report::Readings& r = input.readings;
    const meter_config::Identity& id = r.configuration.identity;
    QJsonObject device = device_json(id);
    device.insert("meter_clock", id.meter_clock.empty()
                                     ? QJsonValue(QJsonValue::Null)
                                     : QJsonValue(QString::fromStdString(id.meter_clock)));
    QJsonArray read;
    for (const auto& [k, values] : r.measurements.read) read.append(k);
    QJsonValue exchanges(QJsonValue::Null);
    if (input.exchanges)
        exchanges =
            QJsonObject{{"transactions", static_cast<qint64>(input.exchanges->transactions)},
                        {"failures", static_cast<qint64>(input.exchanges->failures())}};
    QJsonValue before(QJsonValue::Null);
    if (input.before)
        before = QJsonObject{
            {"file", input.before_file},
            {"differences", meter_config::compare(*input.before, r.configuration).differences}};
    QJsonValue verdict(QJsonValue::Null);
    QJsonValue reference(QJsonValue::Null);
    if (input.diagnosis) {
        QJsonObject v = state_json(input.diagnosis->verdict.state);
        QJsonArray checks;
        for (const int i : input.diagnosis->verdict.setting) {
            const diagnostics::Row& row =
                input.diagnosis->verdict.rows.at(static_cast<std::size_t>(i));
            checks.append(QJsonObject{{"channel", row.channel},
                                      {"check", QString::fromStdString(row.check)}});
        }
        v.insert("set_by", checks);
        verdict = v;
        if (input.diagnosis->reference)
            reference = QJsonObject{{"file", input.diagnosis->reference_file},
                                    {"other_meter", input.diagnosis->other_meter}};
    }
    const auto unread_values =
        std::count_if(r.configuration.values.begin(), r.configuration.values.end(),
                      [](const meter_config::Value& v) { return v.failed(); });
    return {
        {"format", "gelt-cli-report"},
        {"version", 1},
        {"program", QString::fromStdString(id.program)},
        {"time", QString::fromStdString(id.pc_clock)},
        {"file", QString::fromStdString(a.output)},
        {"pages", written.pages},
        {"bytes", static_cast<qint64>(written.bytes)},
        {"unread", r.failed()},
        {"device", device},
        {"connection", QJsonObject{{"port", QString::fromStdString(input.connection.port)},
                                   {"address", input.connection.address},
                                   // No speed of its own on a network port, as the
                                   // report's own table says.
                                   {"baud", meter_connection::is_network_port(input.connection.port)
                                                ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(input.connection.baud)}}},
        {"exchanges", exchanges},
        {"measurements",
         QJsonObject{{"channels", channels_json(r.measurements.channels)}, {"read", read}}},
        {"situations", QJsonObject{{"channels", channels_json(r.status.channels)},
                                   {"read", r.status.words.has_value()}}},
        {"changes", QJsonObject{{"from", iso_text(input.changes_from)},
                                {"count", static_cast<qint64>(input.changes.size())}}},
        {"before", before},
        {"verdict", verdict},
        {"reference", reference},
        {"configuration",
         QJsonObject{{"values", static_cast<qint64>(r.configuration.values.size())},
                     {"unread", static_cast<qint64>(unread_values)}}}};
}

}  // namespace

int report(const Arguments& a) {
    const QDateTime started = QDateTime::currentDateTime();
    const std::optional<QDateTime> since = since_of(a);
    const meter_connection::Settings settings = settings_of(a);
    report::Input input;
    if (!a.before.empty()) {
        input.before = load(a.before);
        input.before_file = QString::fromStdString(a.before);
    }
    // The reference is taken before the meter is read: a file that cannot be is told first.
    std::optional<diagnostics::Reference> reference;
    if (!a.reference.empty()) {
        try {
            reference = diagnostics::load_reference(a.reference);
        } catch (const std::runtime_error& e) {
            throw Failure(e.what());  // it names the path
        }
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
    // The report reads the configuration, then the measurements and the state.
    input.readings = report::read(connection.device_name(), progress.share_of("Чтение", 2));
    input.diagnosis = report::read_diagnosis(diagnostics::Limits{}, reference,
                                             QString::fromStdString(a.reference),
                                             input.readings.configuration.identity);
    progress.clear();
    if (counting) input.exchanges = counted_exchanges();
    input.changes_from = report::changes_from(since, input.before, started.addDays(-1));
    input.changes = report::changes_since(input.changes_from);
    report::Output::Written written;
    try {
        written = output->write(input);
    } catch (const report::WriteError& e) {
        throw Failure("Ошибка сохранения файла: " + std::string(e.what()));
    }
    const int failed = input.readings.failed();
    if (a.json)
        out_json(json_of(a, input, written));
    else
        out("Страниц: " + std::to_string(written.pages) +
            ", не прочитано: " + std::to_string(failed));
    return failed == 0 ? done : differences;
}

}  // namespace cli
