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

PendingWrite row_write(const field_table::Row& row, const text_value::TextValue& text,
                       const QString& field) {
    if (row.list != nullptr) return code_write(*row.list, text, row.ref, field);
    if (row.access == field_table::Access::number) return number_write(text, row.ref, field);
    return whole_write(text, row.ref, field);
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

using registers::Value;
using Row = SlotRow;

}  // namespace

Slot::Slot(QString title, const SlotRegisters& registers, text_value::TextValue& type,
           QVBoxLayout* holder, std::atomic<int>& built, QObject* parent)
    : QObject(parent),
      title_(std::move(title)),
      registers_(registers),
      holder_(holder),
      built_(built) {
    for (const SlotRowDef& r : slot_rows())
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
    const auto type = type_list.code_of(value(Row::type).text()).value_or(slot_type::off);
    QWidget* type_field = nullptr;
    for (const SlotRowDef& r : slot_rows()) {
        if (!r.shown_in(type)) continue;
        text_value::TextValue& shown = value(r.row);
        const QString label = r.field.text();
        QWidget* field = nullptr;
        if (r.field.has(field_table::display_only))
            field = form::value_label(shown);
        else if (r.field.list != nullptr)
            field = form::choice(r.field.list->texts(), shown);
        else
            field = entry(shown);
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

Value read_row(const SlotRowDef& r, const SlotRegisters& registers) {
    return field_table::read(r.field, registers.*(r.reference));
}

// Codes show their option (one that names none, or a failed read, leaves the text); the
// error code its text; numbers show what was read, "error" included.
void show_row(const SlotRowDef& r, text_value::TextValue& shown, const Value& read) {
    if (r.field.list != nullptr) {
        r.field.list->show(shown, read);
    } else if (r.row == Row::errors) {
        if (const auto text = slot_error_text(read)) shown.set(QString::fromStdString(*text));
    } else {
        shown.set(QString::fromStdString(read.text()));
    }
}

PendingWrite convert(const SlotRowDef& r, const SlotRegisters& registers,
                     const text_value::TextValue& text) {
    field_table::Row f = r.field;
    f.ref = registers.*(r.reference);
    return row_write(f, text, f.text());
}

}  // namespace

void Slot::read() {
    dialogs::read_action([this] {
        // A type code rewrites the type text, which rebuilds this frame, even when the
        // type stays: the frame whose button started this goes once the handler is over.
        show_row(slot_row(Row::type), value(Row::type), read_row(slot_row(Row::type), registers_));
        const auto type = type_list.code_of(value(Row::type).text());
        if (!type) return;
        const SlotSequences& s = slot_sequences(*type);
        std::vector<Value> codes;
        for (Row row : s.codes) codes.push_back(read_row(slot_row(row), registers_));
        for (std::size_t i = 0; i < s.codes.size(); ++i)
            show_row(slot_row(s.codes[i]), value(s.codes[i]), codes[i]);
        for (Row row : s.numbers)
            show_row(slot_row(row), value(row), read_row(slot_row(row), registers_));
    });
}

void Slot::write() {
    dialogs::write_action([this] {
        const auto type = type_list.code(value(Row::type).text());
        std::vector<PendingWrite> writes;
        for (Row row : slot_sequences(type).writes)
            writes.push_back(convert(slot_row(row), registers_, value(row)));
        send(writes);
    });
}

void Slot::write_alone(SlotRow row) {
    dialogs::write_action([this, row] { send({convert(slot_row(row), registers_, value(row))}); });
}

}  // namespace periphery
