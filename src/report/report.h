// The service report: what the engineer leaves with the meter, as a PDF on A4. Who the meter
// is and its clock against the computer's, the connection, the line's exchange counters, the
// live values and abnormal situations at the time of the report, the changes made to this
// meter during the visit (before and after, from the change log), the differences from a
// configuration file "как было" when one is given, and the whole configuration as read
// (docs/report.md).
//
// Built with the toolkit's own text layout and PDF writer: no widget, no display (the
// offscreen platform serves), the fonts it uses embedded. A table is cut where a page ends,
// each page's part closed, the next beginning with the header row; a heading goes over with
// its first lines. The window and gelt-cli make the same report from the same input.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "change_log.h"
#include "journal_entry.h"
#include "meter_config.h"
#include "meter_connection.h"
#include "report_diagnosis.h"
#include "report_reading.h"

class QPaintDevice;
class QSaveFile;
class QTextDocument;

namespace report {

struct Input {
    QString program;    // "gelt-monitor" or "gelt-cli"; the report adds its version
    QDateTime started;  // when the program started: the counters are since then
    QDateTime made;     // when the meter was read
    Readings readings;
    meter_connection::Settings connection;  // the connection the meter was read over
    // The line's exchanges since the start; nothing when the program keeps no count.
    std::optional<journal::Counters> exchanges;
    // The change log's entries of this meter since `changes_from`, oldest first.
    std::vector<change_log::Entry> changes;
    // Since when `changes` are listed (the visit's start: changes_from()); `started` when
    // not set.
    QDateTime changes_from;
    // The configuration "как было" and its file, when one is given.
    std::optional<meter_config::Configuration> before;
    QString before_file;
    // The diagnostics of the visit (report_diagnosis.h); nothing when none was made.
    std::optional<Diagnosis> diagnosis;
};

// The changes `input` lists: those of change_log::read_all() made to the meter the writes go
// to now (change_log::meter()) at `started` or after.
std::vector<change_log::Entry> changes_since(const QDateTime& started);

// Since when a report lists the visit's changes: `given` when the engineer named a time, else
// when the configuration "как было" was read from its meter (the computer's clock in its
// file), else `otherwise` (the monitor's start; gelt-cli: 24 hours ago).
QDateTime changes_from(const std::optional<QDateTime>& given,
                       const std::optional<meter_config::Configuration>& before,
                       const QDateTime& otherwise);

// A time as the engineer gives one (gelt-cli report --since): "DD/MM/YY" (midnight),
// "DD/MM/YY HH:MM:SS" or ISO 8601 ("2027-01-04T09:30:00", with or without a UTC offset), the
// computer's local time unless an offset is given; nothing for any other text.
std::optional<QDateTime> time_of(const std::string& text);

// The report as a document laid out for `device` (the PDF writer, whose resolution sets the
// units), `page_height` its page's height in those units. Needs a QGuiApplication.
std::unique_ptr<QTextDocument> document(const Input& input, QPaintDevice* device,
                                        double page_height);

// A report file that cannot be made or written: the path and why, in the engineer's words.
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The PDF at `path`: made when opened, so a path that cannot be written is known before the
// meter is read; replaced only by a whole report (nothing of an old file is lost when writing
// fails or nothing is written).
class Output {
  public:
    explicit Output(const QString& path);  // WriteError when the file cannot be made
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    struct Written {
        int pages = 0;
        qint64 bytes = 0;
    };
    // Writes the report and puts the file in place. WriteError when it cannot. Needs a
    // QGuiApplication.
    Written write(const Input& input);

  private:
    QString path_;
    std::unique_ptr<QSaveFile> file_;
};

}  // namespace report
