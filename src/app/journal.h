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

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace device_link {
struct LinkTable;
}

namespace journal {

// Transactions kept, in the window and in the batch it has not taken yet.
constexpr std::size_t kCapacity = 10000;
// How often the window takes the pending batch.
constexpr int kTakeIntervalMs = 100;

// One transaction as the journal keeps it. Results are the link's gelt_journal_result codes.
struct Entry {
    std::int64_t time_ms = 0;  // wall-clock time of the request, ms since 1970 (UTC)
    int slave = 0;
    int function = 0;
    int reference = 0;  // 4xxxxx / 3xxxxx; the archive number for the archive function
    int count = 0;
    std::int64_t duration_us = 0;
    int result = 0;
    int exception_code = 0;
    QByteArray request;
    QByteArray answer;
};

// Texts of one entry's cells.
QString time_text(const Entry& e);  // hh:mm:ss.zzz, local time
QString reference_text(const Entry& e);
QString duration_text(const Entry& e);  // milliseconds, one decimal
QString result_text(int result, int exception_code);
QString hex_text(const QByteArray& bytes);  // "01 03 00 C8"

// Subscribes the journal to the link's transactions (again, harmlessly) when the library has
// the journal, and to the device-name request, which goes out beside the link. GUI thread.
void subscribe(const device_link::LinkTable* link);
// Takes what the link recorded since the last call, oldest first (at most kCapacity: older
// ones are dropped). Any thread.
std::vector<Entry> take_pending();
// Drops what is pending.
void drop_pending();

// What the counters above the table show: every transaction taken since the last clear,
// also those the ring has dropped since.
struct Counters {
    std::int64_t transactions = 0;
    std::array<std::int64_t, 12> by_result{};  // indexed by gelt_journal_result
    std::int64_t other_results = 0;            // codes this monitor does not know
    std::int64_t answered_us = 0;              // summed answer times of answered ones
    std::int64_t worst_us = 0;
    std::int64_t failures() const { return transactions - by_result[0]; }
    double mean_ms() const;
};
QString counters_text(const Counters& c);

// The ring of the last kCapacity transactions behind the journal's table.
class Model final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { time, slave, function, reference, count, duration, result, request, answer };
    static constexpr int kColumns = 9;

    explicit Model(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Appends a batch at the end as one insertion, dropping the oldest rows beyond
    // kCapacity as one removal first.
    void append(std::vector<Entry> batch);
    void clear();

    const Entry& entry(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    const Counters& counters() const { return counters_; }
    // The text file "Сохранить" writes: a header line and one line per row, tab-separated.
    QString text() const;

  private:
    QString cell(const Entry& e, int column) const;

    std::deque<Entry> rows_;
    Counters counters_;
};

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
    QPushButton* pause_button;
    QPushButton* clear_button;
    QPushButton* save_button;
    QTableView* table;

  private:
    void show_counters();

    QTimer* timer_;
    bool paused_ = false;
};

}  // namespace journal
