// "Поиск прибора": the window that finds meters whose address or speed the engineer does not
// know, on the connection tab's port, and connects to one of them the way the tab does.
//
// It tries every speed of the tab's list and every address 1 to 247 (meter_search.h), the
// tab's own speed and address first, each with one read and a wait of the line's time plus the
// margin the engineer gives. Meters appear in the list as they are found; a double click on
// one (or "Подключиться") puts its address and speed into the tab's fields and connects.
//
// On a network port (tcp://, mbtcp://) there is no speed to try: the search asks each
// address once, its probes and finds have no speed (baud 0), the list shows "—" for it and a
// connect puts only the address into the tab.
//
// The search runs on a worker, one probe a round, and not through the handler runner: while
// the runner waits it lets no input through but Esc, and here "Стоп" and the list of meters
// found must stay usable for the whole search. "Стоп" and Esc end it after the probe under
// way. A search takes over the line, so it is refused while the tab is connected, and the
// window is modal while it is open. Nothing is written to any meter. When a search ends the
// port is closed and the tab is left disconnected, unless the engineer connects.
#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "meter_search.h"
#include "worker.h"

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace program_params {
class Tab11;
}

namespace meter_search_view {

// The margin field takes whole milliseconds from the default up to a limit.
inline constexpr int least_margin_ms = static_cast<int>(meter_search::default_margin.count());
inline constexpr int most_margin_ms = 10000;

class View final : public QDialog {
    Q_OBJECT
  public:
    explicit View(program_params::Tab11* tab);

    // The tab's "Поиск прибора": shows the window, or says why not while the tab is connected.
    void open_search();
    // "Начать поиск": reads the margin and the tab's fields and starts; false (with a
    // message, and nothing sent) when it did not start.
    bool start();
    // "Стоп" and Esc: the search ends after the probe under way.
    void stop();
    // "Подключиться" and a double click on the `row`-th meter found. During a search the
    // connect follows once the search has ended.
    void connect_to(int row);

    // From start() until the search's worker has ended and the port is closed.
    bool searching() const { return searching_; }
    // The probes the search has made, as shown.
    std::size_t made() const { return made_; }
    const std::vector<meter_search::Found>& found() const { return found_; }

    // Tests narrow the search here (its speeds, addresses, margin) once the fields are read.
    std::function<void(meter_search::Settings&)> narrow;

    QLabel* port_label;
    QLabel* scope_label;  // what is tried: speeds and addresses, or addresses only
    QLineEdit* margin;
    QCheckBox* stop_at_first;
    QPushButton* start_button;
    QPushButton* stop_button;
    QProgressBar* progress;
    QLabel* probe_label;  // the speed and address being tried
    QLabel* time_label;   // the time left
    QLabel* status_label;
    QTreeWidget* found_list;  // address, speed, device name
    QPushButton* connect_button;

  public slots:
    // Closing the window during a search stops it; the window goes once the search has ended.
    void done(int result) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // What one probe leaves for the GUI thread.
    struct Step {
        std::size_t made = 0;
        std::optional<meter_search::Probe> next;  // none once the search is done
        std::chrono::microseconds left{0};
        std::optional<meter_search::Found> found;
    };
    enum class Ending { complete, stopped, port_failed, failed };

    bool connected() const;
    std::optional<std::chrono::milliseconds> read_margin();
    meter_search::Settings settings(std::chrono::milliseconds margin) const;
    void show_step(const Step& step);
    void show_probe(const std::optional<meter_search::Probe>& next, std::chrono::microseconds left);
    void port_failed(int code);
    void ended();
    void show_buttons();
    void connect_found(const meter_search::Found& meter);
    void set_status(const QString& text, const QString& hint = {});
    // The port label and what is tried on it, for the tab's port as it stands.
    void show_port();

    program_params::Tab11* tab_;
    std::vector<meter_search::Found> found_;
    std::size_t made_ = 0;
    bool searching_ = false;
    bool stopping_ = false;
    bool close_when_ended_ = false;
    Ending ending_ = Ending::complete;
    std::optional<meter_search::Found> connect_when_ended_;
    // Last, so it goes first: no round outlives the members its results are shown in.
    worker::Worker worker_;
};

}  // namespace meter_search_view
