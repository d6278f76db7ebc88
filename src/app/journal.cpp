#include "journal.h"

#include <QDateTime>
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
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>

#include "archive_export.h"
#include "device_link.h"
#include "device_name.h"
#include "dialogs.h"
#include "gelt_link.h"
#include "handler_runner.h"

namespace journal {
namespace {

// What the link recorded and the window has not taken yet. It lives as long as the process:
// the link may call the listener from any thread up to the very end.
struct Pending {
    std::mutex mutex;
    std::deque<Entry> entries;  // oldest first, at most kCapacity
};

Pending& pending() {
    static Pending* p = new Pending;
    return *p;
}

// Called by the link on the thread of each transaction, inside the link's lock: copy and go.
void listen(const gelt_journal_entry* e, void* user) {
    auto* p = static_cast<Pending*>(user);
    try {
        Entry entry;
        entry.time_ms = e->time_sec * 1000 + e->time_nsec / 1000000;
        entry.slave = e->slave;
        entry.function = e->function;
        entry.reference = e->reference;
        entry.count = e->count;
        entry.duration_us = e->duration_us;
        entry.result = e->result;
        entry.exception_code = e->exception_code;
        if (e->request_length > 0)
            entry.request = QByteArray(reinterpret_cast<const char*>(e->request),
                                       static_cast<qsizetype>(e->request_length));
        if (e->answer_length > 0)
            entry.answer = QByteArray(reinterpret_cast<const char*>(e->answer),
                                      static_cast<qsizetype>(e->answer_length));
        std::lock_guard lock(p->mutex);
        p->entries.push_back(std::move(entry));
        if (p->entries.size() > kCapacity) p->entries.pop_front();
    } catch (...) {
        // Out of memory: the journal misses a line; the transaction itself is not harmed.
    }
}

const QStringList& column_titles() {
    static const QStringList titles{
        QStringLiteral("Время"),     QStringLiteral("Адрес"),  QStringLiteral("Функция"),
        QStringLiteral("Регистр"),   QStringLiteral("Кол-во"), QStringLiteral("Длит., мс"),
        QStringLiteral("Результат"), QStringLiteral("Запрос"), QStringLiteral("Ответ"),
    };
    return titles;
}

const QString pause_text = QStringLiteral("Пауза");
const QString resume_text = QStringLiteral("Продолжить");

}  // namespace

QString time_text(const Entry& e) {
    return QDateTime::fromMSecsSinceEpoch(e.time_ms).toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString reference_text(const Entry& e) {
    if (e.function == 0x41) return QStringLiteral("архив %1").arg(e.reference);
    return QString::number(e.reference);
}

QString duration_text(const Entry& e) {
    return QString::number(static_cast<double>(e.duration_us) / 1000.0, 'f', 1);
}

QString result_text(int result, int exception_code) {
    switch (result) {
        case GELT_JOURNAL_ANSWERED:
            return QStringLiteral("ответ");
        case GELT_JOURNAL_NO_ANSWER:
            return QStringLiteral("нет ответа");
        case GELT_JOURNAL_SHORT_FRAME:
            return QStringLiteral("короткий кадр");
        case GELT_JOURNAL_BAD_CRC:
            return QStringLiteral("ошибка CRC");
        case GELT_JOURNAL_EXCEPTION:
            return QStringLiteral("исключение %1").arg(exception_code);
        case GELT_JOURNAL_WRONG_SLAVE:
            return QStringLiteral("чужой адрес");
        case GELT_JOURNAL_GARBLED:
            return QStringLiteral("искажённый кадр");
        case GELT_JOURNAL_UNEXPECTED:
            return QStringLiteral("неожиданный ответ");
        case GELT_JOURNAL_BAD_ECHO:
            return QStringLiteral("неверное эхо");
        case GELT_JOURNAL_PORT_ERROR:
            return QStringLiteral("ошибка порта");
        case GELT_JOURNAL_PORT_UNAVAILABLE:
            return QStringLiteral("порт недоступен");
        case GELT_JOURNAL_ABORTED:
            return QStringLiteral("прервано");
        default:
            return QStringLiteral("код %1").arg(result);
    }
}

QString hex_text(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

void subscribe(const device_link::LinkTable* link) {
    if (link != nullptr && link->set_journal != nullptr) link->set_journal(&listen, &pending());
    // The device-name request goes out beside the link, on the same line.
    device_name::set_journal(&listen, &pending());
}

std::vector<Entry> take_pending() {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    std::vector<Entry> taken(std::make_move_iterator(p.entries.begin()),
                             std::make_move_iterator(p.entries.end()));
    p.entries.clear();
    return taken;
}

void drop_pending() {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    p.entries.clear();
}

double Counters::mean_ms() const {
    const std::int64_t answered = by_result[GELT_JOURNAL_ANSWERED];
    return answered == 0
               ? 0.0
               : static_cast<double>(answered_us) / 1000.0 / static_cast<double>(answered);
}

QString counters_text(const Counters& c) {
    QString text = QStringLiteral("Транзакций: %1   ответов: %2   сбоев: %3")
                       .arg(c.transactions)
                       .arg(c.by_result[GELT_JOURNAL_ANSWERED])
                       .arg(c.failures());
    QStringList kinds;
    for (std::size_t k = 1; k < c.by_result.size(); ++k) {
        if (c.by_result[k] == 0) continue;
        // The exception code varies by line; the counter is for exceptions of any code.
        const QString name = k == GELT_JOURNAL_EXCEPTION ? QStringLiteral("исключение")
                                                         : result_text(static_cast<int>(k), 0);
        kinds << QStringLiteral("%1: %2").arg(name).arg(c.by_result[k]);
    }
    if (c.other_results > 0) kinds << QStringLiteral("прочие: %1").arg(c.other_results);
    if (!kinds.isEmpty()) text += QStringLiteral(" (") + kinds.join(QStringLiteral(", ")) + ')';
    text += QStringLiteral("\nВремя ответа: среднее %1 мс, наибольшее %2 мс")
                .arg(c.mean_ms(), 0, 'f', 1)
                .arg(static_cast<double>(c.worst_us) / 1000.0, 0, 'f', 1);
    return text;
}

// --- the model -----------------------------------------------------------------------------

Model::Model(QObject* parent) : QAbstractTableModel(parent) {}

int Model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int Model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString Model::cell(const Entry& e, int column) const {
    switch (column) {
        case time:
            return time_text(e);
        case slave:
            return QString::number(e.slave);
        case function:
            return QString::number(e.function);
        case reference:
            return reference_text(e);
        case count:
            return QString::number(e.count);
        case duration:
            return duration_text(e);
        case result:
            return result_text(e.result, e.exception_code);
        case request:
            return hex_text(e.request);
        case answer:
            return hex_text(e.answer);
        default:
            return {};
    }
}

QVariant Model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return cell(entry(index.row()), index.column());
    return {};
}

QVariant Model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section < 0 || section >= kColumns) return {};
    return column_titles()[section];
}

void Model::append(std::vector<Entry> batch) {
    if (batch.empty()) return;
    for (const Entry& e : batch) {
        ++counters_.transactions;
        if (e.result >= 0 && static_cast<std::size_t>(e.result) < counters_.by_result.size())
            ++counters_.by_result[static_cast<std::size_t>(e.result)];
        else
            ++counters_.other_results;
        if (e.result == GELT_JOURNAL_ANSWERED) {
            counters_.answered_us += e.duration_us;
            counters_.worst_us = std::max(counters_.worst_us, e.duration_us);
        }
    }
    if (batch.size() > kCapacity)
        batch.erase(batch.begin(), batch.end() - static_cast<std::ptrdiff_t>(kCapacity));
    const std::size_t total = rows_.size() + batch.size();
    if (total > kCapacity) {
        const int dropped = static_cast<int>(total - kCapacity);
        beginRemoveRows({}, 0, dropped - 1);
        rows_.erase(rows_.begin(), rows_.begin() + dropped);
        endRemoveRows();
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    std::move(batch.begin(), batch.end(), std::back_inserter(rows_));
    endInsertRows();
}

void Model::clear() {
    beginResetModel();
    rows_.clear();
    counters_ = Counters{};
    endResetModel();
}

QString Model::text() const {
    QString out = column_titles().join('\t') + '\n';
    for (const Entry& e : rows_) {
        QStringList cells;
        for (int c = 0; c < kColumns; ++c) {
            // The file outlives the day: its time carries the date.
            cells << (c == time ? QDateTime::fromMSecsSinceEpoch(e.time_ms).toString(
                                      QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                                : cell(e, c));
        }
        out += cells.join('\t') + '\n';
    }
    return out;
}

// --- the window ----------------------------------------------------------------------------

Window::Window(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Журнал обмена"));
    resize(1100, 600);

    model = new Model(this);
    counters = new QLabel(this);
    counters->setTextFormat(Qt::PlainText);
    counters->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Read by assistive tools as the figures it shows; what they are is the description.
    counters->setAccessibleDescription(QStringLiteral("Счётчики обмена"));
    pause_button = new QPushButton(pause_text, this);
    clear_button = new QPushButton(QStringLiteral("Очистить"), this);
    save_button = new QPushButton(QStringLiteral("Сохранить"), this);

    table = new QTableView(this);
    table->setModel(model);
    table->setAccessibleName(QStringLiteral("Журнал обмена"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false);
    table->verticalHeader()->setVisible(false);
    // Rows of one height, so the view never measures 10 000 of them.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    table->horizontalHeader()->setStretchLastSection(true);
    const int unit = table->fontMetrics().averageCharWidth();
    const int widths[Model::kColumns] = {14, 6, 8, 10, 7, 9, 0, 40, 40};
    for (int c = 0; c < Model::kColumns; ++c) table->setColumnWidth(c, (widths[c] + 2) * unit);
    // Every result text whole: Cyrillic letters are wider than the average character.
    int result_width = 0;
    for (int r = GELT_JOURNAL_ANSWERED; r <= GELT_JOURNAL_ABORTED; ++r)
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
    try {
        const QByteArray bytes = model->text().toUtf8();
        archive_export::replace_file(
            QFile::encodeName(path).toStdString(),
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception&) {
        dialogs::error(QStringLiteral("Ошибка"), QStringLiteral("Ошибка сохранения файла"));
        return;
    }
    dialogs::info(QStringLiteral("Информация"), QStringLiteral("Журнал сохранен"));
}

void Window::show_counters() {
    counters->setText(counters_text(model->counters()));
}

}  // namespace journal
