#include "journal.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "archive_export.h"
#include "dialogs.h"
#include "form.h"
#include "gelt_link.h"
#include "handler_runner.h"

namespace journal {
namespace {

const QString pause_text = QStringLiteral("Пауза");
const QString resume_text = QStringLiteral("Продолжить");

}  // namespace

Window::Window(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Журнал обмена"));
    resize(1100, 600);

    model = new Model(this);
    counters = new QLabel(this);
    counters->setTextFormat(Qt::PlainText);
    counters->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Read by assistive tools as the figures it shows; what they are is the description.
    counters->setAccessibleDescription(QStringLiteral("Счётчики обмена"));
    port = new QLabel(this);
    port->setTextFormat(Qt::PlainText);
    port->setTextInteractionFlags(Qt::TextSelectableByMouse);
    port->setAccessibleDescription(QStringLiteral("Порт обмена"));
    pause_button = new QPushButton(pause_text, this);
    clear_button = new QPushButton(QStringLiteral("Очистить"), this);
    save_button = new QPushButton(QStringLiteral("Сохранить"), this);

    table = form::row_table(QStringLiteral("Журнал обмена"), this);
    table->setModel(model);
    const int unit = table->fontMetrics().averageCharWidth();
    const int widths[Model::kColumns] = {14, 6, 8, 10, 7, 9, 0, 40, 40};
    for (int c = 0; c < Model::kColumns; ++c) table->setColumnWidth(c, (widths[c] + 2) * unit);
    // Every result text whole: Cyrillic letters are wider than the average character.
    int result_width = 0;
    for (int r = GELT_JOURNAL_ANSWERED; r <= GELT_JOURNAL_LATE_ANSWER; ++r)
        result_width =
            std::max(result_width, table->fontMetrics().horizontalAdvance(result_text(r, 255)));
    table->setColumnWidth(Model::result, result_width + 2 * unit);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pause_button);
    buttons->addWidget(clear_button);
    buttons->addWidget(save_button);
    buttons->addStretch();
    auto* rows = new QVBoxLayout(this);
    rows->addWidget(counters);
    rows->addWidget(port);
    rows->addLayout(buttons);
    rows->addWidget(table);

    connect(pause_button, &QPushButton::clicked, this, [this] { set_paused(!paused_); });
    connect(clear_button, &QPushButton::clicked, this, [this] { clear(); });
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });

    // Nothing here calls the link: the engineer may scroll and pause while a handler waits.
    runner::exempt_from_gate(this);

    timer_ = new QTimer(this);
    timer_->setInterval(kTakeIntervalMs);
    connect(timer_, &QTimer::timeout, this, [this] { take(); });
    timer_->start();
    show_counters();
    show_port();
}

void Window::open() {
    const bool was_hidden = !isVisible();
    take();
    show();
    if (was_hidden) table->scrollToBottom();  // the newest rows first
    raise();
    activateWindow();
}

void Window::take() {
    show_port();
    if (paused_) return;
    std::vector<Entry> batch = take_pending();
    if (batch.empty()) return;
    // Follow the newest rows unless the engineer scrolled up to read older ones.
    const QScrollBar* bar = table->verticalScrollBar();
    const bool at_end = bar->value() == bar->maximum();
    model->append(std::move(batch));
    show_counters();
    if (at_end && isVisible()) table->scrollToBottom();
}

void Window::set_paused(bool paused) {
    paused_ = paused;
    pause_button->setText(paused ? resume_text : pause_text);
    if (!paused) take();
}

void Window::clear() {
    drop_pending();
    model->clear();
    show_counters();
}

void Window::save() {
    take();
    const QString path = dialogs::save_path(
        QStringLiteral("Сохранить журнал обмена"), QStringLiteral("journal.txt"),
        QStringLiteral("Text Files (*.txt);;All Files (*.*)"), QStringLiteral("txt"));
    if (path.isEmpty()) return;
    const QByteArray bytes = model->text().toUtf8();
    dialogs::save_bytes(path,
                        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                        QStringLiteral("Журнал сохранен"));
}

void Window::show_port() {
    port->setText(line_text(meter_connection::last_line()));
}

void Window::show_counters() {
    counters->setText(counters_text(model->counters()));
}

}  // namespace journal
