// The line journal ("Журнал обмена"): every transaction of the link with the meter, for the
// service engineer who must tell a wiring fault from a wrong address or a wrong line speed.
//
// The link hands each transaction to a listener on the thread that made it (the runner's or
// a worker's). The listener only copies it into a pending batch under a mutex and returns;
// the journal window takes the batch on the GUI thread ten times a second into a table model
// that keeps the last kCapacity transactions. The listener is installed once, at start, so
// the journal holds what happened before anyone opened it (a failed connect, above all).
//
// Nothing that came from the line is shown as anything but plain text: the cells are bytes in
// hexadecimal and numbers, and every label is Qt::PlainText.
#pragma once

#include <QWidget>

#include "journal_entry.h"
#include "journal_listener.h"
#include "journal_model.h"

class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace journal {

// How often the window takes the pending batch.
constexpr int kTakeIntervalMs = 100;

// The window "Журнал обмена": counters, "Пауза"/"Продолжить", "Очистить", "Сохранить", and
// the table. One per main window, built hidden at start so it takes rows from the first
// moment; closing it only hides it.
class Window final : public QWidget {
    Q_OBJECT
  public:
    explicit Window(QWidget* parent);

    // Shows the window, or brings it to the front again.
    void open();
    // Moves the pending batch into the table now (the timer does it every kTakeIntervalMs),
    // unless paused.
    void take();

    // "Пауза": the table stops taking rows; they wait, up to kCapacity, for "Продолжить".
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    void clear();
    void save();

    Model* model;
    QLabel* counters;
    // The line as the link last opened it: its port as typed and its kind (line_text).
    QLabel* port;
    QPushButton* pause_button;
    QPushButton* clear_button;
    QPushButton* save_button;
    QTableView* table;

  private:
    void show_counters();
    void show_port();

    QTimer* timer_;
    bool paused_ = false;
};

}  // namespace journal
