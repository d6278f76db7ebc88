#include "form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include "text_value.h"
#include "value_binders.h"

namespace form {

Form::Form(QGridLayout* grid, int first_row, int column)
    : grid_(grid), row_(first_row), column_(column) {}

void Form::add_row(const QString& label, QWidget* field) {
    last_label_ = label_for(label, field);
    grid_->addWidget(last_label_, row_, column_, Qt::AlignLeft | Qt::AlignVCenter);
    grid_->addWidget(field, row_, column_ + 1);
    ++row_;
    follow(field);
}

void Form::add(std::initializer_list<Row> rows) {
    for (const Row& r : rows) add_row(r.label, r.field);
}

void Form::add_wide_row(QWidget* widget) {
    grid_->addWidget(widget, row_, column_, 1, 2);
    ++row_;
    follow(widget);
}

void Form::add_under_row(const QString& label, QWidget* field) {
    last_label_ = label_for(label, field);
    grid_->addWidget(last_label_, row_++, column_, 1, 2, Qt::AlignLeft | Qt::AlignBottom);
    grid_->addWidget(field, row_++, column_, 1, 2);
    follow(field);
}

void Form::place_end(QPushButton* end, int row, int rows) {
    grid_->addWidget(end, row, column_ + 2, rows, 1);
    follow(end);
}

void Form::add_pair_with_button(const Row& first, const Row& second, QPushButton* end) {
    add_row(first.label, first.field);
    add_row(second.label, second.field);
    place_end(end, row_ - 2, 2);
}

void Form::follow(QWidget* widget) {
    if (widget->focusPolicy() == Qt::NoFocus) return;
    if (last_focus_ != nullptr) QWidget::setTabOrder(last_focus_, widget);
    last_focus_ = widget;
}

QTableView* row_table(const QString& name, QWidget* parent) {
    auto* table = new QTableView(parent);
    table->setAccessibleName(name);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

QPushButton* button(const char* text) {
    return new QPushButton(QString::fromUtf8(text));
}

QComboBox* choice(const QStringList& items, text_value::TextValue& value) {
    auto* combo = new QComboBox;
    combo->addItems(items);
    text_value::bind(value, combo);
    return combo;
}

QLabel* value_label(text_value::TextValue& value) {
    auto* label = new QLabel;
    text_value::bind(value, label);
    return label;
}

QHBoxLayout* button_row(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignLeft);
    for (QPushButton* b : buttons) row->addWidget(b);
    return row;
}

QLabel* label_for(const QString& text, QWidget* field) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setBuddy(field);
    // A field is announced by its label. A label that shows a value is announced by the value
    // it shows, as any label is, and keeps its row's label as its description.
    if (qobject_cast<QLabel*>(field) != nullptr)
        field->setAccessibleDescription(text);
    else
        field->setAccessibleName(text);
    return label;
}

QString label_of(const QWidget* field) {
    return field != nullptr ? field->accessibleName() : QString();
}

void tab_order(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
        if (previous != nullptr) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

PollControls poll_controls(QWidget* tab) {
    auto* rows = new QVBoxLayout(tab);
    auto* buttons = new QHBoxLayout;
    PollControls c{};
    c.start = new QPushButton(QStringLiteral("Старт чтения"), tab);
    c.stop = new QPushButton(QStringLiteral("Стоп чтения"), tab);
    c.stop->setEnabled(false);
    buttons->addWidget(c.start);
    buttons->addWidget(c.stop);
    buttons->addStretch();
    rows->addLayout(buttons);
    c.row = buttons;

    c.holder = new QWidget(tab);
    auto* holder = new QVBoxLayout(c.holder);
    holder->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(c.holder);
    rows->addStretch();
    return c;
}

void show_polling(QPushButton* start, QPushButton* stop, bool polling) {
    start->setEnabled(!polling);
    stop->setEnabled(polling);
}

}  // namespace form
