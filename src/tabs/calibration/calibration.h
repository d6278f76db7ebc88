// "Калибровка": the calibration tab. One channel at a time: its calibration values read back
// and entered, its transducer scan range, and the three procedures the meter runs while the
// channel's procedure register holds 1 (zero, transducers, additional delay), switched on and
// off here and followed by a worker; a fifth sub-tab holds the beam weight coefficients.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "calibration_fields.h"
#include "calibration_map.h"
#include "registers.h"
#include "text_value.h"
#include "worker.h"

class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace form {
class Form;
}

namespace calibration {

class Tab7 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab7(QWidget* notebook);
    ~Tab7() override;

    // Shows the sub-tabs for the channel count and configuration and, on this tab, reads the
    // selected channel back; run by the main window on every change of the selected tab and
    // of the configuration selector. Leaving the tab stops a running procedure.
    void change_tab_calibration();
    // The inner notebook's selection (index from 0): records the position, stops a procedure
    // of another channel, rebuilds the panel and, on this tab, reads the channel back.
    void select_tab_callibration(int index);
    // Builds the panel of channel k, or the weights panel for k = 5.
    void create_channel_calibration(int k, int count);
    // The read-back of channel k ("Прочитать").
    void readcallibration(int k);

    // A disconnect, before the port closes: a procedure that may still run is switched off,
    // and the engineer told when the meter does not take the 0 (a handler, GUI thread).
    void switch_off_before_disconnect();

    // The procedures' "Старт" and "Стоп" (channel k).
    void startcallibrationnull(int k);
    void stopcallibrationnull(int k);
    void startcallibrationsensor(int k);
    void stopcallibrationsensor(int k);
    void startcallibrationdelay(int k);
    void stopcallibrationdelay(int k);

    // "Ввод" of the single values (channel k).
    void enterzerooffset(int k);
    void enteruzwall(int k);
    void enteruzcover(int k);
    void enteruzstabl(int k);
    void enteraddrelay(int k);
    void k1enter(int k);
    void k2enter(int k);
    void k3enter(int k);
    void kpenter(int k);
    void rpenter(int k);
    void ksenter(int k);

    // The transducer scan range ("Чтение", "Запись") and the beam weights.
    void readsensor(int k);
    void writesensor(int k);
    void readweight();
    void writeweight();

    QTabWidget* notebook_calibration;
    std::array<QFrame*, 5> frames{};  // frame_channel1 ... frame_channel4, frame_channel5
    // Position of the selected sub-tab, 1 to 5; the worker reads it.
    std::atomic<int> tab_id{1};

    // Tab-wide field texts, shared by the four channels; a read for channel k overwrites them.
    text_value::TextValue textvariable_zero_offset{QStringLiteral("0.0")};
    text_value::TextValue textvariable_uz_wall{QStringLiteral("0.0")};
    text_value::TextValue textvariable_uz_cover{QStringLiteral("0.0")};
    text_value::TextValue textvariable_optimal_frequency;
    text_value::TextValue textvariable_scan_frequency;
    text_value::TextValue textvariable_start_frequency;
    text_value::TextValue textvariable_stop_frequency;
    text_value::TextValue textvariable_rate_uzs_tabl{QStringLiteral("0.00000")};
    text_value::TextValue textvariable_add_relay{QStringLiteral("0.00000")};
    text_value::TextValue textvariable_k1{QStringLiteral("1.00000")};
    text_value::TextValue textvariable_k2{QStringLiteral("1.00000")};
    text_value::TextValue textvariable_k3{QStringLiteral("1.00000")};
    text_value::TextValue textvariable_kp{QStringLiteral("1.00000")};
    text_value::TextValue textvariable_rp{QStringLiteral("0.00000")};
    text_value::TextValue textvariable_ks{QStringLiteral("1.00000")};
    std::array<text_value::TextValue, 4> textvariable_weight_coef;

    // The panel of the selected sub-tab (cont1) and its widgets; the channel widgets are null
    // on the weights sub-tab and the weights widgets on a channel sub-tab.
    struct Panel {
        QPointer<QWidget> cont1;
        QPointer<QPushButton> read;  // "Прочитать"
        std::array<QPointer<QPushButton>, procedure_count> start, stop;
        QPointer<QLabel> difference_time;  // "Разность времени пролета, мкс"
        QPointer<QLabel> rate_uzs;         // "Скорость УЗС, км/с"
        std::array<QPointer<QLineEdit>, entry_count> fields;
        std::array<QPointer<QPushButton>, entry_count> enter;
        QPointer<QComboBox> start_frequency, stop_frequency;
        QPointer<QPushButton> sensor_read, sensor_write;  // "Чтение", "Запись"
        std::array<QPointer<QLineEdit>, 4> weights;
        QPointer<QPushButton> weight_read, weight_write;
    };
    Panel panel;

    // The procedure that runs, as the controls show it (GUI thread).
    struct Running {
        Procedure procedure;
        int channel;
    };
    std::optional<Running> running;

  private:
    struct RunState;
    // The run started last; its state is shared with the run's rounds.
    std::shared_ptr<RunState> run_state_;

  public:
    worker::Worker procedure_worker;

  private:
    text_value::TextValue& entry_value(Entry e);
    QWidget* build_channel_panel();
    QWidget* build_weights_panel();
    // The frames of a channel panel (sub-tab k), each with its rows.
    QWidget* build_zero_frame(int k);
    QWidget* build_wall_frame(int k);
    QWidget* build_sensor_frame(int k);
    QWidget* build_delay_frame(int k);
    QWidget* build_coefficients_frame(int k);
    void add_procedure_buttons(QVBoxLayout* rows, Procedure p, int k);
    void add_entry(form::Form& rows, Entry e, int k);
    void show_controls();

    void start_procedure(Procedure p, int k);
    void stop_procedure(Procedure p);
    void enter(Entry e, int k);

    // The worker: one round of procedure p on channel k, and its last act after "Стоп".
    bool startcallibration_tread(worker::Run& run, Procedure p, int k, RunState& state);
    void stopcallibration_tread(worker::Run& run, Procedure p, int k, RunState& state);
    void switch_off(worker::Run& run, Procedure p, int k, RunState& state);
    // The 0 sent from outside the run's rounds (a disconnect, the window closing); the register
    // that may still hold 1, or 0.
    int switch_off_from_outside(bool once);
    void switch_off_at_close();
    bool on_channel(int k) const;

    // What the worker hands over, shown only while channel k's sub-tab is selected.
    void show_entry(worker::Run& run, int k, Entry e, const registers::Value& read);
    void show_label(worker::Run& run, int k, QPointer<QLabel> Panel::*label,
                    const registers::Value& read);
    void show_frequency(worker::Run& run, int k, text_value::TextValue Tab7::*value,
                        const registers::Value& read);
};

}  // namespace calibration
