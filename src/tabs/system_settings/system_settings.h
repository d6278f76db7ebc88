// "Сист. настр.": the system settings tab. The meter's own serial interface (address, baud
// rate, RTS delay), its mode of operation, configuration and identification numbers, the
// device configuration, the keyboard lock, three device commands, and the clock frame.
#pragma once

#include <QFrame>
#include <QString>
#include <cstdint>
#include <optional>

#include "option_list.h"
#include "setting_lists.h"
#include "system_settings_fields.h"
#include "system_settings_map.h"
#include "text_value.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace system_settings {

class DeviceClock;

std::optional<int> block_keyboard_code(const QString& text);
std::optional<QString> block_keyboard_text(std::int64_t code);

class Tab10 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab10(QWidget* notebook);

    // The tab has nothing that depends on the channel count or configuration: it stays as it
    // is when the main window runs the tab-change dispatch.
    void change_settings_tab();

    // "Прочитать параметры": everything the tab shows, the clock frame included.
    void readparameters();
    // "Прочитать": address, baud rate and RTS delay.
    void readsettings();

    void writeadress();
    void writerate();
    void writerts();
    void writedevice();
    void writeblockkeyboard();

    // Device commands, each after a yes/no question.
    void initdevice();
    void initdevicepi();
    void nulldevice();

    text_value::TextValue textvariable_adress{QStringLiteral("1")};
    text_value::TextValue textvariable_rate{QStringLiteral("19200")};
    text_value::TextValue textvariable_rts{QStringLiteral("50")};
    // The numbers start as "0" padded with blanks to the width they take when read.
    text_value::TextValue textvariable_second_computer{QStringLiteral("0") + QString(16, u' ')};
    text_value::TextValue textvariable_primary_computer{QStringLiteral("0") + QString(15, u' ')};
    text_value::TextValue textvariable_work_mode{QStringLiteral("РАБОТА")};
    text_value::TextValue textvariable_configuration{QStringLiteral("4x лучевой")};
    // Configuration selector (the main window runs the tab-change dispatch on every write).
    text_value::TextValue textvariable_configuration_device{QStringLiteral("Многоканальный")};
    text_value::TextValue textvariable_block_keyboard{QStringLiteral("Да")};

    QPushButton* read_parameters;
    QLineEdit* adress;
    QPushButton* write_adress;
    QComboBox* rate;
    QPushButton* write_rate;
    QLineEdit* rts;
    QPushButton* write_rts;
    QPushButton* read_settings;
    DeviceClock* device_clock;
    QLabel* second_computer;
    QLabel* primary_computer;
    QLabel* work_mode;
    QLabel* configuration;
    QComboBox* configuration_device;
    QPushButton* write_device;
    QPushButton* init_device;
    QPushButton* init_device_pi;
    QPushButton* null_device;
    QComboBox* block_keyboard;
    QPushButton* write_block_keyboard;

  private:
    // The parts of the tab, top to bottom.
    void build_interface(QVBoxLayout* page);
    void build_about(QVBoxLayout* page);
    void build_commands(QVBoxLayout* page);
    void build_keyboard(QVBoxLayout* page);
    void read_interface();
    void command(const QString& title, const QString& question, int reference);
};

}  // namespace system_settings
