#include "system_settings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config.h"
#include "device_clock.h"
#include "dialogs.h"
#include "form.h"
#include "registers.h"
#include "value_binders.h"

namespace system_settings {

std::optional<int> block_keyboard_code(const QString& text) {
    return option_list::reversed_code(block_keyboard_list, text);
}

std::optional<QString> block_keyboard_text(std::int64_t code) {
    return option_list::reversed_text(block_keyboard_list, code);
}

Tab10::Tab10(QWidget* notebook) : QFrame(notebook) {
    auto* page = new QVBoxLayout(this);
    page->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    read_parameters = form::button("Прочитать параметры");
    page->addWidget(read_parameters, 0, Qt::AlignLeft);
    build_interface(page);
    build_about(page);
    build_commands(page);
    build_keyboard(page);

    form::tab_order({read_parameters, adress});
    form::tab_order({read_settings, device_clock->date_time});
    form::tab_order({device_clock->write_system_time, configuration_device});
    form::tab_order({write_device, init_device, init_device_pi, null_device, block_keyboard});

    const auto on_click = [this](QPushButton* b, void (Tab10::*handler)()) {
        connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    on_click(read_parameters, &Tab10::readparameters);
    on_click(read_settings, &Tab10::readsettings);
    on_click(write_adress, &Tab10::writeadress);
    on_click(write_rate, &Tab10::writerate);
    on_click(write_rts, &Tab10::writerts);
    on_click(write_device, &Tab10::writedevice);
    on_click(write_block_keyboard, &Tab10::writeblockkeyboard);
    on_click(init_device, &Tab10::initdevice);
    on_click(init_device_pi, &Tab10::initdevicepi);
    on_click(null_device, &Tab10::nulldevice);
}

// The meter's interface, and the clock frame beside it.
void Tab10::build_interface(QVBoxLayout* page) {
    auto* top = new QHBoxLayout;
    top->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    page->addLayout(top);
    auto* link_frame = new QGroupBox(QStringLiteral("Настройка связи прибора"));
    top->addWidget(link_frame, 0, Qt::AlignTop);
    auto* link_grid = new QGridLayout(link_frame);
    form::Form link_rows(link_grid);
    adress = link_rows.add_with_button(label(F::adress), new QLineEdit,
                                       write_adress = form::button("Записать"));
    text_value::bind(textvariable_adress, adress);
    rate = link_rows.add_with_button(label(F::rate),
                                     form::choice(rate_settings_list.texts(), textvariable_rate),
                                     write_rate = form::button("Записать"));
    rts = link_rows.add_with_button(label(F::rts), new QLineEdit,
                                    write_rts = form::button("Записать"));
    text_value::bind(textvariable_rts, rts);
    read_settings = link_rows.add_wide(form::button("Прочитать"));

    device_clock = new DeviceClock;
    top->addWidget(device_clock, 0, Qt::AlignTop);
}

// What the meter is: its numbers, mode, configuration.
void Tab10::build_about(QVBoxLayout* page) {
    auto* about = new QFrame;
    about->setFrameShape(QFrame::StyledPanel);
    page->addWidget(about, 0, Qt::AlignLeft);
    auto* about_grid = new QGridLayout(about);
    form::Form about_rows(about_grid);
    second_computer =
        about_rows.add(label(F::second_computer), form::value_label(textvariable_second_computer));
    primary_computer = about_rows.add(label(F::primary_computer),
                                      form::value_label(textvariable_primary_computer));
    work_mode = about_rows.add(label(F::work_mode), form::value_label(textvariable_work_mode));
    configuration =
        about_rows.add(label(F::configuration), form::value_label(textvariable_configuration));
    configuration_device = about_rows.add_with_button(
        label(F::configuration_device),
        form::choice(configuration_device_list.texts(), textvariable_configuration_device),
        write_device = form::button("Записать"));
}

// The commands that make the meter act.
void Tab10::build_commands(QVBoxLayout* page) {
    init_device = form::button(field(F::init_device).label);
    init_device_pi = form::button(field(F::init_device_pi).label);
    null_device = form::button(field(F::null_device).label);
    page->addLayout(form::button_row({init_device, init_device_pi, null_device}));
}

void Tab10::build_keyboard(QVBoxLayout* page) {
    auto* keyboard = new QWidget;
    page->addWidget(keyboard, 0, Qt::AlignLeft);
    auto* keyboard_grid = new QGridLayout(keyboard);
    keyboard_grid->setContentsMargins(0, 0, 0, 0);
    form::Form keyboard_rows(keyboard_grid);
    block_keyboard = keyboard_rows.add_with_button(
        label(F::block_keyboard),
        form::choice(block_keyboard_list.texts(), textvariable_block_keyboard),
        write_block_keyboard = form::button("Записать"));
}

void Tab10::change_settings_tab() {}

namespace {

// A field's read, as the tab shows a number: its text, or "error".
QString text_of(F id) {
    return QString::fromStdString(field_table::read(field(id)).text());
}

int ref(F id) {
    return field(id).ref;
}

}  // namespace

void Tab10::read_interface() {
    textvariable_adress.set(text_of(F::adress));
    rate_settings_list.show(textvariable_rate, field_table::read(field(F::rate)));
    textvariable_rts.set(text_of(F::rts));
}

void Tab10::readsettings() {
    dialogs::read_action([this] { read_interface(); });
}

void Tab10::readparameters() {
    dialogs::read_action([this] {
        read_interface();
        device_clock->read_time_mode();
        textvariable_second_computer.set(text_of(F::second_computer));
        textvariable_primary_computer.set(text_of(F::primary_computer));
        for (const auto& [id, value] : {std::pair{F::work_mode, &textvariable_work_mode},
                                        std::pair{F::configuration, &textvariable_configuration}})
            field(id).list->show(*value, field_table::read(field(id)));
        // Showing the configuration writes the selector, which runs the tab-change dispatch;
        // the configuration in force changes only with "Записать".
        configuration_device_list.show(textvariable_configuration_device,
                                       field_table::read(field(F::configuration_device)));
        const registers::Value lock = field_table::read(field(F::block_keyboard));
        if (lock.is_number()) {
            if (const auto text = block_keyboard_text(lock.number()))
                textvariable_block_keyboard.set(*text);
        }
    });
}

void Tab10::writeadress() {
    dialogs::write_action([this] {
        // 0 is the broadcast address and 248 to 255 are reserved: no link could reach the
        // meter there. The meter may answer already at its new address, so the echo may
        // never come.
        const std::uint8_t address = registers::to_discrete(textvariable_adress.utf8());
        if (address < 1 || address > 247)
            throw registers::ConversionError("slave address " + std::to_string(address) +
                                             " is outside 1 to 247");
        registers::write_discrete(address, ref(F::adress), registers::Echo::may_be_lost);
    });
}

void Tab10::writerate() {
    dialogs::write_action([this] {
        // The meter may answer already at its new speed.
        registers::write_discrete(rate_settings_list.code(textvariable_rate.text()), ref(F::rate),
                                  registers::Echo::may_be_lost);
    });
}

void Tab10::writerts() {
    dialogs::write_action(
        [this] { registers::write_discrete(textvariable_rts.utf8(), ref(F::rts)); });
}

void Tab10::writedevice() {
    dialogs::write_action([this] {
        const int code = configuration_device_list.code(textvariable_configuration_device.text());
        registers::write_discrete(code, ref(F::configuration_device));
        config::configuration_device = code;
    });
}

void Tab10::writeblockkeyboard() {
    dialogs::write_action([this] {
        const auto code = block_keyboard_code(textvariable_block_keyboard.text());
        if (!code) throw registers::ConversionError("no keyboard lock option");
        registers::write_discrete(*code, ref(F::block_keyboard));
    });
}

void Tab10::command(const QString& title, const QString& question, int reference) {
    dialogs::write_action([&] {
        if (dialogs::ask_yes_no(title, question)) registers::write_discrete(1, reference);
    });
}

void Tab10::initdevice() {
    command(QStringLiteral("Инициализация"), QStringLiteral("Выполнить инициализацию ?"),
            ref(F::init_device));
}

void Tab10::initdevicepi() {
    command(QStringLiteral("Инициализация"), QStringLiteral("Выполнить инициализацию ?"),
            ref(F::init_device_pi));
}

void Tab10::nulldevice() {
    command(QStringLiteral("Подтверждение"), QStringLiteral("Обнулить объемы ?"),
            ref(F::null_device));
}

}  // namespace system_settings
