#include "measure.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <utility>

#include "change_log.h"
#include "circles.h"
#include "config.h"
#include "dialogs.h"
#include "flow_trend.h"
#include "form.h"
#include "meter_shape.h"
#include "tab_index.h"

namespace measure {

std::atomic<int> flag_stop_read{0};

const std::array<QString, value_rows> initial_texts{
    QStringLiteral("0.00000"), QStringLiteral("0.0000"), QStringLiteral("0.0000"),
    QStringLiteral("0.0000"),  QStringLiteral("0.0000"), QStringLiteral("0.00000"),
    QStringLiteral("0.00000"), QStringLiteral("0.0000"),
};

namespace {

// The circle of the state row and the text beside it.
const QRectF state_circle{QPointF(11, 24.9), QPointF(28, 41.9)};
const QPointF state_text_at{60, 30};
const QSize state_area{150, 52};

// Hours (as many as there are), minutes and seconds.
QString duration_text(std::int64_t ms) {
    const std::int64_t seconds = std::max<std::int64_t>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

Tab5::Tab5(QWidget* notebook) : QFrame(notebook) {
    const form::PollControls controls = form::poll_controls(this);
    start_button = controls.start;
    stop_button = controls.stop;
    area_holder = controls.holder;
    // The recording's buttons and label follow the poll's in their row.
    record_button = new QPushButton(QStringLiteral("Запись в файл"), this);
    stop_record_button = new QPushButton(QStringLiteral("Стоп записи"), this);
    stop_record_button->setEnabled(false);
    record_label = new QLabel(this);
    record_label->setTextFormat(Qt::PlainText);
    // Its text is what a screen reader reads; the description says what it is about.
    record_label->setAccessibleDescription(QStringLiteral("Запись в файл"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{record_button, stop_record_button, record_label})
        controls.row->insertWidget(controls.row->count() - 1, w);

    flow_trend = new trend::FlowTrend(row_texts[consumption], this);
    // The trend is of the meter the area was built for.
    flow_trend->meter_name = [this] { return QString::fromStdString(built_meter.name); };
    // Between the value area and the stretch below it, taking the height the values leave;
    // the trend's bar above it.
    auto* rows = static_cast<QBoxLayout*>(layout());
    rows->insertWidget(rows->indexOf(area_holder) + 1, flow_trend->make_bar(this));
    rows->insertWidget(rows->indexOf(area_holder) + 2, flow_trend, 1);

    connect(start_button, &QPushButton::clicked, this, [this] { startread(); });
    connect(stop_button, &QPushButton::clicked, this, [this] { stopread(); });
    connect(record_button, &QPushButton::clicked, this, [this] { start_recording(); });
    connect(stop_record_button, &QPushButton::clicked, this, [this] { stop_recording(); });

    build_area();
}

Tab5::~Tab5() = default;

bool Tab5::shown(int channel) const {
    const std::vector<int> channels = shown_channels(meter_shape::current());
    return std::find(channels.begin(), channels.end(), channel) != channels.end();
}

Tab5::MeterId Tab5::current_meter() {
    change_log::Meter m = change_log::meter();
    return {std::move(m.device_name), m.address};
}

bool Tab5::rebuild_due() const {
    return built_channels != shown_channels(meter_shape::current()) ||
           built_meter != current_meter();
}

void Tab5::change_tab_measure() {
    // Another tab and this one again is no rebuild: the trend and a recording stay, and the
    // poll, ended by the other tab, takes them up again at its next start. The values show
    // their initial texts until then.
    if (!rebuild_due()) {
        show_initial();
        return;
    }
    // A recording is of this tab's columns: it ends when they change.
    if (recording_held && recording_held->channels != shown_channels(meter_shape::current()))
        stop_recording();
    build_area();
}

void Tab5::show_initial() {
    // A round under way is of the values before: what it read is dropped.
    poll.rebuilt();
    for (Column& c : columns) {
        for (std::size_t row = 0; row < c.values.size(); ++row)
            c.values[row]->setText(initial_texts[row]);
        c.state->set_fill(0, circles::green);
        c.state->set_text(0, normal_text);
    }
    flow_trend->show_texts(initial_texts[consumption]);
}

void Tab5::build_area() {
    // Flags first, then the new area: a round that sees the new area's epoch also sees the
    // flags that go with it.
    channel_2 = shown(2) ? 1 : 0;
    channel_3 = shown(3) ? 1 : 0;
    channel_4 = shown(4) ? 1 : 0;
    poll.rebuilt();
    built_channels = shown_channels(meter_shape::current());
    built_meter = current_meter();

    delete area;
    columns.clear();
    area = new QWidget(area_holder);
    area_holder->layout()->addWidget(area);
    auto* grid = new QGridLayout(area);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (int row = 0; row <= value_rows; ++row)
        grid->addWidget(new QLabel(row_texts[static_cast<std::size_t>(row)], area), row + 1, 0);

    const int column_width = QFontMetrics(font()).averageCharWidth() * 30;
    std::vector<int> channels;
    for (int channel = 1; channel <= 4; ++channel) {
        if (!shown(channel)) continue;
        channels.push_back(channel);
        Column c{};
        c.channel = channel;
        const QString name = QStringLiteral("Канал %1").arg(channel);
        // The header: the channel's colour mark, then its name; the column as wide as before.
        auto* head = new QHBoxLayout;
        c.mark = new trend::ChannelMark(channel, area);
        c.header = new QLabel(name, area);
        head->addWidget(c.mark);
        head->addWidget(c.header);
        c.header->setMinimumWidth(
            std::max(0, column_width - c.mark->sizeHint().width() - head->spacing()));
        grid->addLayout(head, 0, channel);
        for (int row = 0; row < value_rows; ++row) {
            const auto r = static_cast<std::size_t>(row);
            auto* value = new QLabel(initial_texts[r], area);
            value->setTextFormat(Qt::PlainText);
            // A description, not a name: a name would stand in for the value it shows.
            value->setAccessibleDescription(name + QStringLiteral(": ") + row_texts[r]);
            grid->addWidget(value, row + 1, channel);
            c.values[r] = value;
        }
        c.state = new circles::Canvas(state_area, area);
        c.state->setAccessibleName(name + QStringLiteral(": ") + row_texts[value_rows]);
        // The circle is the area itself and the text beside it tells its state: no name of its
        // own, which a screen reader would read again after the area's.
        c.state->add_circle(state_circle, circles::green, QString());
        c.state->add_text(state_text_at, normal_text);
        grid->addWidget(c.state, value_rows + 1, channel);
        columns.push_back(c);
    }
    flow_trend->reset(channels, initial_texts[consumption]);
}

void Tab5::startread() {
    // Connected to another meter since the area was built, with no change of tab between:
    // its values start a trend of their own.
    if (rebuild_due()) change_tab_measure();
    flag_stop_read = 0;
    form::show_polling(start_button, stop_button, true);
    // A new poll's first values are not joined to the last ones of the one before.
    flow_trend->break_lines();
    poll.start(worker::tab_poll(
        tab_index::measurements, [this] { stopread(); },
        [this](worker::Run& run) { return startread_tread(run); }));
}

bool Tab5::startread_tread(worker::Run& run) {
    const std::array<bool, 4> wanted{true, channel_2 == 1, channel_3 == 1, channel_4 == 1};
    std::vector<int> wanted_channels;
    for (int channel = 1; channel <= 4; ++channel)
        if (wanted[static_cast<std::size_t>(channel - 1)]) wanted_channels.push_back(channel);
    std::vector<int> channels;
    std::vector<ChannelValues> rows;
    const bool whole = read_round(wanted_channels, [&](int channel, const ChannelValues& values) {
        run.post_result([this, channel, values] { show_channel(channel, values); });
        channels.push_back(channel);
        rows.push_back(values);
    });
    if (!whole) {
        run.post([this] { stopread(); });
        return false;
    }
    record_round(run, channels, rows);
    return true;
}

// The row is written here, on the worker, once its round has read every channel, and not on
// the GUI thread when the values are shown: a slow or stalled medium then holds up at worst
// the next round of the poll, never a repaint or a key of the window; and the row holds the
// values of one round, with nothing of a round that failed partway.
void Tab5::record_round(worker::Run& run, const std::vector<int>& channels,
                        const std::vector<ChannelValues>& rows) {
    const std::shared_ptr<recording::Recording> r = recording_now.get();
    if (!r) return;
    const std::uint64_t id = r->id;
    if (r->file.failed()) {  // the window has not heard of it yet: say it again
        run.post([this, id, cause = r->file.failure()] { recording_failed(id, cause); });
        return;
    }
    // Channels other than the recording's: a round that began before the tab rebuilt its
    // columns, whose recording is ending.
    if (r->channels != channels) return;
    const std::int64_t ms = QDateTime::currentMSecsSinceEpoch();
    try {
        r->file.append(recording::measurement_row(ms, rows));
    } catch (const recording::WriteError& e) {
        run.post([this, id, cause = e.cause()] { recording_failed(id, cause); });
        return;
    }
    run.post([this, id, written = r->file.rows(), since = ms - r->started_ms] {
        recorded(id, written, since);
    });
}

void Tab5::start_recording() {
    if (recording()) return;
    const QString path = dialogs::save_path(QStringLiteral("Запись в файл"), QString(),
                                            QStringLiteral("CSV Files (*.csv);;All Files (*.*)"),
                                            QStringLiteral("csv"));
    if (path.isEmpty()) return;
    std::vector<int> channels = shown_channels(meter_shape::current());
    const std::vector<std::string> header = recording::measurement_header(channels);
    std::shared_ptr<recording::Recording> r;
    try {
        r = std::make_shared<recording::Recording>(recording_id + 1, std::move(channels),
                                                   QFile::encodeName(path).toStdString(), header,
                                                   QDateTime::currentMSecsSinceEpoch());
    } catch (const recording::WriteError& e) {
        dialogs::error(QStringLiteral("Ошибка"),
                       QStringLiteral("Не удалось начать запись в файл: %1.\n%2")
                           .arg(recording::cause_text(e.cause()), path));
        return;
    }
    recording_id = r->id;
    recording_path = path;
    recording_rows = 0;
    recording_ms = 0;
    recording_state = RecordingState::on;
    recording_held = r;
    recording_now.set(std::move(r));
    show_recording();
}

void Tab5::stop_recording() {
    if (!recording()) return;
    recording_now.set(nullptr);
    recording_rows = recording_held->file.rows();
    recording_held.reset();
    recording_state = RecordingState::ended;
    show_recording();
}

void Tab5::recorded(std::uint64_t id, std::int64_t rows, std::int64_t ms) {
    // Also after the end: a round that took the recording just before wrote its row.
    if (id != recording_id || recording_state == RecordingState::none) return;
    recording_rows = std::max(recording_rows, rows);
    recording_ms = std::max(recording_ms, ms);
    show_recording();
}

void Tab5::recording_failed(std::uint64_t id, recording::Cause cause) {
    if (id != recording_id || !recording()) return;
    recording_cause = cause;
    recording_now.set(nullptr);
    recording_rows = recording_held->file.rows();
    recording_held.reset();
    recording_state = RecordingState::failed;
    show_recording();
    dialogs::error(QStringLiteral("Ошибка"),
                   QStringLiteral("Запись в файл остановлена: %1.\nЗаписано строк: %2.\n%3")
                       .arg(recording::cause_text(cause))
                       .arg(recording_rows)
                       .arg(recording_path));
}

void Tab5::show_recording() {
    form::show_polling(record_button, stop_record_button, recording());
    QString state;
    switch (recording_state) {
        case RecordingState::none:
            record_label->clear();
            return;
        case RecordingState::on:
            state = QStringLiteral("Идёт запись");
            break;
        case RecordingState::ended:
            state = QStringLiteral("Запись окончена");
            break;
        case RecordingState::failed:
            state = QStringLiteral("Запись остановлена (%1)")
                        .arg(recording::cause_text(recording_cause));
            break;
    }
    record_label->setText(QStringLiteral("%1: %2 — строк: %3, время записи: %4")
                              .arg(state, recording_path)
                              .arg(recording_rows)
                              .arg(duration_text(recording_ms)));
}

void Tab5::stopread() {
    flag_stop_read = 1;
    poll.stop();
    form::show_polling(start_button, stop_button, false);
}

void Tab5::show_channel(int channel, const ChannelValues& values) {
    // The worker drops results read for an area rebuilt since, so the column is there unless
    // the channel is not shown at all.
    const auto c = std::find_if(columns.begin(), columns.end(),
                                [channel](const Column& col) { return col.channel == channel; });
    if (c == columns.end()) return;
    for (std::size_t row = 0; row < values.texts.size(); ++row)
        c->values[row]->setText(values.texts[row]);
    c->state->set_fill(0, values.abnormal ? circles::red : circles::green);
    c->state->set_text(0, values.abnormal ? alarm_text : normal_text);
    flow_trend->add(channel, values.texts[consumption]);
}

}  // namespace measure
