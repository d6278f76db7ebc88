#include "main_window.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string>

#include "archives.h"
#include "calibration.h"
#include "change_log.h"
#include "change_log_window.h"
#include "config.h"
#include "config_window.h"
#include "diagnostics_tab.h"
#include "doser.h"
#include "form.h"
#include "handler_runner.h"
#include "journal.h"
#include "kept_settings.h"
#include "measure.h"
#include "parameters.h"
#include "periphery.h"
#include "program_params.h"
#include "serial_ports.h"
#include "status.h"
#include "system_settings.h"
#include "tab_index.h"
#include "value_binders.h"

namespace main_window {

namespace {

const QString connect_text = QStringLiteral("Соединение");
const QString disconnect_text = QStringLiteral("Разорвать");
const QString channel_open = QStringLiteral("Канал открыт");
const QString channel_closed = QStringLiteral("Канал закрыт");

// Width of `chars` characters of the widget's font, and never too narrow for the texts the
// button takes.
int button_width(const QWidget* w, int chars) {
    const QFontMetrics fm(w->font());
    const int text = std::max({fm.averageCharWidth() * chars, fm.horizontalAdvance(connect_text),
                               fm.horizontalAdvance(disconnect_text)});
    return text + 2 * fm.averageCharWidth();
}

}  // namespace

// The window the failure listener posts to; cleared under its lock as the window goes, so a
// listener running on another thread never posts to a window that is gone.
struct MainWindow::LogFailureRelay {
    std::mutex mutex;
    MainWindow* window = nullptr;
};

MainWindow::MainWindow() {
    runner::install();
    // The journal listens from the start, so it holds the first connection attempt too.
    journal::subscribe(config::c_program.load());
    setWindowTitle(QStringLiteral("Монитор для расходомера ЛИРАКС (исполнение ГЕЛТ-9ХХ)"));
    setFixedSize(1390, 830);

    build_notebook();
    build_top_bar();
    lay_out();
    build_dispatch();
    connect_reactions();
    watch_change_log();
}

MainWindow::~MainWindow() {
    change_log::on_failure(nullptr);
    const std::lock_guard lock(log_failure_relay->mutex);
    log_failure_relay->window = nullptr;
}

// The notebook and its ten tabs, each at its place in tab_index, which the workers compare
// tab_num with.
void MainWindow::build_notebook() {
    notebook = new QTabWidget(this);
    notebook->setFixedSize(1390, 746);

    peripheral_tab = new periphery::Tab1(notebook);
    dispenser_tab = new doser::Tab3(notebook);
    archives_tab = new archives::Tab4(notebook);
    measure_tab = new measure::Tab5(notebook);
    status_tab = new status::Tab6(notebook);
    calibration_tab = new calibration::Tab7(notebook);
    parameters_tab = new parameters::Tab8(notebook);
    settings_tab = new system_settings::Tab10(notebook);
    parametres_prog_tab = new program_params::Tab11(notebook);
    diagnostics_tab = new health::Tab12(notebook);
    diagnostics_tab->device_name = [this] { return parametres_prog_tab->device_name(); };

    struct Page {
        QWidget* tab;
        QString title;
    };
    std::array<Page, tab_index::count> pages{};
    pages[tab_index::connection] = {parametres_prog_tab, QStringLiteral("Параметры программы")};
    pages[tab_index::periphery] = {peripheral_tab, QStringLiteral("Периферия")};
    pages[tab_index::dosing] = {dispenser_tab, QStringLiteral("Дозатор")};
    pages[tab_index::archives] = {archives_tab, QStringLiteral("Архивы")};
    pages[tab_index::measurements] = {measure_tab, QStringLiteral("Измерения")};
    pages[tab_index::status] = {status_tab, QStringLiteral("Состояние")};
    pages[tab_index::calibration] = {calibration_tab, QStringLiteral("Калибровка")};
    pages[tab_index::parameters] = {parameters_tab, QStringLiteral("Параметры")};
    pages[tab_index::system_settings] = {settings_tab, QStringLiteral("Сист. настр.")};
    pages[tab_index::diagnostics] = {diagnostics_tab, QStringLiteral("Диагностика")};
    for (const Page& page : pages) notebook->addTab(page.tab, page.title);
}

// The top bar: the connection button, the channel state and the device name (and, once the
// change log cannot be written, that), and at its right end the buttons of the configuration,
// the change log and the journal (also Ctrl+J) with the windows they open.
void MainWindow::build_top_bar() {
    cont1 = new QFrame(this);
    auto* bar = new QHBoxLayout(cont1);
    bar->setAlignment(Qt::AlignLeft);
    open_close_channel = new QPushButton(cont1);
    open_close_channel->setFixedWidth(button_width(open_close_channel, 10));
    text_value::bind(textvariable_connection, open_close_channel);
    connect(open_close_channel, &QPushButton::clicked, this, [this] { press_top(); });
    status_channel = new QLineEdit(cont1);
    status_channel->setReadOnly(true);
    status_channel->setAccessibleName(QStringLiteral("Состояние канала"));
    device_name = new QLineEdit(cont1);
    device_name->setReadOnly(true);
    device_name->setAccessibleName(QStringLiteral("Имя прибора"));
    device_name->setMinimumWidth(QFontMetrics(device_name->font()).averageCharWidth() * 42);
    log_failure = new QLabel(QStringLiteral("Журнал изменений не записывается"), cont1);
    log_failure->setTextFormat(Qt::PlainText);
    log_failure->setStyleSheet(QStringLiteral("color: red;"));
    log_failure->hide();
    config_button = new QPushButton(QStringLiteral("Конфигурация"), cont1);
    config_button->setToolTip(
        QStringLiteral("Конфигурация прибора: чтение, файл, сравнение, запись"));
    config_button->setAccessibleName(QStringLiteral("Конфигурация прибора"));
    changes_button = new QPushButton(QStringLiteral("Изменения"), cont1);
    changes_button->setToolTip(QStringLiteral("Журнал изменений: всё, что записано в приборы"));
    changes_button->setAccessibleName(QStringLiteral("Журнал изменений"));
    journal_button = new QPushButton(QStringLiteral("Журнал"), cont1);
    journal_button->setToolTip(QStringLiteral("Журнал обмена (Ctrl+J)"));
    journal_button->setAccessibleName(QStringLiteral("Журнал обмена"));
    bar->addWidget(open_close_channel);
    bar->addWidget(status_channel);
    bar->addWidget(device_name);
    bar->addWidget(log_failure);
    bar->addStretch();
    bar->addWidget(config_button);
    bar->addWidget(changes_button);
    bar->addWidget(journal_button);
    configuration_window = new config_window::Window(
        this, {.device_name = [this] { return parametres_prog_tab->device_name(); },
               .running_work = [this] { return running_work(); },
               .connection = [this] { return parametres_prog_tab->connected_settings; },
               .started = QDateTime::currentDateTime(),
               .diagnosis = [this] { return diagnosis(); }});
    connect(config_button, &QPushButton::clicked, this, [this] { open_configuration(); });
    changes_window = new change_log_window::Window(this);
    connect(changes_button, &QPushButton::clicked, this, [this] { open_changes(); });
    journal_window = new journal::Window(this);
    connect(journal_button, &QPushButton::clicked, this, [this] { open_journal(); });
    auto* journal_key = new QShortcut(QKeySequence(QStringLiteral("Ctrl+J")), this);
    connect(journal_key, &QShortcut::activated, this, [this] { open_journal(); });
}

// The top bar above the notebook, with no margins.
void MainWindow::lay_out() {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(cont1);
    rows->addWidget(notebook);

    // The tabs were built before the top bar; Tab still walks the window top to bottom. The
    // notebook moves with everything inside it, its tab bar first, then the page shown.
    form::tab_order({open_close_channel, status_channel, device_name, notebook});
}

void MainWindow::build_dispatch() {
    dispatch = {
        {"change_tab_doser", [this] { dispenser_tab->change_tab_doser(); }},
        {"change_tab_archives", [this] { archives_tab->change_tab_archives(); }},
        {"change_tab_measure", [this] { measure_tab->change_tab_measure(); }},
        {"change_tab_status", [this] { status_tab->change_tab_status(); }},
        {"change_tab_parameters", [this] { parameters_tab->change_tab_parameters(); }},
        {"change_tab_calibration", [this] { calibration_tab->change_tab_calibration(); }},
        {"change_settings_tab", [this] { settings_tab->change_settings_tab(); }},
    };
}

// What keeps the window and its tabs in step: the tab changes, the two connection buttons,
// the slot types of the periphery, the dose selection and the configuration selector.
void MainWindow::connect_reactions() {
    connect(notebook, &QTabWidget::currentChanged, this, &MainWindow::on_tab_change);

    peripheral_tab->textvariable_type_reg_slot1.react(
        [this] { peripheral_tab->create_base_cont1(); });
    peripheral_tab->textvariable_type_reg_slot2.react(
        [this] { peripheral_tab->create_base_cont2(); });
    textvariable_connection.react([this] { change_connection_params(); });
    parametres_prog_tab->textvariable_connection.react([this] { change_connection(); });
    connect(parametres_prog_tab, &program_params::Tab11::connected, configuration_window,
            &config_window::Window::connection_changed);
    parametres_prog_tab->before_disconnect = [this] {
        calibration_tab->switch_off_before_disconnect();
    };
    // Only the main notebook changes the recorded tab; inner notebooks of the tabs would set
    // it to the same index again, so they are not watched.
    connect(notebook, &QTabWidget::currentChanged, this, [this] { tab_changed(); });
    dispenser_tab->textvariable_choice_dose.react([this] { dispenser_tab->change_choice_dose(); });
    settings_tab->textvariable_configuration_device.react([this] { on_system_settings_change(); });
}

void MainWindow::run_dispatch() {
    for (const Handler& h : dispatch) h.run();
}

void MainWindow::on_tab_change(int index) {
    if (config::number_channel == 0) return;
    config::tab_num = index;
    run_dispatch();
}

void MainWindow::tab_changed() {
    // Also without a connection, when the dispatch does not run. A recording of "Измерения"
    // outlasts a look at another tab: its rows pause with the poll.
    config::tab_num = notebook->currentIndex();
}

void MainWindow::on_system_settings_change() {
    if (config::number_channel == 0) return;
    run_dispatch();
}

void MainWindow::open_journal() {
    journal_window->open();
}

void MainWindow::open_configuration() {
    configuration_window->open();
}

void MainWindow::open_changes() {
    changes_window->open();
}

// The change log tells its failure once, on the thread of the write that failed (a worker's,
// the runner's): it goes to standard error at once and to the top bar by a queued call.
void MainWindow::watch_change_log() {
    log_failure_relay = std::make_shared<LogFailureRelay>();
    log_failure_relay->window = this;
    change_log::on_failure([relay = log_failure_relay](const std::string& reason) {
        std::fprintf(stderr, "gelt-monitor: %s\n", reason.c_str());
        const std::lock_guard lock(relay->mutex);
        if (relay->window == nullptr) return;
        MainWindow* window = relay->window;
        QMetaObject::invokeMethod(
            window,
            [window, text = QString::fromStdString(reason)] { window->show_log_failure(text); },
            Qt::QueuedConnection);
    });
}

void MainWindow::show_log_failure(const QString& reason) {
    if (!log_failure->isHidden()) return;
    log_failure->setToolTip(reason);
    log_failure->setAccessibleDescription(reason);
    log_failure->show();
}

std::optional<report::Diagnosis> MainWindow::diagnosis() const {
    const health::Tab12& tab = *diagnostics_tab;
    if (!tab.verdict()) return std::nullopt;
    report::Diagnosis d;
    d.verdict = *tab.verdict();
    d.rounds = tab.rounds();
    d.window_s = tab.window_seconds();
    d.zero = tab.zero_rows();
    d.reference = tab.reference();
    if (d.reference) d.reference_file = tab.reference_file();
    d.other_meter = tab.reference_of_other_meter();
    return d;
}

QString MainWindow::running_work() const {
    if (measure_tab->poll.active()) return QStringLiteral("опрос на вкладке «Измерения»");
    if (status_tab->poll.active()) return QStringLiteral("опрос на вкладке «Состояние»");
    if (archives_tab->reading.active()) return QStringLiteral("чтение архива");
    if (calibration_tab->procedure_worker.active()) return QStringLiteral("процедуру калибровки");
    if (dispenser_tab->poll.active()) return QStringLiteral("опрос дозатора");
    if (diagnostics_tab->poll.active()) return QStringLiteral("опрос на вкладке «Диагностика»");
    return QString();
}

void MainWindow::keep_settings(std::unique_ptr<QSettings> store) {
    settings_store = std::move(store);
    const kept_settings::Kept kept =
        kept_settings::read(settings_store.get(), serial_ports::list(), serial_ports::named());
    parametres_prog_tab->restore(kept);
    if (settings_store) diagnostics_tab->set_limits(diagnostics::read_limits(*settings_store));
    connect(parametres_prog_tab, &program_params::Tab11::connected, this,
            [this] { save_settings(); });
}

void MainWindow::save_settings() {
    if (!settings_store) return;
    kept_settings::write(*settings_store, parametres_prog_tab->kept());
    diagnostics::write_limits(*settings_store, diagnostics_tab->limits());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    save_settings();
    QWidget::closeEvent(event);
}

void MainWindow::press_top() {
    switch (top_action) {
        case TopAction::submit_change:
            submit_change();
            break;
        case TopAction::close_connection:
            close_connection();
            break;
        case TopAction::submit:
            parametres_prog_tab->submit();
            break;
    }
}

void MainWindow::submit_change() {
    if (parametres_prog_tab->submit()) change_con_state();
}

void MainWindow::change_con_state() {
    top_action = TopAction::close_connection;
    textvariable_connection.set(disconnect_text);
}

void MainWindow::close_connection() {
    calibration_tab->switch_off_before_disconnect();
    // Disconnected before the port closes: a worker whose call is cut short sees it at once.
    main_state::return_code = -1;
    runner::close_link();
    parametres_prog_tab->answer_label->setText(QStringLiteral("Соединение\nразорвано"));
    top_action = TopAction::submit;
    textvariable_connection.set(connect_text);
}

void MainWindow::change_connection() {
    const QString text = parametres_prog_tab->textvariable_connection.text();
    if (text == disconnect_text) {
        status_channel->setText(channel_open);
        device_name->setText(parametres_prog_tab->answer_parsed);
        top_action = TopAction::close_connection;
        textvariable_connection.set(disconnect_text);
    } else if (text == connect_text) {
        // Either button's end of the connection comes here: a recording ends with it.
        measure_tab->stop_recording();
        status_channel->setText(channel_closed);
        device_name->clear();
        top_action = TopAction::submit;
        textvariable_connection.set(connect_text);
    }
}

void MainWindow::change_connection_params() {
    const QString text = textvariable_connection.text();
    if (text == disconnect_text) {
        status_channel->setText(channel_open);
        device_name->setText(parametres_prog_tab->answer_parsed);
        parametres_prog_tab->action = program_params::Tab11::Action::close_connection;
        parametres_prog_tab->textvariable_connection.set(disconnect_text);
    } else if (text == connect_text) {
        status_channel->setText(channel_closed);
        device_name->clear();
        parametres_prog_tab->action = program_params::Tab11::Action::submit;
        parametres_prog_tab->textvariable_connection.set(connect_text);
    }
}

}  // namespace main_window
