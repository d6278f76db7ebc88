#include "calibration.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "console.h"
#include "dialogs.h"
#include "form.h"
#include "frequency_list.h"
#include "handler_runner.h"
#include "meter_shape.h"
#include "panels.h"
#include "tab_index.h"
#include "value_binders.h"
#include "wire.h"
#include "write_progress.h"

namespace calibration {

namespace {

constexpr int weights_position = 5;

const QString value_label_text = QStringLiteral("0.000000");

std::size_t at(Procedure p) {
    return static_cast<std::size_t>(p);
}

std::atomic<int>& stop_request(Procedure p) {
    switch (p) {
        case Procedure::zero:
            return config::flag_stop_callibration;
        case Procedure::sensor:
            return config::flag_stop_sensor;
        case Procedure::delay:
            break;
    }
    return config::flag_stop_delay;
}

QString text_of(const registers::Value& read) {
    return QString::fromStdString(read.text());
}

// A frame of the panel: a titled group (or an untitled panel frame) with rows of label and field.
struct Frame {
    QWidget* frame;
    QVBoxLayout* rows;
    QGridLayout* grid;
};

Frame frame(const char* title) {
    QWidget* w;
    if (title != nullptr) {
        w = new QGroupBox(QString::fromUtf8(title));
    } else {
        auto* plain = new QFrame;
        plain->setFrameShape(QFrame::StyledPanel);
        w = plain;
    }
    auto* rows = new QVBoxLayout(w);
    auto* grid = new QGridLayout;
    rows->addLayout(grid);
    return {w, rows, grid};
}

Frame procedure_frame(Procedure p) {
    return frame(procedure_titles[at(p)]);
}

// A label for a value the procedures read, plain text.
QLabel* value_label() {
    auto* label = new QLabel(value_label_text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// Where a procedure's run stands with the meter: written under the tab's lock, by the run's
// rounds and by whoever switches it off from outside them (a disconnect, the window closing).
struct Tab7::RunState {
    explicit RunState(int reference) : procedure_register(reference) {}
    const int procedure_register;
    // before: the 1 has not gone out; on: it has (or may have), with no 0 after it; over:
    // nothing more goes to the procedure register (the 0 went out, or the run was switched off
    // from outside). `over` is for good, so it may be looked at without the lock.
    enum class Phase { before, on, over };
    std::atomic<Phase> phase{Phase::before};
};

Tab7::Tab7(QWidget* notebook) : QFrame(notebook) {
    for (auto& weight : textvariable_weight_coef) weight.set(QStringLiteral("0"));
    const QString lowest = frequency::frequency_list().texts().front();
    for (auto* f : {&textvariable_optimal_frequency, &textvariable_scan_frequency,
                    &textvariable_start_frequency, &textvariable_stop_frequency})
        f->set(lowest);

    auto* page = new QVBoxLayout(this);
    notebook_calibration = new QTabWidget(this);
    page->addWidget(notebook_calibration);
    // Connected first: adding the first sub-tab selects it, which builds its panel.
    connect(notebook_calibration, &QTabWidget::currentChanged, this,
            [this](int index) { select_tab_callibration(index); });
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i] = new QFrame;
        auto* layout = new QVBoxLayout(frames[i]);
        layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        notebook_calibration->addTab(frames[i], QString::fromUtf8(sub_tab_titles[i]));
    }
    runner::at_close(this, [this] { switch_off_at_close(); });
}

// The worker goes first (it is the last member): a procedure still running is switched off by
// its last round while the tab is whole. When the window closed, that was done before the link
// let go (switch_off_at_close), and the last round finds nothing left to do.
Tab7::~Tab7() = default;

text_value::TextValue& Tab7::entry_value(Entry e) {
    switch (e) {
        case zero_offset:
            return textvariable_zero_offset;
        case uz_wall:
            return textvariable_uz_wall;
        case uz_cover:
            return textvariable_uz_cover;
        case rate_uzs_tabl:
            return textvariable_rate_uzs_tabl;
        case add_relay:
            return textvariable_add_relay;
        case k1:
            return textvariable_k1;
        case k2:
            return textvariable_k2;
        case k3:
            return textvariable_k3;
        case kp:
            return textvariable_kp;
        case rp:
            return textvariable_rp;
        case ks:
            break;
    }
    return textvariable_ks;
}

// ---------------------------------------------------------------------------------------------
// Sub-tabs and panels

void Tab7::change_tab_calibration() {
    const meter_shape::Shape shape = meter_shape::current();
    const auto shown = shown_sub_tabs(shape);
    // A procedure is never left running where nobody sees it.
    if (running && (config::tab_num != tab_index::calibration ||
                    !shown[static_cast<std::size_t>(running->channel - 1)]))
        stop_procedure(running->procedure);
    panels::show_only(notebook_calibration, std::vector<bool>(shown.begin(), shown.end()));
    if (shape.channels == 1) return;  // one channel: entering the tab reads nothing
    if (config::tab_num == tab_index::calibration) readcallibration(tab_id);
}

void Tab7::select_tab_callibration(int index) {
    if (index < 0) return;
    const int k = index + 1;
    tab_id = k;  // before the rebuild: a round that sees the new panel sees the new position
    if (running && running->channel != k) stop_procedure(running->procedure);
    create_channel_calibration(k, weights_position);
    if (k < weights_position && config::tab_num == tab_index::calibration) readcallibration(k);
}

void Tab7::create_channel_calibration(int k, int count) {
    procedure_worker.rebuilt();
    QWidget* old = panel.cont1;
    panel = Panel{};
    QWidget* fresh = k == count ? build_weights_panel() : build_channel_panel();
    auto* layout = frames.at(static_cast<std::size_t>(k - 1))->layout();
    panels::replace(old, fresh, layout);
    show_controls();
}

// The panel of a channel: "Прочитать", then its left column (zero calibration, the sound speeds,
// transducer calibration) and its right (additional delay, coefficients), built in that order.
QWidget* Tab7::build_channel_panel() {
    const int k = tab_id;
    auto* cont = new QWidget;
    panel.cont1 = cont;
    auto* columns = new QHBoxLayout(cont);
    columns->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    left->setAlignment(Qt::AlignTop);
    right->setAlignment(Qt::AlignTop);
    columns->addLayout(left);
    columns->addLayout(right);

    panel.read = form::button("Прочитать");
    left->addWidget(panel.read, 0, Qt::AlignLeft);
    connect(panel.read, &QPushButton::clicked, this, [this, k] { readcallibration(k); });

    left->addWidget(build_zero_frame(k));
    left->addWidget(build_wall_frame(k));
    left->addWidget(build_sensor_frame(k));
    right->addWidget(build_delay_frame(k));
    right->addWidget(build_coefficients_frame(k));
    return cont;
}

QWidget* Tab7::build_zero_frame(int k) {
    Frame zero = procedure_frame(Procedure::zero);
    add_procedure_buttons(zero.rows, Procedure::zero, k);
    form::Form rows(zero.grid);
    panel.difference_time = rows.add(label(C::difference_time), value_label());
    add_entry(rows, zero_offset, k);
    return zero.frame;
}

QWidget* Tab7::build_wall_frame(int k) {
    Frame wall = frame(nullptr);
    form::Form rows(wall.grid);
    add_entry(rows, uz_wall, k);
    add_entry(rows, uz_cover, k);
    return wall.frame;
}

QWidget* Tab7::build_sensor_frame(int k) {
    Frame sensor = procedure_frame(Procedure::sensor);
    add_procedure_buttons(sensor.rows, Procedure::sensor, k);
    form::Form rows(sensor.grid);
    rows.add(label(C::optimal_frequency), form::value_label(textvariable_optimal_frequency));
    rows.add(label(C::scan_frequency), form::value_label(textvariable_scan_frequency));
    const QStringList& frequencies = frequency::frequency_list().texts();
    panel.start_frequency = rows.add(label(C::start_frequency),
                                     form::choice(frequencies, textvariable_start_frequency));
    panel.stop_frequency =
        rows.add(label(C::stop_frequency), form::choice(frequencies, textvariable_stop_frequency));
    panel.sensor_read = form::button("Чтение");
    panel.sensor_write = form::button("Запись");
    sensor.rows->addLayout(form::button_row({panel.sensor_read, panel.sensor_write}));
    connect(panel.sensor_read, &QPushButton::clicked, this, [this, k] { readsensor(k); });
    connect(panel.sensor_write, &QPushButton::clicked, this, [this, k] { writesensor(k); });
    return sensor.frame;
}

QWidget* Tab7::build_delay_frame(int k) {
    Frame delay = procedure_frame(Procedure::delay);
    add_procedure_buttons(delay.rows, Procedure::delay, k);
    form::Form rows(delay.grid);
    panel.rate_uzs = rows.add(label(C::rate_uzs), value_label());
    add_entry(rows, rate_uzs_tabl, k);
    add_entry(rows, add_relay, k);
    return delay.frame;
}

QWidget* Tab7::build_coefficients_frame(int k) {
    Frame coefficients = frame(nullptr);
    form::Form rows(coefficients.grid);
    for (Entry e : {k1, k2, k3, kp, rp, ks}) add_entry(rows, e, k);
    return coefficients.frame;
}

// A procedure frame's "Старт" and "Стоп", above its rows.
void Tab7::add_procedure_buttons(QVBoxLayout* rows, Procedure p, int k) {
    auto* start = form::button("Старт");
    auto* stop = form::button("Стоп");
    panel.start[at(p)] = start;
    panel.stop[at(p)] = stop;
    rows->insertLayout(0, form::button_row({start, stop}));
    connect(start, &QPushButton::clicked, this, [this, p, k] { start_procedure(p, k); });
    connect(stop, &QPushButton::clicked, this, [this, p] { stop_procedure(p); });
}

// A single value's row: its field and its "Ввод".
void Tab7::add_entry(form::Form& rows, Entry e, int k) {
    auto* field = new QLineEdit;
    text_value::bind(entry_value(e), field);
    auto* enter_button = form::button("Ввод");
    panel.fields[static_cast<std::size_t>(e)] = field;
    panel.enter[static_cast<std::size_t>(e)] = enter_button;
    rows.add_with_button(label(e), field, enter_button);
    connect(enter_button, &QPushButton::clicked, this, [this, e, k] { enter(e, k); });
}

QWidget* Tab7::build_weights_panel() {
    auto* cont = new QWidget;
    panel.cont1 = cont;
    auto* page = new QVBoxLayout(cont);
    page->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Frame weights = frame("Весовые коэффициенты лучей:");
    form::Form rows(weights.grid);
    for (std::size_t i = 0; i < panel.weights.size(); ++i) {
        auto* field = new QLineEdit;
        text_value::bind(textvariable_weight_coef[i], field);
        panel.weights[i] = rows.add(weight_field(i).text(), field);
    }
    panel.weight_read = form::button("Чтение");
    panel.weight_write = form::button("Запись");
    weights.rows->addLayout(form::button_row({panel.weight_read, panel.weight_write}));
    connect(panel.weight_read, &QPushButton::clicked, this, [this] { readweight(); });
    connect(panel.weight_write, &QPushButton::clicked, this, [this] { writeweight(); });
    page->addWidget(weights.frame);
    return cont;
}

// Running: the procedure's own "Стоп" and the "Ввод" of "Рп" are the only buttons that act;
// idle: everything but the three "Стоп".
void Tab7::show_controls() {
    if (panel.read == nullptr) return;  // the weights panel has no procedure
    const bool busy = running && running->channel == tab_id;
    panel.read->setEnabled(!busy);
    for (std::size_t i = 0; i < panel.start.size(); ++i) {
        panel.start[i]->setEnabled(!busy);
        panel.stop[i]->setEnabled(busy && at(running->procedure) == i);
    }
    for (std::size_t e = 0; e < panel.enter.size(); ++e)
        panel.enter[e]->setEnabled(!busy || e == rp);
    panel.sensor_read->setEnabled(!busy);
    panel.sensor_write->setEnabled(!busy);
}

// ---------------------------------------------------------------------------------------------
// Read-back

void Tab7::readcallibration(int k) {
    if (k < 1 || k > 4) return;
    dialogs::read_action([this, k] {
        using namespace registers;
        const ChannelRegisters& r = registers_of(k);
        const auto& frequencies = frequency::frequency_list();
        const auto field = [](text_value::TextValue& value, const Value& read) {
            value.set(text_of(read));
        };
        const auto label = [this](QPointer<QLabel> Panel::*which, const Value& read) {
            if (QLabel* l = panel.*which) l->setText(text_of(read));
        };
        const auto entry = [&](Entry e) {
            field(entry_value(e), read_entry(r.entry[static_cast<std::size_t>(e)], format_float5));
        };
        entry(zero_offset);
        label(&Panel::difference_time, read_entry_input(r.difference_time, format_float6));
        entry(uz_wall);
        entry(uz_cover);
        frequencies.show(textvariable_optimal_frequency, read_discrete_input(r.optimal_frequency));
        frequencies.show(textvariable_scan_frequency, read_discrete_input(r.scan_frequency));
        const Value start = read_discrete(r.start_frequency);
        const Value stop = read_discrete(r.stop_frequency);
        frequencies.show(textvariable_start_frequency, start);
        frequencies.show(textvariable_stop_frequency, stop);
        label(&Panel::rate_uzs, read_entry_input(r.rate_uzs, format_float5));
        entry(rate_uzs_tabl);
        entry(add_relay);
        for (Entry e : {k1, k2, k3, kp, rp, ks}) entry(e);
    });
}

// ---------------------------------------------------------------------------------------------
// Procedures

void Tab7::startcallibrationnull(int k) {
    start_procedure(Procedure::zero, k);
}
void Tab7::stopcallibrationnull(int) {
    stop_procedure(Procedure::zero);
}
void Tab7::startcallibrationsensor(int k) {
    start_procedure(Procedure::sensor, k);
}
void Tab7::stopcallibrationsensor(int) {
    stop_procedure(Procedure::sensor);
}
void Tab7::startcallibrationdelay(int k) {
    start_procedure(Procedure::delay, k);
}
void Tab7::stopcallibrationdelay(int) {
    stop_procedure(Procedure::delay);
}

// The running controls and the run's channel are in place before the worker exists: a second
// "Старт", a sub-tab change or a "Стоп" meets a run already. A run still finishing (its 0 on
// the way out) goes first; the new one begins after it.
void Tab7::start_procedure(Procedure p, int k) {
    if (k < 1 || k > 4 || running) return;
    stop_request(p) = 0;
    running = Running{p, k};
    config::callibration_channel = k;
    show_controls();
    auto state = std::make_shared<RunState>(registers_of(k).procedure[at(p)]);
    run_state_ = state;
    procedure_worker.start(worker::tab_run({
        .tab = tab_index::calibration,
        .on_sub_tab = [this, k] { return tab_id == k; },
        .stop = [this, p] { stop_procedure(p); },
        .round = [this, p, k,
                  state](worker::Run& run) { return startcallibration_tread(run, p, k, *state); },
        .last_round = [this, p, k,
                       state](worker::Run& run) { stopcallibration_tread(run, p, k, *state); },
        .abandon =
            [this, p, k, state](worker::Run& run) {
                if (state->phase == RunState::Phase::on) switch_off(run, p, k, *state);
            },
    }));
}

// "Стоп", and the worker when it ends by itself. The controls return at once; the worker
// switches the procedure off in its next round.
void Tab7::stop_procedure(Procedure p) {
    stop_request(p) = 1;
    procedure_worker.stop();
    running.reset();
    show_controls();
}

bool Tab7::on_channel(int k) const {
    return config::tab_num == tab_index::calibration && tab_id == k;
}

bool Tab7::startcallibration_tread(worker::Run& run, Procedure p, int k, RunState& state) {
    using namespace registers;
    const ChannelRegisters& r = registers_of(k);
    if (state.phase == RunState::Phase::over) {  // switched off from outside: nothing more
        run.post([this, p] { stop_procedure(p); });
        return false;
    }
    if (state.phase == RunState::Phase::before) {
        state.phase = RunState::Phase::on;
        try {
            write_discrete(1, r.procedure[at(p)]);
        } catch (const WriteError&) {
            // The 1 may have arrived with its answer lost: take it back, then say so.
            try {
                write_discrete(0, r.procedure[at(p)]);
                state.phase = RunState::Phase::over;
            } catch (const WriteError&) {  // NOLINT(bugprone-empty-catch): reported below
            }
            run.post([] { dialogs::report_write_failure(); });
            run.post([this, p] { stop_procedure(p); });
            return false;
        }
        switch (p) {
            case Procedure::zero:
                show_label(run, k, &Panel::difference_time,
                           read_entry_input(r.difference_time, format_float6));
                show_entry(run, k, zero_offset, read_entry(r.entry[zero_offset], format_float5));
                break;
            case Procedure::sensor:
                break;
            case Procedure::delay:
                show_label(run, k, &Panel::rate_uzs, read_entry_input(r.rate_uzs, format_float5));
                show_entry(run, k, rate_uzs_tabl,
                           read_entry(r.entry[rate_uzs_tabl], format_float5));
                show_entry(run, k, add_relay, read_entry(r.entry[add_relay], format_float5));
                break;
        }
        return true;
    }

    bool all_failed = true;
    const auto seen = [&](const Value& read) {
        all_failed = all_failed && read.is_error();
        return read;
    };
    switch (p) {
        case Procedure::zero:
            show_label(run, k, &Panel::difference_time,
                       seen(read_entry_input(r.difference_time, format_float6)));
            break;
        case Procedure::sensor:
            show_frequency(run, k, &Tab7::textvariable_scan_frequency,
                           seen(read_discrete_input(r.scan_frequency)));
            show_frequency(run, k, &Tab7::textvariable_optimal_frequency,
                           seen(read_discrete_input(r.optimal_frequency)));
            break;
        case Procedure::delay:
            show_label(run, k, &Panel::rate_uzs, seen(read_entry_input(r.rate_uzs, format_float5)));
            break;
    }
    if (all_failed) run.back_off();
    return true;
}

void Tab7::stopcallibration_tread(worker::Run& run, Procedure p, int k, RunState& state) {
    using namespace registers;
    // Stopped before it began, or switched off already: nothing to do.
    if (state.phase != RunState::Phase::on) return;
    const ChannelRegisters& r = registers_of(k);
    try {
        write_discrete(0, r.procedure[at(p)]);
    } catch (const WriteError&) {
        run.post([] { dialogs::report_write_failure(); });
        return;
    }
    state.phase = RunState::Phase::over;
    // The fields show another channel now, or nobody looks: the read-back of the channel
    // brings them up to date when it is shown again.
    if (!on_channel(k)) return;
    switch (p) {
        case Procedure::zero:
            show_entry(run, k, zero_offset, read_entry(r.entry[zero_offset], format_float5));
            break;
        case Procedure::sensor:
            break;
        case Procedure::delay:
            show_entry(run, k, rate_uzs_tabl, read_entry(r.entry[rate_uzs_tabl], format_float5));
            show_entry(run, k, add_relay, read_entry(r.entry[add_relay], format_float5));
            break;
    }
}

// The run ends without "Стоп" (tab or sub-tab left, a failure): the meter is not left
// calibrating with nobody to stop it. The values after the stop are not read: their fields
// belong to another channel or nobody looks.
void Tab7::switch_off(worker::Run& run, Procedure p, int k, RunState& state) {
    try {
        registers::write_discrete(0, registers_of(k).procedure[at(p)]);
        state.phase = RunState::Phase::over;
    } catch (const registers::WriteError&) {
        run.post([] { dialogs::report_write_failure(); });
    }
}

// The 0 of the run started last, sent from outside its rounds as one transaction on the
// runner's thread with the tab's lock held (`once`: one attempt, else the usual ones): the
// round under way ends first and none runs meanwhile, so the 0 goes after the run's 1, and a
// run that has not sent its 1 never will. Once tried, the run sends nothing more: whoever
// calls this reports a failure. Returns the procedure register that may still hold 1, or 0.
int Tab7::switch_off_from_outside(bool once) {
    const std::shared_ptr<RunState> state = run_state_;
    if (!state || state->phase == RunState::Phase::over) return 0;
    const int result = wire::call([this, state, once] {
        std::lock_guard<std::mutex> hold(procedure_worker.lock());
        const bool on = state->phase == RunState::Phase::on;
        state->phase = RunState::Phase::over;
        if (!on) return 0;
        try {
            if (once)
                registers::write_discrete_once(0, state->procedure_register);
            else
                registers::write_discrete(0, state->procedure_register);
            return 0;
        } catch (const registers::WriteError&) {
            return -1;
        }
    });
    return result == 0 ? 0 : state->procedure_register;
}

void Tab7::switch_off_before_disconnect() {
    dialogs::write_action([this] {
        const int left_on = switch_off_from_outside(false);
        if (left_on != 0)
            throw registers::WriteError("register " + std::to_string(left_on) + " was not written");
    });
    // Its round sees the stop and ends; the link closing would end it too.
    if (running) stop_procedure(running->procedure);
}

// The window closes: the runner bounds the wait, and one attempt is all there is time for.
void Tab7::switch_off_at_close() {
    const int left_on = switch_off_from_outside(true);
    if (left_on == 0) return;
    const std::string text =
        "Калибровка не выключена: регистр " + std::to_string(left_on) + " может хранить 1";
    console::print_line(text.c_str());
}

void Tab7::show_entry(worker::Run& run, int k, Entry e, const registers::Value& read) {
    run.post_result([this, k, e, text = text_of(read)] {
        if (tab_id == k) entry_value(e).set(text);
    });
}

void Tab7::show_label(worker::Run& run, int k, QPointer<QLabel> Panel::*label,
                      const registers::Value& read) {
    run.post_result([this, k, label, text = text_of(read)] {
        if (tab_id != k) return;
        if (QLabel* l = panel.*label) l->setText(text);
    });
}

void Tab7::show_frequency(worker::Run& run, int k, text_value::TextValue Tab7::*value,
                          const registers::Value& read) {
    run.post_result([this, k, value, read] {
        if (tab_id == k) frequency::frequency_list().show(this->*value, read);
    });
}

// ---------------------------------------------------------------------------------------------
// Single values, scan range, weights

void Tab7::enter(Entry e, int k) {
    dialogs::write_action([this, e, k] {
        const float value = registers::to_entry(entry_value(e).utf8());
        registers::write_entry(value, registers_of(k).entry[static_cast<std::size_t>(e)]);
    });
}

void Tab7::enterzerooffset(int k) {
    enter(zero_offset, k);
}
void Tab7::enteruzwall(int k) {
    enter(uz_wall, k);
}
void Tab7::enteruzcover(int k) {
    enter(uz_cover, k);
}
void Tab7::enteruzstabl(int k) {
    enter(rate_uzs_tabl, k);
}
void Tab7::enteraddrelay(int k) {
    enter(add_relay, k);
}
void Tab7::k1enter(int k) {
    enter(k1, k);
}
void Tab7::k2enter(int k) {
    enter(k2, k);
}
void Tab7::k3enter(int k) {
    enter(k3, k);
}
void Tab7::kpenter(int k) {
    enter(kp, k);
}
void Tab7::rpenter(int k) {
    enter(rp, k);
}
void Tab7::ksenter(int k) {
    enter(ks, k);
}

void Tab7::readsensor(int k) {
    dialogs::read_action([this, k] {
        const ChannelRegisters& r = registers_of(k);
        const registers::Value start = registers::read_discrete(r.start_frequency);
        const registers::Value stop = registers::read_discrete(r.stop_frequency);
        frequency::frequency_list().show(textvariable_start_frequency, start);
        frequency::frequency_list().show(textvariable_stop_frequency, stop);
    });
}

void Tab7::writesensor(int k) {
    dialogs::write_action([this, k] {
        const auto& frequencies = frequency::frequency_list();
        const int start = frequencies.code(textvariable_start_frequency.text());
        const int stop = frequencies.code(textvariable_stop_frequency.text());
        const ChannelRegisters& r = registers_of(k);
        const write_progress::Sequence sequence(
            {form::label_of(panel.start_frequency), form::label_of(panel.stop_frequency)});
        registers::write_discrete(start, r.start_frequency);
        registers::write_discrete(stop, r.stop_frequency);
    });
}

void Tab7::readweight() {
    dialogs::read_action([this] {
        for (std::size_t i = 0; i < weight_coef_regs.size(); ++i)
            textvariable_weight_coef[i].set(text_of(field_table::read(weight_field(i))));
    });
}

void Tab7::writeweight() {
    dialogs::write_action([this] {
        std::array<float, 4> values{};
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = registers::to_entry(textvariable_weight_coef[i].utf8());
        QStringList fields;
        for (const QLineEdit* weight : panel.weights) fields.push_back(form::label_of(weight));
        const write_progress::Sequence sequence(fields);
        for (std::size_t i = 0; i < values.size(); ++i)
            registers::write_entry(values[i], weight_field(i).ref);
    });
}

}  // namespace calibration
