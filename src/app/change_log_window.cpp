#include "change_log_window.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <exception>
#include <memory>
#include <utility>

#include "change_log_table.h"
#include "dialogs.h"
#include "form.h"
#include "handler_runner.h"
#include "text_columns.h"

namespace change_log_window {

namespace {

const QString error_title = QStringLiteral("Ошибка");
const QString all_meters = QStringLiteral("Все приборы");
const QString date_hint = QStringLiteral("дд/мм/гг");

// The label of a filter field, its buddy and, as its text, the field's accessible name.
QLabel* label_for(QWidget* field, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

}  // namespace

Window::Window(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Журнал изменений"));
    resize(1250, 600);

    meter_box = new QComboBox(this);
    meter_box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    meter_box->addItem(all_meters);
    from_edit = new QLineEdit(this);
    to_edit = new QLineEdit(this);
    const int date_width = from_edit->fontMetrics().horizontalAdvance(QStringLiteral("00/00/00 ")) +
                           from_edit->fontMetrics().averageCharWidth() * 4;
    for (QLineEdit* edit : {from_edit, to_edit}) {
        edit->setPlaceholderText(date_hint);
        edit->setFixedWidth(std::max(date_width, edit->fontMetrics().horizontalAdvance(date_hint) +
                                                     edit->fontMetrics().averageCharWidth() * 4));
        edit->setToolTip(QStringLiteral("Дата в виде дд/мм/гг; пусто — без ограничения"));
    }
    refresh_button = new QPushButton(QStringLiteral("Обновить"), this);
    refresh_button->setToolTip(QStringLiteral("Прочитать журнал изменений заново"));
    save_button = new QPushButton(QStringLiteral("Сохранить"), this);
    save_button->setToolTip(QStringLiteral("Сохранить показанные записи в файл CSV"));
    summary = new QLabel(this);
    summary->setTextFormat(Qt::PlainText);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary->setToolTip(QString::fromStdString(change_log::path()));

    model = new change_log_table::Model(this);
    table = form::row_table(QStringLiteral("Журнал изменений"), this);
    table->setModel(model);
    const int unit = table->fontMetrics().averageCharWidth();

    auto* filters = new QHBoxLayout;
    filters->addWidget(label_for(meter_box, QStringLiteral("Прибор"), this));
    filters->addWidget(meter_box);
    filters->addSpacing(2 * unit);
    filters->addWidget(label_for(from_edit, QStringLiteral("От"), this));
    filters->addWidget(from_edit);
    filters->addWidget(label_for(to_edit, QStringLiteral("До"), this));
    filters->addWidget(to_edit);
    filters->addSpacing(2 * unit);
    filters->addWidget(refresh_button);
    filters->addWidget(save_button);
    filters->addStretch();
    auto* rows = new QVBoxLayout(this);
    rows->addLayout(filters);
    rows->addWidget(summary);
    rows->addWidget(table);

    connect(meter_box, &QComboBox::activated, this, [this](int index) { meter_chosen(index); });
    connect(from_edit, &QLineEdit::editingFinished, this, [this] { dates_edited(); });
    connect(to_edit, &QLineEdit::editingFinished, this, [this] { dates_edited(); });
    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh(); });
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });

    // Nothing here calls the link: the log can be read while a handler waits for the meter.
    runner::exempt_from_gate(this);
    show_rows();
}

void Window::open() {
    if (isVisible()) read_log();  // a hidden window reads it as it is shown
    show();
    raise();
    activateWindow();
}

void Window::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    read_log();
}

void Window::refresh() {
    check_dates();  // a bad date keeps the dates the rows were shown by
    read_log();
}

void Window::read_log() {
    reading_.start({.round = [this](worker::Run& run) {
        auto entries = std::make_shared<std::vector<change_log::Entry>>(change_log::read_all());
        run.post([this, entries] { loaded(std::move(*entries)); });
        return false;
    }});
}

void Window::loaded(std::vector<change_log::Entry> entries) {
    entries_ = std::move(entries);
    fill_meter_box();
    show_rows();
}

// The meters of the log; the one chosen stays chosen while the log still names it.
void Window::fill_meter_box() {
    meters_ = change_log_view::meters_of(entries_);
    meter_box->clear();
    meter_box->addItem(all_meters);
    int chosen = 0;
    for (std::size_t i = 0; i < meters_.size(); ++i) {
        meter_box->addItem(QString::fromStdString(change_log_view::meter_text(meters_[i])));
        if (filter_.meter == meters_[i]) chosen = static_cast<int>(i) + 1;
    }
    if (chosen == 0) filter_.meter.reset();
    meter_box->setCurrentIndex(chosen);
}

void Window::meter_chosen(int index) {
    if (index <= 0 || static_cast<std::size_t>(index) > meters_.size())
        filter_.meter.reset();
    else
        filter_.meter = meters_[static_cast<std::size_t>(index) - 1];
    show_rows();
}

bool Window::check_dates() {
    checked_from_ = from_edit->text();
    checked_to_ = to_edit->text();
    const auto take = [](const QString& text, std::optional<QDate>& day) {
        if (text.trimmed().isEmpty()) {
            day.reset();
            return true;
        }
        day = change_log_view::date_of(text.toStdString());
        return day.has_value();
    };
    std::optional<QDate> from;
    std::optional<QDate> to;
    if (!take(checked_from_, from)) {
        dialogs::error(error_title,
                       QStringLiteral("Дата 'От' введена неверно: нужна дата в виде дд/мм/гг"));
        return false;
    }
    if (!take(checked_to_, to)) {
        dialogs::error(error_title,
                       QStringLiteral("Дата 'До' введена неверно: нужна дата в виде дд/мм/гг"));
        return false;
    }
    if (from && to && *to < *from) {
        dialogs::error(error_title, QStringLiteral("Дата 'До' меньше даты 'От'"));
        return false;
    }
    filter_.from = from;
    filter_.to = to;
    return true;
}

void Window::dates_edited() {
    if (from_edit->text() == checked_from_ && to_edit->text() == checked_to_) return;
    if (check_dates()) show_rows();
}

void Window::show_rows() {
    model->set_rows(change_log_view::shown(entries_, filter_));
    // Each column as wide as the texts it shows now; the meter's numbers take the rest.
    text_columns::fit(table);
    summary->setText(QStringLiteral("Показано записей: %1 из %2")
                         .arg(model->rowCount())
                         .arg(static_cast<qsizetype>(entries_.size())));
}

void Window::save() {
    const QString path = dialogs::save_path(QStringLiteral("Сохранить журнал изменений"), QString(),
                                            QStringLiteral("CSV Files (*.csv);;All Files (*.*)"),
                                            QStringLiteral("csv"));
    if (path.isEmpty()) return;
    dialogs::save_reported(
        path, [this](const std::string& file) { change_log_view::write_csv(file, model->rows()); },
        QStringLiteral("Журнал изменений сохранен"));
}

}  // namespace change_log_window
