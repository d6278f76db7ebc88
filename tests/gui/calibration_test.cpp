// The calibration tab against the virtual meter: which sub-tabs it shows, the read-back of a
// channel, the three procedures on their worker (what goes to the meter, in which order, and
// that the meter is never left calibrating behind the engineer's back), the single values,
// the scan range and the beam weights.
#include "calibration.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "connected_meter.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "handler_runner.h"
#include "main_window.h"
#include "program_params.h"
#include "tab_index.h"

namespace {

using calibration::Procedure;
using calibration::Tab7;
using connected_test::choose;
using connected_test::type;
using gelt::sim::Table;
using gelt::sim::WriteEntry;
using Kind = dialogs::Recorder::Kind;
using Call = dialogs::Recorder::Call;

WriteEntry word(int reference, std::uint16_t value) {
    return {Table::holding, reference, {value}};
}
WriteEntry single(int reference, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {Table::holding,
            reference,
            {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)}};
}

template <class Predicate>
bool wait_for(Predicate p) {
    return QTest::qWaitFor(p, 5000);
}

const Call write_failed{Kind::error, "Ошибка", "Ошибка записи данных"};

// A frozen four-channel meter through the link; the tab on its own, shown on the calibration
// tab of a multichannel meter with four channels unless a test says otherwise.
class Calibration : public connected_test::ConnectedMeter {
  protected:
    void SetUp() override {
        ConnectedMeter::SetUp();
        config::number_channel = 4;
        config::configuration_device = 0;
        config::tab_num = tab_index::calibration;
    }
    void TearDown() override {
        config::tab_num = tab_index::connection;
        config::number_channel = 0;
        config::configuration_device = 0;
        ConnectedMeter::TearDown();
    }

    // The engineer selects the sub-tab of channel k (5: the weights).
    void select(Tab7& tab, int k) {
        tab.notebook_calibration->setCurrentIndex(k - 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void click(QPushButton* b) {
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static QPushButton* start(Tab7& tab, Procedure p) {
        return tab.panel.start[static_cast<std::size_t>(p)];
    }
    static QPushButton* stop(Tab7& tab, Procedure p) {
        return tab.panel.stop[static_cast<std::size_t>(p)];
    }
    bool idle(const Tab7& tab) { return !tab.procedure_worker.active() && !tab.running; }

    std::vector<WriteEntry> writes() const { return meter.write_log(); }
    bool written(const WriteEntry& w) const {
        const auto log = writes();
        return std::find(log.begin(), log.end(), w) != log.end();
    }

    dialogs::Recorder dialogs_;
};

// The buttons of a channel panel that act, in a fixed order: "Прочитать", the three "Старт",
// the three "Стоп", the eleven "Ввод", "Чтение", "Запись".
std::vector<bool> enabled(const Tab7& tab) {
    std::vector<bool> e{tab.panel.read->isEnabled()};
    for (const auto& b : tab.panel.start) e.push_back(b->isEnabled());
    for (const auto& b : tab.panel.stop) e.push_back(b->isEnabled());
    for (const auto& b : tab.panel.enter) e.push_back(b->isEnabled());
    e.push_back(tab.panel.sensor_read->isEnabled());
    e.push_back(tab.panel.sensor_write->isEnabled());
    return e;
}

std::vector<bool> idle_controls() {
    std::vector<bool> e(20, true);
    e[4] = e[5] = e[6] = false;
    return e;
}

// Running procedure p: its own "Стоп" and the "Ввод" of "Рп" only.
std::vector<bool> running_controls(Procedure p) {
    std::vector<bool> e(20, false);
    e[4 + static_cast<std::size_t>(p)] = true;
    e[7 + calibration::rp] = true;
    return e;
}

TEST_F(Calibration, ShowsTheSubTabsOfTheChannelCountAndConfiguration) {
    config::tab_num = tab_index::connection;
    Tab7 tab(nullptr);
    const auto visible = [&] {
        std::vector<bool> v;
        for (int i = 0; i < 5; ++i) v.push_back(tab.notebook_calibration->isTabVisible(i));
        return v;
    };
    EXPECT_EQ(visible(), std::vector<bool>(5, true)) << "before any connect";
    const struct {
        int channels, configuration;
        std::vector<bool> shown;
    } cases[] = {
        {1, 0, {true, false, false, false, true}}, {1, 1, {true, false, false, false, true}},
        {2, 0, {true, true, false, false, false}}, {2, 1, {true, true, false, false, true}},
        {3, 0, {true, true, true, false, false}},  {3, 1, {true, true, true, false, true}},
        {4, 0, {true, true, true, true, false}},   {4, 1, {true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " channels, configuration " << c.configuration);
        config::number_channel = c.channels;
        config::configuration_device = c.configuration;
        tab.change_tab_calibration();
        EXPECT_EQ(visible(), c.shown);
    }

    // The weights sub-tab selected, then hidden: the selection moves to "Канал 1" once.
    select(tab, 5);
    EXPECT_NE(tab.panel.weights[0], nullptr);
    int selections = 0;
    QObject::connect(tab.notebook_calibration, &QTabWidget::currentChanged, [&] { ++selections; });
    config::configuration_device = 0;
    tab.change_tab_calibration();
    EXPECT_EQ(tab.notebook_calibration->currentIndex(), 0);
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(tab.tab_id, 1);

    // Entering the tab reads the selected channel, except with one channel.
    meter.clear_logs();
    config::tab_num = tab_index::calibration;
    config::number_channel = 1;
    tab.change_tab_calibration();
    EXPECT_TRUE(meter.request_log().empty());
    config::number_channel = 2;
    tab.change_tab_calibration();
    EXPECT_EQ(meter.request_log().size(), 17U);
    EXPECT_TRUE(dialogs_.calls().empty());
}

// Channel 3 selected on the tab: every value of the channel, in order, each in its field.
TEST_F(Calibration, TheReadBackOfAChannelShowsItsValuesAndKeepsAFrequencyOutOfTheList) {
    Tab7 tab(nullptr);
    using namespace calibration;
    meter.set_float(zero_offset_channel3_reg, 1.5f);
    meter.set_float(difference_time_channel3_reg, 0.125f);
    meter.set_float(uz_wall_channel3_reg, 3.25f);
    meter.set_float(uz_cover_channel3_reg, 2.5f);
    meter.set(optimal_frequency_channel3_reg, 30);
    meter.set(scan_frequency_channel3_reg, 10);
    meter.set(start_frequency_channel3_reg, 46);  // no such frequency
    meter.set(stop_frequency_channel3_reg, 45);
    meter.set_float(rate_uzs_channel3_reg, 1.4375f);
    meter.set_float(rate_uzs_tabl_channel3_reg, 1.5f);
    meter.set_float(add_relay_channel3_reg, -0.25f);
    const float coefficients[] = {1.25f, 0.5f, 2.0f, 0.75f, 3.0f, 1.125f};
    const int coefficient_regs[] = {k1_channel3_reg, k2_channel3_reg, k3_channel3_reg,
                                    kp_channel3_reg, rp_channel3_reg, ks_channel3_reg};
    for (int i = 0; i < 6; ++i) meter.set_float(coefficient_regs[i], coefficients[i]);
    meter.clear_logs();

    const QString start_before = tab.panel.start_frequency->currentText();
    select(tab, 3);
    EXPECT_TRUE(dialogs_.calls().empty());
    EXPECT_EQ(tab.textvariable_zero_offset.text(), "1.50000");
    EXPECT_EQ(tab.panel.difference_time->text(), "0.125000");
    EXPECT_EQ(tab.textvariable_uz_wall.text(), "3.25000");
    EXPECT_EQ(tab.textvariable_uz_cover.text(), "2.50000");
    EXPECT_EQ(tab.textvariable_optimal_frequency.text(), "0.500 МГц");
    EXPECT_EQ(tab.textvariable_scan_frequency.text(), "0.250 МГц");
    EXPECT_EQ(tab.panel.start_frequency->currentText(), start_before);  // 46 names none
    EXPECT_EQ(tab.panel.stop_frequency->currentText(), "2.000 МГц");
    EXPECT_EQ(tab.panel.rate_uzs->text(), "1.43750");
    EXPECT_EQ(tab.textvariable_rate_uzs_tabl.text(), "1.50000");
    EXPECT_EQ(tab.textvariable_add_relay.text(), "-0.25000");
    const QString shown[] = {"1.25000", "0.50000", "2.00000", "0.75000", "3.00000", "1.12500"};
    const Entry entries[] = {k1, k2, k3, kp, rp, ks};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tab.panel.fields[entries[i]]->text(), shown[i]) << entry_labels[entries[i]];

    std::vector<int> read;
    for (const auto& r : meter.request_log()) read.push_back(r.address + 1);
    const std::vector<int> order{49821, 49477, 49765, 49773, 127,   123,   349,   353,  49549,
                                 49749, 49813, 49789, 49797, 49805, 49781, 50259, 49901};
    EXPECT_EQ(read, order);

    // A failed value shows "error"; a failed frequency leaves its text.
    meter.inject_fault(gelt::sim::Fault::exception, 17);
    click(tab.panel.read);
    EXPECT_EQ(tab.textvariable_zero_offset.text(), "error");
    EXPECT_EQ(tab.panel.rate_uzs->text(), "error");
    EXPECT_EQ(tab.textvariable_optimal_frequency.text(), "0.500 МГц");
    EXPECT_EQ(tab.panel.stop_frequency->currentText(), "2.000 МГц");
}

// Each procedure from "Старт" to "Стоп" on the write log: 1, the values it polls as they move,
// 0, and the values the meter left, read after the 0.
TEST_F(Calibration, AProcedureSwitchesOnPollsSwitchesOffAndReadsWhatTheMeterLeft) {
    using namespace calibration;
    Tab7 tab(nullptr);
    select(tab, 2);
    meter.set_float(difference_time_channel2_reg, 0.5f);
    meter.set_float(zero_offset_channel2_reg, 0.25f);
    meter.clear_logs();

    click(start(tab, Procedure::zero));
    EXPECT_EQ(enabled(tab), running_controls(Procedure::zero));
    EXPECT_EQ(config::callibration_channel, 2);
    EXPECT_EQ(config::flag_stop_callibration, 0);
    // What the start reads shows as it comes.
    ASSERT_TRUE(wait_for([&] {
        return tab.panel.difference_time->text() == "0.500000" &&
               tab.textvariable_zero_offset.text() == "0.25000";
    }));
    {
        std::lock_guard<std::mutex> between_cycles(tab.procedure_worker.lock());
        meter.set_float(difference_time_channel2_reg, -0.75f);
    }
    ASSERT_TRUE(wait_for([&] { return tab.panel.difference_time->text() == "-0.750000"; }));
    {
        std::lock_guard<std::mutex> between_cycles(tab.procedure_worker.lock());
        meter.set_float(zero_offset_channel2_reg, 0.375f);  // what the calibration found
        click(stop(tab, Procedure::zero));
        EXPECT_EQ(enabled(tab), idle_controls()) << "the controls return at once";
        EXPECT_EQ(config::flag_stop_callibration, 1);
    }
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(writes(), (std::vector{word(startcallibrationnull2_reg, 1),
                                     word(stopcallibrationnull2_reg, 0)}));
    EXPECT_TRUE(wait_for([&] { return tab.textvariable_zero_offset.text() == "0.37500"; }));

    // The transducers of channel 4 show the scanned and the optimal frequency of the channel.
    select(tab, 4);
    meter.set(scan_frequency_channel4_reg, 10);
    meter.set(optimal_frequency_channel4_reg, 0);
    meter.clear_logs();
    click(start(tab, Procedure::sensor));
    ASSERT_TRUE(wait_for([&] { return tab.textvariable_scan_frequency.text() == "0.250 МГц"; }));
    {
        std::lock_guard<std::mutex> between_cycles(tab.procedure_worker.lock());
        meter.set(scan_frequency_channel4_reg, 11);
        meter.set(optimal_frequency_channel4_reg, 30);
    }
    ASSERT_TRUE(wait_for([&] { return tab.textvariable_optimal_frequency.text() == "0.500 МГц"; }));
    EXPECT_EQ(tab.textvariable_scan_frequency.text(), "0.256 МГц");
    click(stop(tab, Procedure::sensor));
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(writes(), (std::vector{word(startcallibrationsensor4_reg, 1),
                                     word(stopcallibrationsensor4_reg, 0)}));

    // The additional delay of channel 1: the sound speed polled, the table speed and the delay
    // read after the start and after the stop.
    select(tab, 1);
    meter.set_float(rate_uzs_channel1_reg, 1.375f);
    meter.set_float(rate_uzs_tabl_channel1_reg, 1.25f);
    meter.set_float(add_relay_channel1_reg, 0.5f);
    meter.clear_logs();
    click(start(tab, Procedure::delay));
    ASSERT_TRUE(wait_for([&] {
        return tab.panel.rate_uzs->text() == "1.37500" &&
               tab.textvariable_rate_uzs_tabl.text() == "1.25000" &&
               tab.textvariable_add_relay.text() == "0.50000";
    }));
    {
        std::lock_guard<std::mutex> between_cycles(tab.procedure_worker.lock());
        meter.set_float(rate_uzs_channel1_reg, 1.4f);
        meter.set_float(add_relay_channel1_reg, 0.75f);
    }
    ASSERT_TRUE(wait_for([&] { return tab.panel.rate_uzs->text() == "1.40000"; }));
    EXPECT_EQ(tab.textvariable_add_relay.text(), "0.50000") << "read after start and stop only";
    click(stop(tab, Procedure::delay));
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_TRUE(wait_for([&] { return tab.textvariable_add_relay.text() == "0.75000"; }));
    EXPECT_EQ(writes(), (std::vector{word(startcallibrationdelay1_reg, 1),
                                     word(stopcallibrationdelay1_reg, 0)}));
    EXPECT_TRUE(dialogs_.calls().empty());
}

// "Стоп" and at once another sub-tab, before the worker's next cycle: the 0 still goes out, and
// nothing the old channel's run read reaches the new channel's fields.
TEST_F(Calibration, AStopFollowedAtOnceByAnotherSubTabStillSwitchesTheProcedureOff) {
    using namespace calibration;
    Tab7 tab(nullptr);
    select(tab, 1);
    meter.set_float(difference_time_channel1_reg, 0.5f);
    meter.set_float(zero_offset_channel1_reg, 0.25f);
    meter.set_float(zero_offset_channel2_reg, 2.0f);
    meter.set_float(difference_time_channel2_reg, 2.5f);
    click(start(tab, Procedure::zero));
    ASSERT_TRUE(wait_for([&] { return tab.panel.difference_time->text() == "0.500000"; }));
    {
        std::lock_guard<std::mutex> between_cycles(tab.procedure_worker.lock());
        meter.clear_logs();
        meter.set_float(zero_offset_channel1_reg, 9.0f);
        click(stop(tab, Procedure::zero));
        select(tab, 2);
    }
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(writes(), std::vector{word(stopcallibrationnull1_reg, 0)});
    EXPECT_EQ(meter.get(startcallibrationnull1_reg), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.textvariable_zero_offset.text(), "2.00000");
    EXPECT_EQ(tab.panel.difference_time->text(), "2.500000");
    EXPECT_EQ(enabled(tab), idle_controls());
}

// The run ends without "Стоп": leaving the tab (as the dispatch does it, or seen by the worker
// alone), another sub-tab, the link closed under it. The meter is switched off unless the link
// is gone (a disconnect of the window switches it off first: see CalibrationWindow below).
TEST_F(Calibration, ARunEndedWithoutStopSwitchesTheMeterOffUnlessTheLinkIsClosed) {
    using namespace calibration;
    enum class End { dispatch, tab_left_unseen, sub_tab, disconnect };
    const struct {
        End end;
        bool zero_written;
    } cases[] = {{End::dispatch, true},
                 {End::tab_left_unseen, true},
                 {End::sub_tab, true},
                 {End::disconnect, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        config::tab_num = tab_index::calibration;
        main_state::return_code = 0;
        Tab7 tab(nullptr);
        select(tab, 1);
        meter.clear_logs();
        click(start(tab, Procedure::delay));
        ASSERT_TRUE(wait_for([&] { return written(word(startcallibrationdelay1_reg, 1)); }));
        switch (c.end) {
            case End::dispatch:
                config::tab_num = tab_index::measurements;
                tab.change_tab_calibration();
                break;
            case End::tab_left_unseen:
                config::tab_num = tab_index::measurements;
                break;
            case End::sub_tab:
                select(tab, 2);
                break;
            case End::disconnect:
                main_state::return_code = -1;
                break;
        }
        ASSERT_TRUE(wait_for([&] { return idle(tab); }));
        std::vector<WriteEntry> expected{word(startcallibrationdelay1_reg, 1)};
        if (c.zero_written) expected.push_back(word(stopcallibrationdelay1_reg, 0));
        EXPECT_EQ(writes(), expected);
        EXPECT_EQ(config::flag_stop_delay, 1);
        EXPECT_EQ(enabled(tab), idle_controls());
        EXPECT_TRUE(dialogs_.calls().empty());
    }
    main_state::return_code = 0;
}

// "Старт" again right after "Стоп", before the old run has written its 0: the new procedure
// waits for it. A second "Старт" while one runs starts nothing.
TEST_F(Calibration, AStartRightAfterAStopWaitsForTheZeroAndOnlyOneProcedureRuns) {
    using namespace calibration;
    Tab7 tab(nullptr);
    select(tab, 1);
    meter.set_float(difference_time_channel1_reg, 0.5f);
    meter.clear_logs();
    click(start(tab, Procedure::zero));
    tab.startcallibrationsensor(1);  // its button is disabled; the handler refuses too
    ASSERT_TRUE(wait_for([&] { return tab.panel.difference_time->text() == "0.500000"; }));
    {
        std::lock_guard<std::mutex> between_cycles(tab.procedure_worker.lock());
        click(stop(tab, Procedure::zero));
        click(start(tab, Procedure::sensor));
        EXPECT_EQ(enabled(tab), running_controls(Procedure::sensor));
    }
    ASSERT_TRUE(wait_for([&] { return writes().size() == 3; }));
    click(stop(tab, Procedure::sensor));
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(
        writes(),
        (std::vector{word(startcallibrationnull1_reg, 1), word(stopcallibrationnull1_reg, 0),
                     word(startcallibrationsensor1_reg, 1), word(stopcallibrationsensor1_reg, 0)}));
}

// The meter never takes the 1 or the 0: the engineer is told, and the controls are idle.
TEST_F(Calibration, AStartOrStopWriteTheMeterNeverTookIsReported) {
    using namespace calibration;
    Tab7 tab(nullptr);
    select(tab, 1);
    meter.clear_logs();
    meter.inject_fault(gelt::sim::Fault::exception, 2);  // the 1, and the 0 that takes it back
    click(start(tab, Procedure::zero));
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(dialogs_.calls(), std::vector{write_failed});
    EXPECT_EQ(enabled(tab), idle_controls());
    EXPECT_TRUE(writes().empty());

    dialogs_.clear();
    click(start(tab, Procedure::zero));
    ASSERT_TRUE(wait_for([&] { return written(word(startcallibrationnull1_reg, 1)); }));
    {
        std::lock_guard<std::mutex> between_cycles(tab.procedure_worker.lock());
        meter.clear_logs();
        meter.inject_fault(gelt::sim::Fault::exception);
        click(stop(tab, Procedure::zero));
    }
    ASSERT_TRUE(wait_for([&] { return idle(tab) && !dialogs_.calls().empty(); }));
    EXPECT_EQ(dialogs_.calls(), std::vector{write_failed});
    EXPECT_EQ(meter.get(startcallibrationnull1_reg), 1) << "still calibrating, and said so";
    EXPECT_EQ(meter.request_log().size(), 1U) << "nothing read after a 0 that did not arrive";
}

TEST_F(Calibration, WhileAProcedureRunsTheRpEntryStillWrites) {
    using namespace calibration;
    Tab7 tab(nullptr);
    select(tab, 3);
    meter.clear_logs();
    click(start(tab, Procedure::zero));
    ASSERT_TRUE(wait_for([&] { return written(word(startcallibrationnull3_reg, 1)); }));
    type(tab.panel.fields[rp], "2.5");
    type(tab.panel.fields[k1], "3.5");
    click(tab.panel.enter[k1]);  // disabled: nothing
    click(tab.panel.enter[rp]);
    click(stop(tab, Procedure::zero));
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(writes(),
              (std::vector{word(startcallibrationnull3_reg, 1), single(rp_channel3_reg, 2.5f),
                           word(stopcallibrationnull3_reg, 0)}));
}

// A text that is no number, or no frequency of the list, sends nothing; good texts go to the
// channel's registers.
TEST_F(Calibration, ValuesScanRangeAndWeightsSendNothingForABadText) {
    using namespace calibration;
    Tab7 tab(nullptr);
    select(tab, 3);
    meter.clear_logs();
    const struct {
        Entry entry;
        QString text;
        bool sent;
    } cases[] = {{k1, "1,5", false},
                 {k1, " 1.5 ", true},
                 {add_relay, "", false},
                 {uz_wall, "abc", false},
                 {zero_offset, "-2.5e-1", true},
                 {ks, "1e39", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        meter.clear_logs();
        dialogs_.clear();
        type(tab.panel.fields[c.entry], c.text);
        click(tab.panel.enter[c.entry]);
        if (c.sent) {
            EXPECT_EQ(writes(), std::vector{single(registers_of(3).entry[c.entry],
                                                   registers::to_entry(c.text.toStdString()))});
            EXPECT_TRUE(dialogs_.calls().empty());
        } else {
            EXPECT_TRUE(writes().empty());
            EXPECT_EQ(dialogs_.calls(), std::vector{write_failed});
        }
    }

    // The scan range: positions of the list texts, start first.
    meter.clear_logs();
    dialogs_.clear();
    choose(tab.panel.start_frequency, "0.500 МГц");
    choose(tab.panel.stop_frequency, "0.250 МГц");
    click(tab.panel.sensor_write);
    EXPECT_EQ(writes(), (std::vector{word(start_frequency_channel3_reg, 30),
                                     word(stop_frequency_channel3_reg, 10)}));
    meter.set(start_frequency_channel3_reg, 50);
    meter.set(stop_frequency_channel3_reg, 45);
    click(tab.panel.sensor_read);
    EXPECT_EQ(tab.panel.start_frequency->currentText(), "0.500 МГц");
    EXPECT_EQ(tab.panel.stop_frequency->currentText(), "2.000 МГц");
    EXPECT_TRUE(dialogs_.calls().empty());

    // The weights: one bad text and none is written; four good ones are, in order.
    select(tab, 5);
    meter.clear_logs();
    const QString texts[] = {"0.5", "abc", "0.25", "0.25"};
    for (int i = 0; i < 4; ++i) type(tab.panel.weights[i], texts[i]);
    click(tab.panel.weight_write);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(dialogs_.calls(), std::vector{write_failed});
    type(tab.panel.weights[1], "0.125");
    click(tab.panel.weight_write);
    EXPECT_EQ(writes(),
              (std::vector{single(weight_coef1_reg, 0.5f), single(weight_coef2_reg, 0.125f),
                           single(weight_coef3_reg, 0.25f), single(weight_coef4_reg, 0.25f)}));
    meter.set_float(weight_coef3_reg, 0.1f);
    click(tab.panel.weight_read);
    EXPECT_EQ(tab.panel.weights[0]->text(), "0.5000000");
    EXPECT_EQ(tab.panel.weights[2]->text(), "0.1000000");
}

// The whole window as a connect leaves it, with zero calibration running on channel 2 of the
// calibration tab: what a disconnect and the window's close leave the meter in. Ten attempts of
// 9.9 s each, so a wait that is not bounded shows.
class CalibrationWindow : public Calibration {
  protected:
    void TearDown() override {
        window.reset();
        runner::reopen();
        config::number_of_retries = 1;
        Calibration::TearDown();
    }

    void open_running_window() {
        window.reset();
        runner::reopen();
        config::number_of_retries = 10;
        main_state::return_code = config::c_program.load()->build_server(
            1, meter.port().c_str(), 19200, 'N', 9, 900000, 0, 100000);
        ASSERT_EQ(main_state::return_code, 0);
        window = std::make_unique<main_window::MainWindow>();
        window->change_con_state();
        window->show();
        window->notebook->setCurrentIndex(tab_index::calibration);
        Tab7& tab = *window->calibration_tab;
        select(tab, 2);
        meter.clear_logs();
        click(start(tab, Procedure::zero));
        ASSERT_TRUE(
            wait_for([&] { return written(word(calibration::startcallibrationnull2_reg, 1)); }));
    }
    int writes_of_the_procedure_register() const {
        int n = 0;
        for (const auto& r : meter.request_log())
            n += r.function == 6 && r.address == calibration::startcallibrationnull2_reg - 400001;
        return n;
    }

    std::unique_ptr<main_window::MainWindow> window;
};

// Either button: the 0 goes out while the port is still open; a 0 the meter refuses is
// reported as a failed write, and the port closes all the same.
TEST_F(CalibrationWindow, ADisconnectSwitchesARunningProcedureOffBeforeThePortCloses) {
    using namespace calibration;
    const struct {
        const char* name;
        bool top_button;
        bool refused;
    } cases[] = {{"top button", true, false}, {"the tab's button, the 0 refused", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_running_window();
        if (HasFatalFailure()) return;
        Tab7& tab = *window->calibration_tab;
        dialogs_.clear();
        if (c.refused)
            meter.inject_fault(gelt::sim::Fault::exception, 10, startcallibrationnull2_reg);
        click(c.top_button ? window->open_close_channel
                           : window->parametres_prog_tab->chanel_connection);
        EXPECT_EQ(main_state::return_code, -1);
        std::vector<WriteEntry> expected{word(startcallibrationnull2_reg, 1)};
        if (!c.refused) expected.push_back(word(stopcallibrationnull2_reg, 0));
        EXPECT_EQ(writes(), expected);
        EXPECT_EQ(dialogs_.calls(), c.refused ? std::vector{write_failed} : std::vector<Call>{});
        ASSERT_TRUE(wait_for([&] { return idle(tab); }));
        EXPECT_EQ(enabled(tab), idle_controls());
        EXPECT_EQ(writes_of_the_procedure_register(), c.refused ? 11 : 2) << "nothing after";
        meter.inject_fault(gelt::sim::Fault::none, 0, startcallibrationnull2_reg);
    }
}

// The window closes mid-procedure: the 0 goes out before the link lets go, in one attempt. A
// meter that refuses it or stays silent is named on standard output, and a silent one holds
// the end of the process up by half a second at most.
TEST_F(CalibrationWindow, ClosingTheWindowSwitchesARunningProcedureOffInOneAttempt) {
    using namespace calibration;
    enum class Answer { given, refused, none };
    const std::string not_switched_off =
        "Калибровка не выключена: регистр 400266 может хранить 1\n";
    for (const Answer answer : {Answer::given, Answer::refused, Answer::none}) {
        SCOPED_TRACE(static_cast<int>(answer));
        open_running_window();
        if (HasFatalFailure()) return;
        if (answer == Answer::refused)
            meter.inject_fault(gelt::sim::Fault::exception, 10, startcallibrationnull2_reg);
        if (answer == Answer::none) meter.inject_fault(gelt::sim::Fault::no_answer, 1'000'000);
        meter.clear_logs();
        std::chrono::steady_clock::time_point closed;
        QTimer::singleShot(0, window.get(), [&] {
            closed = std::chrono::steady_clock::now();
            window->close();
        });
        testing::internal::CaptureStdout();
        QApplication::exec();
        runner::shut_down();  // as the monitor's main does once the event loop is over
        window.reset();
        const auto took = std::chrono::steady_clock::now() - closed;
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_LT(took, std::chrono::seconds(1));
        switch (answer) {
            case Answer::given:
                EXPECT_EQ(writes(), std::vector{word(stopcallibrationnull2_reg, 0)});
                EXPECT_EQ(printed, "");
                break;
            case Answer::refused:
                EXPECT_EQ(writes_of_the_procedure_register(), 1);
                EXPECT_EQ(printed, not_switched_off);
                break;
            case Answer::none:
                EXPECT_LE(writes_of_the_procedure_register(), 1);
                EXPECT_EQ(printed, not_switched_off);
                break;
        }
    }
}

}  // namespace
