// "Измерения": the measurements tab. A poll worker reads every shown channel's flow rate,
// velocity, volumes, speed of sound, transit times and state word, round after round, from
// "Старт чтения" until "Стоп чтения", a failed read or the selection of another tab. Below
// the values, a trend of each channel's flow rate over the last ten minutes of the poll.
#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "registers.h"
#include "worker.h"

class QLabel;
class QPushButton;

namespace circles {
class Canvas;
}

namespace trend {
class ChannelMark;
class FlowTrend;
}  // namespace trend

namespace measure {

// Register map, channels 1 to 4.
inline constexpr int consumption_label1_reg = 349577;  // flow rate, m3/h
inline constexpr int consumption_label2_reg = 349579;
inline constexpr int consumption_label3_reg = 349581;
inline constexpr int consumption_label4_reg = 349583;
inline constexpr int rate_stream_label1_reg = 349553;  // flow velocity, m/s
inline constexpr int rate_stream_label2_reg = 349555;
inline constexpr int rate_stream_label3_reg = 349557;
inline constexpr int rate_stream_label4_reg = 349559;
inline constexpr int vplus_label1_reg_int = 432929;    // forward volume: whole part...
inline constexpr int vplus_label1_reg_float = 432931;  // ...and fraction
inline constexpr int vplus_label2_reg_int = 432933;
inline constexpr int vplus_label2_reg_float = 432935;
inline constexpr int vplus_label3_reg_int = 432937;
inline constexpr int vplus_label3_reg_float = 432939;
inline constexpr int vplus_label4_reg_int = 432941;
inline constexpr int vplus_label4_reg_float = 432943;
inline constexpr int vminus_label1_reg_int = 432945;  // reverse volume, the same layout
inline constexpr int vminus_label1_reg_float = 432947;
inline constexpr int vminus_label2_reg_int = 432949;
inline constexpr int vminus_label2_reg_float = 432951;
inline constexpr int vminus_label3_reg_int = 432953;
inline constexpr int vminus_label3_reg_float = 432955;
inline constexpr int vminus_label4_reg_int = 432957;
inline constexpr int vminus_label4_reg_float = 432959;
inline constexpr int rate_uzs_label1_reg = 349545;  // speed of the ultrasonic signal, km/s
inline constexpr int rate_uzs_label2_reg = 349547;
inline constexpr int rate_uzs_label3_reg = 349549;
inline constexpr int rate_uzs_label4_reg = 349551;
inline constexpr int time_difference_label1_reg = 349473;  // transit-time difference, us
inline constexpr int time_difference_label2_reg = 349475;
inline constexpr int time_difference_label3_reg = 349477;
inline constexpr int time_difference_label4_reg = 349479;
inline constexpr int half_sum_label1_reg = 349481;  // half-sum of the transit times, us
inline constexpr int half_sum_label2_reg = 349483;
inline constexpr int half_sum_label3_reg = 349485;
inline constexpr int half_sum_label4_reg = 349487;
inline constexpr int text_channel1_reg = 316493;  // abnormal-situation word, 0 = none
inline constexpr int text_channel2_reg = 316494;
inline constexpr int text_channel3_reg = 316495;
inline constexpr int text_channel4_reg = 316496;

// One channel's registers. The volumes are read from their whole-part register (four
// registers: whole part, then fraction).
struct ChannelRegisters {
    int consumption;
    int rate_stream;
    int vplus;
    int vminus;
    int rate_uzs;
    registers::Format rate_uzs_format;
    int time_difference;
    int half_sum;
    int text_channel;
};

inline constexpr std::array<ChannelRegisters, 4> channel_registers{{
    {consumption_label1_reg, rate_stream_label1_reg, vplus_label1_reg_int, vminus_label1_reg_int,
     rate_uzs_label1_reg, registers::format_float5, time_difference_label1_reg, half_sum_label1_reg,
     text_channel1_reg},
    {consumption_label2_reg, rate_stream_label2_reg, vplus_label2_reg_int, vminus_label2_reg_int,
     rate_uzs_label2_reg, registers::format_float5, time_difference_label2_reg, half_sum_label2_reg,
     text_channel2_reg},
    // Channel 3's speed of sound comes with four decimals.
    {consumption_label3_reg, rate_stream_label3_reg, vplus_label3_reg_int, vminus_label3_reg_int,
     rate_uzs_label3_reg, registers::format_float4, time_difference_label3_reg, half_sum_label3_reg,
     text_channel3_reg},
    {consumption_label4_reg, rate_stream_label4_reg, vplus_label4_reg_int, vminus_label4_reg_int,
     rate_uzs_label4_reg, registers::format_float5, time_difference_label4_reg, half_sum_label4_reg,
     text_channel4_reg},
}};

// Rows of the value area, top to bottom.
enum Row { consumption, rate_stream, vplus, vminus, vsum, rate_uzs, time_difference, half_sum };
inline constexpr int value_rows = 8;
extern const std::array<QString, value_rows + 1> row_texts;  // the last is the state row
extern const std::array<QString, value_rows> initial_texts;

inline const QString normal_text = QStringLiteral("Норма");
inline const QString alarm_text = QStringLiteral("есть НС");

// A volume as the tab shows it: the value of the read text in its shortest decimal form,
// with at least one digit after the point ("123.4500" shows 123.45, "7.0000" 7.0).
std::string volume_text(const std::string& read);
// V+ + V- of the read texts, with four decimals.
std::string volume_sum_text(const std::string& vplus, const std::string& vminus);

// What one round read of one channel, as texts ready to show.
struct ChannelValues {
    std::array<QString, value_rows> texts;
    bool abnormal = false;
};

// Reads one channel (1 to 4) in the tab's order: channel 1 starts with the flow rate, the
// others with the volumes. False when a read gave "error".
bool read_channel(int channel, ChannelValues& out);

// The stop request of the poll worker: set by "Стоп чтения", cleared by "Старт чтения".
extern std::atomic<int> flag_stop_read;

class Tab5 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab5(QWidget* notebook);
    ~Tab5() override;

    // Rebuilds the value area, with its initial texts, for the channel count and
    // configuration; run by the main window on every change of the selected tab and of the
    // configuration selector. A running poll is not stopped by it.
    void change_tab_measure();

    void startread();  // "Старт чтения"
    void stopread();   // "Стоп чтения", and the poll when it ends

    QPushButton* start_button;
    QPushButton* stop_button;

    // Channels 2 to 4 are shown (1) or not (0); channel 1 always is.
    std::atomic<int> channel_2{0};
    std::atomic<int> channel_3{0};
    std::atomic<int> channel_4{0};

    // The value area: one column per shown channel, channel 1 first.
    struct Column {
        int channel;
        trend::ChannelMark* mark;  // the colour of the channel's trend line
        QLabel* header;
        std::array<QLabel*, value_rows> values;
        circles::Canvas* state;  // circle 0 and text 0
    };
    QWidget* area = nullptr;
    std::vector<Column> columns;

    // Below the value area: the flow rate of the shown channels over the last ten minutes of
    // the poll. Emptied with every rebuild of the value area.
    trend::FlowTrend* flow_trend;

    worker::Worker poll;

  private:
    bool shown(int channel) const;
    void build_area();
    void show_channel(int channel, const ChannelValues& values);
    bool startread_tread(worker::Run& run);  // one round of the poll

    QWidget* area_holder;
};

}  // namespace measure
