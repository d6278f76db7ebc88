// The monitor's one window: the top bar with its connection button, channel state and device
// name, and the notebook of the ten tabs. It keeps the two connection buttons in step and
// runs the tab-change dispatch that brings every tab up to date with the channel count and
// configuration.
#pragma once

#include <QSettings>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "main_state.h"
#include "report_diagnosis.h"
#include "text_value.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace periphery {
class Tab1;
}
namespace doser {
class Tab3;
}
namespace archives {
class Tab4;
}
namespace measure {
class Tab5;
}
namespace status {
class Tab6;
}
namespace calibration {
class Tab7;
}
namespace parameters {
class Tab8;
}
namespace system_settings {
class Tab10;
}
namespace program_params {
class Tab11;
}
namespace health {
class Tab12;
}
namespace journal {
class Window;
}
namespace config_window {
class Window;
}
namespace change_log_window {
class Window;
}

namespace main_window {

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    MainWindow();
    ~MainWindow() override;

    // Records the selected tab and, while a channel count is known, runs the dispatch.
    void on_tab_change(int index);
    // Records the selected tab of the main notebook, connected or not.
    void tab_changed();
    // Runs the dispatch while a channel count is known; the selected tab stays recorded.
    void on_system_settings_change();
    // Shows the line journal, or brings it to the front again.
    void open_journal();
    // Shows the window "Конфигурация прибора", or brings it to the front again.
    void open_configuration();
    // Shows the window "Журнал изменений", or brings it to the front again.
    void open_changes();
    // The change log cannot be written: says so in the top bar, with `reason` as the tool
    // tip. The first time only; GUI thread.
    void show_log_failure(const QString& reason);
    // What of the tabs now runs on the line (a poll, an archive reading, a calibration
    // procedure), in the engineer's words; empty when nothing does.
    QString running_work() const;
    // What the "Диагностика" tab gives a report: its last judged window, nothing before one.
    std::optional<report::Diagnosis> diagnosis() const;

    // Keeps the connection tab's fields in `store`: shows what it kept
    // now, and keeps them again at every successful connect and when the window closes.
    // Without a store (tests) nothing is kept.
    void keep_settings(std::unique_ptr<QSettings> store);

    // The top button's actions.
    void submit_change();
    void change_con_state();
    void close_connection();
    // Reactions that keep the two connection buttons in step.
    void change_connection();         // the connection tab's button text was written
    void change_connection_params();  // the top button's text was written

    // What the top button does when pressed.
    enum class TopAction { submit_change, close_connection, submit };
    TopAction top_action = TopAction::submit_change;

    // The tab-change dispatch, in its order. Tests may wrap the entries to watch them run.
    struct Handler {
        const char* name;
        std::function<void()> run;
    };
    std::vector<Handler> dispatch;

    // Text of the top button: "Соединение" (connects) or "Разорвать" (disconnects).
    text_value::TextValue textvariable_connection{QStringLiteral("Соединение")};

    QTabWidget* notebook;
    QFrame* cont1;
    QPushButton* open_close_channel;
    QLineEdit* status_channel;
    QLineEdit* device_name;
    // Hidden until the change log cannot be written; then that, in red.
    QLabel* log_failure;
    // At the right end of the top bar: opens the configuration window, the change log's
    // window, and the line journal (also Ctrl+J).
    QPushButton* config_button;
    config_window::Window* configuration_window;
    QPushButton* changes_button;
    change_log_window::Window* changes_window;
    QPushButton* journal_button;
    journal::Window* journal_window;

    program_params::Tab11* parametres_prog_tab;
    periphery::Tab1* peripheral_tab;
    doser::Tab3* dispenser_tab;
    archives::Tab4* archives_tab;
    measure::Tab5* measure_tab;
    status::Tab6* status_tab;
    calibration::Tab7* calibration_tab;
    parameters::Tab8* parameters_tab;
    system_settings::Tab10* settings_tab;
    health::Tab12* diagnostics_tab;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The constructor's parts, run in this order.
    void build_notebook();
    void build_top_bar();
    void lay_out();
    void build_dispatch();
    void connect_reactions();
    void watch_change_log();

    void press_top();
    void run_dispatch();
    void save_settings();

    std::unique_ptr<QSettings> settings_store;
    // What the change log's failure listener reaches this window through (it may be called
    // on any thread, also while the window goes).
    struct LogFailureRelay;
    std::shared_ptr<LogFailureRelay> log_failure_relay;
};

}  // namespace main_window
