// archive read KIND: records of an archive into the CSV file the archive tab saves, and with
// --json as one JSON object on standard output (the file then only when -o names one).
#include <QJsonArray>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "archive_export.h"
#include "archive_reading.h"
#include "common.h"
#include "registers.h"

namespace cli {

namespace {

constexpr int free_interval_archive = 3;
// The longest reading by date: five years, two of their days leap days. A reading of the
// hourly archive over it is 43 848 requests.
constexpr std::int64_t longest_days = 5 * 365 + 2;
constexpr std::int64_t seconds_per_day = 86'400;

// The reading asked for, checked as the archive tab checks it and then against the bounds of
// the command line: no date before 1970 (the meter's clock starts there), no span of more
// than five years, and the table's bounds of --period, --first and --count.
archives::RecordReading checked_reading(const Arguments& a) {
    const int archive = a.kind->archive;
    try {
        if (!archives::by_date(archive)) {
            whole(a, "--first");
            whole(a, "--count");
            return archives::RecordReading::by_entry(archive, a.first, a.count);
        }
        const std::string from = date_text(a.from);
        const std::string to = date_text(a.to);
        archives::RecordReading reading =
            archives::RecordReading::by_date(archive, from, to, a.period);
        if (registers::date_seconds(from) < 0)
            throw Failure("Дата 1 введена неверно: раньше 01/01/70");
        if (registers::date_seconds(to) - registers::date_seconds(from) >
            longest_days * seconds_per_day)
            throw Failure("Слишком большое время считывания: между датами больше 5 лет (" +
                          std::to_string(longest_days) + " суток)");
        if (archive == free_interval_archive) whole(a, "--period");
        return reading;
    } catch (const archives::Refused& refused) {
        throw Failure(refused.what());
    }
}

QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A cell as the file has it: a number where the file has a number (the row, the doser, a
// volume or dose), else its text; a number JSON cannot hold (inf, nan) as its text too.
QJsonValue cell_json(const archives::ExportCell& cell) {
    if (const auto* whole = std::get_if<std::int64_t>(&cell))
        return QJsonValue(static_cast<qint64>(*whole));
    if (const auto* number = std::get_if<double>(&cell);
        number != nullptr && std::isfinite(*number))
        return QJsonValue(*number);
    return QJsonValue(QString::fromStdString(archives::export_text(cell)));
}

QJsonObject json_of(const Arguments& a, std::int64_t records,
                    const std::vector<archives::ExportRow>& rows) {
    const int archive = a.kind->archive;
    const std::span<const std::string_view> keys = archives::export_keys(archive);
    const std::span<const std::string_view> header = archives::export_header(archive);
    QJsonArray columns;
    for (std::size_t i = 0; i < keys.size(); ++i)
        columns.append(QJsonObject{{"key", text_of(keys[i])}, {"heading", text_of(header[i])}});
    QJsonArray objects;
    for (const archives::ExportRow& row : rows) {
        QJsonObject o;
        for (std::size_t i = 0; i < row.size() && i < keys.size(); ++i)
            o.insert(text_of(keys[i]), cell_json(row[i]));
        objects.append(o);
    }
    return {{"format", "gelt-cli-archive"},
            {"version", 1},
            {"archive", QString::fromUtf8(a.kind->name)},
            {"tab", QString::fromUtf8(a.kind->tab_name)},
            {"records", static_cast<qint64>(records)},
            {"file", a.named("-o") ? QJsonValue(QString::fromStdString(a.output))
                                   : QJsonValue(QJsonValue::Null)},
            {"columns", columns},
            {"rows", objects}};
}

}  // namespace

int archive_read(const Arguments& a) {
    const meter_connection::Settings settings = settings_of(a);
    const int archive = a.kind->archive;
    std::optional<archives::RecordReading> reading = checked_reading(a);
    const std::int64_t period = archive == free_interval_archive ? whole(a, "--period") : 0;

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
    // With --json the file is written only when named; without, -o is required.
    if (!a.json || a.named("-o")) {
        try {
            archive_export::write_export(a.output, archives::export_header(archive), rows);
        } catch (const archive_export::ExportError& e) {
            throw Failure("Ошибка сохранения файла: " + std::string(e.what()));
        }
    }
    if (a.json) {
        out_json(json_of(a, reading->count(), rows));
        return done;
    }
    out("Записей: " + std::to_string(reading->count()) +
        ", строк в файле: " + std::to_string(rows.size()));
    return done;
}

}  // namespace cli
