// The window "Журнал изменений": every change the monitor and gelt-cli made to a meter, as the
// change log holds it, newest first, narrowed to one meter and a span of days, and saved as a
// CSV file the way the archive tab saves its readings.
//
// The log can hold tens of thousands of lines, so it is read on a thread of its own; the rows
// arrive on the GUI thread when the reading is done, and the window stays alive meanwhile.
// It is read again each time the window is shown and on "Обновить", so writes made since it
// was opened (by this window's monitor or by gelt-cli) appear.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "change_log.h"
#include "change_log_view.h"
#include "worker.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTableView;

namespace change_log_table {
class Model;
}

namespace change_log_window {

// One per main window, built hidden; closing it only hides it.
class Window final : public QWidget {
    Q_OBJECT
  public:
    explicit Window(QWidget* parent);

    // Shows the window (reading the log again), or brings it to the front again.
    void open();
    // "Обновить": checks the dates, then reads the log again.
    void refresh();
    // "Сохранить": the rows shown, into a file the engineer chooses.
    void save();
    // True while the log is being read.
    bool reading() const { return reading_.active(); }

    QComboBox* meter_box;  // "Все приборы", then each meter of the log
    QLineEdit* from_edit;  // first day shown, dd/mm/yy; empty: from the start
    QLineEdit* to_edit;    // last day shown; empty: to the end
    QPushButton* refresh_button;
    QPushButton* save_button;
    QLabel* summary;  // how many rows are shown, of how many
    QTableView* table;
    change_log_table::Model* model;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void read_log();
    void loaded(std::vector<change_log::Entry> entries);
    void fill_meter_box();
    void meter_chosen(int index);
    // Takes the dates typed into the filter; a bad one gets its message and the rows keep
    // the dates they were shown by. False then.
    bool check_dates();
    void dates_edited();
    void show_rows();

    std::vector<change_log::Entry> entries_;      // the whole log, oldest first
    std::vector<change_log_view::Meter> meters_;  // the meter box's items after the first
    change_log_view::Filter filter_;
    // The date texts checked last: leaving a field whose text was checked already (its
    // message box takes the focus) does not check it again.
    QString checked_from_;
    QString checked_to_;
    worker::Worker reading_;  // last: its thread ends before the rest goes
};

}  // namespace change_log_window
