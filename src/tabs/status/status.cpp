#include "status.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTableView>
#include <algorithm>

#include "archive_export.h"
#include "config.h"
#include "dialogs.h"
#include "event_list.h"
#include "form.h"
#include "meter_shape.h"
#include "registers.h"
#include "tab_index.h"

namespace status {

std::atomic<int> flag_stop_read{0};

namespace {

const QSize grid_size{300, 340};
constexpr int header_height = 20;

// Where a channel's circles go: circle j spans left..right and top + step * j down to
// bottom + step * j.
struct Column {
    QString header;
    double left, top, right, bottom, step;
};

// The grid as built with the tab, before any connect.
const Column first_column{QStringLiteral("Канал  1"), 10, 2, 27, 19, 22.9};
// The grid as every rebuild makes it, channels 1 to 4.
const std::array<Column, 4> rebuilt_columns{{
    {QStringLiteral("  Канал 1"), 10, 4, 28, 22, 24.3},
    {QStringLiteral("   Канал  2"), 86, 2, 103, 20, 24.3},
    {QStringLiteral("    Канал 3"), 162, 2, 179, 20, 24.3},
    {QStringLiteral("       Канал 4"), 238, 2, 255, 20, 24.3},
}};

}  // namespace

Tab6::Tab6(QWidget* notebook) : QFrame(notebook) {
    const form::PollControls controls = form::poll_controls(this);
    start_button = controls.start;
    stop_button = controls.stop;
    frame_holder = controls.holder;
    frame_holder->layout()->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The events, under the grid, taking the height it leaves.
    auto* box = new QGroupBox(QStringLiteral("События"), this);
    auto* box_rows = new QVBoxLayout(box);
    events = new event_list::Model(
        std::vector<QString>(indicator_texts.begin(), indicator_texts.end()), this);
    event_view = new QTableView(box);
    event_view->setModel(events);
    event_view->setAccessibleName(box->title());
    event_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    event_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    event_view->verticalHeader()->hide();
    event_view->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    event_view->horizontalHeader()->setStretchLastSection(true);
    const QFontMetrics fm(font());
    event_view->setColumnWidth(0,
                               fm.horizontalAdvance(QStringLiteral("00/00/00 00:00:00.000")) + 16);
    event_view->setColumnWidth(1, fm.horizontalAdvance(QStringLiteral("Канал 0")) + 16);
    event_view->setColumnWidth(
        2, fm.horizontalAdvance(QStringLiteral("Ошибка оператора в канале")) + 16);
    save_events_button = new QPushButton(QStringLiteral("Сохранить"), box);
    box_rows->addWidget(event_view);
    box_rows->addLayout(form::button_row({save_events_button}));
    auto* rows = static_cast<QBoxLayout*>(layout());
    rows->insertWidget(rows->indexOf(frame_holder) + 1, box, 1);

    connect(start_button, &QPushButton::clicked, this, [this] { startstateread(); });
    connect(stop_button, &QPushButton::clicked, this, [this] { stopstateread(); });
    connect(save_events_button, &QPushButton::clicked, this, [this] { save_events(); });

    build_frame(false);
}

void Tab6::save_events() {
    dialogs::save_csv(
        QStringLiteral("Сохранить события"),
        [this] { return status_events::csv_text(events->log(), indicator_texts); },
        QStringLiteral("События сохранены"));
}

Tab6::~Tab6() = default;

void Tab6::change_tab_status() {
    channel_2 = channel_3 = channel_4 = 0;
    const registers::Value configuration = registers::read_discrete(configuration_device_reg);
    build_frame(true);
    // "error" is no configuration at all: channel 1 only.
    std::atomic<int>* flags[] = {&channel_2, &channel_3, &channel_4};
    for (const int k : shown_channels(meter_shape::current(), configuration == std::int64_t{0})) {
        if (k == 1) continue;
        const Column& c = rebuilt_columns[static_cast<std::size_t>(k - 1)];
        auto* header = new QLabel(c.header, frame->findChild<QWidget*>("headers"));
        header->setTextFormat(Qt::PlainText);
        header->move(static_cast<int>(c.left) - 8, 2);
        for (int j = 0; j < indicator_count; ++j)
            grid->add_circle(
                QRectF(QPointF(c.left, c.top + c.step * j),
                       QPointF(c.right, c.bottom + c.step * j)),
                circles::grey,
                QStringLiteral("Канал %1: ").arg(k) + indicator_texts[static_cast<std::size_t>(j)]);
        *flags[k - 2] = 1;
    }
    // A channel not shown now starts afresh when it is shown again.
    if (channel_2 == 0) events->forget(2);
    if (channel_3 == 0) events->forget(3);
    if (channel_4 == 0) events->forget(4);
    // The flags go with the new grid: a round that begins from here on reads them.
    poll.rebuilt();
}

void Tab6::build_frame(bool rebuild) {
    delete frame;
    frame = new QGroupBox(frame_title, frame_holder);
    frame_holder->layout()->addWidget(frame);
    auto* layout = new QGridLayout(frame);
    layout->setHorizontalSpacing(12);

    const Column& c = rebuild ? rebuilt_columns[0] : first_column;
    auto* headers = new QWidget(frame);
    headers->setObjectName(QStringLiteral("headers"));
    // Room past the grid: the last header starts over its circles and runs on to the right.
    headers->setFixedSize(grid_size.width() + 80, header_height);
    auto* header = new QLabel(c.header, headers);
    header->setTextFormat(Qt::PlainText);
    header->move(static_cast<int>(c.left) - 8, 2);
    layout->addWidget(headers, 0, 1);

    // Row texts level with channel 1's circles.
    auto* texts = new QWidget(frame);
    texts->setFixedHeight(grid_size.height());
    int width = 0;
    for (int j = 0; j < indicator_count; ++j) {
        auto* label = new QLabel(indicator_texts[static_cast<std::size_t>(j)], texts);
        label->setTextFormat(Qt::PlainText);
        label->adjustSize();
        const double centre = (c.top + c.bottom) / 2 + c.step * j;
        label->move(0, static_cast<int>(centre) - label->height() / 2);
        width = std::max(width, label->width());
    }
    texts->setFixedWidth(width);
    layout->addWidget(texts, 1, 0);

    grid = new circles::Canvas(grid_size, frame);
    grid->setAccessibleName(frame_title);
    for (int j = 0; j < indicator_count; ++j)
        grid->add_circle(
            QRectF(QPointF(c.left, c.top + c.step * j), QPointF(c.right, c.bottom + c.step * j)),
            circles::grey,
            QStringLiteral("Канал 1: ") + indicator_texts[static_cast<std::size_t>(j)]);
    layout->addWidget(grid, 1, 1);
}

std::vector<QString> Tab6::headers() const {
    std::vector<QString> texts;
    for (const QLabel* l : frame->findChild<QWidget*>("headers")->findChildren<QLabel*>())
        texts.push_back(l->text());
    return texts;
}

void Tab6::startstateread() {
    flag_stop_read = 0;
    form::show_polling(start_button, stop_button, true);
    events->restart();  // the first round's lit bits are events
    poll.start(worker::tab_poll(
        tab_index::status, [this] { stopstateread(); },
        [this](worker::Run& run) { return startstateread_tread(run); }));
}

bool Tab6::startstateread_tread(worker::Run& run) {
    const std::array<bool, 4> wanted{true, channel_2 == 1, channel_3 == 1, channel_4 == 1};
    std::vector<int> channels;
    for (int k = 1; k <= 4; ++k)
        if (wanted[static_cast<std::size_t>(k - 1)]) channels.push_back(k);
    const std::optional<Words> words = read_round(channels);
    if (!words) {
        // The box first, then the buttons: the engineer sees why the poll stopped.
        run.post([] {
            dialogs::error(QStringLiteral("Ошибка"), QStringLiteral("Ошибка чтения данных"));
        });
        run.post([this] { stopstateread(); });
        return false;
    }
    run.post_result(
        [this, words = *words, ms = QDateTime::currentMSecsSinceEpoch()] { paint(words, ms); });
    return true;
}

void Tab6::stopstateread() {
    flag_stop_read = 1;
    poll.stop();
    form::show_polling(start_button, stop_button, false);
}

void Tab6::paint(const std::vector<std::pair<int, std::uint16_t>>& words, std::int64_t ms) {
    events->add_round(ms, words);
    const int count = static_cast<int>(grid->circles().size());
    for (const auto& [channel, word] : words) {
        const auto states = indicator_states(word);
        for (int j = 0; j < indicator_count; ++j) {
            const int index = indicator_count * (channel - 1) + j;
            if (index >= count) break;  // a channel the grid does not show
            grid->set_fill(index,
                           states[static_cast<std::size_t>(j)] ? circles::red : circles::grey);
        }
    }
}

}  // namespace status
