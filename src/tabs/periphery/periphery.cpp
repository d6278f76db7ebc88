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

namespace {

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
    current_values_ = {&textvariable_current_exit1_parameter,
                       &textvariable_current_exit1_range,
                       &textvariable_current_exit1_qvp,
                       &textvariable_current_exit1_qnp,
                       &textvariable_current_exit1_kfilter,
                       &textvariable_current_exit1_status,
                       &textvariable_current_exit,
                       &textvariable_callibration,
                       &textvariable_current_callibration,
                       &textvariable_mA0,
                       &textvariable_mA4,
                       &textvariable_mA5,
                       &textvariable_mA20};
    hart_values_ = {&textvariable_short_adress, &textvariable_current_formulation,
                    &textvariable_time_current, &textvariable_fix_current,
                    &textvariable_q_low,        &textvariable_q_high,
                    &textvariable_test_mode,    &textvariable_test_consumption};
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
    return new Slot(QString::fromStdString(slot_title(number)), slot_registers[index], type, layout,
                    number == 1 ? config::flag_exit1 : config::flag_exit2, this);
}

// ---------------------------------------------------------------------------------------------
// Current output

void Tab1::create_base_cont3(QLayout* columns) {
    read_current1 = form::button("Прочитать");
    write_current1 = form::button("Записать");
    form::Form rows(
        column_frame(columns, QString::fromUtf8(current_title), {read_current1, write_current1}));
    current_exit1_parameter =
        rows.add(label(Current::parameter),
                 form::choice(exit1_parameter_list.texts(), textvariable_current_exit1_parameter));
    current_exit1_range =
        rows.add(label(Current::range),
                 form::choice(exit1_range_list.texts(), textvariable_current_exit1_range));
    current_exit1_qvp = rows.add(label(Current::qvp), entry(textvariable_current_exit1_qvp));
    current_exit1_qnp = rows.add(label(Current::qnp), entry(textvariable_current_exit1_qnp));
    current_exit1_kfilter =
        rows.add(label(Current::kfilter), entry(textvariable_current_exit1_kfilter));
    current_exit1_status =
        rows.add(label(Current::status), form::value_label(textvariable_current_exit1_status));
    current_exit = rows.add(label(Current::present), form::value_label(textvariable_current_exit));
    rows.add_wide(separator());
    callibration =
        rows.add_with_button(label(Current::calibration_run),
                             form::choice(callibration_list.texts(), textvariable_callibration),
                             write_callibration = form::button("Записать"));
    current_callibration = rows.add_with_button(
        label(Current::calibration_point),
        form::choice(current_callibration_list.texts(), textvariable_current_callibration),
        write_current_callibration = form::button("Записать"));
    rows.add_wide(separator());
    mA0 = rows.add(label(Current::mA0), entry(textvariable_mA0));
    mA4 = rows.add(label(Current::mA4), entry(textvariable_mA4));
    mA5 = rows.add(label(Current::mA5), entry(textvariable_mA5));
    mA20 = rows.add(label(Current::mA20), entry(textvariable_mA20));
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
        using enum Current;
        const auto quantity = field_table::read(field(parameter));
        const auto range_read = field_table::read(field(range));
        const auto qvp_read = field_table::read(field(qvp));
        const auto qnp_read = field_table::read(field(qnp));
        const auto kfilter_read = field_table::read(field(kfilter));
        const auto status_read = field_table::read(field(status));
        exit1_parameter_list.show(textvariable_current_exit1_parameter, quantity);
        exit1_range_list.show(textvariable_current_exit1_range, range_read);
        show_read(textvariable_current_exit1_kfilter, kfilter_read);
        show_read(textvariable_current_exit1_qvp, qvp_read);
        show_read(textvariable_current_exit1_qnp, qnp_read);
        current_status_list.show(textvariable_current_exit1_status, status_read);

        // Without the present current the calibration fields keep what they show.
        const auto current = field_table::read(field(present));
        if (!current.is_number()) {
            show_read(textvariable_current_exit, current);
            throw ReadFailed("present current");
        }
        textvariable_current_exit.set(QString::fromStdString(
            present_current_text(static_cast<std::uint16_t>(current.number()))));

        callibration_list.show(textvariable_callibration,
                               field_table::read(field(calibration_run)));
        current_callibration_list.show(textvariable_current_callibration,
                                       field_table::read(field(calibration_point)));
        for (const Current id : calibration_write)
            show_read(value(id), field_table::read(field(id)));
    });
}

text_value::TextValue& Tab1::value(Current id) {
    return *current_values_.at(static_cast<std::size_t>(id));
}

text_value::TextValue& Tab1::value(Hart id) {
    return *hart_values_.at(static_cast<std::size_t>(id));
}

template <typename Ids>
void Tab1::write_fields(const Ids& ids, bool named) {
    std::vector<PendingWrite> writes;
    for (const auto id : ids)
        writes.push_back(row_write(field(id), value(id), named ? label(id) : QString()));
    send(writes);
}

void Tab1::click_write_current1() {
    dialogs::write_action([this] { write_fields(current_write, true); });
}

void Tab1::click_write_callibration() {
    dialogs::write_action([this] { write_fields(std::array{Current::calibration_run}, false); });
}

void Tab1::click_write_current_callibration() {
    dialogs::write_action([this] { write_fields(std::array{Current::calibration_point}, false); });
}

void Tab1::click_write_mA() {
    dialogs::write_action([this] { write_fields(calibration_write, true); });
}

// ---------------------------------------------------------------------------------------------
// HART

void Tab1::create_base_cont4(QLayout* columns) {
    read_hart = form::button("Прочитать");
    write_hart = form::button("Записать");
    QGridLayout* grid =
        column_frame(columns, QString::fromUtf8(hart_title), {read_hart, write_hart});
    form::Form rows(grid);
    // Each label on its own line above its field; a button stands beside the field.
    const auto under = [&](Hart id, QWidget* field, QPushButton* end = nullptr) {
        rows.add_under(label(id), field);
        if (end != nullptr) {
            grid->addWidget(end, rows.next_row() - 1, 2);
            rows.follow(end);
        }
    };
    under(Hart::short_adress, short_adress = entry(textvariable_short_adress),
          write_short_adress = form::button("Записать"));
    under(Hart::current_formulation,
          current_formulation =
              form::choice(current_formulation_list.texts(), textvariable_current_formulation),
          write_current_formulation = form::button("Записать"));
    under(Hart::time_current, time_current = entry(textvariable_time_current));
    under(Hart::fix_current, fix_current = entry(textvariable_fix_current));
    under(Hart::q_low, q_low = entry(textvariable_q_low));
    under(Hart::q_high, q_high = entry(textvariable_q_high));
    under(Hart::test_mode, test_mode = form::choice(test_mode_list.texts(), textvariable_test_mode),
          write_test_mode = form::button("Записать"));
    under(Hart::test_consumption, test_consumption = entry(textvariable_test_consumption),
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
        for (const Hart id : hart_write) {
            const field_table::Row& f = field(id);
            if (f.list != nullptr)
                f.list->show(value(id), field_table::read(f));
            else
                show_read(value(id), field_table::read(f));
        }
    });
}

void Tab1::click_write_hart() {
    dialogs::write_action([this] { write_fields(hart_write, true); });
}

void Tab1::click_write_short_adress() {
    dialogs::write_action([this] { write_fields(std::array{Hart::short_adress}, false); });
}

void Tab1::click_write_current_formulation() {
    dialogs::write_action([this] { write_fields(std::array{Hart::current_formulation}, false); });
}

void Tab1::click_write_test_mode() {
    dialogs::write_action([this] { write_fields(std::array{Hart::test_mode}, false); });
}

void Tab1::click_write_test_consumption() {
    dialogs::write_action([this] { write_fields(std::array{Hart::test_consumption}, false); });
}

}  // namespace periphery
