// Rows of label + field, built from a table, so a tab's layout reads like the table it
// implements:
//
//     form::Form f(grid);
//     adress_device = f.add("Адрес прибора", new QLineEdit("1"));
//     rate_choice = f.add("Скорость обмена, бит/с", new QComboBox);
//
// Each label is plain text and the buddy of its field, and its text is the field's accessible
// name, so screen readers and UI automation announce and find every field by its visible
// label. Focus moves with Tab through the fields in the order of the rows.
#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableView;
class QWidget;

namespace text_value {
class TextValue;
}

namespace form {

struct Row {
    QString label;
    QWidget* field;
};

class Form {
  public:
    // Rows go into `grid` from `first_row` on: labels in `column`, fields in `column + 1`.
    // The grid must already be set on its widget (the fields become its children).
    explicit Form(QGridLayout* grid, int first_row = 0, int column = 0);

    // Adds a row and returns its field.
    template <class W>
    W* add(const QString& label, W* field) {
        add_row(label, field);
        return field;
    }
    void add(std::initializer_list<Row> rows);

    // A widget across the label and field columns (a status line, a button); it takes its
    // place in the tab order like a field.
    template <class W>
    W* add_wide(W* widget) {
        add_wide_row(widget);
        return widget;
    }

    // A row with a button at its end ("Ввод", "Записать").
    template <class W>
    W* add_with_button(const QString& label, W* field, QPushButton* end) {
        add_row(label, field);
        place_end(end, row_ - 1, 1);
        return field;
    }

    // Two rows and one button beside both (a pair of fields written together).
    void add_pair_with_button(const Row& first, const Row& second, QPushButton* end);

    // A field under its label, across the label and field columns.
    template <class W>
    W* add_under(const QString& label, W* field) {
        add_under_row(label, field);
        return field;
    }

    // A widget that follows in the tab order without a row of its own (a button beside a row).
    void follow(QWidget* widget);

    int next_row() const { return row_; }
    // The label of the last row added.
    QLabel* last_label() const { return last_label_; }

  private:
    void add_row(const QString& label, QWidget* field);
    void add_wide_row(QWidget* widget);
    void add_under_row(const QString& label, QWidget* field);
    void place_end(QPushButton* end, int row, int rows);

    QGridLayout* grid_;
    int row_;
    int column_;
    QWidget* last_focus_ = nullptr;
    QLabel* last_label_ = nullptr;
};

// Widgets of the rows.
QPushButton* button(const char* text);

// A table of rows, of a log or a list: whole rows are selected, each row one line of one
// height (so the view never measures thousands of rows one by one), the last column takes
// what is left; `name` is what a screen reader calls it.
QTableView* row_table(const QString& name, QWidget* parent);
// A choice-only list of `items` bound to `value`.
QComboBox* choice(const QStringList& items, text_value::TextValue& value);
// A label that shows `value`.
QLabel* value_label(text_value::TextValue& value);
// A row of buttons, left-aligned, for under a frame; add it to the frame's layout.
QHBoxLayout* button_row(std::initializer_list<QPushButton*> buttons);

// A label for `field`: plain text, buddy of the field, and the field's accessible name; for a
// field that is itself a label (a value shown), its accessible description, so the value it
// shows stays its name.
QLabel* label_for(const QString& text, QWidget* field);
// The label of a row's field, as the row shows it (its accessible name).
QString label_of(const QWidget* field);

// Tab moves focus through `widgets` in this order (widgets of one window).
void tab_order(std::initializer_list<QWidget*> widgets);

// The face of a polling tab, laid out on `tab` from the top: a row of "Старт чтения" and
// "Стоп чтения" (stop disabled until a poll runs), then an empty holder with a vertical layout
// for the area the tab rebuilds.
struct PollControls {
    QPushButton* start;
    QPushButton* stop;
    QWidget* holder;
    QHBoxLayout* row;  // the buttons' row, for more of the tab's own before its stretch
};
PollControls poll_controls(QWidget* tab);
// Start is enabled while idle, stop while polling.
void show_polling(QPushButton* start, QPushButton* stop, bool polling);

}  // namespace form
