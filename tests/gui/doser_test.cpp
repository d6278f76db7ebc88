// The dosing tab against the virtual meter: which doser sub-tabs show, what a read shows and
// the value row, the commands with their pauses, the dose poll and how it ends, and writes
// that refuse what does not fit.
#include "doser.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"
#include "connected_meter.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "handler_runner.h"
#include "qt_print.h"
#include "tab_index.h"
#include "worker.h"

namespace {

using connected_test::choose;
using connected_test::type;
using doser::Tab3;
using gelt::sim::Table;
using gelt::sim::WriteEntry;
using Kind = dialogs::Recorder::Kind;
using Call = dialogs::Recorder::Call;

constexpr int read_holding = 3;
constexpr int read_input = 4;
constexpr int write_single = 6;

int wire(int reference) {
    return reference % 100000 - 1;
}

WriteEntry holding(int reference, std::vector<std::uint16_t> words) {
    return {Table::holding, reference, std::move(words)};
}

const doser::DoserRegisters& regs(int doser) {
    return doser::doser_registers.at(static_cast<std::size_t>(doser - 1));
}

// What one doser's registers hold.
struct Pinned {
    std::uint16_t state = 0;
    std::int32_t time = 0;
    float volume = 0;
    std::uint16_t selection = 1;
    float value = 0;
};

template <class Predicate>
bool wait_for(Predicate p) {
    return QTest::qWaitFor(p, 5000);
}

// A frozen meter reached through the link, the tab on its own with the value row wired as the
// main window wires it, handlers waiting on the runner, and pauses shortened to nothing.
class Dosing : public connected_test::ConnectedMeter {
  protected:
    Dosing() = default;
    explicit Dosing(gelt::sim::Options options) : ConnectedMeter(std::move(options)) {}

    void SetUp() override {
        ConnectedMeter::SetUp();
        if (HasFatalFailure()) return;
        runner::install();
        runner::set_pause_factor(0.0);
        config::tab_num = tab_index::dosing;
        config::number_channel = 4;
        config::configuration_device = 0;
        for (int k = 1; k <= 4; ++k) pin(k, {});
        tab = std::make_unique<Tab3>(nullptr);
        tab->textvariable_choice_dose.react([this] { tab->change_choice_dose(); });
        // The first selection, when the event loop first runs.
        ASSERT_TRUE(wait_for([&] { return tab->panel != nullptr; }));
        settle();
        meter.clear_logs();
    }
    void TearDown() override {
        tab.reset();
        config::tab_num = tab_index::connection;
        config::number_channel = 0;
        config::configuration_device = 0;
        runner::set_pause_factor(1.0);
        ConnectedMeter::TearDown();
    }

    void pin(int doser, const Pinned& p) {
        const auto& r = regs(doser);
        meter.set(r.state, p.state);
        meter.set32(r.time, static_cast<std::uint32_t>(p.time));
        meter.set_float(r.volume, p.volume);
        meter.set(r.choice, p.selection);
        meter.set_float(r.value, p.value);
    }

    // Handlers done, panels of the past deleted.
    void settle() {
        ASSERT_TRUE(wait_for([] { return !runner::busy(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void select(int position) {
        tab->notebook_doser->setCurrentIndex(position);
        settle();
    }
    void click(QPushButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    bool idle() const {
        return !tab->poll.active() && config::flag_doser_read == 0 &&
               tab->start_button->isEnabled() && !tab->stop_button->isEnabled() &&
               tab->set_button->isEnabled();
    }
    bool polling() const {
        return tab->poll.active() && config::flag_doser_read == 1 &&
               !tab->start_button->isEnabled() && tab->stop_button->isEnabled() &&
               !tab->set_button->isEnabled();
    }

    // Requests of the register functions as (function, wire address), in order.
    std::vector<std::pair<int, int>> requests() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : meter.request_log())
            if (r.function == read_holding || r.function == read_input ||
                r.function == write_single || r.function == 16)
                out.emplace_back(r.function, r.address);
        return out;
    }
    int count(int function, int reference) const {
        int n = 0;
        for (const auto& r : requests()) n += r == std::pair{function, wire(reference)};
        return n;
    }
    // Where a request comes first in the log, -1 if nowhere.
    int first(int function, int reference) const {
        const auto log = requests();
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i] == std::pair{function, wire(reference)}) return static_cast<int>(i);
        return -1;
    }

    bool comes_after(std::pair<int, int> request, int index) const {
        const auto log = requests();
        for (std::size_t i = static_cast<std::size_t>(index + 1); i < log.size(); ++i)
            if (log[i] == request) return true;
        return false;
    }
    // The reads of a doser's read, in order.
    static std::vector<std::pair<int, int>> doser_read(int doser, bool with_value) {
        const auto& r = regs(doser);
        std::vector<std::pair<int, int>> reads{{read_input, wire(r.state)},
                                               {read_input, wire(r.time)},
                                               {read_input, wire(r.volume)},
                                               {read_holding, wire(r.choice)}};
        if (with_value) reads.emplace_back(read_holding, wire(r.value));
        return reads;
    }

    dialogs::Recorder dialogs;
    std::unique_ptr<Tab3> tab;
};

TEST_F(Dosing, DoserSubTabsFollowTheChannelCountAndConfiguration) {
    // As built (no tab change runs before a connect): all six.
    for (int i = 0; i < doser::sub_tab_count; ++i)
        EXPECT_TRUE(tab->notebook_doser->isTabVisible(i));
    EXPECT_EQ(tab->panel_position(), 0);

    const struct {
        int channels, configuration, dosers;
    } cases[] = {{1, 0, 1}, {4, 1, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 4}, {2, 1, 1}, {3, 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " channels, configuration " << c.configuration);
        config::number_channel = c.channels;
        config::configuration_device = c.configuration;
        tab->change_tab_doser();
        settle();
        for (int i = 0; i < doser::doser_count; ++i)
            EXPECT_EQ(tab->notebook_doser->isTabVisible(i), i < c.dosers) << i;
        EXPECT_TRUE(tab->notebook_doser->isTabVisible(doser::dose_list_position));
        EXPECT_TRUE(tab->notebook_doser->isTabVisible(doser::control_position));
    }
    // Nothing moved while "Дозатор 1" stayed: nothing was read.
    EXPECT_TRUE(requests().empty());

    // The selected doser hidden: the selection moves once, to "Дозатор 1", which is built
    // and read.
    config::number_channel = 4;
    tab->change_tab_doser();
    select(3);
    meter.clear_logs();
    config::number_channel = 2;
    tab->change_tab_doser();
    settle();
    EXPECT_EQ(tab->notebook_doser->currentIndex(), 0);
    EXPECT_EQ(tab->panel_position(), 0);
    EXPECT_EQ(requests(), doser_read(1, false));

    // The dose list stays selected whatever the dosers do, and reads nothing.
    select(doser::dose_list_position);
    meter.clear_logs();
    config::number_channel = 1;
    tab->change_tab_doser();
    settle();
    EXPECT_EQ(tab->notebook_doser->currentIndex(), doser::dose_list_position);
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(dialogs.calls().empty());
}

// The read of a doser: state by code, time as bare seconds, volume with three decimals, the
// selection, and the dose value only for selection 0, whose value row follows the choice.
TEST_F(Dosing, ReadShowsTheDoserAndTheValueRowFollowsTheSelection) {
    pin(1, {1, 75, 12.5f, 0, 3.25f});
    pin(2, {2, 3, 0.0625f, 3, 9.0f});
    pin(3, {3, 4, 1.0f, 9, 7.0f});  // codes that name nothing

    click(tab->read_button);
    EXPECT_EQ(requests(), doser_read(1, true));
    EXPECT_EQ(tab->state_label->text(), "ИДЕТ ИЗМ.");
    EXPECT_EQ(tab->time_label->text(), "75");
    EXPECT_EQ(tab->volume_label->text(), "12.500");
    EXPECT_EQ(tab->dose_choice->currentText(), "Уст.");
    ASSERT_NE(tab->value_edit, nullptr);
    EXPECT_EQ(tab->value_edit->text(), "3.250");
    EXPECT_EQ(config::flag_change_doser, 1);

    meter.clear_logs();
    select(1);
    EXPECT_EQ(requests(), doser_read(2, false)) << "selection 3: the value is not read";
    EXPECT_EQ(tab->state_label->text(), "ЗАВЕРШЕНО");
    EXPECT_EQ(tab->time_label->text(), "3");
    EXPECT_EQ(tab->volume_label->text(), "0.062");  // ties to even
    EXPECT_EQ(tab->dose_choice->currentText(), "Доза 3");
    EXPECT_EQ(tab->value_edit, nullptr);
    EXPECT_EQ(config::flag_change_doser, 0);

    // State 3 and selection 9 leave what was shown.
    select(2);
    EXPECT_EQ(tab->state_label->text(), "ЗАВЕРШЕНО");
    EXPECT_EQ(tab->time_label->text(), "4");
    EXPECT_EQ(tab->dose_choice->currentText(), "Доза 3");
    EXPECT_EQ(tab->value_edit, nullptr);

    // Choosing brings the row back with the last value, and takes it away, at once; nothing
    // is written or read.
    meter.clear_logs();
    choose(tab->dose_choice, QStringLiteral("Уст."));
    ASSERT_NE(tab->value_edit, nullptr);
    EXPECT_EQ(tab->value_edit->text(), "3.250");
    choose(tab->dose_choice, QStringLiteral("Доза 2"));
    EXPECT_EQ(tab->value_edit, nullptr);
    EXPECT_EQ(config::flag_change_doser, 0);
    EXPECT_TRUE(requests().empty());

    // The dose list shows its last values and reads nothing; a selection shown late never
    // builds a value row there.
    select(doser::dose_list_position);
    EXPECT_EQ(tab->dose_edits[2]->text(), "0.000");
    tab->textvariable_choice_dose.set(QStringLiteral("Уст."));
    EXPECT_EQ(tab->value_edit, nullptr);
    EXPECT_EQ(config::flag_change_doser, 0);
    EXPECT_TRUE(requests().empty());

    // Failed reads: "error" in time and volume, state and selection as they were.
    select(0);
    config::c_program.load()->close_connection();
    click(tab->read_button);
    EXPECT_EQ(tab->time_label->text(), "error");
    EXPECT_EQ(tab->volume_label->text(), "error");
    EXPECT_EQ(tab->state_label->text(), "ИДЕТ ИЗМ.");
    EXPECT_EQ(tab->dose_choice->currentText(), "Уст.");
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(Dosing, PresetDosesAndTheControlInputReadAndWrite) {
    const float doses[] = {1.5f, 0.25f, 100.0f, 0.0004f};
    for (int i = 0; i < 4; ++i) meter.set_float(doser::current_dose_regs[i], doses[i]);
    select(doser::dose_list_position);
    click(tab->read_doses_button);
    std::vector<QString> shown;
    for (QLineEdit* e : tab->dose_edits) shown.push_back(e->text());
    EXPECT_EQ(shown, (std::vector<QString>{"1.500", "0.250", "100.000", "0.000"}));

    meter.clear_logs();
    const char* typed[] = {"12.5", "1", "-2", "0"};
    for (int i = 0; i < 4; ++i) type(tab->dose_edits[i], QString::fromUtf8(typed[i]));
    click(tab->write_doses_button);
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{holding(449913, {0x4148, 0}), holding(449915, {0x3F80, 0}),
                                       holding(449917, {0xC000, 0}), holding(449919, {0, 0})}));

    // The active level is not positional: 1 is "Высокий", the first option; 5 names nothing.
    select(doser::control_position);
    const struct {
        std::uint16_t level;
        const char* shown;
    } levels[] = {{1, "Высокий"}, {5, "Высокий"}, {0, "Низкий"}};
    for (const auto& l : levels) {
        meter.set(doser::active_level_reg, l.level);
        meter.set(doser::minimal_duration_reg, 65535);
        click(tab->read_rule_button);
        EXPECT_EQ(tab->active_level_choice->currentText(), QString::fromUtf8(l.shown)) << l.level;
        EXPECT_EQ(tab->minimal_duration_edit->text(), "65535");
    }
    meter.clear_logs();
    type(tab->minimal_duration_edit, QStringLiteral("300"));
    click(tab->write_rule_button);
    choose(tab->active_level_choice, QStringLiteral("Высокий"));
    type(tab->minimal_duration_edit, QStringLiteral("0"));
    click(tab->write_rule_button);
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{holding(400355, {0}), holding(416497, {300}),
                                       holding(400355, {1}), holding(416497, {0})}));
    EXPECT_TRUE(dialogs.calls().empty());
}

// A text that is no number, or does not fit its register, sends nothing at all: not the
// values before it, and no read after it.
TEST_F(Dosing, AWriteWithABadValueSendsNothing) {
    pin(1, {0, 0, 0, 0, 1.0f});
    click(tab->read_button);
    ASSERT_NE(tab->value_edit, nullptr);
    const auto refused = [&](const char* what, QPushButton* button) {
        SCOPED_TRACE(what);
        dialogs.clear();
        meter.clear_logs();
        click(button);
        EXPECT_EQ(dialogs.calls(),
                  (std::vector<Call>{{Kind::error, "Ошибка", "Ошибка записи данных"}}));
        EXPECT_TRUE(requests().empty());
    };
    for (const char* text : {"abc", "", "1e39", "nan"}) {
        type(tab->value_edit, QString::fromUtf8(text));
        refused(text, tab->write_button);
    }
    // A good value is written, then the doser is read.
    type(tab->value_edit, QStringLiteral("12.5"));
    meter.clear_logs();
    click(tab->write_button);
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{holding(449213, {0x4148, 0})}));
    EXPECT_GT(first(read_holding, doser::choice_dose_doser1_reg), 0);

    select(doser::dose_list_position);
    for (int i = 0; i < 4; ++i) type(tab->dose_edits[i], QStringLiteral("1"));
    type(tab->dose_edits[2], QStringLiteral("1,5"));
    refused("third preset dose", tab->write_doses_button);

    select(doser::control_position);
    for (const char* text : {"70000", "-1", "1.5", "x"}) {
        type(tab->minimal_duration_edit, QString::fromUtf8(text));
        refused(text, tab->write_rule_button);  // the active level is not written either
    }
}

// The three commands on doser 1 and on doser 3, idle and polling: what is written, whether
// the doser is read after it, and whether a poll runs at the end.
TEST_F(Dosing, CommandsWriteTheirCodeAndReadAndPollAsEachDoserDoes) {
    using doser::cancel;
    using doser::start;
    using doser::stop;
    const char* names[] = {"ОТМЕНА", "СТАРТ", "СТОП"};
    const struct {
        int doser;
        int command;
        bool polling;
        bool written, read, polls;
    } cases[] = {
        {1, cancel, false, true, true, false}, {1, cancel, true, true, true, false},
        {1, start, false, true, false, true},  {1, start, true, false, false, true},
        {1, stop, false, true, true, false},   {1, stop, true, true, true, false},
        {3, cancel, false, true, true, false}, {3, cancel, true, true, true, false},
        {3, start, false, true, true, true},   {3, start, true, true, true, true},
        {3, stop, false, true, true, false},   {3, stop, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << names[c.command] << " on doser " << c.doser
                                        << (c.polling ? ", polling" : ", idle"));
        const auto& r = regs(c.doser);
        select(c.doser - 1);
        ASSERT_TRUE(idle());
        if (c.polling) {
            meter.clear_logs();
            click(tab->start_button);
            ASSERT_TRUE(wait_for([&] { return count(read_input, r.volume) > 0; }));
        }
        choose(tab->rule_choice, QString::fromUtf8(names[c.command]));
        meter.clear_logs();
        click(tab->execute_button);
        EXPECT_TRUE(tab->execute_button->isEnabled());

        if (c.polls) {
            // The poll of this doser runs after the command.
            const int written_at = c.written ? first(write_single, r.rule) : -1;
            ASSERT_TRUE(wait_for([&] {
                return comes_after({read_input, wire(r.volume)}, written_at);
            }));
            EXPECT_TRUE(polling());
        } else {
            ASSERT_TRUE(wait_for([&] { return idle(); }));
        }
        EXPECT_EQ(meter.write_log(),
                  c.written ? std::vector<WriteEntry>{holding(r.rule, {std::uint16_t(c.command)})}
                            : std::vector<WriteEntry>{});
        // A poll that was stopped may make its final read before the write goes out; the
        // read of the command comes after it.
        if (c.read) {
            EXPECT_TRUE(comes_after({read_holding, wire(r.choice)},
                                    c.written ? first(write_single, r.rule) : -1))
                << "read after the write";
        } else {
            EXPECT_EQ(first(read_holding, r.choice), -1) << "no read";
        }
        if (polling()) {
            click(tab->stop_button);
            ASSERT_TRUE(wait_for([&] { return idle(); }));
        }
    }
    EXPECT_TRUE(dialogs.calls().empty());

    // A command the meter never takes stops there: the error box, no read, no poll.
    choose(tab->rule_choice, QStringLiteral("СТАРТ"));
    meter.clear_logs();
    meter.inject_fault(gelt::sim::Fault::no_answer, 1);
    click(tab->execute_button);
    EXPECT_EQ(dialogs.calls(),
              (std::vector<Call>{{Kind::error, "Ошибка", "Ошибка записи данных"}}));
    EXPECT_EQ(requests(), (std::vector<std::pair<int, int>>{{write_single, wire(400275)}}));
    EXPECT_TRUE(idle());
}

// "Выполнить" belongs to its press: the command goes out after its pause to the doser it was
// pressed on, whatever is selected by then; the read after it does not, and the selections
// made during the pause build only the last one.
TEST_F(Dosing, ACommandWhosePanelWentDuringThePauseIsWrittenAndNothingFollows) {
    pin(2, {0, 0, 0, 0, 0});
    select(1);
    ASSERT_NE(tab->value_edit, nullptr);
    choose(tab->rule_choice, QStringLiteral("СТОП"));
    meter.clear_logs();
    runner::set_pause_factor(0.02);  // the command's 1 s is 20 ms, a selection's 20 ms too
    QPushButton* execute = tab->execute_button;
    bool enabled_in_pause = true;
    QTimer::singleShot(1, tab.get(), [&] { enabled_in_pause = execute->isEnabled(); });
    QTimer::singleShot(2, tab.get(), [this] { tab->notebook_doser->setCurrentIndex(0); });
    QTimer::singleShot(4, tab.get(), [this] { tab->notebook_doser->setCurrentIndex(2); });
    QTimer::singleShot(6, tab.get(),
                       [this] { tab->notebook_doser->setCurrentIndex(doser::dose_list_position); });
    click(tab->execute_button);
    settle();
    EXPECT_FALSE(enabled_in_pause);
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{holding(400274, {2})}));
    EXPECT_EQ(requests(), (std::vector<std::pair<int, int>>{{write_single, wire(400274)}}))
        << "no doser is read: not the one commanded, not the ones passed over";
    EXPECT_EQ(tab->panel_position(), doser::dose_list_position);
    EXPECT_EQ(tab->value_edit, nullptr);
    EXPECT_EQ(config::flag_change_doser, 0);
    EXPECT_TRUE(dialogs.calls().empty());
}

// A dose runs to its target while the poll follows it; the poll does not end by itself, and
// "Останов" ends it with a final read.
TEST_F(Dosing, APollFollowsADoseToItsEndAndEndsWithAFinalRead) {
    pin(2, {0, 0, 0.0f, 1, 0});
    select(1);
    ASSERT_EQ(tab->value_edit, nullptr);
    meter.clear_logs();
    click(tab->start_button);
    EXPECT_TRUE(polling());

    const auto dose_at = [&](std::uint16_t state, std::int32_t time, float volume) {
        std::lock_guard<std::mutex> between_rounds(tab->poll.lock());
        meter.set(doser::state_dose_doser2_reg, state);
        meter.set32(doser::time_dose_doser2_reg, static_cast<std::uint32_t>(time));
        meter.set_float(doser::volume_dose_doser2_reg, volume);
    };
    dose_at(1, 10, 0.75f);
    EXPECT_TRUE(wait_for([&] {
        return tab->state_label->text() == "ИДЕТ ИЗМ." && tab->time_label->text() == "10" &&
               tab->volume_label->text() == "0.750";
    }));
    dose_at(2, 75, 2.0f);
    EXPECT_TRUE(wait_for([&] {
        return tab->state_label->text() == "ЗАВЕРШЕНО" && tab->time_label->text() == "75" &&
               tab->volume_label->text() == "2.000";
    }));
    EXPECT_TRUE(polling()) << "a finished dose does not end the poll";
    EXPECT_EQ(count(read_holding, doser::choice_dose_doser2_reg), 0) << "a cycle is three reads";

    // The final read shows the doser's selection: "Уст." brings the value row.
    {
        std::lock_guard<std::mutex> between_rounds(tab->poll.lock());
        meter.set(doser::choice_dose_doser2_reg, 0);
        meter.set_float(doser::value_dose_doser2_reg, 2.5f);
    }
    click(tab->stop_button);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    ASSERT_NE(tab->value_edit, nullptr);
    EXPECT_EQ(tab->value_edit->text(), "2.500");
    EXPECT_TRUE(tab->write_button->isEnabled());
    EXPECT_TRUE(meter.write_log().empty());

    // Leaving the tab ends the poll without a final read.
    click(tab->start_button);
    EXPECT_FALSE(tab->write_button->isEnabled());
    meter.set(doser::choice_dose_doser2_reg, 4);
    config::tab_num = tab_index::archives;
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    EXPECT_EQ(tab->dose_choice->currentText(), "Уст.");
    EXPECT_TRUE(tab->write_button->isEnabled());
    config::tab_num = tab_index::dosing;

    // Moving to another doser while polling: the final read is of the doser selected now,
    // which its new panel reads once more; the doser left is not read again.
    pin(3, {2, 5, 0.5f, 2, 0});
    click(tab->start_button);
    ASSERT_TRUE(wait_for([&] { return count(read_input, doser::volume_dose_doser2_reg) > 0; }));
    meter.clear_logs();
    select(2);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    EXPECT_EQ(count(read_holding, doser::choice_dose_doser3_reg), 2);
    EXPECT_EQ(count(read_holding, doser::choice_dose_doser2_reg), 0);
    EXPECT_EQ(tab->dose_choice->currentText(), "Доза 2");
    EXPECT_TRUE(dialogs.calls().empty());
}

// A meter whose late answers come after 300 ms, within the link's 1 s wait: a final read the
// engineer can move on past.
class LateDosing : public Dosing {
  protected:
    LateDosing() : Dosing(late_meter()) {}
    void SetUp() override {
        Dosing::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(config::c_program.load()->build_server(1, meter.port().c_str(), 19200, 'N', 1, 0,
                                                         0, 100000),
                  0);
        runner::set_pause_factor(1.0);
    }

    static gelt::sim::Options late_meter() {
        gelt::sim::Options options;
        options.late_delay = std::chrono::milliseconds(300);
        return options;
    }
    // The engineer selects a sub-tab and presses Esc in its pause: its panel is built, unread.
    void select_with_esc(int position) {
        QTimer::singleShot(0, tab.get(),
                           [this] { QTest::keyClick(tab->notebook_doser, Qt::Key_Escape); });
        select(position);
    }
};

// Doser 1 polls; the engineer moves to doser 2 and on to doser 3 (Esc in both pauses) while the
// final read of doser 2 waits for its answer. Doser 2's selection and dose value never reach
// doser 3's panel, whose "Установить" and "Записать" would send them to doser 3: the panel
// keeps what it was built with.
TEST_F(LateDosing, AFinalReadThatComesBackAfterTheNextPanelWasBuiltIsDropped) {
    pin(1, {1, 10, 0.5f, 1, 0});
    pin(2, {2, 20, 1.0f, 0, 2.5f});
    pin(3, {0, 0, 0.0f, 4, 0});
    click(tab->read_button);
    click(tab->start_button);
    ASSERT_TRUE(wait_for([&] { return count(read_input, doser::volume_dose_doser1_reg) > 1; }));
    meter.inject_fault(gelt::sim::Fault::late, 1, doser::choice_dose_doser2_reg);
    select_with_esc(1);
    ASSERT_TRUE(wait_for([&] { return count(read_holding, doser::choice_dose_doser2_reg) == 1; }))
        << "the final read of doser 2 is on the line";
    select_with_esc(2);
    ASSERT_EQ(tab->panel_position(), 2);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    settle();
    EXPECT_EQ(count(read_holding, doser::value_dose_doser2_reg), 1) << "the final read ended";
    EXPECT_EQ(tab->dose_choice->currentText(), "Доза 1");
    EXPECT_EQ(tab->value_edit, nullptr);
    EXPECT_EQ(tab->state_label->text(), "ИДЕТ ИЗМ.");
    EXPECT_TRUE(dialogs.calls().empty());
}

// The link as a test scripts it: reads of the poll fail at once, or throw.
class ScriptedLink {
  public:
    enum Mode { pass, fail, raise };
    ScriptedLink() : real_(config::c_program.load()), table_(*real_) {
        real() = real_;
        table_.read_discrete_input = &call<&device_link::LinkTable::read_discrete_input>;
        table_.read_discrete_input32 = &call<&device_link::LinkTable::read_discrete_input32>;
        table_.read_reg_entry_input = &call<&device_link::LinkTable::read_reg_entry_input>;
        config::c_program = &table_;
    }
    ~ScriptedLink() {
        config::c_program = real_;
        mode() = pass;
        calls() = 0;
    }
    ScriptedLink(const ScriptedLink&) = delete;
    ScriptedLink& operator=(const ScriptedLink&) = delete;

    static std::atomic<int>& mode() {
        static std::atomic<int> m{pass};
        return m;
    }
    static std::atomic<int>& calls() {
        static std::atomic<int> n{0};
        return n;
    }

  private:
    static std::atomic<const device_link::LinkTable*>& real() {
        static std::atomic<const device_link::LinkTable*> r{nullptr};
        return r;
    }
    template <auto Op>
    static int call(std::uint16_t* buf, int address) {
        ++calls();
        if (mode() == fail) return -1;
        if (mode() == raise) throw std::runtime_error("scripted failure");
        return (real().load()->*Op)(buf, address);
    }

    const device_link::LinkTable* real_;
    device_link::LinkTable table_;
};

// The worker's back-off for one test; the usual one again after it.
class BackOff {
  public:
    BackOff(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
        worker::set_back_off(first, longest);
    }
    ~BackOff() { worker::set_back_off(std::chrono::milliseconds(50), std::chrono::seconds(1)); }
    BackOff(const BackOff&) = delete;
    BackOff& operator=(const BackOff&) = delete;
};

// A link where every read fails at once: the poll goes on showing "error", without spinning;
// a failure that escapes a round ends the poll with the buttons as "Останов" leaves them.
TEST_F(Dosing, APollOnADeadLinkWaitsBetweenRoundsAndAFailureEndsItCleanly) {
    pin(1, {0, 0, 0, 0, 0});
    click(tab->read_button);
    ASSERT_NE(tab->value_edit, nullptr);
    const BackOff half_a_second(std::chrono::milliseconds(500), std::chrono::milliseconds(500));
    ScriptedLink link;
    ScriptedLink::mode() = ScriptedLink::fail;
    QElapsedTimer timer;
    timer.start();
    click(tab->start_button);
    ASSERT_TRUE(wait_for([] { return ScriptedLink::calls() >= 9; }));
    // Three rounds of three reads: the second and third each came after a wait.
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_TRUE(wait_for([&] { return tab->volume_label->text() == "error"; }));
    EXPECT_EQ(tab->time_label->text(), "error");
    EXPECT_TRUE(polling());
    ScriptedLink::mode() = ScriptedLink::raise;
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    EXPECT_TRUE(tab->write_button->isEnabled());
    EXPECT_TRUE(dialogs.calls().empty());
}

// A poll waiting out a dead link does not keep the engineer waiting: "Останов" ends the wait
// and the poll with its final read, and leaving the tab ends it without one.
TEST_F(Dosing, APollBackingOffOnADeadLinkEndsAtOnceOnStopOrLeavingTheTab) {
    const BackOff an_hour(std::chrono::hours(1), std::chrono::hours(1));
    ScriptedLink link;
    ScriptedLink::mode() = ScriptedLink::fail;
    for (const bool leave_tab : {false, true}) {
        SCOPED_TRACE(leave_tab ? "tab left" : "Останов");
        click(tab->start_button);
        ASSERT_TRUE(wait_for([] { return ScriptedLink::calls() >= 3; }));
        const int calls_in_back_off = ScriptedLink::calls();
        if (leave_tab)
            config::tab_num = 3;
        else
            click(tab->stop_button);
        EXPECT_TRUE(wait_for([&] { return idle(); }));
        EXPECT_EQ(ScriptedLink::calls() > calls_in_back_off, !leave_tab) << "the final read";
        config::tab_num = 2;
        ScriptedLink::calls() = 0;
    }
}

}  // namespace
