#include "meter_search_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <utility>

#include "connection_fields.h"
#include "dialogs.h"
#include "form.h"
#include "handler_runner.h"
#include "main_state.h"
#include "program_params.h"
#include "program_params_fields.h"

namespace meter_search_view {

namespace {

const QString title = QStringLiteral("Поиск прибора");

QLabel* text_label() {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A find's or a probe's speed: none on a network port.
QString speed_text(int baud) {
    return baud == 0 ? QStringLiteral("—") : QString::number(baud);
}

// The time left as the window shows it: "Осталось: 3 мин 05 с".
QString time_left_text(std::chrono::microseconds left) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    return QStringLiteral("Осталось: %1 мин %2 с")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

View::View(program_params::Tab11* tab) : QDialog(tab), tab_(tab) {
    setWindowTitle(title);
    setModal(true);
    auto* rows = new QVBoxLayout(this);

    auto* grid = new QGridLayout;
    rows->addLayout(grid);
    form::Form f(grid);
    port_label = f.add(program_params::label(program_params::P::port), text_label());
    scope_label = f.add(QStringLiteral("Перебор"), text_label());
    margin = f.add(QStringLiteral("Запас ожидания ответа, мс"),
                   new QLineEdit(QString::number(least_margin_ms)));
    margin->setToolTip(QStringLiteral("Сверх времени передачи запроса и ответа; от %1 до %2 мс")
                           .arg(least_margin_ms)
                           .arg(most_margin_ms));
    stop_at_first = f.add_wide(new QCheckBox(QStringLiteral("Остановить на первом")));
    grid->setAlignment(stop_at_first, Qt::AlignLeft);  // a click beside its text does nothing

    start_button = form::button("Начать поиск");
    start_button->setDefault(true);
    stop_button = form::button("Стоп");
    stop_button->setToolTip(QStringLiteral("Остановить поиск (Esc)"));
    rows->addLayout(form::button_row({start_button, stop_button}));

    progress = new QProgressBar;
    progress->setAccessibleName(QStringLiteral("Ход поиска"));
    progress->setFormat(QStringLiteral("%v из %m"));
    rows->addWidget(progress);
    auto* probe_row = new QHBoxLayout;
    probe_label = text_label();
    probe_label->setAccessibleDescription(QStringLiteral("Проверяется"));
    time_label = text_label();
    probe_row->addWidget(probe_label);
    probe_row->addStretch();
    probe_row->addWidget(time_label);
    rows->addLayout(probe_row);
    status_label = text_label();
    status_label->setAccessibleDescription(QStringLiteral("Состояние поиска"));
    rows->addWidget(status_label);

    found_list = new QTreeWidget;
    found_list->setColumnCount(3);
    found_list->setHeaderLabels({QStringLiteral("Адрес"), QStringLiteral("Скорость, бит/с"),
                                 QStringLiteral("Имя прибора")});
    found_list->setRootIsDecorated(false);
    for (int column : {0, 1})
        found_list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    found_list->setSelectionMode(QAbstractItemView::SingleSelection);
    found_list->setMinimumWidth(480);
    rows->addWidget(form::label_for(QStringLiteral("Найденные приборы"), found_list));
    rows->addWidget(found_list);
    connect_button = form::button("Подключиться");
    connect_button->setToolTip(
        QStringLiteral("Перенести адрес и скорость прибора на вкладку и подключиться"));
    rows->addLayout(form::button_row({connect_button}));
    form::tab_order({margin, stop_at_first, start_button, stop_button, found_list, connect_button});

    connect(start_button, &QPushButton::clicked, this, [this] { start(); });
    connect(stop_button, &QPushButton::clicked, this, [this] { stop(); });
    connect(found_list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { connect_to(found_list->indexOfTopLevelItem(item)); });
    connect(found_list, &QTreeWidget::currentItemChanged, this, [this] { show_buttons(); });
    connect(connect_button, &QPushButton::clicked, this,
            [this] { connect_to(found_list->indexOfTopLevelItem(found_list->currentItem())); });
    show_buttons();
}

// Connected as the engineer sees it: the tab offers "Разорвать". A connect whose port opened
// but whose meter did not answer also leaves return_code at 0, with the tab offering
// "Соединение" again; a search is just what the engineer may want then.
bool View::connected() const {
    return main_state::return_code == 0 &&
           tab_->action == program_params::Tab11::Action::close_connection;
}

void View::open_search() {
    if (connected()) {
        dialogs::warning(title, QStringLiteral("Поиск прибора занимает линию.\n"
                                               "Разорвите соединение и начните поиск снова."));
        return;
    }
    show_port();
    show();
    raise();
    activateWindow();
}

std::optional<std::chrono::milliseconds> View::read_margin() {
    bool ok = false;
    const int ms = margin->text().trimmed().toInt(&ok);
    if (!ok || ms < least_margin_ms || ms > most_margin_ms) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// The tab's port, its speed list, its speed and address for the first probe and its byte
// time-out.
meter_search::Settings View::settings(std::chrono::milliseconds wait_margin) const {
    meter_search::Settings s;
    s.port = tab_->textvariable_port.text().toUtf8().toStdString();
    if (tab_->network_port()) {
        // One probe an address, with no speed.
        s.bauds = {0};
        s.first.baud = 0;
    } else {
        for (int i = 0; i < tab_->rate_choice->count(); ++i) {
            if (const auto rate = connection_fields::rate(tab_->rate_choice->itemText(i)))
                s.bauds.push_back(*rate);
        }
        s.first.baud = connection_fields::rate(tab_->rate_choice->currentText()).value_or(0);
    }
    s.first.address = connection_fields::address(tab_->adress_device->text())
                          .value_or(meter_search::lowest_address);
    s.margin = wait_margin;
    if (const auto between = connection_fields::byte_timeout(tab_->bite_time->text()))
        s.byte_timeout = std::chrono::microseconds(std::llround(*between * 1e6));
    s.stop_at_first = stop_at_first->isChecked();
    return s;
}

bool View::start() {
    if (searching_) return false;
    if (connected()) {
        open_search();  // says why not
        return false;
    }
    const auto wait_margin = read_margin();
    if (!wait_margin) {
        dialogs::error(QStringLiteral("Ошибка"),
                       QStringLiteral("Неверно введен запас ожидания ответа.\n"
                                      "Введите целое число миллисекунд от %1 до %2.")
                           .arg(least_margin_ms)
                           .arg(most_margin_ms));
        return false;
    }
    if (tab_->textvariable_port.text().isEmpty()) {
        dialogs::error(QStringLiteral("Ошибка"), QStringLiteral("Устройство не выбрано"));
        return false;
    }
    if (tab_->mistyped_network_port()) {
        dialogs::error(
            QStringLiteral("Ошибка"),
            QString::fromStdString(meter_connection::one_line(
                meter_connection::answer_text(meter_connection::Opened::bad_network_port))) +
                QStringLiteral("\n") + QString::fromUtf8(program_params::network_port_hint));
        return false;
    }
    meter_search::Settings s = settings(*wait_margin);
    if (narrow) narrow(s);
    // Built here, then the worker's alone: the GUI thread sees it only through the steps.
    auto search = std::make_shared<meter_search::Search>(std::move(s));

    // The line is the search's now: nothing may take the link for an open connection.
    main_state::return_code = -1;
    show_port();
    found_.clear();
    found_list->clear();
    made_ = 0;
    ending_ = Ending::complete;
    stopping_ = false;
    close_when_ended_ = false;
    connect_when_ended_.reset();
    searching_ = true;
    progress->setRange(0, static_cast<int>(search->total()));
    progress->setValue(0);
    show_probe(search->done() ? std::nullopt : std::optional(search->next()), search->time_left());
    set_status(QStringLiteral("Идёт поиск"));
    show_buttons();

    worker_.start({
        .round =
            [this, search](worker::Run& run) {
                Step step;
                try {
                    step.found = search->step();
                } catch (const meter_search::PortError& e) {
                    run.post([this, code = e.code()] { port_failed(code); });
                    return false;
                }
                step.made = search->made();
                if (!search->done()) step.next = search->next();
                step.left = search->time_left();
                run.post([this, step] { show_step(step); });
                return step.next.has_value();
            },
        .on_failure = [this] { ending_ = Ending::failed; },
        .ended = [this] { ended(); },
    });
    return true;
}

void View::stop() {
    if (!searching_ || stopping_) return;
    stopping_ = true;
    if (ending_ == Ending::complete) ending_ = Ending::stopped;
    worker_.stop();
    set_status(QStringLiteral("Поиск останавливается"));
    show_buttons();
}

void View::show_step(const Step& step) {
    made_ = step.made;
    progress->setValue(static_cast<int>(step.made));
    if (step.found) {
        const meter_search::Found& meter = *step.found;
        found_.push_back(meter);
        auto* item = new QTreeWidgetItem({QString::number(meter.address), speed_text(meter.baud),
                                          meter.device_name.empty()
                                              ? QStringLiteral("Имя не получено")
                                              : QString::fromStdString(meter.device_name)});
        found_list->addTopLevelItem(item);
        if (found_list->currentItem() == nullptr) found_list->setCurrentItem(item);
        if (!stopping_)
            set_status(QStringLiteral("Идёт поиск. Найдено приборов: %1").arg(found_.size()));
    }
    show_probe(step.next, step.left);
}

void View::show_probe(const std::optional<meter_search::Probe>& next,
                      std::chrono::microseconds left) {
    QString probe;
    if (next && next->baud == 0)
        probe = QStringLiteral("Адрес %1").arg(next->address);
    else if (next)
        probe = QStringLiteral("Адрес %1, %2 бит/с").arg(next->address).arg(next->baud);
    probe_label->setText(probe);
    time_label->setText(next ? time_left_text(left) : QString());
}

void View::port_failed(int code) {
    ending_ = Ending::port_failed;
    tab_->show_port_failure(code);
    if (const auto failure = program_params::port_failure(code))
        set_status(QString::fromUtf8(failure->text).trimmed(), QString::fromUtf8(failure->hint));
    else
        set_status(QStringLiteral("Порт не открыт"));
}

// The worker has ended: the last probe left the link open at its own speed and address, so
// the port is let go and the tab stays disconnected.
void View::ended() {
    runner::close_link();
    main_state::return_code = -1;
    searching_ = false;
    stopping_ = false;
    const auto count = static_cast<qsizetype>(found_.size());
    switch (ending_) {
        case Ending::complete:
            set_status(found_.empty()
                           ? QStringLiteral("Поиск завершён. Приборы не найдены")
                           : QStringLiteral("Поиск завершён. Найдено приборов: %1").arg(count));
            break;
        case Ending::stopped:
            set_status(found_.empty()
                           ? QStringLiteral("Поиск остановлен. Приборы не найдены")
                           : QStringLiteral("Поиск остановлен. Найдено приборов: %1").arg(count));
            break;
        case Ending::failed:
            set_status(QStringLiteral("Ошибка чтения"));
            break;
        case Ending::port_failed:
            break;  // its message stays
    }
    show_probe(std::nullopt, {});
    if (close_when_ended_) {
        close_when_ended_ = false;
        connect_when_ended_.reset();
        show_buttons();
        QDialog::done(QDialog::Rejected);
        return;
    }
    const std::optional<meter_search::Found> chosen = std::exchange(connect_when_ended_, {});
    show_buttons();
    if (!chosen) return;
    // The connect waits on the line through the runner: it goes after this notice of the
    // worker's end, not inside it.
    QDialog::done(QDialog::Accepted);
    QTimer::singleShot(0, this, [this, meter = *chosen] { connect_found(meter); });
}

void View::connect_to(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= found_.size()) return;
    const meter_search::Found meter = found_[static_cast<std::size_t>(row)];
    if (searching_) {
        if (close_when_ended_) return;
        connect_when_ended_ = meter;
        stop();
        show_buttons();
        return;
    }
    connect_found(meter);
}

// The tab's own connect, with the find's address and speed in its fields (a find on a
// network port has no speed: the speed field stays as it is): its status line says how it
// went.
void View::connect_found(const meter_search::Found& meter) {
    QDialog::done(QDialog::Accepted);
    tab_->adress_device->setText(QString::number(meter.address));
    if (meter.baud != 0) tab_->rate_choice->setCurrentText(QString::number(meter.baud));
    tab_->submit();
}

void View::done(int result) {
    if (searching_) {
        close_when_ended_ = true;
        connect_when_ended_.reset();
        stop();
        return;
    }
    QDialog::done(result);
}

void View::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && searching_) {
        stop();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void View::show_buttons() {
    start_button->setEnabled(!searching_);
    stop_button->setEnabled(searching_ && !stopping_);
    margin->setEnabled(!searching_);
    stop_at_first->setEnabled(!searching_);
    connect_button->setEnabled(found_list->currentItem() != nullptr && !connect_when_ended_ &&
                               !close_when_ended_);
}

void View::show_port() {
    port_label->setText(tab_->textvariable_port.text());
    const bool network = tab_->network_port();
    scope_label->setText(
        network ? QStringLiteral("адреса %1–%2 (скорость задаётся в преобразователе или шлюзе)")
                      .arg(meter_search::lowest_address)
                      .arg(meter_search::highest_address)
                : QStringLiteral("скорости списка вкладки и адреса %1–%2")
                      .arg(meter_search::lowest_address)
                      .arg(meter_search::highest_address));
    connect_button->setToolTip(
        network ? QStringLiteral("Перенести адрес прибора на вкладку и подключиться")
                : QStringLiteral("Перенести адрес и скорость прибора на вкладку и подключиться"));
}

void View::set_status(const QString& text, const QString& hint) {
    status_label->setText(text);
    status_label->setToolTip(hint);
    status_label->setAccessibleDescription(hint.isEmpty()
                                               ? QStringLiteral("Состояние поиска")
                                               : QStringLiteral("Состояние поиска. ") + hint);
}

}  // namespace meter_search_view
