#include "value_binders.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

namespace text_value {

namespace {

// Lives as a child of the bound widget. `applying` is set while the value's text is put into
// the widget, so that the widget's own change signals do not write the value back.
class Binding : public QObject {
  public:
    explicit Binding(QObject* widget) : QObject(widget) {}
    bool applying = false;

    template <class F>
    void apply(F&& f) {
        const bool was = applying;
        applying = true;
        f();
        applying = was;
    }
};

// Binding has no meta-object of its own, so findChild would take any child for one.
Binding* binding_of(QObject* widget) {
    for (QObject* child : widget->children()) {
        if (auto* b = dynamic_cast<Binding*>(child)) return b;
    }
    return nullptr;
}

void show_in_combo(QComboBox* combo, const QString& text) {
    if (combo->isEditable()) {
        if (combo->currentText() != text) combo->setEditText(text);
    } else {
        combo->setCurrentIndex(combo->findText(text));
    }
}

}  // namespace

void bind(TextValue& value, QLineEdit* edit) {
    auto* b = new Binding(edit);
    edit->setText(value.text());
    QObject::connect(&value, &TextValue::written, b, [b, edit](const QString& t) {
        if (edit->text() != t) b->apply([&] { edit->setText(t); });
    });
    QObject::connect(edit, &QLineEdit::textChanged, &value, [b, &value](const QString& t) {
        if (!b->applying && value.text() != t) value.set(t);
    });
}

void bind(TextValue& value, QComboBox* combo) {
    auto* b = new Binding(combo);
    b->apply([&] { show_in_combo(combo, value.text()); });
    QObject::connect(&value, &TextValue::written, b,
                     [b, combo](const QString& t) { b->apply([&] { show_in_combo(combo, t); }); });
    if (combo->isEditable()) {
        QObject::connect(combo, &QComboBox::currentTextChanged, &value,
                         [b, &value](const QString& t) {
                             if (!b->applying && value.text() != t) value.set(t);
                         });
    } else {
        QObject::connect(combo, &QComboBox::activated, &value, [b, combo, &value](int index) {
            if (!b->applying) value.set(combo->itemText(index));
        });
    }
}

void bind(TextValue& value, QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setText(value.text());
    QObject::connect(&value, &TextValue::written, label,
                     [label](const QString& t) { label->setText(t); });
}

void bind(TextValue& value, QAbstractButton* button) {
    button->setText(value.text());
    QObject::connect(&value, &TextValue::written, button,
                     [button](const QString& t) { button->setText(t); });
}

void set_items(QComboBox* combo, const QStringList& items) {
    const QString shown = combo->currentText();
    Binding* b = binding_of(combo);
    const bool was = b != nullptr && b->applying;
    if (b != nullptr) b->applying = true;
    {
        const QSignalBlocker block_combo(combo);
        const QSignalBlocker block_edit(combo->lineEdit());
        combo->clear();
        combo->addItems(items);
        if (combo->isEditable()) {
            combo->setCurrentIndex(-1);
            combo->setEditText(shown);
        } else {
            combo->setCurrentIndex(combo->findText(shown));
        }
    }
    if (b != nullptr) b->applying = was;
}

}  // namespace text_value

namespace option_list {

void fill(const OptionList& options, QComboBox* combo) {
    text_value::set_items(combo, options.texts());
}

}  // namespace option_list
