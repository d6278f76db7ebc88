#include "program_params.h"

#include <dirent.h>
#include <fnmatch.h>

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <optional>

#include "config.h"
#include "change_log.h"
#include "connection_fields.h"
#include "device_name.h"
#include "form.h"
#include "line.h"
#include "meter_search_view.h"
#include "registers.h"
#include "value_binders.h"
#include "window_state.h"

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

// The configuration of the meter just connected; a failed read leaves that of the last
// connect.
void read_configuration() {
    if (const auto device = registers::read_discrete(configuration_device_reg); device.is_number())
        config::configuration_device = static_cast<int>(device.number());
    if (const auto dev = registers::read_discrete_input(configuration_reg);
        dev.is_number() && dev.number() >= 0 && dev.number() <= 7)
        config::configuration_dev = static_cast<int>(dev.number());
    if (const auto device = registers::read_discrete(configuration_device_reg);
        device.is_number() && (device.number() == 0 || device.number() == 1))
        config::configuration_device = static_cast<int>(device.number());
}

}  // namespace

QStringList named_ports() {
    QStringList ports;
    for (const QString& p : qEnvironmentVariable("GELT_PORTS").split(u':', Qt::SkipEmptyParts)) {
        if (!ports.contains(p)) ports.push_back(p);
    }
    return ports;
}

QStringList serial_ports() {
    QStringList ports = named_ports();
    if (DIR* dir = ::opendir("/dev")) {
        while (const dirent* e = ::readdir(dir)) {
            if (::fnmatch("ttyUSB*", e->d_name, 0) != 0) continue;
            const QString path = QStringLiteral("/dev/") + QString::fromLocal8Bit(e->d_name);
            if (!ports.contains(path)) ports.push_back(path);
        }
        ::closedir(dir);
    }
    return ports;
}

SecondsMicros split_seconds(double seconds) {
    const double whole = std::floor(seconds);
    // The texts are decimal, the double is not: 0.57 is 0.569999...; a millionth of a
    // microsecond of slack gives back the microseconds that were written.
    double micros = std::floor((seconds - whole) * 1e6 + 1e-6);
    if (micros >= 1e6) micros = 999999;
    return {static_cast<std::uint32_t>(whole), static_cast<std::uint32_t>(micros)};
}

Tab11::Tab11(QWidget* notebook) : QFrame(notebook) {
    auto* page = new QVBoxLayout(this);
    page->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    version_label = new QLabel;
    version_label->setTextFormat(Qt::PlainText);
    version_label->setText(QStringLiteral("Версия ПО: 1.1.0"));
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

    const QStringList ports = serial_ports();
    textvariable_port.set(ports.isEmpty() ? QString() : ports.front());
    const kept_settings::Connection start;

    form::Form f(grid);
    adress_device = f.add(QStringLiteral("Адрес прибора"), new QLineEdit(start.address));
    COM_port_choice = f.add(QStringLiteral("COM-порт"), new PortBox(this));
    COM_port_choice->setEditable(true);
    COM_port_choice->addItems(ports);
    COM_port_choice->setMinimumContentsLength(20);
    text_value::bind(textvariable_port, COM_port_choice);
    rate_choice = f.add(QStringLiteral("Скорость обмена, бит/с"), new QComboBox);
    for (int rate : rates) rate_choice->addItem(QString::number(rate));
    rate_choice->setCurrentText(start.rate);
    bite_time = f.add(QStringLiteral("Байтовый таймаут, с"), new QLineEdit(start.byte_timeout));
    wait_response = f.add(QStringLiteral("Ожидание ответа, с"), new QLineEdit(start.response_wait));
    count_request = f.add(QStringLiteral("Количество повторов"), new QLineEdit(start.attempts));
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
    text_value::set_items(COM_port_choice, serial_ports());
}

void Tab11::restore(const kept_settings::Connection& kept) {
    textvariable_port.set(kept.port);
    rate_choice->setCurrentText(kept.rate);
    adress_device->setText(kept.address);
    wait_response->setText(kept.response_wait);
    bite_time->setText(kept.byte_timeout);
    count_request->setText(kept.attempts);
}

kept_settings::Connection Tab11::fields() const {
    return {textvariable_port.text(), rate_choice->currentText(), adress_device->text(),
            wait_response->text(),    bite_time->text(),          count_request->text()};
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
            return PortFailure{"Нет доступа к порту\n", no_access_hint};
        case -4:
            return PortFailure{"Неверный номер порта\n", no_port_hint};
        default:
            return std::nullopt;
    }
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

// The connection as the fields set it.
struct Tab11::LinkSettings {
    int address;
    SecondsMicros response;
    SecondsMicros between_bytes;
    std::int64_t attempts;
};

bool Tab11::submit() {
    const std::optional<LinkSettings> settings = read_settings();
    if (!settings) return false;
    config::number_of_retries = static_cast<int>(settings->attempts);

    const QString port = textvariable_port.text();
    if (port.isEmpty()) {
        show_answer("Устройство не выбрано\n");
        return false;
    }
    const int baud = rate_choice->currentText().toInt();
    const QByteArray port_path = port.toUtf8();
    if (!probe_answered(open_and_probe(*settings, port_path, baud))) return false;
    if (!read_channel_count() || !link_opened()) return false;

    show_answer("Соединение\nустановлено");
    config::device_num = settings->address;
    line::call([&] {
        answer_parsed = read_device_name(port_path, settings->address, baud, settings->response);
        return 0;
    });
    change_log::set_meter(answer_parsed.trimmed().toStdString(), settings->address);
    change_con_state();
    read_configuration();
    emit connected();
    return true;
}

std::optional<Tab11::LinkSettings> Tab11::read_settings() {
    const auto address = connection_fields::address(adress_device->text());
    if (!address) {
        show_answer("Неверно введен\nномер устройства");
        return std::nullopt;
    }
    const auto wait = connection_fields::seconds(wait_response->text());
    if (!wait) {
        show_answer("Неверно введено\nвремя ожидания ответа");
        return std::nullopt;
    }
    const auto count = connection_fields::attempts(count_request->text());
    if (!count) {
        show_answer("Неверно введено\nколичество повторов");
        return std::nullopt;
    }
    const auto byte_time = connection_fields::seconds(bite_time->text());
    if (!byte_time) {
        show_answer("Межбайтовый таймаут\n введен неверно");
        return std::nullopt;
    }
    return LinkSettings{*address, split_seconds(*wait), split_seconds(*byte_time), *count};
}

registers::Value Tab11::open_and_probe(const LinkSettings& settings, const QByteArray& port,
                                       int baud) {
    const device_link::LinkTable* link = config::c_program.load();
    registers::Value probe = registers::Value::error();
    for (std::int64_t attempt = 0; attempt < settings.attempts; ++attempt) {
        main_window::return_code = line::call([&] {
            return link->build_server(settings.address, port.constData(), baud, 'N',
                                      settings.response.seconds, settings.response.micros,
                                      settings.between_bytes.seconds,
                                      settings.between_bytes.micros);
        });
        // A port that cannot be opened answers no probe; the open result says why.
        if (main_window::return_code == -3 || main_window::return_code == -4) continue;
        probe = registers::read_discrete_connect(adress_settings_reg);
        if (!probe.is_error()) break;
    }
    return probe;
}

bool Tab11::probe_answered(const registers::Value& probe) {
    if (probe.is_error() && show_port_failure(main_window::return_code)) return false;
    if (probe.is_error() || probe == 0) {
        show_answer("Соединение\nне установлено");
        return false;
    }
    return true;
}

// Without a channel count no tab can be laid out: a meter that stops answering here has not
// been connected, and the count of the last connect stays.
bool Tab11::read_channel_count() {
    const registers::Value channels = registers::read_discrete_input(number_channel_reg);
    if (channels.is_error()) {
        show_answer("Соединение\nне установлено");
        return false;
    }
    config::number_channel = static_cast<int>(channels.number());
    return true;
}

bool Tab11::link_opened() {
    switch (main_window::return_code.load()) {
        case 0:
            return true;
        case -3:
            show_answer("Нет доступа к порту\n");
            return false;
        case -4:
            show_answer("Неверный номер порта\n");
            return false;
        default:
            show_answer("Соединение\nНЕ установлено");
            return false;
    }
}

QString Tab11::read_device_name(const QByteArray& port, int address, int baud,
                                SecondsMicros wait) const {
    const auto within = std::chrono::seconds(wait.seconds) + std::chrono::microseconds(wait.micros);
    const device_name::Result r =
        device_name::read(port.toStdString(), baud, static_cast<std::uint8_t>(address), within);
    switch (r.status) {
        case device_name::Result::Status::ok:
            return QString::fromStdString(r.name);
        case device_name::Result::Status::open_failed:
            return QString::fromUtf8(name_port_failed);
        case device_name::Result::Status::short_answer:
            break;
    }
    return QString::fromUtf8(name_no_answer);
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
    main_window::return_code = -1;
    if (const device_link::LinkTable* link = config::c_program.load()) link->close_connection();
    show_answer("Соединение\nразорвано");
    action = Action::submit;
    textvariable_connection.set(QStringLiteral("Соединение"));
}

}  // namespace program_params
