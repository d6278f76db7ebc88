// The window "Конфигурация прибора": the meter's whole configuration read into a table, kept
// in a file, compared with a file (or one file with another) value by value, and the values
// the engineer ticks written back to the meter.
//
// Reading and writing are handlers through the runner: the window stays alive, takes no input
// but Esc, and shows the field under way. A write checks every chosen value before its first
// transaction, runs only when no poll or procedure of the tabs is running, reports every write
// the meter never took, and ends with the meter read again and compared, so the engineer sees
// what took and what did not.
//
// The progress row ends with the bar at 100 % and what the work gave: the values read (and
// those the meter did not give), the values written of those planned; after a compare with the
// meter a note says why rows that differ are not ticked (the address and speed, calibration
// values of a file not known to be of this meter). Every table's columns are as wide as their
// texts (text_columns).
//
// "Отчёт" reads the meter once more, with a round of the measurements and of the status, and
// writes the service report (report.h) to a PDF file; a configuration file opened in the
// window is the report's "как было".
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "config_write.h"
#include "meter_config.h"
#include "meter_connection.h"
#include "report_diagnosis.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace archive_table {
class RowModel;
}
namespace compare_table {
class Model;
}

namespace config_window {

// One per main window, built hidden; closing it only hides it.
class Window final : public QWidget {
    Q_OBJECT
  public:
    // What the window asks of the main window, each time it needs it.
    struct Sources {
        // The device name read at the last connect; empty when the meter gave none.
        std::function<QString()> device_name;
        // What of the tabs now runs on the line in the engineer's words ("опрос на вкладке
        // «Измерения»"), or an empty text.
        std::function<QString()> running_work;
        // The settings of the connection in use (those of its connect).
        std::function<meter_connection::Settings()> connection;
        // When the monitor started: a report counts and lists what happened since.
        QDateTime started;
        // The diagnostics a report gives (the "Диагностика" tab's last window); none when
        // not set or nothing was judged.
        std::function<std::optional<report::Diagnosis>()> diagnosis = {};
    };

    Window(QWidget* parent, Sources sources);

    // Shows the window, or brings it to the front again.
    void open();

    // The buttons' actions.
    void read_meter();          // "Прочитать из прибора"
    void save_file();           // "Сохранить в файл"
    void open_file();           // "Открыть файл"
    void compare_with_meter();  // "Сравнить с прибором"
    void compare_files();       // "Сравнить два файла"
    void write_meter();         // "Записать в прибор"
    void make_report();         // "Отчёт"

    // A new connection: the last comparison with the meter may be of another meter, so it can
    // no longer be written until the meter is read again.
    void connection_changed();

    QPushButton* read_button;
    QPushButton* save_button;
    QPushButton* open_button;
    QPushButton* compare_button;
    QPushButton* compare_files_button;
    QPushButton* write_button;
    QPushButton* report_button;
    QLabel* source_label;  // what the table shows
    QProgressBar* progress;
    QLabel* progress_label;  // the field being read or written, then the result
    QLabel* differences_label;
    QCheckBox* only_differences;
    QLabel* compare_note;  // why rows that differ are not ticked, after a compare with the meter
    QTableView* table;
    archive_table::RowModel* values;  // one configuration: section, field, value
    compare_table::Model* comparison;

    // The configuration read from the meter last, and the file opened last.
    const std::optional<meter_config::Configuration>& meter() const { return meter_; }
    const std::optional<meter_config::Configuration>& file() const { return file_; }

  private:
    // The meter's configuration through the runner, with progress; nothing when there is no
    // connection, the read failed (reported) or Esc ended it.
    std::optional<meter_config::Configuration> read_configuration();
    // A file chosen in the open dialog and read whole; nothing when the engineer cancelled
    // or the file cannot be taken (its message shown).
    std::optional<meter_config::Configuration> load(const QString& title, QString& path);
    bool connected() const;

    void show_values(const meter_config::Configuration& configuration, const QString& source);
    void show_meter_comparison();
    void show_comparison_counts();
    void show_buttons();
    // The checked and confirmed writes, then the meter read back and compared again.
    void write_plan(const config_write::Plan& plan);
    // The progress row while a handler runs, told by meter_config's Progress.
    meter_config::Progress progress_of(const QString& doing);
    void busy_progress();  // work begun, its size not yet told
    // The bar at 100 % and the result in the progress row ("Значений: 236, не прочитано: 0").
    void finished(const QString& result);
    void idle_progress();  // nothing under way and no result: after a failure or Esc

    Sources sources_;
    std::optional<meter_config::Configuration> meter_;
    std::optional<meter_config::Configuration> file_;
    QString file_path_;
    // The table compares meter_ with file_ over the connection in use: a write may follow.
    bool compared_with_meter_ = false;
};

}  // namespace config_window
