// "Параметры программы": the connection tab. The engineer sets the connection and connects or
// disconnects; a connect leaves the slave address, attempt count, channel count and
// configuration in the shared state and the device name in `answer_parsed`.
//
// The port is a serial device from the list, a path typed in, or a network port typed in
// (tcp://HOST:PORT through a serial-to-Ethernet converter, mbtcp://HOST:PORT through a Modbus
// TCP gateway); the list offers the network ports that connected last after the serial ports.
// A network port has no speed of its own here (the converter's serial side has it): the speed
// field is greyed while the port field holds one, and a connect uses no speed.
#pragma once

#include <QFrame>
#include <QString>
#include <functional>
#include <optional>

#include "kept_settings.h"
#include "meter_connection.h"
#include "option_list.h"
#include "program_params_map.h"
#include "setting_lists.h"
#include "text_value.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace meter_search_view {
class View;
}

namespace program_params {

// What the device-name field shows when the name could not be read (the connection stands).
inline constexpr const char* name_no_answer = "Имя прибора не получено: нет ответа";
inline constexpr const char* name_port_failed = "Имя прибора не получено: порт не открыт";
// What the status line's tool tip (and accessible description) says when the port cannot be
// opened: how an engineer gets at it on Linux.
inline constexpr const char* no_access_hint =
    "Нет прав на открытие порта. Добавьте пользователя в группу dialout "
    "(sudo usermod -aG dialout $USER) и войдите в систему заново, "
    "или задайте для адаптера правило udev с нужными правами (MODE или GROUP).";
inline constexpr const char* no_port_hint =
    "Порт не найден. Проверьте, что адаптер подключён (ls /dev/ttyUSB*), "
    "и выберите порт из списка заново.";
// The hint beside a typed network port the link would not take (Opened::bad_network_port).
inline constexpr const char* network_port_hint =
    "Сетевой порт задаётся так: tcp://УЗЕЛ:ПОРТ (преобразователь RS-485 — Ethernet) или "
    "mbtcp://УЗЕЛ:ПОРТ (шлюз Modbus TCP); УЗЕЛ — имя или IP-адрес (IPv6 в квадратных "
    "скобках), ПОРТ — число от 1 до 65535. Например: tcp://192.168.0.7:4001.";
// The speed field's tool tip while the port is a network port.
inline constexpr const char* network_rate_hint =
    "Скорость обмена сетевого порта задаётся в настройках преобразователя или шлюза";

// What the status line says of a port the link could not open, and how to get at it: for the
// link's -3 (no access) and -4 (no such port) with a hint, for a network port that cannot be
// connected (-6, -7, -8) its reason alone; nothing for any other result.
struct PortFailure {
    const char* text;
    const char* hint;
};
std::optional<PortFailure> port_failure(int code);

class Tab11 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab11(QWidget* notebook);

    // The connect procedure; true when a connection was established. Every outcome is shown
    // in `answer_label`.
    bool submit();
    // The disconnect procedure.
    void close_connection();
    // Runs first in the disconnect, while the port is still open (the window switches off
    // what still runs in the meter).
    std::function<void()> before_disconnect;
    // Switches the tab's button to disconnect.
    void change_con_state();
    // Replaces the port list by the serial ports found now and the network ports that
    // connected last; the text in the field stays.
    void update_ports();
    // Shows a kept connection in the fields and its network ports in the port list (read back
    // and checked by kept_settings).
    void restore(const kept_settings::Kept& kept);
    // The fields' texts as they stand.
    kept_settings::Connection fields() const;
    // The fields and the network ports that connected last: what is kept.
    kept_settings::Kept kept() const { return {fields(), network_ports}; }
    // True while the port field holds a network port (tcp:// or mbtcp://).
    bool network_port() const;
    // True when the port field names a scheme ("…://") but no network port the link takes: a
    // connect or a search refuses it with nothing sent.
    bool mistyped_network_port() const;
    // Shows a port the link could not open (port_failure) on the status line, with its hint;
    // false, and nothing shown, for any other result.
    bool show_port_failure(int code);

    // What the tab's button does when pressed.
    enum class Action { submit, close_connection };
    Action action = Action::submit;

    // Text of the tab's button: "Соединение" (connects) or "Разорвать" (disconnects).
    text_value::TextValue textvariable_connection{QStringLiteral("Соединение")};
    text_value::TextValue textvariable_port;
    // The device name read at the last connect, or why none was got (what the top bar shows).
    QString answer_parsed;
    // The device name read at the last connect; empty when the meter gave none.
    QString device_name() const;
    // The settings of the last connect that established the connection (baud 0 for a network
    // port: no speed was used).
    meter_connection::Settings connected_settings;
    // The network ports that connected, the most recent first (kept_settings::Kept).
    QStringList network_ports;

    QLabel* version_label;
    QPushButton* chanel_connection;
    QLineEdit* adress_device;
    QComboBox* COM_port_choice;
    QComboBox* rate_choice;
    QLineEdit* bite_time;
    QLineEdit* wait_response;
    QLineEdit* count_request;
    QLabel* answer_label;
    // "Групповое чтение": the measurement and status polls read their registers in runs
    // (measure::block_reads follows it); off at start.
    QCheckBox* group_read;
    // "Поиск прибора": the search for meters on the port (meter_search_view.h).
    QPushButton* search_button;
    meter_search_view::View* search_view;

  signals:
    // A connect established the connection; emitted last, with the shared state set.
    void connected();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void press();
    // The speed field follows the port field: greyed for a network port.
    void show_rate();
    // The status line, and its tool tip: `hint` or none.
    void show_answer(const char* text, const char* hint = "");
};

}  // namespace program_params
