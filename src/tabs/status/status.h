// "Состояние": the status tab. Twelve abnormal-situation indicators per shown channel, grey
// when the situation is absent and red when present, repainted by a poll worker from
// "Старт чтения" until "Стоп чтения", a failed read or the selection of another tab. Under
// them the events: every change of an indicator the poll saw, newest first (status_events.h),
// which "Сохранить" writes to a CSV file.
#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "circles.h"
#include "status_map.h"
#include "status_round.h"
#include "worker.h"

class QGroupBox;
class QPushButton;
class QTableView;

namespace event_list {
class Model;
}

namespace status {

inline const QString frame_title = QStringLiteral("Нештатные ситуации по измерениям");

// The stop request of the poll worker: set by "Стоп чтения", cleared by "Старт чтения".
extern std::atomic<int> flag_stop_read;

class Tab6 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab6(QWidget* notebook);
    ~Tab6() override;

    // Reads the device configuration and rebuilds the frame with an all-grey grid for the
    // channel count and configuration; run by the main window on every change of the
    // selected tab and of the configuration selector. A running poll is not stopped by it.
    void change_tab_status();

    void startstateread();  // "Старт чтения"
    void stopstateread();   // "Стоп чтения", and the poll when it ends

    QPushButton* start_button;
    QPushButton* stop_button;

    // Channels 2 to 4 are shown (1) or not (0); channel 1 always is.
    std::atomic<int> channel_2{0};
    std::atomic<int> channel_3{0};
    std::atomic<int> channel_4{0};

    // The frame and its indicator grid: circle j of channel k is element 12 * (k - 1) + j.
    QGroupBox* frame = nullptr;
    circles::Canvas* grid = nullptr;
    const std::vector<circles::Canvas::Circle>& circles() const { return grid->circles(); }
    std::vector<QString> headers() const;

    // The events under the grid, and "Сохранить".
    event_list::Model* events;
    QTableView* event_view;
    QPushButton* save_events_button;
    void save_events();

    worker::Worker poll;

  private:
    void build_frame(bool rebuild);
    bool startstateread_tread(worker::Run& run);  // one round of the poll
    // The circles and the events of a round read at `ms` (the PC's time).
    void paint(const std::vector<std::pair<int, std::uint16_t>>& words, std::int64_t ms);

    QWidget* frame_holder;
};

}  // namespace status
