// "Диагностика": the meter's health, judged channel by channel. A poll worker reads one
// diagnostic round after another, from "Старт" until "Стоп", a failed read or the selection
// of another tab; the tab keeps the rounds of the last "Окно усреднения, с" and judges them
// after each round (diagnostics::judge). Above the rows, the verdict: the worst state in words
// and the rows that set it. Under them every check of every shown channel: its figure, its
// limit and its state as a coloured mark and a word, the reason as the tool tip.
//
// "Проверка нуля" asks the engineer to confirm that the flow is stopped and gives, after one
// window, the zero check's rows. "Сохранить эталон" writes the window's figures to a file;
// "Сравнить с эталоном" adds a file's figures and the drift to every row, and warns when the
// file is of another meter. The limits stand in a form beside the rows; the engineer may
// change them. Nothing is written to the meter.
#pragma once

#include <QFrame>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "meter_config.h"
#include "meter_shape.h"
#include "worker.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QVBoxLayout;

namespace health {

class Tab12 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab12(QWidget* notebook);
    ~Tab12() override;

    void start();              // "Старт"
    void stop();               // "Стоп", and the poll when it ends
    void check_zero();         // "Проверка нуля"
    void save_reference();     // "Сохранить эталон"
    void compare_reference();  // "Сравнить с эталоном"
    // "Применить": the form's limits (and the window and the tick), when every field holds a
    // number it takes; an error box names the first that does not, and nothing changes.
    bool apply_limits();
    // Takes `limits` (those kept between runs) into the form and the checks.
    void set_limits(const diagnostics::Limits& limits);

    // Shows `verdict` as the tab shows a judged window: the verdict above, every row below.
    void show_verdict(const diagnostics::Verdict& verdict);
    // Shows the zero check's rows.
    void show_zero(const std::vector<diagnostics::ZeroRow>& rows);

    // The device name of the connected meter, for the identity of a reference (GUI thread).
    std::function<QString()> device_name = [] { return QString(); };
    // One round, on the worker thread: diagnostics::read_round unless replaced (before start).
    std::function<diagnostics::Round(const meter_shape::Shape&)> read_round =
        [](const meter_shape::Shape& shape) { return diagnostics::read_round(shape); };

    // What the tab holds for a report: the last verdict, the window it was judged over, the
    // zero check when one was made, the reference compared.
    const std::optional<diagnostics::Verdict>& verdict() const { return verdict_; }
    std::size_t rounds() const { return window_.size(); }
    double window_seconds() const { return limits_.window_s; }
    const diagnostics::Limits& limits() const { return limits_; }
    const std::optional<std::vector<diagnostics::ZeroRow>>& zero_rows() const { return zero_; }
    const std::optional<diagnostics::Reference>& reference() const { return reference_; }
    const QString& reference_file() const { return reference_file_; }
    bool reference_of_other_meter() const { return other_meter_; }

    QPushButton* start_button;
    QPushButton* stop_button;
    QLineEdit* window_field;  // "Окно усреднения, с"
    QCheckBox* one_pipe;      // "Каналы на одной трубе"
    QPushButton* zero_button;
    QPushButton* save_reference_button;
    QPushButton* compare_button;
    QPushButton* apply_button;

    QLabel* verdict_label;  // the verdict's word
    QLabel* verdict_rows;   // the rows that set it
    QLabel* window_label;   // rounds in the window, the reference compared
    QStandardItemModel* rows_model;
    QTableView* rows_view;
    QGroupBox* zero_box;
    QLabel* zero_label;
    QStandardItemModel* zero_model;
    QTableView* zero_view;
    // The limits' fields, in the form's order.
    struct LimitField {
        QString label;
        double diagnostics::Limits::*value;
        QLineEdit* field;
    };
    std::vector<LimitField> limit_fields;

  private:
    // The parts of the tab, top to bottom.
    void add_controls(QVBoxLayout* rows);
    void add_verdict(QVBoxLayout* rows);
    void add_rows(QVBoxLayout* rows);
    void add_zero_and_limits(QVBoxLayout* rows);
    bool round(worker::Run& run, bool first);  // worker thread
    // Worker thread, before the lock: a round begins once the GUI thread has taken the one
    // before (or the run is to end), so rounds never pile up faster than they are shown.
    void wait_taken(const worker::Run& run);
    void add_round(diagnostics::Round round);  // GUI thread
    void judge_window();
    void show_limits();
    void show_window_text();
    void warn_other_meter();

    std::mutex taken_mutex_;
    std::condition_variable taken_;
    int pending_ = 0;  // rounds posted and not yet taken (under taken_mutex_)

    diagnostics::Limits limits_;
    std::deque<diagnostics::Round> window_;
    std::optional<diagnostics::Verdict> verdict_;
    meter_config::Identity identity_;
    std::string identity_name_;  // the device name the poll's worker reads the identity with
    bool identity_read_ = false;
    // The zero check: under way from the first round at or after `zero_from_`; its rows once
    // made.
    std::optional<std::int64_t> zero_from_;
    std::vector<diagnostics::Round> zero_rounds_;
    std::optional<std::vector<diagnostics::ZeroRow>> zero_;
    std::optional<diagnostics::Reference> reference_;
    QString reference_file_;
    bool other_meter_ = false;
    bool other_meter_told_ = false;

  public:
    // Last, so that its thread has ended before anything it reaches goes.
    worker::Worker poll;
};

}  // namespace health
