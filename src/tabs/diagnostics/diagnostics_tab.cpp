/*
 * Polls the meter in a worker, gathers the rounds of the last averaging window and shows a verdict
 * on them beside its limits, with an optional zero check and comparison with a reference file. A
 * round read by the worker is posted to add_round(), which trims the window, feeds a running zero
 * check and calls judge_window(). Changed limits and a newly loaded reference go through
 * judge_window() too, so the display follows them without a new round. The worker shares a counter
 * of posted rounds with the tab under a mutex, and reads no further until they are taken.
 */
#include "diagnostics_tab.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "config.h"
#include "diagnostics_limits.h"
#include "dialogs.h"
#include "form.h"
#include "registers.h"
#include "tab_index.h"

namespace health {

namespace {

using diagnostics::State;

const QString title_error = QStringLiteral("Ошибка");
const QString title_warning = QStringLiteral("Предупреждение");
const QString reference_filter = QStringLiteral("Reference Files (*.json);;All Files (*.*)");

// The NAMUR colours of the states.
QColor colour_of(State state) {
    // The switch has no default, so a compiler can warn when a new state is added without a
    // colour.
    switch (state) {
        case State::normal:
            return {0, 150, 0};
        case State::maintenance:
            return {30, 100, 220};
        case State::out_of_spec:
            return {230, 190, 0};
        case State::function_check:
            return {240, 130, 0};
        case State::failure:
            return {210, 0, 0};
    }
    // Reached only by a value outside the enumeration; the result is then an invalid QColor.
    return {};
}

// Channel 0 marks a row that concerns all the channels together.
QString channel_text(int channel) {
    return channel == 0 ? QStringLiteral("все") : QString::number(channel);
}

QString number_text(const std::optional<double>& v, int decimals) {
    return v ? QString::number(*v, 'f', decimals) : QString();
}

// Six significant digits: 12.34567 is shown as 12.3457. The limit fields are filled with this text
// and apply_limits() reads them back, so a limit with more digits becomes the rounded one at the
// next apply.
QString number_text(double v) {
    return QString::number(v, 'g', 6);
}

// The drift, with its state's letter when it is not normal: "-37.50 (S)".
QString drift_text(const diagnostics::Row& r) {
    QString text = number_text(r.drift_pct, 2);
    const QString letter = diagnostics::state_letter(r.drift_state);
    // Without a drift figure the cell stays empty, letter included.
    if (!text.isEmpty() && !letter.isEmpty()) text += QStringLiteral(" (") + letter + u')';
    return text;
}

// `limits` as a settings file keeps them and gives them back.
diagnostics::Limits kept_as(const diagnostics::Limits& limits) {
    // `dir` is declared before `probe`, so `probe` is destroyed first and writes its file while
    // the directory still exists. Without a temporary directory the limits come back unchanged,
    // and apply_limits() then sees no difference to refuse.
    const QTemporaryDir dir;
    if (!dir.isValid()) return limits;
    QSettings probe(dir.filePath(QStringLiteral("limits.ini")), QSettings::IniFormat);
    diagnostics::write_limits(probe, limits);
    return diagnostics::read_limits(probe);
}

// A window length the tab takes: 0.1 s to an hour.
constexpr double shortest_window = 1;
// Both bounds are accepted by apply_limits(): 3600 passes, 3600.5 is refused.
constexpr double longest_window = 3600;

// The rows that set `verdict`, one line each.
QString setting_text(const diagnostics::Verdict& verdict) {
    // Each entry of `setting` is an index into `rows`; one outside the vector is skipped instead
    // of being read. The limit and the reason are added only when the row has them, so a line may
    // end after the figure.
    QStringList lines;
    for (const int i : verdict.setting) {
        if (i < 0 || i >= static_cast<int>(verdict.rows.size())) continue;
        const diagnostics::Row& r = verdict.rows[static_cast<std::size_t>(i)];
        QString line = r.channel == 0 ? QStringLiteral("Все каналы")
                                      : QStringLiteral("Канал %1").arg(r.channel);
        line += QStringLiteral(", ") + QString::fromStdString(r.check) + QStringLiteral(": ") +
                r.figure;
        if (!r.limit.isEmpty()) line += QStringLiteral(" (предел ") + r.limit + QStringLiteral(")");
        if (!r.why.isEmpty()) line += QStringLiteral(" — ") + r.why;
        lines << line;
    }
    return lines.join(u'\n');
}

// Builds one table row: the cells, then the state as a last item added here. Callers therefore
// pass one cell fewer than the model has columns: six for the seven of the checks table, five for
// the six of the zero table. The items have no owner until the caller hands them to appendRow().
QList<QStandardItem*> row_items(const QStringList& cells, State state, const QString& why) {
    QList<QStandardItem*> items;
    for (const QString& c : cells) {
        auto* item = new QStandardItem(c);
        item->setEditable(false);
        if (!why.isEmpty()) item->setToolTip(why);
        items << item;
    }
    auto* mark = new QStandardItem(diagnostics::state_text(state));
    mark->setEditable(false);
    // A colour under DecorationRole is drawn by the standard delegate as a small swatch beside the
    // text, so the state can be read without relying on the colour.
    mark->setData(colour_of(state), Qt::DecorationRole);
    if (!why.isEmpty()) mark->setToolTip(why);
    items << mark;
    return items;
}

}  // namespace

// Creates the members that the constructor connects and form::show_polling() switches, so it has
// to run before either.
void Tab12::add_controls(QVBoxLayout* rows) {
    // The controls: the poll, the window, the tick, the zero check, the reference.
    auto* controls = new QHBoxLayout;
    start_button = new QPushButton(QStringLiteral("Старт"), this);
    stop_button = new QPushButton(QStringLiteral("Стоп"), this);
    // No poll runs in a new tab; start() and stop() switch the two buttons from here on.
    stop_button->setEnabled(false);
    window_field = new QLineEdit(this);
    window_field->setMaximumWidth(70);
    auto* window_text = form::label_for(QStringLiteral("Окно усреднения, с"), window_field);
    one_pipe = new QCheckBox(QStringLiteral("Каналы на одной трубе"), this);
    zero_button = new QPushButton(QStringLiteral("Проверка нуля"), this);
    save_reference_button = new QPushButton(QStringLiteral("Сохранить эталон"), this);
    compare_button = new QPushButton(QStringLiteral("Сравнить с эталоном"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{start_button, stop_button, window_text,
                                                      window_field, one_pipe, zero_button,
                                                      save_reference_button, compare_button})
        controls->addWidget(w);
    controls->addStretch();
    rows->addLayout(controls);
}

// Builds the labels that show_verdict() and show_window_text() fill.
void Tab12::add_verdict(QVBoxLayout* rows) {
    // The verdict.
    auto* verdict_box = new QGroupBox(QStringLiteral("Заключение"), this);
    auto* verdict_rows_layout = new QVBoxLayout(verdict_box);
    verdict_label = new QLabel(QStringLiteral("—"), verdict_box);
    // Plain text keeps Qt from guessing a format: check names, figures and file names with a "<"
    // in them are shown as they stand.
    verdict_label->setTextFormat(Qt::PlainText);
    QFont big = verdict_label->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    verdict_label->setFont(big);
    verdict_label->setAccessibleName(QStringLiteral("Заключение"));
    verdict_rows = new QLabel(QStringLiteral("Нет данных: опрос не запущен"), verdict_box);
    verdict_rows->setTextFormat(Qt::PlainText);
    verdict_rows->setWordWrap(true);
    window_label = new QLabel(verdict_box);
    window_label->setTextFormat(Qt::PlainText);
    verdict_rows_layout->addWidget(verdict_label);
    verdict_rows_layout->addWidget(verdict_rows);
    verdict_rows_layout->addWidget(window_label);
    rows->addWidget(verdict_box);
}

// Column order is a contract with show_verdict(), which passes the cells by position; a column
// added here needs its cell there.
void Tab12::add_rows(QVBoxLayout* rows) {
    // The rows beside the limits.
    rows_model = new QStandardItemModel(0, 7, this);
    rows_model->setHorizontalHeaderLabels({QStringLiteral("Канал"), QStringLiteral("Проверка"),
                                           QStringLiteral("Значение"), QStringLiteral("Предел"),
                                           QStringLiteral("Эталон"), QStringLiteral("Дрейф, %"),
                                           QStringLiteral("Состояние")});
    rows_view = form::row_table(QStringLiteral("Проверки"), this);
    rows_view->setModel(rows_model);
    rows_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QFontMetrics fm(font());
    // Widths are measured on sample texts in the tab's own font, so they follow the font size; the
    // trailing characters of the samples leave some margin.
    rows_view->setColumnWidth(0, fm.horizontalAdvance(QStringLiteral("Канал")) + 16);
    rows_view->setColumnWidth(1, fm.horizontalAdvance(QStringLiteral("Частота зонда / оптим.__")));
    rows_view->setColumnWidth(
        2, fm.horizontalAdvance(QStringLiteral("1.4843 км/с (σ 0.0000), табл. 1.4840: +0.02 %__")));
    rows_view->setColumnWidth(
        3,
        fm.horizontalAdvance(QStringLiteral("σ(v) / |v| при |v| ≥ 0.3 м/с: M > 5 %, S > 10 %_")));
    rows_view->setColumnWidth(4, fm.horizontalAdvance(QStringLiteral("00000.000")));
    rows_view->setColumnWidth(5, fm.horizontalAdvance(QStringLiteral("-000.00 (M)_")));
    rows->addWidget(rows_view, 3);
}

void Tab12::add_zero_and_limits(QVBoxLayout* rows) {
    const QFontMetrics fm(font());
    // Under the rows: the zero check, and the limits beside it.
    auto* bottom = new QHBoxLayout;

    auto* limits_box = new QGroupBox(QStringLiteral("Пределы"), this);
    auto* grid = new QGridLayout(limits_box);
    form::Form f(grid);
    using L = diagnostics::Limits;
    // One table drives the whole limits form: the label, which also names the field in error
    // boxes, and the member it edits. show_limits() and apply_limits() walk the list made from it,
    // so a new limit in the form needs just one more line here.
    const std::pair<const char*, double L::*> fields[] = {
        {"УЗС / табл., M, %", &L::sound_speed_m_pct},
        {"УЗС / табл., S, %", &L::sound_speed_s_pct},
        {"Разброс УЗС, M, %", &L::sound_spread_m_pct},
        {"Разброс УЗС, S, %", &L::sound_spread_s_pct},
        {"КУ / КУ макс., M", &L::gain_m_fraction},
        {"Мощность / порог, M, раз", &L::power_m_factor},
        {"dT / dT макс, M, %", &L::dt_m_pct},
        {"dT / dT макс, S, %", &L::dt_s_pct},
        {"Неустойчивость, M, %", &L::stability_m_pct},
        {"Неустойчивость, S, %", &L::stability_s_pct},
        {"Мин. скорость для неуст., м/с", &L::stability_min_velocity},
        {"Дрейф от эталона, M, %", &L::drift_m_pct},
        {"Дрейф от эталона, S, %", &L::drift_s_pct},
        {"Вариация амплитуды, M, %", &L::amplitude_variation_m_pct},
        {"Скорость / макс., M, %", &L::velocity_m_pct},
        {"Скорость / макс., S, %", &L::velocity_s_pct},
        {"Дрейф сигнала, M, %", &L::signal_drift_m_pct},
        {"Дрейф сигнала, S, %", &L::signal_drift_s_pct},
        {"Ноль: |dT| в покое, M, мкс", &L::zero_dt_m_us},
    };
    // Two columns of rows: the first ten, then the others.
    form::Form second(grid, 0, 2);
    int n = 0;
    for (const auto& [label, member] : fields) {
        auto* field = new QLineEdit;
        field->setMaximumWidth(70);
        // The counter is compared before it grows: fields 0 to 9 go to the left column, 10 to 18
        // to the right. The right column's nine fields and the button under them match the ten
        // rows on the left.
        form::Form& column = n++ < 10 ? f : second;
        limit_fields.push_back(
            {QString::fromUtf8(label), member, column.add(QString::fromUtf8(label), field)});
    }
    apply_button = new QPushButton(QStringLiteral("Применить"), limits_box);
    second.add_wide(apply_button);
    // The empty row below the fields takes the spare height, so the fields stay together at the
    // top.
    grid->setRowStretch(f.next_row(), 1);

    // The zero check.
    zero_box = new QGroupBox(QStringLiteral("Проверка нуля"), this);
    auto* zero_rows_layout = new QVBoxLayout(zero_box);
    zero_label = new QLabel(QStringLiteral("Не проводилась"), zero_box);
    zero_label->setTextFormat(Qt::PlainText);
    zero_model = new QStandardItemModel(0, 6, this);
    zero_model->setHorizontalHeaderLabels(
        {QStringLiteral("Канал"), QStringLiteral("dT ср., мкс"), QStringLiteral("σ dT, мкс"),
         QStringLiteral("Расход ср., м3/ч"), QStringLiteral("σ расхода, м3/ч"),
         QStringLiteral("Состояние")});
    zero_view = form::row_table(QStringLiteral("Проверка нуля"), zero_box);
    zero_view->setModel(zero_model);
    zero_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int c = 1; c < 5; ++c)
        zero_view->setColumnWidth(c, fm.horizontalAdvance(QStringLiteral("σ расхода, м3/ч__")));
    zero_rows_layout->addWidget(zero_label);
    zero_rows_layout->addWidget(zero_view);
    bottom->addWidget(zero_box, 1);
    bottom->addWidget(limits_box);
    rows->addLayout(bottom, 2);
}

// The widgets are built first because show_limits() and show_window_text() write into them; the
// signals are connected last, once the fields hold the kept limits.
Tab12::Tab12(QWidget* notebook) : QFrame(notebook), limits_(kept_limits()) {
    auto* rows = new QVBoxLayout(this);
    add_controls(rows);
    add_verdict(rows);
    add_rows(rows);
    add_zero_and_limits(rows);

    show_limits();
    show_window_text();

    connect(start_button, &QPushButton::clicked, this, [this] { start(); });
    connect(stop_button, &QPushButton::clicked, this, [this] { stop(); });
    connect(zero_button, &QPushButton::clicked, this, [this] { check_zero(); });
    connect(save_reference_button, &QPushButton::clicked, this, [this] { save_reference(); });
    connect(compare_button, &QPushButton::clicked, this, [this] { compare_reference(); });
    connect(apply_button, &QPushButton::clicked, this, [this] { apply_limits(); });
    // The tick takes effect at once, without the apply button: it changes a single flag that needs
    // no check, and the numbers typed but not yet applied stay in their fields.
    connect(one_pipe, &QCheckBox::toggled, this, [this](bool on) {
        limits_.one_pipe = on;
        keep_limits(limits_);
        judge_window();
    });
}

Tab12::~Tab12() = default;

// Takes the limits as given; the checks of typed values are in apply_limits(). Rounds that a
// shorter window leaves out go when the next round arrives.
void Tab12::set_limits(const diagnostics::Limits& limits) {
    limits_ = limits;
    keep_limits(limits_);
    show_limits();
    judge_window();
}

void Tab12::show_limits() {
    window_field->setText(number_text(limits_.window_s));
    {
        // Setting the tick from code would otherwise emit toggled, whose handler keeps the limits
        // and judges the window in the middle of filling the form.
        const QSignalBlocker quiet(one_pipe);
        one_pipe->setChecked(limits_.one_pipe);
    }
    for (const LimitField& l : limit_fields) l.field->setText(number_text(limits_.*l.value));
}

// All or nothing: the form is read into a copy, and the first bad field shows a box and returns
// false with `limits_` and the kept limits untouched. start() relies on the result to refuse a
// poll.
bool Tab12::apply_limits() {
    diagnostics::Limits next = limits_;
    const auto number = [](const QLineEdit* field) -> std::optional<double> {
        const std::string text = field->text().trimmed().toStdString();
        // The text has to look like a number before it is converted; a conversion that still
        // fails, or gives infinity or NaN, counts as no number too.
        if (!registers::is_float(text) && !registers::is_int(text)) return std::nullopt;
        try {
            const double v = registers::to_float(text);
            if (!std::isfinite(v)) return std::nullopt;
            return v;
        } catch (const registers::ConversionError&) {
            return std::nullopt;
        }
    };
    const std::optional<double> window = number(window_field);
    if (!window || *window < shortest_window || *window > longest_window) {
        dialogs::error(title_error,
                       QStringLiteral("Неверное значение: Окно усреднения, с\nНужно число "
                                      "от 1 до 3600"));
        return false;
    }
    next.window_s = *window;
    for (const LimitField& l : limit_fields) {
        const std::optional<double> v = number(l.field);
        // Zero is accepted here; the settings bounds checked further down may still refuse it.
        if (!v || *v < 0) {
            dialogs::error(title_error, QStringLiteral("Неверное значение: ") + l.label +
                                            QStringLiteral("\nНужно неотрицательное число"));
            return false;
        }
        next.*l.value = *v;
    }
    next.one_pipe = one_pipe->isChecked();
    // What is taken is what the next run keeps: each value within the bounds of the settings
    // file, each M limit below its S limit.
    const diagnostics::Limits back = kept_as(next);
    // The exact comparison of doubles is intended: a value that came back different was not
    // accepted as written. The box names the first such field in form order.
    for (const LimitField& l : limit_fields)
        if (back.*l.value != next.*l.value) {
            dialogs::error(title_error, QStringLiteral("Неверное значение: ") + l.label +
                                            QStringLiteral("\nВне допустимых пределов (предел M "
                                                           "должен быть меньше предела S)"));
            return false;
        }
    limits_ = next;
    keep_limits(limits_);
    // Rewrites the fields in the form number_text() gives, so what is shown is what was taken.
    show_limits();
    // A shorter window lets the oldest rounds go at once.
    if (!window_.empty()) {
        // Age is counted from the newest round, not from now, so a stopped poll keeps its window.
        // With the newest at 50000 ms and a window of 2 s, rounds before 48000 go, one at 48000
        // stays, and the newest itself is kept.
        const std::int64_t from =
            window_.back().ms - static_cast<std::int64_t>(std::llround(limits_.window_s * 1000));
        while (window_.size() > 1 && window_.front().ms < from) window_.pop_front();
    }
    judge_window();
    return true;
}

// Begins with apply_limits(), so a poll runs with what the form shows; on a refused value nothing
// has changed and poll.active() tells the caller. The last verdict stays on show until the first
// round is judged.
void Tab12::start() {
    if (!apply_limits()) return;
    form::show_polling(start_button, stop_button, true);
    window_.clear();
    identity_read_ = false;
    identity_ = {};
    // The name is copied before the worker starts, so round() reads this copy and not the widgets.
    // Until the first round posts the identity read from the meter, `identity_` holds the name,
    // address and channel count known here.
    identity_name_ = device_name().toStdString();
    identity_.device_name = identity_name_;
    identity_.address = config::device_num;
    identity_.channels = config::number_channel;
    show_window_text();
    {
        // A count left from an earlier poll would make wait_taken() hold back the first round for
        // results that may not come.
        const std::lock_guard lock(taken_mutex_);
        pending_ = 0;
    }
    // The flag is shared by pointer, so copies of the callback see one value and the identity is
    // read in the first round of each poll only.
    auto first = std::make_shared<bool>(true);
    worker::Worker::Loop loop = worker::tab_poll(
        tab_index::diagnostics, [this] { stop(); },
        [this, first](worker::Run& run) {
            const bool is_first = *first;
            *first = false;
            return round(run, is_first);
        });
    // Puts the wait for the tab in front of the hook that tab_poll() set. The old hook is moved
    // into the capture before the assignment replaces it; when there was none, the round goes
    // ahead.
    loop.before_lock = [this, selected = std::move(loop.before_lock)](worker::Run& run) {
        wait_taken(run);
        return selected ? selected(run) : true;
    };
    poll.start(std::move(loop));
}

// Holds the worker back until the tab has taken the posted rounds, so a slow display cannot let
// them pile up. Stopping the poll or leaving the tab ends the wait as well; neither signals
// `taken_` here, hence the timeout of 20 ms to look again.
void Tab12::wait_taken(const worker::Run& run) {
    std::unique_lock lock(taken_mutex_);
    while (pending_ > 0 && !run.stop_requested() && config::tab_num == tab_index::diagnostics)
        taken_.wait_for(lock, std::chrono::milliseconds(20));
}

// Runs in the worker, so it touches no widget: the identity, the error box, the stop and the round
// itself are all posted to the tab. Returning false ends the poll.
bool Tab12::round(worker::Run& run, bool first) {
    const meter_shape::Shape shape = meter_shape::current();
    if (first) {
        // Who the meter is, for a reference saved or compared: read once a poll.
        meter_config::Identity id = meter_config::read_identity(identity_name_);
        // Posted ahead of the result of the same round. warn_other_meter() runs here because a
        // reference may have been loaded before the meter was known.
        run.post([this, id = std::move(id)] {
            identity_ = id;
            identity_read_ = true;
            warn_other_meter();
        });
    }
    diagnostics::Round r = read_round(shape);
    // The stamp is taken after the read, so it marks the end of the round; the window and the zero
    // check both count by it.
    r.ms = QDateTime::currentMSecsSinceEpoch();
    // A round of which no value could be read: the line or the meter failed its attempts.
    const bool nothing =
        !r.channels.empty() &&
        std::all_of(r.channels.begin(), r.channels.end(), [](const diagnostics::ChannelSample& s) {
            // One value read in one channel is enough to go on; the poll ends only when every
            // channel came back with none of these.
            return !s.flow && !s.velocity && !s.sound_speed && !s.dt && !s.gain && !s.power &&
                   !s.state_word && !s.measuring;
        });
    if (nothing) {
        run.post([] { dialogs::error(title_error, QStringLiteral("Ошибка чтения данных")); });
        run.post([this] { stop(); });
        return false;
    }
    // A shape with no channel to read: the next round waits, so no processor time goes.
    if (r.channels.empty()) run.back_off();
    {
        // Counted before the post: if add_round() ran first, its decrement would stop at zero and
        // the late increment would leave a count of one that no round takes back.
        const std::lock_guard lock(taken_mutex_);
        ++pending_;
    }
    run.post_result([this, r = std::move(r)]() mutable { add_round(std::move(r)); });
    return true;
}

// Leaves the window and the verdict in place, so a reference can still be saved or compared after
// the poll. A zero check under way is dropped, because its rounds have to cover one unbroken
// window.
void Tab12::stop() {
    poll.stop();
    form::show_polling(start_button, stop_button, false);
    if (zero_from_ && !zero_) {
        zero_from_.reset();
        zero_rounds_.clear();
        zero_label->setText(QStringLiteral("Прервана: опрос остановлен"));
    }
}

void Tab12::add_round(diagnostics::Round r) {
    {
        const std::lock_guard lock(taken_mutex_);
        // Does not go below zero, since a round of an earlier poll may arrive after start() has
        // reset the count.
        pending_ = std::max(pending_ - 1, 0);
    }
    taken_.notify_all();
    // Another set of channels begins a new window.
    if (!window_.empty() && window_.back().channels.size() != r.channels.size()) window_.clear();
    const std::int64_t span = static_cast<std::int64_t>(std::llround(limits_.window_s * 1000));
    // Pushes a copy, because the round is still needed below and may be moved into the zero check.
    window_.push_back(r);
    while (window_.size() > 1 && window_.front().ms < r.ms - span) window_.pop_front();

    // A zero check runs while `zero_from_` is set and `zero_` is empty; show_zero() turns both
    // around. Rounds stamped before the check began are left out.
    if (zero_from_ && !zero_ && r.ms >= *zero_from_) {
        zero_rounds_.push_back(std::move(r));
        const std::int64_t gathered = zero_rounds_.back().ms - zero_rounds_.front().ms;
        // The time from the first to the last round must cover the window. With 10 s and a round
        // every 3 s, the rounds at 0, 3, 6 and 9 s are not enough; the one at 12 s ends the check
        // with five rounds.
        if (zero_rounds_.size() >= 2 && gathered >= span) {
            show_zero(diagnostics::zero_check(zero_rounds_, limits_));
            zero_rounds_.clear();
        } else {
            // In the same example the round at 3 s leaves (10000 - 3000) / 1000 = 7.0 s on the
            // label.
            const double left = static_cast<double>(span - gathered) / 1000.0;
            zero_label->setText(
                QStringLiteral("Идёт: осталось %1 с").arg(std::max(left, 0.0), 0, 'f', 1));
        }
    }
    judge_window();
}

// Recomputes the verdict from the whole window, so it can be called after any change of rounds,
// limits or reference. With no rounds just the window line is refreshed and the last verdict
// stays.
void Tab12::judge_window() {
    show_window_text();
    if (window_.empty()) return;
    // The window is a queue trimmed at its front; judge() gets its rounds as a vector, oldest
    // first.
    const std::vector<diagnostics::Round> rounds(window_.begin(), window_.end());
    diagnostics::Verdict v = diagnostics::judge(rounds, limits_);
    if (reference_) {
        const diagnostics::Compared c = diagnostics::compare(v, *reference_, identity_, limits_);
        // `other_meter_` is only ever set here, not cleared: once seen, the mismatch stays until
        // another reference is loaded. It is set before the call because warn_other_meter() shows
        // nothing without it.
        if (c.other_meter && !other_meter_) {
            other_meter_ = true;
            warn_other_meter();
        }
        diagnostics::settle(v);
    }
    show_verdict(v);
}

void Tab12::show_verdict(const diagnostics::Verdict& v) {
    // Kept for save_reference(), which saves the verdict on show and does not judge again.
    verdict_ = v;
    verdict_label->setText(diagnostics::state_text(v.state));
    verdict_label->setStyleSheet(QStringLiteral("color: %1;").arg(colour_of(v.state).name()));
    if (v.rows.empty())
        verdict_rows->setText(QStringLiteral("Нет проверок в окне"));
    else if (v.state == State::normal)
        verdict_rows->setText(QStringLiteral("Все проверки в норме"));
    else
        verdict_rows->setText(setting_text(v));

    // The table is rebuilt for every verdict, so a selection in it does not outlast a round.
    rows_model->removeRows(0, rows_model->rowCount());
    for (const diagnostics::Row& r : v.rows)
        rows_model->appendRow(
            row_items({channel_text(r.channel), QString::fromStdString(r.check), r.figure, r.limit,
                       number_text(r.reference, 3), drift_text(r)},
                      r.state, r.why));
    show_window_text();
}

// Ends the check: with `zero_` set and `zero_from_` empty, add_round() gathers no more rounds and
// stop() does not report an interruption. The label gives the worst state among the channels.
void Tab12::show_zero(const std::vector<diagnostics::ZeroRow>& rows) {
    zero_ = rows;
    zero_from_.reset();
    State worst = State::normal;
    zero_model->removeRows(0, zero_model->rowCount());
    for (const diagnostics::ZeroRow& z : rows) {
        worst = diagnostics::worse(worst, z.state);
        zero_model->appendRow(
            row_items({channel_text(z.channel), number_text(z.dt_mean), number_text(z.dt_sigma),
                       number_text(z.flow_mean), number_text(z.flow_sigma)},
                      z.state, z.why));
    }
    zero_label->setText(
        QStringLiteral("Проведена %1: %2")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yy HH:mm:ss")),
                 diagnostics::state_text(worst)));
}

void Tab12::show_window_text() {
    QString text = QStringLiteral("Окно: %1 с, циклов: %2")
                       .arg(number_text(limits_.window_s))
                       .arg(window_.size());
    if (reference_)
        text += QStringLiteral("; эталон: ") + reference_file_ +
                (other_meter_ ? QStringLiteral(" (другого прибора)") : QString());
    window_label->setText(text);
}

void Tab12::check_zero() {
    if (!dialogs::ask_yes_no(
            QStringLiteral("Проверка нуля"),
            QStringLiteral("Расход через прибор остановлен?\nПроверка идёт одно окно "
                           "усреднения; в прибор ничего не записывается.")))
        return;
    // start() returns nothing, so whether the poll began is read from poll.active().
    if (!poll.active()) {
        start();
        if (!poll.active()) return;  // the form holds a value it does not take
    }
    // The old result has to go, since add_round() gathers nothing while `zero_` is set.
    zero_.reset();
    zero_rounds_.clear();
    zero_model->removeRows(0, zero_model->rowCount());
    // Taken after the question is answered and the poll started, so rounds read while the box was
    // open do not count.
    zero_from_ = QDateTime::currentMSecsSinceEpoch();
    zero_label->setText(QStringLiteral("Идёт: осталось %1 с").arg(number_text(limits_.window_s)));
}

void Tab12::save_reference() {
    // A verdict without rows has nothing to compare later, so it is refused like no verdict at
    // all.
    if (!verdict_ || verdict_->rows.empty()) {
        dialogs::warning(title_warning, QStringLiteral("Нет данных для эталона: запустите опрос"));
        return;
    }
    const QString path =
        dialogs::save_path(QStringLiteral("Сохранить эталон"), QStringLiteral("reference.json"),
                           reference_filter, QStringLiteral("json"));
    if (path.isEmpty()) return;
    const std::string text =
        diagnostics::reference_text(diagnostics::reference_of(*verdict_, identity_));
    dialogs::save_bytes(path, text, QStringLiteral("Эталон сохранён"));
}

void Tab12::compare_reference() {
    const QString path =
        dialogs::open_file(QStringLiteral("Сравнить с эталоном"), reference_filter);
    if (path.isEmpty()) return;
    diagnostics::Reference loaded;
    try {
        // Loaded into a local first: a file that cannot be read shows its reason and leaves the
        // reference in use, with its name and flags, as it was.
        loaded = diagnostics::load_reference(QFile::encodeName(path).toStdString());
    } catch (const std::exception& e) {
        dialogs::error(title_error,
                       QStringLiteral("Ошибка чтения файла\n") + QString::fromUtf8(e.what()));
        return;
    }
    reference_ = std::move(loaded);
    reference_file_ = path;
    // Both flags belong to the file, so a new one starts clear and may warn again, even about the
    // same meter. They are reset before warn_other_meter(), which reads them.
    other_meter_ = false;
    other_meter_told_ = false;
    warn_other_meter();
    judge_window();
}

// A reference of another meter is shown, never silently compared: the box once a file, as
// soon as the meter's identity is known.
void Tab12::warn_other_meter() {
    if (!reference_ || other_meter_told_) return;
    // Until the identity has been read from the meter, `identity_` holds provisional values, so no
    // mismatch is concluded from it here; the call posted by round() makes up for it.
    if (identity_read_ && !meter_config::same_meter(reference_->identity, identity_))
        other_meter_ = true;
    if (!other_meter_) return;
    // Set before the box opens, so a round judged while it is on screen cannot open a second one.
    other_meter_told_ = true;
    const meter_config::Identity& id = reference_->identity;
    dialogs::warning(title_warning,
                     QStringLiteral("Эталон снят с другого прибора: %1 (%2)\nСравнение "
                                    "показывает отличия двух приборов")
                         .arg(QString::fromStdString(meter_config::trimmed_name(id.device_name)),
                              QString::fromStdString(meter_config::numbers_text(id))));
    show_window_text();
}

}  // namespace health
