// The meter's health, judged in core: each shown channel's figures over a window of rounds,
// checked against limits the engineer can change, classed in the NAMUR NE107 categories, and
// the verdict of them all. No widgets: the "Диагностика" tab, the service report and
// `gelt-cli health` share it. Reading never writes to the meter.
#pragma once

#include <QSettings>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "field_table.h"
#include "meter_config.h"
#include "meter_shape.h"
#include "register_map.h"
#include "registers.h"

namespace diagnostics {

// NE107 status signals, from good to worst. The verdict is the worst of its rows.
enum class State : std::uint8_t {
    normal,          // "Норма"
    maintenance,     // M "Требуется обслуживание"
    out_of_spec,     // S "Вне спецификации"
    function_check,  // C "Проверка функции"
    failure,         // F "Отказ"
};
// The state's word ("Норма", ...), its letter ("", "M", "S", "C", "F"), and the order of
// severity (0 normal .. 4 failure) used for the verdict and the exporter.
QString state_text(State state);
QString state_letter(State state);
int severity(State state);
State worse(State a, State b);

// What one round reads of one channel; a value whose read failed is nothing.
struct ChannelSample {
    std::optional<double> flow;               // m3/h
    std::optional<double> velocity;           // m/s
    std::optional<double> sound_speed;        // measured, km/s
    std::optional<double> sound_speed_table;  // "Скорость УЗС табл.", km/s
    std::optional<double> dt;                 // transit-time difference, µs
    std::optional<double> half_sum;           // transit-time half-sum, µs
    std::optional<double> dt_max;             // "dT макс, мкс"
    std::optional<double> max_velocity;       // "Макс скорость потока, м/с"
    std::optional<double> gain;               // gain in use ("Коэф. усиления")
    std::optional<double> gain_max;           // "КУ макс."
    std::optional<bool> agc_on;               // "Включение АРУ"
    std::optional<double> power;              // "Мощность сигнала"
    std::optional<double> power_threshold;    // "Порог мощности"
    std::optional<double> power_min;          // "Р сигн. мин. (для АРУ)"
    std::optional<double> power_max;          // "Р сигн. макс. (для АРУ)"
    std::optional<double> amplitude;          // "Амплитуда сигнала"
    std::optional<double> zero_offset;        // "Смещение нуля"
    std::optional<double> cutoff;             // "Отсечка, м3/ч"
    std::optional<int> probe_frequency;       // code of "Частота зонда"
    std::optional<int> optimal_frequency;     // code the last scan found
    std::optional<std::uint16_t> state_word;  // the channel's state word (12 bits)
    std::optional<bool> measuring;            // "Измерения" on
};

// One round of every shown channel (index 0 is channel 1), at a time in ms since the epoch.
struct Round {
    std::int64_t ms = 0;
    std::vector<ChannelSample> channels;
};

// Reads one round of the channels the shape shows (the status tab's rule). Line work: call it
// from a worker or a handler through the call layer; wire::Cancelled passes through.
Round read_round(const meter_shape::Shape& shape);

// What a round reads, as data: one entry per figure of ChannelSample, with its registers for
// channels 1 to 4, how they read and the value format. A round reads the entries in this
// order, channel by channel; a read plan groups them by wire address.
enum class Figure : std::uint8_t {
    flow,
    velocity,
    sound_speed,
    sound_speed_table,
    dt,
    half_sum,
    dt_max,
    max_velocity,
    gain,
    gain_max,
    agc_on,
    power,
    power_threshold,
    power_min,
    power_max,
    amplitude,
    zero_offset,
    cutoff,
    probe_frequency,
    optimal_frequency,
    state_word,
    measuring,
};
struct RoundRead {
    Figure figure;
    register_map::Channels refs;
    field_table::Access access;
    // The value format of each channel (numbers only).
    std::array<registers::Format, register_map::channel_count> formats;
};
std::span<const RoundRead> round_reads();
// The register of a read for channel k (1 to 4).
int register_of(const RoundRead& read, int channel);
// Puts what a read gave into the sample's figure: nothing for "error" or a text that is no
// finite number.
void take(ChannelSample& sample, Figure figure, const registers::Value& value);
// The shown channels of `shape`: the device configuration is read (one read) as the status tab
// reads it. Line work.
std::vector<int> shown_channels(const meter_shape::Shape& shape);
// One round of `channels` (contiguous from 1, as shown_channels gives them), in blocks (value by
// value from a meter that refuses them).
Round read_round(std::span<const int> channels);

// The limits of the checks, each a documented default (docs/diagnostics.md) the engineer can
// change; kept between runs by the window.
struct Limits {
    double window_s = 30;            // "Окно усреднения, с"
    double sound_speed_m_pct = 0.3;  // measured against the table value
    double sound_speed_s_pct = 1.0;
    double sound_spread_m_pct = 0.3;  // between channels on one pipe
    double sound_spread_s_pct = 0.7;
    bool one_pipe = false;         // the channels measure one pipe
    double gain_m_fraction = 0.9;  // of "КУ макс." with AGC on
    double power_m_factor = 1.5;   // times the threshold
    double dt_m_pct = 80;          // of "dT макс"
    double dt_s_pct = 95;
    double stability_m_pct = 5;  // σ(v) / |mean v|
    double stability_s_pct = 10;
    double stability_min_velocity = 0.3;  // m/s
    double drift_m_pct = 0.5;             // against the reference (each figure's own scale)
    double drift_s_pct = 2.0;
    // Added to the first set: the signal's own limits and those of the zero check.
    double amplitude_variation_m_pct = 20;  // σ(amplitude) / mean amplitude
    double velocity_m_pct = 80;             // |v| of "Макс скорость потока"
    double velocity_s_pct = 95;
    double signal_drift_m_pct = 20;  // gain, power and amplitude against the reference
    double signal_drift_s_pct = 50;
    double zero_dt_m_us = 0.002;  // |mean dT| with the flow stopped (the offset is taken out)

    friend bool operator==(const Limits&, const Limits&) = default;
};

// The limits kept between runs, in the settings group "diagnostics": each value is read back
// through its bounds (docs/diagnostics.md), and one missing or out of them gives its default;
// a pair whose M limit is not below its S limit gives both defaults.
Limits read_limits(const QSettings& store);
void write_limits(QSettings& store, const Limits& limits);

// The names of the checks as rows carry them (Row::check).
namespace checks {
inline constexpr const char* no_signal = "Нет УЗС";
inline constexpr const char* operator_error = "Ошибка оператора";
inline constexpr const char* over_max = "Q > Qмакс";
inline constexpr const char* inertia = "Набор времени инерции";
inline constexpr const char* set_points = "Уставки";
inline constexpr const char* measuring = "Измерения";
inline constexpr const char* sound_speed = "Скорость УЗС / табл.";
inline constexpr const char* sound_spread = "Разброс скорости УЗС";
inline constexpr const char* gain = "Запас усиления";
inline constexpr const char* power = "Мощность / порог";
inline constexpr const char* power_window = "Мощность / окно АРУ";
inline constexpr const char* amplitude = "Амплитуда сигнала";
inline constexpr const char* dt_range = "dT / dT макс";
inline constexpr const char* velocity_range = "Скорость / макс.";
inline constexpr const char* stability = "Стабильность потока";
inline constexpr const char* frequency = "Частота зонда / оптим.";
inline constexpr const char* rounds = "Опрос";
}  // namespace checks

// One check of one channel (or of all, channel 0): the figure, its limit, its state.
struct Row {
    int channel = 0;    // 1-4; 0 for a check across channels
    std::string check;  // its name as the tab shows it ("Скорость УЗС / табл.", ...)
    QString figure;     // the figure as shown: mean, and min / max or σ where it helps
    QString limit;      // the limit beside it
    State state = State::normal;
    QString why;                        // a short reason when not normal
    std::optional<double> value;        // the figure as a number, for the reference and JSON
    std::optional<double> reference;    // the reference's value, when compared
    std::optional<double> drift_pct;    // drift from the reference, %
    State drift_state = State::normal;  // the drift against its limits, when compared
    bool information = false;  // process information (set points), never the meter's health
};

struct Verdict {
    State state = State::normal;
    std::vector<Row> rows;     // every row, channel by channel
    std::vector<int> setting;  // indices of the rows whose state is the verdict's (none for
                               // "Норма")
};
// The verdict of rows: the worst of their states and drift states, and the rows that set it.
void settle(Verdict& verdict);

// The checks over a window of rounds.
Verdict judge(const std::vector<Round>& window, const Limits& limits);

// "Проверка нуля": the flow is stopped; mean and σ of dT and of the flow over the window (rounds
// with a signal), the dT left at rest (the meter shows it with "Смещение нуля" taken out; the
// offset is given beside it), the mean flow against "Отсечка". Writes nothing.
struct ZeroRow {
    int channel = 0;
    double dt_mean = 0, dt_sigma = 0, flow_mean = 0, flow_sigma = 0;
    std::optional<double> zero_offset;  // "Смещение нуля", µs, as read
    std::optional<double> cutoff;       // "Отсечка", m3/h, as read
    State state = State::normal;        // normal (pass) or maintenance
    QString why;
};
std::vector<ZeroRow> zero_check(const std::vector<Round>& window, const Limits& limits);

// The reference ("эталон"): the window's figures per channel, with the meter's identity and
// time, in a versioned JSON file (docs/diagnostics.md).
struct Reference {
    meter_config::Identity identity;
    std::string made;  // ISO 8601 with its offset
    // (channel, check) -> figure
    std::vector<Row> rows;
};
Reference reference_of(const Verdict& verdict, const meter_config::Identity& identity);
std::string reference_text(const Reference& reference);
// Throws std::runtime_error with a Russian message for a file that cannot be taken; reads
// through the bounded input file reader.
Reference load_reference(const std::string& path);
// Adds the reference value and the drift to each row of the verdict that the reference has;
// `other_meter` is set when the reference's identity is not this meter's (shown as a warning,
// never silently compared).
struct Compared {
    bool other_meter = false;
    int compared = 0;  // rows that got a reference value
};
// The reference file's format name and version.
inline constexpr const char* reference_format = "gelt-monitor-reference";
inline constexpr int reference_version = 1;
// A reference from its text; the same refusals as load_reference, without the path.
Reference reference_from_text(const std::string& text);
Compared compare(Verdict& verdict, const Reference& reference, const meter_config::Identity& meter,
                 const Limits& limits);

}  // namespace diagnostics
