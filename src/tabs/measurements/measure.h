// "Измерения": the measurements tab. A poll worker reads every shown channel's flow rate,
// velocity, volumes, speed of sound, transit times and state word, round after round, from
// "Старт чтения" until "Стоп чтения", a failed read or the selection of another tab. Below
// the values, a trend of each channel's flow rate over the last ten minutes to a day.
//
// "Запись в файл" records the rounds into a CSV file (recording.h): while the recording is
// on, every round the poll completes appends one row. It outlasts "Стоп чтения" and a look at
// another tab (the rows pause until the poll starts again) and ends with "Стоп записи", with
// a change of the channels shown, with the end of the connection, with a write that fails, or
// with the tab itself.
//
// The value area, the trend with it, is rebuilt only for other channels or another meter: the
// selection of another tab shows the initial texts again but keeps the trend's history, the
// time without a poll a gap in its lines.
#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measure_map.h"
#include "measure_round.h"
#include "recording.h"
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

// The values' initial texts, row by row, before the first round.
extern const std::array<QString, value_rows> initial_texts;

// The stop request of the poll worker: set by "Стоп чтения", cleared by "Старт чтения".
extern std::atomic<int> flag_stop_read;

class Tab5 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab5(QWidget* notebook);
    ~Tab5() override;

    // Rebuilds the value area, with its initial texts and an empty trend, when the channels
    // shown or the meter changed since it was built (else the initial texts only, the trend
    // kept); run by the main window
    // on every change of the selected tab and of the configuration selector. A recording of
    // other channels ends; a running poll is not stopped by it.
    void change_tab_measure();

    void startread();  // "Старт чтения"
    void stopread();   // "Стоп чтения", and the poll when it ends

    void start_recording();  // "Запись в файл"
    // "Стоп записи"; the main window's at the end of the connection. Nothing when none is on.
    void stop_recording();
    bool recording() const { return recording_state == RecordingState::on; }

    QPushButton* start_button;
    QPushButton* stop_button;
    QPushButton* record_button;
    QPushButton* stop_record_button;
    QLabel* record_label;  // the file, the rows written and the time recorded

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

    // Below the value area: the flow rate of the shown channels over the last ten minutes to a
    // day of the poll. Emptied with every rebuild of the value area.
    trend::FlowTrend* flow_trend;

  private:
    // The recording the worker writes to; empty while none is on. Declared before the poll,
    // whose thread may read it until the poll is destroyed.
    recording::Current recording_now;

  public:
    worker::Worker poll;

  private:
    // The meter as the tab tells one from another: its name and address at the connect.
    struct MeterId {
        std::string name;
        int address = 0;
        bool operator==(const MeterId&) const = default;
    };
    static MeterId current_meter();
    bool rebuild_due() const;

    bool shown(int channel) const;
    void build_area();
    // The area as built, its trend kept: the initial texts, and no result of a round before.
    void show_initial();
    void show_channel(int channel, const ChannelValues& values);
    bool startread_tread(worker::Run& run);  // one round of the poll
    // Worker thread, at the end of a round that read every channel in `channels`.
    void record_round(worker::Run& run, const std::vector<int>& channels,
                      const std::vector<ChannelValues>& rows);

    // GUI thread: what the recording label shows, and the answers of the worker's writes.
    enum class RecordingState { none, on, ended, failed };
    void show_recording();
    void recorded(std::uint64_t id, std::int64_t rows, std::int64_t ms);
    void recording_failed(std::uint64_t id, recording::Cause cause);

    QWidget* area_holder;
    // What the value area was built for.
    std::vector<int> built_channels;
    MeterId built_meter;

    // GUI thread: the last recording started, held while it is on.
    std::shared_ptr<recording::Recording> recording_held;
    RecordingState recording_state = RecordingState::none;
    std::uint64_t recording_id = 0;
    QString recording_path;
    std::int64_t recording_rows = 0;
    std::int64_t recording_ms = 0;  // from its start to its last row
    recording::Cause recording_cause = recording::Cause::other;
};

}  // namespace measure
