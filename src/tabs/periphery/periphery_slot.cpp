#include "periphery_slot.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>
#include <vector>

#include "dialogs.h"
#include "form.h"
#include "panels.h"
#include "periphery_texts.h"
#include "registers.h"
#include "value_binders.h"
#include "write_progress.h"

namespace periphery {

const option_list::OptionList state_list{"Исправен", "Не исправен"};

PendingWrite code_write(const option_list::OptionList& list, const text_value::TextValue& text,
                        int reference, const QString& field) {
    return {reference, static_cast<std::uint8_t>(list.code(text.text())), field};
}

PendingWrite whole_write(const text_value::TextValue& text, int reference, const QString& field) {
    return {reference, registers::to_discrete(text.utf8()), field};
}

PendingWrite number_write(const text_value::TextValue& text, int reference, const QString& field) {
    return {reference, registers::to_entry(text.utf8()), field};
}

QGridLayout* titled_frame(QWidget* frame, const QString& title,
                          std::initializer_list<QPushButton*> buttons) {
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignTop);
    column->addLayout(form::button_row(buttons));
    auto* group = new QGroupBox(title);
    column->addWidget(group);
    auto* grid = new QGridLayout(group);
    grid->setAlignment(Qt::AlignTop);
    return grid;
}

QLineEdit* entry(text_value::TextValue& value) {
    auto* edit = new QLineEdit;
    text_value::bind(value, edit);
    return edit;
}

void send(const std::vector<PendingWrite>& writes) {
    QStringList fields;
    for (const PendingWrite& w : writes) fields.push_back(w.field);
    const write_progress::Sequence sequence(fields);
    for (const PendingWrite& w : writes) {
        if (const auto* code = std::get_if<std::uint8_t>(&w.value))
            registers::write_discrete(*code, w.reference);
        else
            registers::write_entry(std::get<float>(w.value), w.reference);
    }
}

namespace {

using registers::Format;
using registers::Value;
using Row = SlotRow;

// Output types by code.
enum Type { off, logic, pulse, frequency, absent, type_count };
constexpr unsigned shown_in(std::initializer_list<Type> types) {
    unsigned mask = 0;
    for (Type t : types) mask |= 1u << t;
    return mask;
}
constexpr unsigned every_type = (1u << type_count) - 1;
constexpr unsigned working = shown_in({logic, pulse, frequency});

enum class Widget { choice, text, entry };
enum class Access {
    coded,         // holding register, a code or a whole number (8 bits written)
    coded_input,   // input register, low 8 bits
    number,        // two holding registers, single precision
    number_input,  // two input registers, single precision (read only)
};

struct RowDef {
    Row row;
    const char* label;
    Widget widget;
    const option_list::OptionList* options;  // choices and coded texts; nullptr otherwise
    int SlotRegisters::*reference;
    Access access;
    Format format;        // of number rows
    const char* initial;  // text before the first read
    bool enter;           // "Ввод" at its end writes the row alone
    unsigned types;       // output types that show the row
};

// The frame's rows, in the order they stand.
// clang-format off
constexpr RowDef rows[] = {
    {Row::type, "Тип", Widget::choice, &type_list,
     &SlotRegisters::type, Access::coded, {}, "Отключен", false, every_type},
    {Row::active_state, "Активное сост.", Widget::choice, &active_state_list,
     &SlotRegisters::active_state, Access::coded, {}, "Низкий", false, working},
    {Row::state, "Сост. ун.вых.", Widget::text, &state_list,
     &SlotRegisters::state, Access::coded_input, {}, "Исправен", false, working},
    {Row::errors, "Ошибки ун.вых", Widget::text, nullptr,
     &SlotRegisters::errors, Access::coded_input, {}, "Без ошибок", false, working},
    {Row::logic_parameter, "Параметр", Widget::choice, &exit_parameter_list,
     &SlotRegisters::logic_parameter, Access::coded, {}, "Нет", false, shown_in({logic})},
    {Row::pulse_parameter, "Параметр.", Widget::choice, &exit_parameter_impuls_list,
     &SlotRegisters::pulse_parameter, Access::coded, {}, "Нет", false, shown_in({pulse})},
    {Row::frequency_parameter, "Параметр.", Widget::choice, &exit_parameter_frequency_list,
     &SlotRegisters::frequency_parameter, Access::coded, {}, "Нет", false, shown_in({frequency})},
    {Row::pulse_duration, "Длит. имп., мс", Widget::entry, nullptr,
     &SlotRegisters::pulse_duration, Access::coded, {}, "0", false, shown_in({pulse})},
    {Row::qvp, "Qвп, м3/ч", Widget::entry, nullptr,
     &SlotRegisters::qvp, Access::number, Format::format_float3, "0.000", false,
     shown_in({pulse, frequency})},
    {Row::ki, "Ки, м3/имп", Widget::entry, nullptr,
     &SlotRegisters::ki, Access::number, Format::format_float7, "0.0000000", true,
     shown_in({pulse})},
    {Row::qnp, "Qнп, м3/ч", Widget::entry, nullptr,
     &SlotRegisters::qnp, Access::number, Format::format_float3, "0.000", false,
     shown_in({frequency})},
    {Row::fmax, "Fmax, Гц", Widget::entry, nullptr,
     &SlotRegisters::fmax, Access::number, Format::format_float2, "0.00", false,
     shown_in({frequency})},
    {Row::ftec, "Fтек, Гц", Widget::text, nullptr,
     &SlotRegisters::ftec, Access::number_input, Format::format_float2, "0.00", false,
     shown_in({frequency})},
    {Row::constant, "Конст.\nпреобр.имп/м3", Widget::entry, nullptr,
     &SlotRegisters::constant, Access::number, Format::format_float5, "0.00000", true,
     shown_in({frequency})},
};
// clang-format on
static_assert(std::size(rows) == slot_row_count);
constexpr bool in_row_order() {
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (static_cast<std::size_t>(rows[i].row) != i) return false;
    return true;
}
static_assert(in_row_order(), "rows[i] describes SlotRow i");

const RowDef& row_def(Row row) {
    return rows[static_cast<std::size_t>(row)];
}

// What a type reads after the type itself: first a group of codes, read all before any is
// shown, then numbers, each shown as it comes; and what it writes, in order.
struct Sequences {
    std::vector<Row> codes;
    std::vector<Row> numbers;
    std::vector<Row> writes;
};

const Sequences& sequences(Type type) {
    static const Sequences by_type[type_count] = {
        /* off */ {{}, {}, {Row::type}},
        /* logic */
        {{Row::active_state, Row::state, Row::errors, Row::logic_parameter},
         {},
         {Row::type, Row::active_state, Row::logic_parameter}},
        /* pulse: the constant is read too, for the frequency layout */
        {{Row::active_state, Row::state, Row::errors, Row::pulse_parameter},
         {Row::pulse_duration, Row::qvp, Row::ki, Row::constant},
         {Row::type, Row::pulse_duration, Row::active_state, Row::pulse_parameter, Row::qvp,
          Row::ki}},
        /* frequency */
        {{Row::active_state, Row::state, Row::errors, Row::frequency_parameter},
         {Row::qvp, Row::qnp, Row::constant, Row::ftec, Row::fmax},
         {Row::type, Row::active_state, Row::frequency_parameter, Row::fmax, Row::constant,
          Row::qvp, Row::qnp}},
        /* absent */ {{}, {}, {}},
    };
    return by_type[type];
}

}  // namespace

Slot::Slot(QString title, const SlotRegisters& registers, text_value::TextValue& type,
           QVBoxLayout* holder, std::atomic<int>& built, QObject* parent)
    : QObject(parent),
      title_(std::move(title)),
      registers_(registers),
      holder_(holder),
      built_(built) {
    for (const RowDef& r : rows)
        values_[static_cast<std::size_t>(r.row)] =
            r.row == Row::type ? &type
                               : new text_value::TextValue(QString::fromUtf8(r.initial), this);
}

namespace {

// Whether the keyboard is in `widget` or in a part of it (the open list of a choice).
bool holds_focus(const QWidget* widget) {
    if (widget == nullptr) return false;
    for (const QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
        if (w == widget) return true;
    return false;
}

}  // namespace

void Slot::rebuild() {
    // A type chosen with the keys rebuilds the frame under the list: the new list keeps the
    // keyboard, so the engineer goes on from where they were.
    const bool type_focused = holds_focus(type_field_);
    QPushButton* read_button = form::button("Прочитать");
    QPushButton* write_button = form::button("Записать");
    connect(read_button, &QPushButton::clicked, this, [this] { read(); });
    connect(write_button, &QPushButton::clicked, this, [this] { write(); });
    auto* frame = new QWidget;
    form::Form form_rows(titled_frame(frame, title_, {read_button, write_button}));
    const auto type = type_list.code_of(value(Row::type).text()).value_or(off);
    QWidget* type_field = nullptr;
    for (const RowDef& r : rows) {
        if ((r.types & (1u << type)) == 0) continue;
        text_value::TextValue& shown = value(r.row);
        const QString label = QString::fromUtf8(r.label);
        QWidget* field = nullptr;
        switch (r.widget) {
            case Widget::choice:
                field = form::choice(r.options->texts(), shown);
                break;
            case Widget::text:
                field = form::value_label(shown);
                break;
            case Widget::entry:
                field = entry(shown);
                break;
        }
        if (r.row == Row::type) type_field = field;
        if (r.enter) {
            QPushButton* enter = form::button("Ввод");
            form_rows.add_with_button(label, field, enter);
            connect(enter, &QPushButton::clicked, this, [this, row = r.row] { write_alone(row); });
        } else {
            form_rows.add(label, field);
        }
    }
    panels::replace(frame_, frame, holder_);
    type_field_ = type_field;
    if (type_focused && type_field != nullptr) type_field->setFocus(Qt::OtherFocusReason);
    built_ = 1;
}

namespace {

Value read_row(const RowDef& r, const SlotRegisters& registers) {
    const int reference = registers.*(r.reference);
    switch (r.access) {
        case Access::coded:
            return registers::read_discrete(reference);
        case Access::coded_input:
            return registers::read_discrete_input(reference);
        case Access::number:
            return registers::read_entry(reference, r.format);
        case Access::number_input:
            return registers::read_entry_input(reference, r.format);
    }
    return Value::error();
}

// Codes show their option (one that names none, or a failed read, leaves the text); the
// error code its text; numbers show what was read, "error" included.
void show_row(const RowDef& r, text_value::TextValue& shown, const Value& read) {
    if (r.options != nullptr) {
        r.options->show(shown, read);
    } else if (r.row == Row::errors) {
        if (const auto text = slot_error_text(read)) shown.set(QString::fromStdString(*text));
    } else {
        shown.set(QString::fromStdString(read.text()));
    }
}

PendingWrite convert(const RowDef& r, const SlotRegisters& registers,
                     const text_value::TextValue& text) {
    const int reference = registers.*(r.reference);
    const QString field = QString::fromUtf8(r.label);
    if (r.options != nullptr) return code_write(*r.options, text, reference, field);
    if (r.access == Access::number) return number_write(text, reference, field);
    return whole_write(text, reference, field);
}

}  // namespace

void Slot::read() {
    dialogs::read_action([this] {
        // A type code rewrites the type text, which rebuilds this frame, even when the
        // type stays: the frame whose button started this goes once the handler is over.
        show_row(row_def(Row::type), value(Row::type), read_row(row_def(Row::type), registers_));
        const auto type = type_list.code_of(value(Row::type).text());
        if (!type) return;
        const Sequences& s = sequences(static_cast<Type>(*type));
        std::vector<Value> codes;
        for (Row row : s.codes) codes.push_back(read_row(row_def(row), registers_));
        for (std::size_t i = 0; i < s.codes.size(); ++i)
            show_row(row_def(s.codes[i]), value(s.codes[i]), codes[i]);
        for (Row row : s.numbers)
            show_row(row_def(row), value(row), read_row(row_def(row), registers_));
    });
}

void Slot::write() {
    dialogs::write_action([this] {
        const auto type = type_list.code(value(Row::type).text());
        std::vector<PendingWrite> writes;
        for (Row row : sequences(static_cast<Type>(type)).writes)
            writes.push_back(convert(row_def(row), registers_, value(row)));
        send(writes);
    });
}

void Slot::write_alone(SlotRow row) {
    dialogs::write_action([this, row] { send({convert(row_def(row), registers_, value(row))}); });
}

}  // namespace periphery
