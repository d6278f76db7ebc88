// "Архивы": the archive tab. Nine sub-tabs: the hourly, daily and monthly archives and the
// free-interval archive read by date, the dose, abnormal-situation, failure and mode-change
// archives read by entry number, and the clearing of the meter's archives and journals.
//
// A reading runs on the tab's worker, one record per round; rows reach the table and the
// export lists in batches (ten a second), so a reading of 14 400 records keeps the window
// smooth, and every row read reaches the export list whatever ends the reading. The window
// takes the batches itself, so rows never wait for a slow record after them, and
// "Сохранить архив" takes the rows read so far before it saves. The export
// lists and the row counter belong to the readings, not to the forms: selecting another
// sub-tab builds a new empty form while the lists keep what was read.
//
// Decisions of this tab:
//   - A reading is checked before anything is cleared: a refused request ("Дата 1 введена
//     неверно", ...) leaves the last reading's rows in the table and in the export list.
//   - A first entry or count that is not a whole number is refused with its own message; a
//     negative one lies outside the archive ("Запрашиваемые записи находятся за пределами
//     архива"); a reading period of zero or less is refused like one that is not a number
//     ("Неверно введен интервал"). Nothing is read then.
//   - Selecting another sub-tab cancels a reading: its table no longer exists. The record in
//     progress completes and reaches the export list.
//   - A reading that was cancelled or whose tab was left shows no message, also when its
//     last record failed.
//   - "Прочитать" pressed while a cancelled reading completes its record in progress starts
//     the new reading as soon as that record is in, so its rows cannot mix with the new ones.
#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "archive_records.h"
#include "archives_map.h"
#include "option_list.h"
#include "text_value.h"
#include "worker.h"

class QCheckBox;
class QGridLayout;
class QVBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace archive_table {
class RowModel;
}
namespace form {
class Form;
}

namespace archives {

extern const option_list::OptionList period_archivation;
extern const option_list::OptionList dose_channel_list;  // archives 4 to 7
extern const option_list::OptionList ns_archive_list;    // archives 8 to 12

inline const QString no_progress_text = QStringLiteral("Пусто...");
inline const QString done_text = QStringLiteral("Чтение завершено");
// "Чтение 37 %": the whole percentage of the records read before the one being read.
QString progress_text(std::int64_t index, std::int64_t count);

// Sub-tab positions, counted from 1 as the handlers take them.
enum SubTab : int {
    hourly = 1,
    daily,
    monthly,
    free_interval,
    dose,
    situations,
    failures,
    mode_changes,
    clearing
};
inline constexpr int sub_tab_count = 9;

class Tab4 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab4(QWidget* notebook);
    ~Tab4() override;

    // Run by the main window on every change of the selected tab and of the configuration
    // selector: sets "От" and "До" back to 01/01/70 00:00:00.
    void change_tab_archives();

    void select_tab_archive(int k);        // the sub-tab at position k was selected
    void process_archive_settings(int k);  // "Прочитать"
    void cancelarchive();                  // "Отмена"
    void read_perid_archivation_nofree();  // "Получить" of the hourly, daily, monthly forms
    void read_perid_archivation_free();    // "Получить" of the free-interval form
    void cleanarchive();                   // "Очистить"
    void write_data_to_file(int k);        // "Сохранить архив"

    // The archive the sub-tab at position k reads now (the chooser decides on 5 and 6).
    int archive_of(int k) const;
    // The export list that sub-tab k saves: rows of the last reading of its archive group.
    std::vector<ExportRow>& export_list(int k);
    // The position of the selected sub-tab.
    int tab_archive() const { return tab_archive_; }

    // Field values shared by the forms; rebuilding a form keeps them.
    text_value::TextValue textvariable_from{QStringLiteral("01/01/70 00:00:00")};
    text_value::TextValue textvariable_to{QStringLiteral("01/01/70 00:00:00")};
    text_value::TextValue textvariable_last_write{QStringLiteral("01/01/70 00:00:00")};
    text_value::TextValue textvariable_period_archivation{QStringLiteral("5 сек")};
    text_value::TextValue textvariable_period{QStringLiteral("360")};  // "Период чтения"
    text_value::TextValue textvariable_dose_channel{QStringLiteral("№1")};
    text_value::TextValue textvariable_ns_archive{QStringLiteral("Канал 1")};
    text_value::TextValue textvariable_first_entry{QStringLiteral("0")};
    text_value::TextValue textvariable_count_dose{QStringLiteral("3")};
    text_value::TextValue textvariable_count_ns{QStringLiteral("50")};
    text_value::TextValue textvariable_count_reject{QStringLiteral("50")};
    text_value::TextValue textvariable_count_mode{QStringLiteral("512")};
    bool all_archives = false;  // "Все архивы"
    bool all_journals = false;  // "Все журналы"

    // Export lists, each written on the GUI thread as the batches of a reading come in.
    std::vector<ExportRow> data_archive02;  // hourly, daily, monthly
    std::vector<ExportRow> data_archive3;
    std::vector<ExportRow> data_archive47;
    std::vector<ExportRow> data_archive812;
    std::vector<ExportRow> data_archive13;
    std::vector<ExportRow> data_archive14;

    // The stop request of the reading: set by "Отмена", cleared when a reading starts.
    std::atomic<int> flag_stop_read{0};

    QTabWidget* archive_notebook;

    // The widgets of the form shown now; those the form lacks are nullptr.
    struct Form {
        QWidget* frame = nullptr;
        QLabel* last_write = nullptr;
        QLabel* period_archivation = nullptr;
        QPushButton* get_button = nullptr;  // "Получить"
        QLineEdit* from = nullptr;
        QLineEdit* to = nullptr;
        QLineEdit* period = nullptr;
        QComboBox* chooser = nullptr;
        QLineEdit* first_entry = nullptr;
        QLineEdit* count = nullptr;
        QPushButton* read_button = nullptr;    // "Прочитать"
        QPushButton* cancel_button = nullptr;  // "Отмена"
        QLabel* progress = nullptr;
        QPushButton* save_button = nullptr;  // "Сохранить архив"
        QTableView* table = nullptr;
        archive_table::RowModel* model = nullptr;
        QCheckBox* all_archives = nullptr;
        QCheckBox* all_journals = nullptr;
        QPushButton* clean_button = nullptr;  // "Очистить"
    };
    Form form;

    // Last: its thread ends before the values it reads go.
    worker::Worker reading;

  private:
    struct Reading;
    struct Batch;
    enum class Ending { complete, cancelled, left_tab, read_failed, failed };

    void build_form(int k);
    void build_date_rows(QGridLayout* grid, int k);
    void build_entry_rows(QGridLayout* grid, int k);
    void build_reading_rows(form::Form& f, QGridLayout* grid, int k);
    void build_table(QVBoxLayout* rows, int k);
    void build_clear_form(QVBoxLayout* rows);
    // Shows the last-write time in register `reg`; false when it could not be read.
    bool read_last_write(int reg);

    text_value::TextValue& count_value(int k);
    std::vector<ExportRow>& list_of_group(std::size_t group);
    void show_reading_buttons(bool reading_now);

    // Prepares a reading of sub-tab k and starts it (GUI thread); shows why when it cannot.
    void th_read_process_archive_settings(int k);
    std::shared_ptr<Reading> prepare_reading(int k);
    // One round of the worker: one record.
    bool readarchive(worker::Run& run, Reading& r);
    bool end_reading(worker::Run& run, Reading& r, Ending ending);
    // GUI thread.
    // Takes the rows the running reading has read since the last time into the table and
    // its export list, with its progress text.
    void take_rows();
    void take_batch(std::uint64_t id, std::size_t group, std::int64_t count, Batch& batch);
    void finish_reading(std::uint64_t id, Ending ending, bool by_date, bool quiet);

    int tab_archive_ = hourly;
    bool running_ = false;              // a reading's worker has not reported its end yet
    std::optional<int> pending_start_;  // "Прочитать" pressed while one was still ending
    std::shared_ptr<Reading> current_;  // the reading whose worker runs, until it reports its end
    QTimer* batch_timer_ = nullptr;     // takes its rows while it runs
    std::uint64_t last_reading_ = 0;
    std::uint64_t form_reading_ = 0;               // the reading the form's table and progress show
    std::array<std::uint64_t, 6> list_reading_{};  // the reading each export list holds
};

}  // namespace archives
