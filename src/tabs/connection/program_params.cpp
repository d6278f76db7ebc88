#include "program_params.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "change_log.h"
#include "connection_fields.h"
#include "device_name.h"
#include "form.h"
#include "handler_runner.h"
#include "main_state.h"
#include "measure_round.h"
#include "meter_config.h"
#include "meter_connection.h"
#include "meter_search_view.h"
#include "program_params_fields.h"
#include "serial_ports.h"
#include "value_binders.h"

namespace program_params {

namespace {

const QString answer_description = QStringLiteral("Состояние соединения");

// Port boxes that take a port from the list: a keyboard user opens the list without a mouse
// press, so opening it refreshes the list as a press does.
class PortBox : public QComboBox {
  public:
    explicit PortBox(Tab11* tab) : tab_(tab) {}
    void showPopup() override {
        tab_->update_ports();
        QComboBox::showPopup();
    }

  private:
    Tab11* tab_;
};

QLabel* bold_label(const char* text) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromUtf8(text));
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

}  // namespace

Tab11::Tab11(QWidget* notebook) : QFrame(notebook) {
    auto* page = new QVBoxLayout(this);
    page->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    version_label = new QLabel;
    version_label->setTextFormat(Qt::PlainText);
    version_label->setText(QStringLiteral("Версия ПО: ") + QString::fromUtf8(GELT_VERSION));
    version_label->setFont(QFont(QStringLiteral("Courier"), 16));
    QPalette blue = version_label->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    version_label->setPalette(blue);
    page->addWidget(version_label, 0, Qt::AlignLeft);

    chanel_connection = new QPushButton;
    text_value::bind(textvariable_connection, chanel_connection);
    connect(chanel_connection, &QPushButton::clicked, this, [this] { press(); });
    page->addWidget(chanel_connection, 0, Qt::AlignLeft);

    auto* params = new QGroupBox(QStringLiteral("Параметры соединения"));
    auto* grid = new QGridLayout(params);
    page->addWidget(params, 0, Qt::AlignLeft);

    const QStringList ports = serial_ports::list();
    textvariable_port.set(ports.isEmpty() ? QString() : ports.front());
    const kept_settings::Connection start;

    form::Form f(grid);
    adress_device = f.add(label(P::address), new QLineEdit(start.address));
    COM_port_choice = f.add(label(P::port), new PortBox(this));
    COM_port_choice->setEditable(true);
    COM_port_choice->addItems(ports);
    COM_port_choice->setMinimumContentsLength(20);
    COM_port_choice->setToolTip(
        QStringLiteral("Последовательный порт из списка или сетевой: tcp://УЗЕЛ:ПОРТ "
                       "(преобразователь RS-485 — Ethernet), mbtcp://УЗЕЛ:ПОРТ (шлюз Modbus TCP)"));
    text_value::bind(textvariable_port, COM_port_choice);
    rate_choice = f.add(label(P::rate), new QComboBox);
    for (int rate : rates) rate_choice->addItem(QString::number(rate));
    rate_choice->setCurrentText(start.rate);
    textvariable_port.react(this, [this] { show_rate(); });
    show_rate();
    bite_time = f.add(label(P::byte_timeout), new QLineEdit(start.byte_timeout));
    wait_response = f.add(label(P::response_wait), new QLineEdit(start.response_wait));
    count_request = f.add(label(P::attempts), new QLineEdit(start.attempts));
    group_read = f.add_wide(new QCheckBox(QStringLiteral("Групповое чтение")));
    group_read->setToolTip(
        QStringLiteral("Опрос измерений и состояния читает подряд идущие регистры одним "
                       "запросом; прибор, не принимающий такие запросы, опрашивается по "
                       "одному значению"));
    group_read->setChecked(start.block_reads);
    measure::block_reads = start.block_reads;
    connect(group_read, &QCheckBox::toggled, this, [](bool on) { measure::block_reads = on; });
    search_button = f.add_wide(new QPushButton(QStringLiteral("Поиск прибора")));
    grid->setAlignment(search_button, Qt::AlignLeft);
    search_view = new meter_search_view::View(this);
    connect(search_button, &QPushButton::clicked, search_view,
            &meter_search_view::View::open_search);
    answer_label = f.add_wide(new QLabel);
    answer_label->setTextFormat(Qt::PlainText);
    // Room for the two-line texts from the start, so the frame does not jump when one shows.
    answer_label->setMinimumHeight(2 * answer_label->fontMetrics().lineSpacing());
    // Announced by the text it shows, as any label; what it is and the hint go in the description.
    answer_label->setAccessibleDescription(answer_description);
    form::tab_order({chanel_connection, adress_device});

    auto* about = new QGroupBox(QStringLiteral("О проекте"));
    auto* about_rows = new QVBoxLayout(about);
    about_rows->addWidget(bold_label("Данный проект предназначен для работы с:"));
    about_rows->addWidget(bold_label("расходомер ЛИРАКС (исполнение ГЕЛТ-9ХХ)"));
    page->addWidget(about, 0, Qt::AlignLeft);

    // Every press of the first button on the box, its edit field included, refreshes the list
    // before the box acts on the press.
    COM_port_choice->installEventFilter(this);
    COM_port_choice->lineEdit()->installEventFilter(this);
}

bool Tab11::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        (watched == COM_port_choice || watched == COM_port_choice->lineEdit()))
        update_ports();
    return QFrame::eventFilter(watched, event);
}

void Tab11::update_ports() {
    QStringList ports = serial_ports::list();
    for (const QString& port : network_ports)
        if (!ports.contains(port)) ports.push_back(port);
    text_value::set_items(COM_port_choice, ports);
}

bool Tab11::network_port() const {
    return meter_connection::is_network_port(textvariable_port.utf8());
}

bool Tab11::mistyped_network_port() const {
    return meter_connection::mistyped_network_port(textvariable_port.utf8());
}

void Tab11::show_rate() {
    const bool network = network_port();
    rate_choice->setEnabled(!network);
    rate_choice->setToolTip(network ? QString::fromUtf8(network_rate_hint) : QString());
}

void Tab11::restore(const kept_settings::Kept& kept_values) {
    network_ports = kept_values.network_ports;
    update_ports();
    const kept_settings::Connection& kept = kept_values.connection;
    textvariable_port.set(kept.port);
    rate_choice->setCurrentText(kept.rate);
    adress_device->setText(kept.address);
    wait_response->setText(kept.response_wait);
    bite_time->setText(kept.byte_timeout);
    count_request->setText(kept.attempts);
    group_read->setChecked(kept.block_reads);
}

kept_settings::Connection Tab11::fields() const {
    return {textvariable_port.text(), rate_choice->currentText(), adress_device->text(),
            wait_response->text(),    bite_time->text(),          count_request->text(),
            group_read->isChecked()};
}

void Tab11::press() {
    if (action == Action::submit)
        submit();
    else
        close_connection();
}

std::optional<PortFailure> port_failure(int code) {
    switch (code) {
        case -3:
            return PortFailure{meter_connection::answer_text(meter_connection::Opened::no_access),
                               no_access_hint};
        case -4:
            return PortFailure{
                meter_connection::answer_text(meter_connection::Opened::no_such_port),
                no_port_hint};
        default:
            break;
    }
    // A network port that cannot be connected: the host's own reason.
    const meter_connection::Opened opened = meter_connection::unopened(code);
    if (opened == meter_connection::Opened::connected) return std::nullopt;
    return PortFailure{meter_connection::answer_text(opened), ""};
}

bool Tab11::show_port_failure(int code) {
    const std::optional<PortFailure> failure = port_failure(code);
    if (!failure) return false;
    show_answer(failure->text, failure->hint);
    return true;
}

void Tab11::show_answer(const char* text, const char* hint) {
    answer_label->setText(QString::fromUtf8(text));
    answer_label->setToolTip(QString::fromUtf8(hint));
    const QString h = QString::fromUtf8(hint);
    answer_label->setAccessibleDescription(
        h.isEmpty() ? answer_description : answer_description + QStringLiteral(". ") + h);
}

bool Tab11::submit() {
    using meter_connection::Opened;
    kept_settings::Connection typed = fields();
    const bool network = meter_connection::is_network_port(typed.port.toStdString());
    // A network port uses no speed: the greyed speed field refuses nothing.
    if (network && !connection_fields::rate(typed.rate))
        typed.rate = kept_settings::Connection{}.rate;
    const meter_connection::Checked checked = meter_connection::check(typed);
    if (!checked.settings) {
        show_answer(checked.refusal);
        return false;
    }
    if (mistyped_network_port()) {
        show_answer(meter_connection::answer_text(Opened::bad_network_port), network_port_hint);
        return false;
    }
    meter_connection::Settings settings = *checked.settings;
    if (network) settings.baud = 0;
    const Opened opened = meter_connection::open(settings);
    if (opened != Opened::connected) {
        // A port that cannot be opened says how to get at it.
        if (opened == Opened::no_access || opened == Opened::no_such_port)
            show_port_failure(main_state::return_code);
        else
            show_answer(meter_connection::answer_text(opened));
        return false;
    }

    show_answer(meter_connection::answer_text(opened));
    connected_settings = settings;
    const device_name::Result name = meter_connection::read_name(settings);
    switch (name.status) {
        case device_name::Result::Status::ok:
            // Without the blanks the meter pads its name with, wherever it is shown or kept.
            answer_parsed = QString::fromStdString(meter_config::trimmed_name(name.name));
            break;
        case device_name::Result::Status::open_failed:
            answer_parsed = QString::fromUtf8(name_port_failed);
            break;
        case device_name::Result::Status::short_answer:
            answer_parsed = QString::fromUtf8(name_no_answer);
            break;
    }
    change_log::set_meter(meter_config::trimmed_name(answer_parsed.toStdString()), settings.address,
                          meter_config::numbers_text(meter_config::read_numbers()));
    change_con_state();
    if (network) {
        network_ports = kept_settings::with_network_port(network_ports, typed.port);
        update_ports();
    }
    meter_connection::read_configuration();
    emit connected();
    return true;
}

QString Tab11::device_name() const {
    if (answer_parsed == QString::fromUtf8(name_no_answer) ||
        answer_parsed == QString::fromUtf8(name_port_failed))
        return QString();
    return answer_parsed;
}

void Tab11::change_con_state() {
    action = Action::close_connection;
    textvariable_connection.set(QStringLiteral("Разорвать"));
}

void Tab11::close_connection() {
    if (before_disconnect) before_disconnect();
    main_state::return_code = -1;
    runner::close_link();  // a worker's call under way is cut short: no wait here
    show_answer("Соединение\nразорвано");
    action = Action::submit;
    textvariable_connection.set(QStringLiteral("Соединение"));
}

}  // namespace program_params
