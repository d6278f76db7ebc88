// report -o FILE.pdf: a service report of the meter, as the window's "Отчёт" makes it.
#include "report.h"

#include <QByteArray>
#include <QDateTime>
#include <QGuiApplication>
#include <QString>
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
    out("Страниц: " + std::to_string(written.pages) + ", не прочитано: " + std::to_string(failed));
    return failed == 0 ? done : differences;
}

}  // namespace cli
