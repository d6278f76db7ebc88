#include "doser.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "config.h"
#include "dialogs.h"
#include "form.h"
#include "handler_runner.h"
#include "meter_shape.h"
#include "panels.h"
#include "tab_index.h"
#include "value_binders.h"
#include "write_progress.h"

namespace doser {

const option_list::OptionList rule_dose_list{"ОТМЕНА", "СТАРТ", "СТОП"};
const option_list::OptionList state_dose_list{"НЕТ ИЗМ.", "ИДЕТ ИЗМ.", "ЗАВЕРШЕНО"};

namespace {

using namespace std::chrono_literals;

constexpr auto selection_pause = 1s;  // before a selected sub-tab is built
constexpr auto command_pause = 1s;    // before a command goes out
constexpr auto settle_pause = 2s;     // after "СТОП", and "ОТМЕНА" of dosers 2 to 4
constexpr int value_row = 6;          // grid row of the dose value on a doser panel
const QString own_dose = QStringLiteral("Уст.");

QString text_of(const registers::Value& read) {
    return QString::fromStdString(read.text());
}

// "Дозатор 1" to "Дозатор 4", then the dose list and the control input.
QString sub_tab_title(int position) {
    if (position == dose_list_position) return QString::fromUtf8(dose_list_title);
    if (position == control_position) return QString::fromUtf8(control_title);
    return QString::fromStdString(doser_title(position + 1));
}

}  // namespace

std::optional<int> active_level_code(const QString& text) {
    return option_list::reversed_code(active_level_list, text);
}

std::optional<QString> active_level_text(const registers::Value& read) {
    if (!read.is_number()) return std::nullopt;
    return option_list::reversed_text(active_level_list, read.number());
}

DoserRead read_doser(int doser) {
    using namespace registers;
    const DoserRegisters& r = registers_of(doser);
    DoserRead read;
    read.state = read_discrete_input(r.state);
    read.time = read_discrete32_input(r.time);
    read.volume = read_entry_input(r.volume, format_float3);
    read.selection = read_discrete(r.choice);
    if (read.selection == std::int64_t{0}) read.value = read_entry(r.value, format_float3);
    return read;
}

CycleRead read_cycle(int doser) {
    using namespace registers;
    const DoserRegisters& r = registers_of(doser);
    CycleRead read;
    read.state = read_discrete_input(r.state);
    read.time = read_discrete32_input(r.time);
    read.volume = read_entry_input(r.volume, format_float3);
    return read;
}

Tab3::Tab3(QWidget* notebook) : QFrame(notebook) {
    config::flag_doser = 0;
    config::flag_change_doser = 0;
    config::flag_doser_read = 0;
    config::flag_stop_read = 0;
    doses_ = {&textvariable_dose1, &textvariable_dose2, &textvariable_dose3, &textvariable_dose4};

    auto* rows = new QVBoxLayout(this);
    notebook_doser = new QTabWidget(this);
    rows->addWidget(notebook_doser);
    for (int i = 0; i < sub_tab_count; ++i) {
        auto* page = new QWidget;
        auto* page_rows = new QVBoxLayout(page);
        page_rows->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        pages_[static_cast<std::size_t>(i)] = page;
        notebook_doser->addTab(page, sub_tab_title(i));
    }
    connect(notebook_doser, &QTabWidget::currentChanged, this, [this] { select_tab_doser(); });
    // The first selection is made when the window first runs.
    QTimer::singleShot(0, this, [this] { first_selection(); });
}

void Tab3::first_selection() {
    // "Дозатор 1" is built, unread: nothing talks to the meter before the engineer connects.
    if (panel != nullptr || selection_waiting_) return;
    selected_position_ = notebook_doser->currentIndex();
    if (selected_position_ >= 0) create_doser_param(selected_position_, notebook_doser->count());
}

Tab3::~Tab3() {
    // The notebook reports selection changes while it is taken apart; nothing is built then.
    disconnect(notebook_doser, nullptr, this, nullptr);
}

void Tab3::change_tab_doser() {
    const int shown = shown_dosers(meter_shape::current());
    // The selection moves at most once, to "Дозатор 1", before the selected doser goes: every
    // move builds and reads a panel.
    const int current = notebook_doser->currentIndex();
    if (current >= shown && current < doser_count) notebook_doser->setCurrentIndex(0);
    for (int i = 0; i < doser_count; ++i) notebook_doser->setTabVisible(i, i < shown);
}

void Tab3::select_tab_doser() {
    selected_position_ = notebook_doser->currentIndex();
    config::flag_stop_read = 1;
    // A selection made while an earlier one waits out its pause is built by that one.
    if (selection_waiting_) return;
    selection_waiting_ = true;
    const bool waited = dialogs::read_action([] { runner::pause(selection_pause); });
    selection_waiting_ = false;
    const int position = notebook_doser->currentIndex();
    if (position < 0) return;
    create_doser_param(position, notebook_doser->count());
    // Esc during the pause: the panel is there, unread.
    if (waited && position < doser_count) readdose(position);
}

void Tab3::create_doser_param(int position, int count) {
    read_button = execute_button = start_button = stop_button = set_button = nullptr;
    rule_choice = dose_choice = nullptr;
    state_label = time_label = volume_label = value_label_ = nullptr;
    value_edit = nullptr;
    write_button = nullptr;
    read_doses_button = write_doses_button = read_rule_button = write_rule_button = nullptr;
    dose_edits = {};
    active_level_choice = nullptr;
    minimal_duration_edit = nullptr;
    doser_grid_ = nullptr;

    // What the poll read for the panel that goes is shown on none.
    poll.rebuilt();
    ++panel_serial_;
    panel_position_ = position;
    polling_shown_ = false;
    config::flag_doser = 1;
    config::flag_change_doser = 0;

    auto* fresh = new QWidget;
    if (position == count - 1)
        build_control_panel(fresh);
    else if (position == count - 2)
        build_dose_list_panel(fresh);
    else
        build_doser_panel(fresh, position);
    panels::replace(panel, fresh, pages_.at(static_cast<std::size_t>(position))->layout());
}

void Tab3::build_doser_panel(QWidget* fresh, int position) {
    auto* grid = new QGridLayout(fresh);
    grid->setColumnStretch(3, 1);  // fields and buttons keep their size, left of the space
    grid->setRowStretch(value_row + 1, 1);
    doser_grid_ = grid;
    form::Form rows(grid);
    read_button = rows.add_wide(form::button("Прочитать"));
    read_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    execute_button = form::button("Выполнить");
    rule_choice = rows.add_with_button(
        label(D::rule), form::choice(rule_dose_list.texts(), textvariable_rule), execute_button);
    start_button = form::button("Старт чтения");
    state_label =
        rows.add_with_button(label(D::state), form::value_label(textvariable_state), start_button);
    stop_button = form::button("Останов");
    stop_button->setEnabled(false);
    time_label =
        rows.add_with_button(label(D::time), form::value_label(textvariable_time), stop_button);
    volume_label = rows.add(label(D::volume), form::value_label(textvariable_volume));
    set_button = form::button("Установить");
    dose_choice = rows.add_with_button(
        label(D::choice), form::choice(choice_dose_list.texts(), textvariable_choice_dose),
        set_button);

    connect(read_button, &QPushButton::clicked, this, [this, position] { readdose(position); });
    connect(execute_button, &QPushButton::clicked, this,
            [this, position] { executedose(position); });
    connect(start_button, &QPushButton::clicked, this, [this, position] { startread(position); });
    connect(stop_button, &QPushButton::clicked, this, [this] { stopread(); });
    connect(set_button, &QPushButton::clicked, this,
            [this, position] { choicedosestand(position); });

    if (textvariable_choice_dose.text() == own_dose) build_value_row();
}

void Tab3::build_dose_list_panel(QWidget* fresh) {
    auto* rows = new QVBoxLayout(fresh);
    read_doses_button = form::button("Прочитать");
    write_doses_button = form::button("Записать");
    rows->addLayout(form::button_row({read_doses_button, write_doses_button}));
    auto* grid = new QGridLayout;
    grid->setColumnStretch(2, 1);
    rows->addLayout(grid);
    rows->addStretch();
    form::Form doses(grid);
    for (std::size_t i = 0; i < doses_.size(); ++i) {
        auto* edit = new QLineEdit;
        doses.add(dose_field(i).text(), edit);
        text_value::bind(*doses_[i], edit);
        dose_edits[i] = edit;
    }
    form::tab_order({read_doses_button, write_doses_button, dose_edits[0]});
    connect(read_doses_button, &QPushButton::clicked, this, [this] { click_read_dose(); });
    connect(write_doses_button, &QPushButton::clicked, this, [this] { click_write_dose(); });
}

void Tab3::build_control_panel(QWidget* fresh) {
    auto* rows = new QVBoxLayout(fresh);
    read_rule_button = form::button("Прочитать");
    write_rule_button = form::button("Записать");
    rows->addLayout(form::button_row({read_rule_button, write_rule_button}));
    auto* grid = new QGridLayout;
    grid->setColumnStretch(2, 1);
    rows->addLayout(grid);
    rows->addStretch();
    form::Form fields(grid);
    active_level_choice =
        fields.add(label(Control::active_level),
                   form::choice(active_level_list.texts(), textvariable_active_level));
    minimal_duration_edit = fields.add(label(Control::minimal_duration), new QLineEdit);
    text_value::bind(textvariable_minimal_duration, minimal_duration_edit);
    form::tab_order({read_rule_button, write_rule_button, active_level_choice});
    connect(read_rule_button, &QPushButton::clicked, this, [this] { click_read_enter_rule(); });
    connect(write_rule_button, &QPushButton::clicked, this, [this] { click_write_enter_rule(); });
}

bool Tab3::doser_panel_shown() const {
    return panel != nullptr && doser_grid_ != nullptr && panel_position_ >= 0 &&
           panel_position_ < doser_count;
}

void Tab3::build_value_row() {
    // Bound to the doser of the panel it is built on.
    const int position = panel_position_;
    form::Form row(doser_grid_, value_row);
    write_button = form::button("Записать");
    value_edit = row.add_with_button(label(D::value), new QLineEdit, write_button);
    value_label_ = row.last_label();
    text_value::bind(textvariable_value_dose, value_edit);
    write_button->setEnabled(!polling_shown_);
    form::tab_order({set_button, value_edit, write_button});
    connect(write_button, &QPushButton::clicked, this, [this, position] { writedose(position); });
    config::flag_change_doser = 1;
}

void Tab3::remove_value_row() {
    // Later, never at once: the row may go inside the signal of its own "Записать".
    for (QWidget* w : {static_cast<QWidget*>(value_label_), static_cast<QWidget*>(value_edit),
                       static_cast<QWidget*>(write_button)}) {
        if (w == nullptr) continue;
        w->hide();
        doser_grid_->removeWidget(w);
        w->deleteLater();
    }
    value_label_ = nullptr;
    value_edit = nullptr;
    write_button = nullptr;
    config::flag_change_doser = 0;
}

void Tab3::change_choice_dose() {
    // The value row exists only on a doser's panel: a read or a write that ends after the
    // engineer moved to the dose list or the control input builds nothing there.
    if (!doser_panel_shown()) return;
    remove_value_row();
    if (textvariable_choice_dose.text() == own_dose) build_value_row();
}

void Tab3::show_polling(bool polling) {
    polling_shown_ = polling;
    if (start_button != nullptr) start_button->setEnabled(!polling);
    if (set_button != nullptr) set_button->setEnabled(!polling);
    if (write_button != nullptr) write_button->setEnabled(!polling);
    if (stop_button != nullptr) stop_button->setEnabled(polling);
}

void Tab3::stopread() {
    config::flag_stop_read = 1;
    show_polling(false);
}

void Tab3::show_doser(const DoserRead& read) {
    state_dose_list.show(textvariable_state, read.state);
    // Runs change_choice_dose: the value row follows the meter's selection.
    choice_dose_list.show(textvariable_choice_dose, read.selection);
    textvariable_time.set(text_of(read.time));
    textvariable_volume.set(text_of(read.volume));
    if (read.value) textvariable_value_dose.set(text_of(*read.value));
}

void Tab3::show_cycle(const CycleRead& read) {
    state_dose_list.show(textvariable_state, read.state);
    textvariable_time.set(text_of(read.time));
    textvariable_volume.set(text_of(read.volume));
}

void Tab3::read_and_show(int position) {
    if (config::flag_doser_read == 1) stopread();
    const std::uint64_t serial = panel_serial_;
    const DoserRead read = read_doser(position + 1);
    // A panel built while the read waited for the line reads its own doser.
    if (serial != panel_serial_) return;
    show_doser(read);
}

void Tab3::readdose(int position) {
    dialogs::read_action([&] { read_and_show(position); });
}

void Tab3::choicedosestand(int position) {
    dialogs::write_action([&] {
        const int code = choice_dose_list.code(textvariable_choice_dose.text());
        if (config::flag_doser_read == 1) stopread();
        registers::write_discrete(code, field(D::choice, position + 1).ref);
        read_and_show(position);
    });
}

void Tab3::writedose(int position) {
    dialogs::write_action([&] {
        const float value = registers::to_entry(textvariable_value_dose.utf8());
        if (config::flag_doser_read == 1) stopread();
        registers::write_entry(value, field(D::value, position + 1).ref);
        read_and_show(position);
    });
}

void Tab3::click_read_dose() {
    dialogs::read_action([this] {
        for (std::size_t i = 0; i < doses_.size(); ++i)
            doses_[i]->set(text_of(field_table::read(dose_field(i))));
    });
}

void Tab3::click_write_dose() {
    dialogs::write_action([this] {
        std::array<float, 4> values{};
        for (std::size_t i = 0; i < doses_.size(); ++i)
            values[i] = registers::to_entry(doses_[i]->utf8());
        QStringList fields;
        for (const QLineEdit* edit : dose_edits) fields.push_back(form::label_of(edit));
        const write_progress::Sequence sequence(fields);
        for (std::size_t i = 0; i < values.size(); ++i)
            registers::write_entry(values[i], dose_field(i).ref);
    });
}

void Tab3::click_read_enter_rule() {
    dialogs::read_action([this] {
        if (const auto level = active_level_text(field_table::read(field(Control::active_level))))
            textvariable_active_level.set(*level);
        textvariable_minimal_duration.set(
            text_of(field_table::read(field(Control::minimal_duration))));
    });
}

void Tab3::click_write_enter_rule() {
    dialogs::write_action([this] {
        const auto level = active_level_code(textvariable_active_level.text());
        if (!level) throw registers::ConversionError("no active level option");
        const std::uint16_t duration =
            registers::to_discrete_16(textvariable_minimal_duration.utf8());
        const write_progress::Sequence sequence(
            {form::label_of(active_level_choice), form::label_of(minimal_duration_edit)});
        registers::write_discrete(*level, field(Control::active_level).ref);
        registers::write_discrete_16(duration, field(Control::minimal_duration).ref);
    });
}

void Tab3::executedose(int position) {
    // The command, the doser and the panel are those of this press: what is chosen or shown
    // during the pause changes none of them.
    const std::uint64_t serial = panel_serial_;
    const QPointer<QPushButton> button = execute_button;
    if (button) button->setEnabled(false);
    dialogs::read_action([&] {
        const int code = rule_dose_list.code(textvariable_rule.text());
        run_command(position, code, serial);
    });
    if (button) button->setEnabled(true);
}

void Tab3::run_command(int position, int code, std::uint64_t panel_serial) {
    const int doser = position + 1;
    const int rule = registers_of(doser).rule;
    // The command always goes out; what follows it only while its panel is shown.
    const auto shown = [this, panel_serial] { return panel_serial_ == panel_serial; };
    runner::pause(command_pause);
    try {
        switch (code) {
            case cancel:
                if (doser == 1) {
                    if (shown()) stopread();
                    registers::write_discrete(cancel, rule);
                } else {
                    registers::write_discrete(cancel, rule);
                    runner::pause(settle_pause);
                }
                if (shown()) read_and_show(position);
                break;
            case start:
                if (doser == 1) {
                    if (config::flag_doser_read == 1) return;  // its poll runs: nothing at all
                    registers::write_discrete(start, rule);
                } else {
                    registers::write_discrete(start, rule);
                    if (shown()) read_and_show(position);
                }
                if (shown()) startread(position);
                break;
            case stop:
                registers::write_discrete(stop, rule);
                runner::pause(settle_pause);
                if (shown()) read_and_show(position);
                break;
            default:
                break;
        }
    } catch (const registers::WriteError&) {
        // The meter never took the command: nothing follows it.
        dialogs::report_write_failure();
    }
}

void Tab3::startread(int position) {
    // Marked here, before the worker starts, so that no second start slips in between.
    config::flag_stop_read = 0;
    config::flag_doser_read = 1;
    show_polling(true);
    // A run still finishing makes its last act first: the worker queues this start behind it.
    poll.start(poll_loop(position + 1));
}

worker::Worker::Loop Tab3::poll_loop(int doser) {
    // Another main tab ends the poll as "Останов" ends it, without a final read. On a dead link
    // the rounds back off; "Останов" cuts that short, since the next round makes the final read.
    return worker::tab_poll(
        tab_index::dosing,
        [this] {
            stopread();
            config::flag_doser_read = 0;
        },
        [this, doser](worker::Run& run) { return startread_tread(run, doser); },
        [] { return config::flag_stop_read != 0; });
}

bool Tab3::startread_tread(worker::Run& run, int doser) {
    // What a round reads is shown only if no panel was built since it began: a late answer
    // never puts one doser's values, its selection and dose value above all, where "Записать"
    // or "Установить" would send them to another.
    if (config::flag_stop_read == 1) {
        // The final read: of the doser whose sub-tab is selected now, if any, for its panel
        // (or the one its selection builds after the pause).
        const int selected = selected_position_;
        if (selected >= 0 && selected < doser_count) {
            const DoserRead read = read_doser(selected + 1);
            run.post_result([this, selected, read] {
                if (notebook_doser->currentIndex() == selected) show_doser(read);
            });
        }
        run.post([] { config::flag_doser_read = 0; });
        return false;
    }
    const CycleRead read = read_cycle(doser);
    if (read.all_failed()) run.back_off();
    run.post_result([this, read] { show_cycle(read); });
    return true;
}

}  // namespace doser
