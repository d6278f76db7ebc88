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
#include <optional>

#include "registers.h"
#include "text_value.h"
#include "worker.h"

class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;
class QTabWidget;

namespace calibration {

// Register map, channels 1 to 4. A procedure's start and stop constants name one register:
// 1 switches the procedure on, 0 off.
inline constexpr int startcallibrationnull1_reg = 400265;  // zero calibration
inline constexpr int startcallibrationnull2_reg = 400266;
inline constexpr int startcallibrationnull3_reg = 400267;
inline constexpr int startcallibrationnull4_reg = 400268;
inline constexpr int stopcallibrationnull1_reg = startcallibrationnull1_reg;
inline constexpr int stopcallibrationnull2_reg = startcallibrationnull2_reg;
inline constexpr int stopcallibrationnull3_reg = startcallibrationnull3_reg;
inline constexpr int stopcallibrationnull4_reg = startcallibrationnull4_reg;
inline constexpr int startcallibrationsensor1_reg = 400114;  // transducer calibration
inline constexpr int startcallibrationsensor2_reg = 400146;
inline constexpr int startcallibrationsensor3_reg = 400178;
inline constexpr int startcallibrationsensor4_reg = 400210;
inline constexpr int stopcallibrationsensor1_reg = startcallibrationsensor1_reg;
inline constexpr int stopcallibrationsensor2_reg = startcallibrationsensor2_reg;
inline constexpr int stopcallibrationsensor3_reg = startcallibrationsensor3_reg;
inline constexpr int stopcallibrationsensor4_reg = startcallibrationsensor4_reg;
inline constexpr int startcallibrationdelay1_reg = 400269;  // additional-delay calibration
inline constexpr int startcallibrationdelay2_reg = 400270;
inline constexpr int startcallibrationdelay3_reg = 400271;
inline constexpr int startcallibrationdelay4_reg = 400272;
inline constexpr int stopcallibrationdelay1_reg = startcallibrationdelay1_reg;
inline constexpr int stopcallibrationdelay2_reg = startcallibrationdelay2_reg;
inline constexpr int stopcallibrationdelay3_reg = startcallibrationdelay3_reg;
inline constexpr int stopcallibrationdelay4_reg = startcallibrationdelay4_reg;
inline constexpr int difference_time_channel1_reg = 349473;  // transit-time difference, us
inline constexpr int difference_time_channel2_reg = 349475;
inline constexpr int difference_time_channel3_reg = 349477;
inline constexpr int difference_time_channel4_reg = 349479;
inline constexpr int zero_offset_channel1_reg = 449817;  // zero offset, us
inline constexpr int zero_offset_channel2_reg = 449819;
inline constexpr int zero_offset_channel3_reg = 449821;
inline constexpr int zero_offset_channel4_reg = 449823;
inline constexpr int uz_wall_channel1_reg = 449761;  // sound speed in the pipe wall, km/s
inline constexpr int uz_wall_channel2_reg = 449763;
inline constexpr int uz_wall_channel3_reg = 449765;
inline constexpr int uz_wall_channel4_reg = 449767;
inline constexpr int uz_cover_channel1_reg = 449769;  // sound speed in the lining, km/s
inline constexpr int uz_cover_channel2_reg = 449771;
inline constexpr int uz_cover_channel3_reg = 449773;
inline constexpr int uz_cover_channel4_reg = 449775;
inline constexpr int optimal_frequency_channel1_reg = 300125;  // frequency positions
inline constexpr int optimal_frequency_channel2_reg = 300126;
inline constexpr int optimal_frequency_channel3_reg = 300127;
inline constexpr int optimal_frequency_channel4_reg = 300128;
inline constexpr int scan_frequency_channel1_reg = 300121;
inline constexpr int scan_frequency_channel2_reg = 300122;
inline constexpr int scan_frequency_channel3_reg = 300123;
inline constexpr int scan_frequency_channel4_reg = 300124;
inline constexpr int start_frequency_channel1_reg = 400347;
inline constexpr int start_frequency_channel2_reg = 400348;
inline constexpr int start_frequency_channel3_reg = 400349;
inline constexpr int start_frequency_channel4_reg = 400350;
inline constexpr int stop_frequency_channel1_reg = 400351;
inline constexpr int stop_frequency_channel2_reg = 400352;
inline constexpr int stop_frequency_channel3_reg = 400353;
inline constexpr int stop_frequency_channel4_reg = 400354;
inline constexpr int rate_uzs_channel1_reg = 349545;  // measured sound speed, km/s
inline constexpr int rate_uzs_channel2_reg = 349547;
inline constexpr int rate_uzs_channel3_reg = 349549;
inline constexpr int rate_uzs_channel4_reg = 349551;
inline constexpr int rate_uzs_tabl_channel1_reg = 449745;  // table sound speed, km/s
inline constexpr int rate_uzs_tabl_channel2_reg = 449747;
inline constexpr int rate_uzs_tabl_channel3_reg = 449749;
inline constexpr int rate_uzs_tabl_channel4_reg = 449751;
inline constexpr int add_relay_channel1_reg = 449809;  // additional delay, us
inline constexpr int add_relay_channel2_reg = 449811;
inline constexpr int add_relay_channel3_reg = 449813;
inline constexpr int add_relay_channel4_reg = 449815;
inline constexpr int k1_channel1_reg = 449785;
inline constexpr int k1_channel2_reg = 449787;
inline constexpr int k1_channel3_reg = 449789;
inline constexpr int k1_channel4_reg = 449791;
inline constexpr int k2_channel1_reg = 449793;
inline constexpr int k2_channel2_reg = 449795;
inline constexpr int k2_channel3_reg = 449797;
inline constexpr int k2_channel4_reg = 449799;
inline constexpr int k3_channel1_reg = 449801;
inline constexpr int k3_channel2_reg = 449803;
inline constexpr int k3_channel3_reg = 449805;
inline constexpr int k3_channel4_reg = 449807;
inline constexpr int kp_channel1_reg = 449777;
inline constexpr int kp_channel2_reg = 449779;
inline constexpr int kp_channel3_reg = 449781;
inline constexpr int kp_channel4_reg = 449783;
inline constexpr int rp_channel1_reg = 450255;
inline constexpr int rp_channel2_reg = 450257;
inline constexpr int rp_channel3_reg = 450259;
inline constexpr int rp_channel4_reg = 450261;
inline constexpr int ks_channel1_reg = 449897;
inline constexpr int ks_channel2_reg = 449899;
inline constexpr int ks_channel3_reg = 449901;
inline constexpr int ks_channel4_reg = 449903;

// Beam weight coefficients, not tied to a channel.
inline constexpr int weight_coef1_reg = 449889;
inline constexpr int weight_coef2_reg = 449891;
inline constexpr int weight_coef3_reg = 449893;
inline constexpr int weight_coef4_reg = 449895;
inline constexpr std::array<int, 4> weight_coef_regs{weight_coef1_reg, weight_coef2_reg,
                                                     weight_coef3_reg, weight_coef4_reg};

// The procedures, in the order of their frames.
enum class Procedure { zero, sensor, delay };
inline constexpr int procedure_count = 3;

// The single values with a "Ввод" each, in the order of the panel.
enum Entry { zero_offset, uz_wall, uz_cover, rate_uzs_tabl, add_relay, k1, k2, k3, kp, rp, ks };
inline constexpr int entry_count = 11;

// One channel's registers.
struct ChannelRegisters {
    std::array<int, procedure_count> procedure;  // by Procedure
    int difference_time;
    int optimal_frequency;
    int scan_frequency;
    int start_frequency;
    int stop_frequency;
    int rate_uzs;
    std::array<int, entry_count> entry;  // by Entry
};

inline constexpr std::array<ChannelRegisters, 4> channel_registers{{
    {{startcallibrationnull1_reg, startcallibrationsensor1_reg, startcallibrationdelay1_reg},
     difference_time_channel1_reg,
     optimal_frequency_channel1_reg,
     scan_frequency_channel1_reg,
     start_frequency_channel1_reg,
     stop_frequency_channel1_reg,
     rate_uzs_channel1_reg,
     {zero_offset_channel1_reg, uz_wall_channel1_reg, uz_cover_channel1_reg,
      rate_uzs_tabl_channel1_reg, add_relay_channel1_reg, k1_channel1_reg, k2_channel1_reg,
      k3_channel1_reg, kp_channel1_reg, rp_channel1_reg, ks_channel1_reg}},
    {{startcallibrationnull2_reg, startcallibrationsensor2_reg, startcallibrationdelay2_reg},
     difference_time_channel2_reg,
     optimal_frequency_channel2_reg,
     scan_frequency_channel2_reg,
     start_frequency_channel2_reg,
     stop_frequency_channel2_reg,
     rate_uzs_channel2_reg,
     {zero_offset_channel2_reg, uz_wall_channel2_reg, uz_cover_channel2_reg,
      rate_uzs_tabl_channel2_reg, add_relay_channel2_reg, k1_channel2_reg, k2_channel2_reg,
      k3_channel2_reg, kp_channel2_reg, rp_channel2_reg, ks_channel2_reg}},
    {{startcallibrationnull3_reg, startcallibrationsensor3_reg, startcallibrationdelay3_reg},
     difference_time_channel3_reg,
     optimal_frequency_channel3_reg,
     scan_frequency_channel3_reg,
     start_frequency_channel3_reg,
     stop_frequency_channel3_reg,
     rate_uzs_channel3_reg,
     {zero_offset_channel3_reg, uz_wall_channel3_reg, uz_cover_channel3_reg,
      rate_uzs_tabl_channel3_reg, add_relay_channel3_reg, k1_channel3_reg, k2_channel3_reg,
      k3_channel3_reg, kp_channel3_reg, rp_channel3_reg, ks_channel3_reg}},
    {{startcallibrationnull4_reg, startcallibrationsensor4_reg, startcallibrationdelay4_reg},
     difference_time_channel4_reg,
     optimal_frequency_channel4_reg,
     scan_frequency_channel4_reg,
     start_frequency_channel4_reg,
     stop_frequency_channel4_reg,
     rate_uzs_channel4_reg,
     {zero_offset_channel4_reg, uz_wall_channel4_reg, uz_cover_channel4_reg,
      rate_uzs_tabl_channel4_reg, add_relay_channel4_reg, k1_channel4_reg, k2_channel4_reg,
      k3_channel4_reg, kp_channel4_reg, rp_channel4_reg, ks_channel4_reg}},
}};

// Registers of channel k (1 to 4).
const ChannelRegisters& registers_of(int k);

// Row labels of the single values, by Entry.
extern const std::array<QString, entry_count> entry_labels;

// The sub-tabs shown for a channel count and configuration: "Канал 1" to "Канал 4", then
// "Весовые коэффициенты".
std::array<bool, 5> shown_sub_tabs(int number_channel, int configuration_device);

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

    worker::Worker procedure_worker;

  private:
    text_value::TextValue& entry_value(Entry e);
    QWidget* build_channel_panel();
    QWidget* build_weights_panel();
    void show_controls();

    void start_procedure(Procedure p, int k);
    void stop_procedure(Procedure p);
    void enter(Entry e, int k);

    // The worker: one round of procedure p on channel k, and its last act after "Стоп".
    struct RunState;
    bool startcallibration_tread(worker::Run& run, Procedure p, int k, RunState& state);
    void stopcallibration_tread(worker::Run& run, Procedure p, int k, RunState& state);
    void switch_off(worker::Run& run, Procedure p, int k);
    bool on_channel(int k) const;

    // What the worker hands over, shown only while channel k's sub-tab is selected.
    void show_entry(worker::Run& run, int k, Entry e, const registers::Value& read);
    void show_label(worker::Run& run, int k, QPointer<QLabel> Panel::*label,
                    const registers::Value& read);
    void show_frequency(worker::Run& run, int k, text_value::TextValue Tab7::*value,
                        const registers::Value& read);
};

}  // namespace calibration
