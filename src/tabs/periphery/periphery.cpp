#include "periphery.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>
#include <string>

#include "config.h"
#include "dialogs.h"
#include "form.h"
#include "periphery_texts.h"
#include "registers.h"

namespace periphery {

const option_list::OptionList current_status_list{"Без ошибок", "Q > Qвп", "Q < Qнп"};
const option_list::OptionList callibration_list{"Стоп", "Старт"};
const option_list::OptionList current_callibration_list{"0 мА", "4 мА", "5 мА", "20 мА"};
const option_list::OptionList test_mode_list{"выкл.", "вкл."};

namespace {

using registers::format_float3;
using registers::format_float5;

// What a read gives, as a field shows it: the number's text, or "error".
void show_read(text_value::TextValue& value, const registers::Value& read) {
    value.set(QString::fromStdString(read.text()));
}

QFrame* separator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A frame beside the others.
QGridLayout* column_frame(QLayout* columns, const QString& title,
                          std::initializer_list<QPushButton*> buttons) {
    auto* frame = new QWidget;
    columns->addWidget(frame);
    return titled_frame(frame, title, buttons);
}

// A read whose failure ends the handler with the read error box.
class ReadFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace

Tab1::Tab1(QWidget* notebook) : QFrame(notebook) {
    auto* columns = new QHBoxLayout(this);
    columns->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    slot1 = build_slot(columns, 1, textvariable_type_reg_slot1);
    slot2 = build_slot(columns, 2, textvariable_type_reg_slot2);
    create_base_cont1();
    create_base_cont2();
    create_base_cont3(columns);
    create_base_cont4(columns);
}

Slot* Tab1::build_slot(QLayout* columns, int number, text_value::TextValue& type) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignTop);
    columns->addWidget(holder);
    const auto index = static_cast<std::size_t>(number - 1);
    return new Slot(QStringLiteral("Универс. вых. №%1").arg(number), slot_registers[index], type,
                    layout, number == 1 ? config::flag_exit1 : config::flag_exit2, this);
}

// ---------------------------------------------------------------------------------------------
// Current output

void Tab1::create_base_cont3(QLayout* columns) {
    read_current1 = form::button("Прочитать");
    write_current1 = form::button("Записать");
    form::Form rows(
        column_frame(columns, QStringLiteral("Токовый выход"), {read_current1, write_current1}));
    current_exit1_parameter =
        rows.add(QStringLiteral("Параметр"),
                 form::choice(exit1_parameter_list.texts(), textvariable_current_exit1_parameter));
    current_exit1_range =
        rows.add(QStringLiteral("Диапазон"),
                 form::choice(exit1_range_list.texts(), textvariable_current_exit1_range));
    current_exit1_qvp =
        rows.add(QStringLiteral("Qвп, м3/ч"), entry(textvariable_current_exit1_qvp));
    current_exit1_qnp =
        rows.add(QStringLiteral("Qнп, м3/ч"), entry(textvariable_current_exit1_qnp));
    current_exit1_kfilter =
        rows.add(QStringLiteral("Kфильтра"), entry(textvariable_current_exit1_kfilter));
    current_exit1_status = rows.add(QStringLiteral("Статус работы"),
                                    form::value_label(textvariable_current_exit1_status));
    current_exit =
        rows.add(QStringLiteral("Тек. ток. мА"), form::value_label(textvariable_current_exit));
    rows.add_wide(separator());
    callibration =
        rows.add_with_button(QStringLiteral("Калибровка"),
                             form::choice(callibration_list.texts(), textvariable_callibration),
                             write_callibration = form::button("Записать"));
    current_callibration = rows.add_with_button(
        QStringLiteral("Ток калибровки, мА"),
        form::choice(current_callibration_list.texts(), textvariable_current_callibration),
        write_current_callibration = form::button("Записать"));
    rows.add_wide(separator());
    mA0 = rows.add(QStringLiteral("0, мА"), entry(textvariable_mA0));
    mA4 = rows.add(QStringLiteral("4, мА"), entry(textvariable_mA4));
    mA5 = rows.add(QStringLiteral("5, мА"), entry(textvariable_mA5));
    mA20 = rows.add(QStringLiteral("20, мА"), entry(textvariable_mA20));
    write_mA = rows.add_wide(form::button("Записать"));

    connect(read_current1, &QPushButton::clicked, this, [this] { click_read_current1(); });
    connect(write_current1, &QPushButton::clicked, this, [this] { click_write_current1(); });
    connect(write_callibration, &QPushButton::clicked, this,
            [this] { click_write_callibration(); });
    connect(write_current_callibration, &QPushButton::clicked, this,
            [this] { click_write_current_callibration(); });
    connect(write_mA, &QPushButton::clicked, this, [this] { click_write_mA(); });
}

void Tab1::click_read_current1() {
    dialogs::read_action([this] {
        const auto quantity = registers::read_discrete(current_exit1_parameter_reg);
        const auto range = registers::read_discrete(current_exit1_range_reg);
        const auto qvp = registers::read_entry(current_exit1_qvp_reg, format_float3);
        const auto qnp = registers::read_entry(current_exit1_qnp_reg, format_float3);
        const auto kfilter = registers::read_discrete(current_exit1_kfilter_reg);
        const auto status = registers::read_discrete_input(current_exit1_status_reg);
        exit1_parameter_list.show(textvariable_current_exit1_parameter, quantity);
        exit1_range_list.show(textvariable_current_exit1_range, range);
        show_read(textvariable_current_exit1_kfilter, kfilter);
        show_read(textvariable_current_exit1_qvp, qvp);
        show_read(textvariable_current_exit1_qnp, qnp);
        current_status_list.show(textvariable_current_exit1_status, status);

        // Without the present current the calibration fields keep what they show.
        const auto current = registers::read_16_input(current_exit_reg);
        if (!current.is_number()) {
            show_read(textvariable_current_exit, current);
            throw ReadFailed("present current");
        }
        textvariable_current_exit.set(QString::fromStdString(
            present_current_text(static_cast<std::uint16_t>(current.number()))));

        callibration_list.show(textvariable_callibration,
                               registers::read_discrete(callibration_reg));
        current_callibration_list.show(textvariable_current_callibration,
                                       registers::read_discrete(current_callibration_reg));
        show_read(textvariable_mA0, registers::read_entry(mA0_reg, format_float5));
        show_read(textvariable_mA4, registers::read_entry(mA4_reg, format_float5));
        show_read(textvariable_mA5, registers::read_entry(mA5_reg, format_float5));
        show_read(textvariable_mA20, registers::read_entry(mA20_reg, format_float5));
    });
}

void Tab1::click_write_current1() {
    dialogs::write_action([this] {
        send({code_write(exit1_parameter_list, textvariable_current_exit1_parameter,
                         current_exit1_parameter_reg, form::label_of(current_exit1_parameter)),
              number_write(textvariable_current_exit1_qvp, current_exit1_qvp_reg,
                           form::label_of(current_exit1_qvp)),
              number_write(textvariable_current_exit1_qnp, current_exit1_qnp_reg,
                           form::label_of(current_exit1_qnp)),
              whole_write(textvariable_current_exit1_kfilter, current_exit1_kfilter_reg,
                          form::label_of(current_exit1_kfilter)),
              code_write(exit1_range_list, textvariable_current_exit1_range,
                         current_exit1_range_reg, form::label_of(current_exit1_range))});
    });
}

void Tab1::click_write_callibration() {
    dialogs::write_action([this] {
        send({code_write(callibration_list, textvariable_callibration, callibration_reg)});
    });
}

void Tab1::click_write_current_callibration() {
    dialogs::write_action([this] {
        send({code_write(current_callibration_list, textvariable_current_callibration,
                         current_callibration_reg)});
    });
}

void Tab1::click_write_mA() {
    dialogs::write_action([this] {
        send({number_write(textvariable_mA0, mA0_reg, form::label_of(mA0)),
              number_write(textvariable_mA4, mA4_reg, form::label_of(mA4)),
              number_write(textvariable_mA5, mA5_reg, form::label_of(mA5)),
              number_write(textvariable_mA20, mA20_reg, form::label_of(mA20))});
    });
}

// ---------------------------------------------------------------------------------------------
// HART

void Tab1::create_base_cont4(QLayout* columns) {
    read_hart = form::button("Прочитать");
    write_hart = form::button("Записать");
    QGridLayout* grid = column_frame(columns, QStringLiteral("HART"), {read_hart, write_hart});
    form::Form rows(grid);
    // Each label on its own line above its field; a button stands beside the field.
    const auto under = [&](const char* label, QWidget* field, QPushButton* end = nullptr) {
        rows.add_under(QString::fromUtf8(label), field);
        if (end != nullptr) {
            grid->addWidget(end, rows.next_row() - 1, 2);
            rows.follow(end);
        }
    };
    under("Короткий адрес HART", short_adress = entry(textvariable_short_adress),
          write_short_adress = form::button("Записать"));
    under("Формирование тока",
          current_formulation =
              form::choice(current_formulation_list.texts(), textvariable_current_formulation),
          write_current_formulation = form::button("Записать"));
    under("Время устан-я тока, сек", time_current = entry(textvariable_time_current));
    under("Фиксированный ток, мА", fix_current = entry(textvariable_fix_current));
    under("Qнижн. (для 4 мА), м3/ч", q_low = entry(textvariable_q_low));
    under("Qверх. (для 20 мА), м3/ч", q_high = entry(textvariable_q_high));
    under("Тестовый режим",
          test_mode = form::choice(test_mode_list.texts(), textvariable_test_mode),
          write_test_mode = form::button("Записать"));
    under("Тестовый расход, м3/ч", test_consumption = entry(textvariable_test_consumption),
          write_test_consumption = form::button("Записать"));

    connect(read_hart, &QPushButton::clicked, this, [this] { click_read_hart(); });
    connect(write_hart, &QPushButton::clicked, this, [this] { click_write_hart(); });
    connect(write_short_adress, &QPushButton::clicked, this,
            [this] { click_write_short_adress(); });
    connect(write_current_formulation, &QPushButton::clicked, this,
            [this] { click_write_current_formulation(); });
    connect(write_test_mode, &QPushButton::clicked, this, [this] { click_write_test_mode(); });
    connect(write_test_consumption, &QPushButton::clicked, this,
            [this] { click_write_test_consumption(); });
}

void Tab1::click_read_hart() {
    dialogs::read_action([this] {
        show_read(textvariable_short_adress, registers::read_discrete(short_adress_reg));
        current_formulation_list.show(textvariable_current_formulation,
                                      registers::read_discrete(current_formulation_reg));
        show_read(textvariable_time_current,
                  registers::read_entry(time_current_reg, format_float3));
        show_read(textvariable_fix_current, registers::read_entry(fix_current_reg, format_float3));
        show_read(textvariable_q_low, registers::read_entry(q_low_reg, format_float3));
        show_read(textvariable_q_high, registers::read_entry(q_high_reg, format_float3));
        test_mode_list.show(textvariable_test_mode, registers::read_discrete(test_mode_reg));
        show_read(textvariable_test_consumption,
                  registers::read_entry(test_consumption_reg, format_float3));
    });
}

void Tab1::click_write_hart() {
    dialogs::write_action([this] {
        send(
            {whole_write(textvariable_short_adress, short_adress_reg, form::label_of(short_adress)),
             code_write(current_formulation_list, textvariable_current_formulation,
                        current_formulation_reg, form::label_of(current_formulation)),
             number_write(textvariable_time_current, time_current_reg,
                          form::label_of(time_current)),
             number_write(textvariable_fix_current, fix_current_reg, form::label_of(fix_current)),
             number_write(textvariable_q_low, q_low_reg, form::label_of(q_low)),
             number_write(textvariable_q_high, q_high_reg, form::label_of(q_high)),
             code_write(test_mode_list, textvariable_test_mode, test_mode_reg,
                        form::label_of(test_mode)),
             number_write(textvariable_test_consumption, test_consumption_reg,
                          form::label_of(test_consumption))});
    });
}

void Tab1::click_write_short_adress() {
    dialogs::write_action(
        [this] { send({whole_write(textvariable_short_adress, short_adress_reg)}); });
}

void Tab1::click_write_current_formulation() {
    dialogs::write_action([this] {
        send({code_write(current_formulation_list, textvariable_current_formulation,
                         current_formulation_reg)});
    });
}

void Tab1::click_write_test_mode() {
    dialogs::write_action(
        [this] { send({code_write(test_mode_list, textvariable_test_mode, test_mode_reg)}); });
}

void Tab1::click_write_test_consumption() {
    dialogs::write_action(
        [this] { send({number_write(textvariable_test_consumption, test_consumption_reg)}); });
}

}  // namespace periphery
