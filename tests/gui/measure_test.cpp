// The measurements tab against the virtual meter: which channels it shows, what a round reads
// and shows, and how the poll ends.
#include "measure.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "circles.h"
#include "dialogs.h"
#include "live_meter.h"
#include "tab_index.h"

using live_test::FailingReads;
using live_test::LiveMeter;
using live_test::settle;
using live_test::wait_for;
using measure::Tab5;

namespace {

// What one channel's registers hold.
struct Pinned {
    float flow = 0, velocity = 0;
    std::int32_t vplus_whole = 0;
    float vplus_fraction = 0;
    std::int32_t vminus_whole = 0;
    float vminus_fraction = 0;
    float uzs = 0, difference = 0, half_sum = 0;
    std::uint16_t state = 0;
};

void pin(gelt::sim::Meter& meter, int channel, const Pinned& p) {
    const auto& r = measure::channel_registers.at(static_cast<std::size_t>(channel - 1));
    meter.set_float(r.consumption, p.flow);
    meter.set_float(r.rate_stream, p.velocity);
    meter.set32(r.vplus, static_cast<std::uint32_t>(p.vplus_whole));
    meter.set_float(r.vplus + 2, p.vplus_fraction);
    meter.set32(r.vminus, static_cast<std::uint32_t>(p.vminus_whole));
    meter.set_float(r.vminus + 2, p.vminus_fraction);
    meter.set_float(r.rate_uzs, p.uzs);
    meter.set_float(r.time_difference, p.difference);
    meter.set_float(r.half_sum, p.half_sum);
    meter.set(r.text_channel, p.state);
}

int wire(int reference) {
    return reference % 100000 - 1;
}

std::vector<QString> texts(const Tab5::Column& c) {
    std::vector<QString> t;
    for (const QLabel* l : c.values) t.push_back(l->text());
    return t;
}

QString flow(const Tab5& tab, int column) {
    return tab.columns.at(static_cast<std::size_t>(column)).values[measure::consumption]->text();
}

bool idle(const Tab5& tab) {
    return !tab.poll.active() && tab.start_button->isEnabled() && !tab.stop_button->isEnabled();
}

class MeasureTab : public ::testing::Test {
  protected:
    void SetUp() override { config::tab_num = tab_index::measurements; }
    void start(Tab5& tab) { QTest::mouseClick(tab.start_button, Qt::LeftButton); }
    void stop(Tab5& tab) { QTest::mouseClick(tab.stop_button, Qt::LeftButton); }

    dialogs::Recorder dialogs_;
};

TEST(MeasureTexts, VolumesShowTheirShortestDecimalAndTheSumFourDecimals) {
    const struct {
        std::string read, shown;
    } volumes[] = {
        {"123.4500", "123.45"}, {"7.0000", "7.0"},    {"-0.0000", "-0.0"},
        {"12.5000", "12.5"},    {"-2.2500", "-2.25"}, {"2147483647.9999", "2147483647.9999"},
        {"nan", "nan"},
    };
    for (const auto& v : volumes) EXPECT_EQ(measure::volume_text(v.read), v.shown) << v.read;
    EXPECT_EQ(measure::volume_sum_text("12.5000", "-2.2500"), "10.2500");
    EXPECT_EQ(measure::volume_sum_text("0.1000", "0.2000"), "0.3000");
}

TEST_F(MeasureTab, ShowsChannelOneAndTheOthersOnlyInMultichannelUpToTheChannelCount) {
    Tab5 tab(nullptr);
    EXPECT_EQ(tab.columns.size(), 1U) << "before any connect";
    const struct {
        int configuration, channels;
        std::size_t shown;
    } cases[] = {{1, 4, 1}, {0, 3, 3}, {0, 4, 4}, {0, 1, 1}, {1, 1, 1}};
    for (const auto& c : cases) {
        config::configuration_device = c.configuration;
        config::number_channel = c.channels;
        tab.change_tab_measure();
        SCOPED_TRACE(testing::Message()
                     << "configuration " << c.configuration << ", " << c.channels << " channels");
        ASSERT_EQ(tab.columns.size(), c.shown);
        EXPECT_EQ(tab.channel_2 + tab.channel_3 + tab.channel_4, static_cast<int>(c.shown) - 1);
        for (std::size_t k = 0; k < c.shown; ++k) {
            const Tab5::Column& col = tab.columns[k];
            EXPECT_EQ(col.header->text(), QStringLiteral("Канал %1").arg(k + 1));
            EXPECT_EQ(texts(col), (std::vector<QString>{"0.00000", "0.0000", "0.0000", "0.0000",
                                                        "0.0000", "0.00000", "0.00000", "0.0000"}));
            EXPECT_EQ(col.state->circles().at(0).fill, circles::green);
            EXPECT_EQ(col.state->texts().at(0).text, "Норма");
        }
    }
    config::number_channel = 0;
    config::configuration_device = 0;
}

TEST_F(MeasureTab, ARoundReadsEveryShownChannelInItsOrderAndShowsTheValues) {
    LiveMeter m(3);
    pin(m.meter, 1, {12.5f, 1.25f, 12, 0.5f, -2, -0.25f, 1.5f, 0.125f, 55.5f, 0x0800});
    pin(m.meter, 2, {-3.0f, -0.5f, 7, 0.0f, 0, -0.0f, 1.25f, -0.25f, 40.0f, 0});
    pin(m.meter, 3, {0.0f, 0.0f, 123, 0.45f, -5, -0.5f, 1.4375f, 0.0f, 1.0f, 0x0001});
    pin(m.meter, 4, {9.0f, 9.0f, 9, 0.0f, 9, 0.0f, 9.0f, 9.0f, 9.0f, 0});
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    ASSERT_EQ(tab.columns.size(), 3U);
    m.meter.clear_logs();

    start(tab);
    EXPECT_FALSE(tab.start_button->isEnabled());
    EXPECT_TRUE(tab.stop_button->isEnabled());
    // Channel 3 is read last: its values shown, the whole round is.
    ASSERT_TRUE(
        wait_for([&] { return tab.columns[2].values[measure::vplus]->text() == "123.45"; }));
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));

    EXPECT_EQ(texts(tab.columns[0]),
              (std::vector<QString>{"12.50000", "1.2500", "12.5", "-2.25", "10.2500", "1.50000",
                                    "0.12500", "55.50000"}));
    EXPECT_EQ(texts(tab.columns[1]),
              (std::vector<QString>{"-3.00000", "-0.5000", "7.0", "-0.0", "7.0000", "1.25000",
                                    "-0.25000", "40.00000"}));
    // Channel 3's speed of sound has four decimals.
    EXPECT_EQ(texts(tab.columns[2]),
              (std::vector<QString>{"0.00000", "0.0000", "123.45", "-5.5", "117.9500", "1.4375",
                                    "0.00000", "1.00000"}));
    EXPECT_EQ(tab.columns[0].state->circles()[0].fill, circles::red);
    EXPECT_EQ(tab.columns[0].state->texts()[0].text, "есть НС");
    EXPECT_EQ(tab.columns[1].state->circles()[0].fill, circles::green);
    EXPECT_EQ(tab.columns[1].state->texts()[0].text, "Норма");
    EXPECT_EQ(tab.columns[2].state->texts()[0].text, "есть НС");
    // A screen reader reads each area's title once, then its state, lit or not.
    auto spoken = [&](std::size_t column) {
        return QAccessible::queryAccessibleInterface(tab.columns[column].state)
            ->text(QAccessible::Name);
    };
    EXPECT_EQ(spoken(0), "Канал 1: Состояние канала: есть НС");
    EXPECT_EQ(spoken(1), "Канал 2: Состояние канала: Норма");

    // One round: channel 1 from its flow rate, the others from their volumes; channel 4
    // is never read.
    std::vector<std::pair<int, int>> round;
    for (int k = 1; k <= 3; ++k) {
        const auto& r = measure::channel_registers[static_cast<std::size_t>(k - 1)];
        const std::pair<int, int> rates[] = {{4, wire(r.consumption)}, {4, wire(r.rate_stream)}};
        const std::pair<int, int> volumes[] = {{3, wire(r.vplus)}, {3, wire(r.vminus)}};
        for (const auto& p : k == 1 ? rates : volumes) round.push_back(p);
        for (const auto& p : k == 1 ? volumes : rates) round.push_back(p);
        for (int ref : {r.rate_uzs, r.time_difference, r.half_sum, r.text_channel})
            round.emplace_back(4, wire(ref));
    }
    const auto reads = m.register_reads();
    ASSERT_GE(reads.size(), round.size());
    EXPECT_EQ(std::vector(reads.begin(), reads.begin() + 24), round);
    for (const auto& [function, address] : reads)
        EXPECT_NE(address, wire(measure::consumption_label4_reg));

    // The state word cleared turns the circle back to green.
    m.meter.set(measure::text_channel1_reg, 0);
    start(tab);
    EXPECT_TRUE(wait_for([&] { return tab.columns[0].state->texts()[0].text == "Норма"; }));
    EXPECT_EQ(tab.columns[0].state->circles()[0].fill, circles::green);
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_TRUE(dialogs_.calls().empty());
}

// A read that fails mid-round ends the poll without a message: channel 1's values of that
// round are shown, nothing of channel 2's, and what was shown before stays.
TEST_F(MeasureTab, AFailedReadEndsThePollSilentlyAndKeepsWhatWasShown) {
    LiveMeter m(2);
    FailingReads failing;
    pin(m.meter, 1, {1.0f, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    pin(m.meter, 2, {2.0f, 0, 2, 0, 0, 0, 0, 0, 0, 0});
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    start(tab);
    ASSERT_TRUE(wait_for([&] { return flow(tab, 1) == "2.00000"; }));
    {
        std::lock_guard<std::mutex> between_rounds(tab.poll.lock());
        m.meter.set_float(measure::consumption_label1_reg, 10.0f);
        m.meter.set_float(measure::consumption_label2_reg, 20.0f);
        failing.fail_at(wire(measure::vminus_label2_reg_int));
    }
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(flow(tab, 0), "10.00000");
    EXPECT_EQ(flow(tab, 1), "2.00000");
    EXPECT_EQ(tab.columns[1].values[measure::vplus]->text(), "2.0");
    EXPECT_EQ(measure::flag_stop_read, 1);
    EXPECT_TRUE(dialogs_.calls().empty());

    // A fault of the meter itself, mid-poll, ends it the same way; the next start works.
    failing.fail_at(-1);
    start(tab);
    ASSERT_TRUE(wait_for([&] { return flow(tab, 1) == "20.00000"; }));
    m.meter.set_float(measure::consumption_label1_reg, 11.0f);
    m.meter.inject_fault(gelt::sim::Fault::exception);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_TRUE(dialogs_.calls().empty());
    for (const auto& c : tab.columns)
        for (const QString& t : texts(c)) EXPECT_NE(t, "error");
    start(tab);
    EXPECT_TRUE(wait_for([&] { return flow(tab, 0) == "11.00000"; }));
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
}

// "Стоп чтения" while the worker waits for its next round: it ends without another read. A
// start right after queues a new poll behind the old one's end, without blocking.
TEST_F(MeasureTab, StopEndsThePollBeforeItsNextRoundAndAStartRightAfterTakesOver) {
    LiveMeter m(1);
    pin(m.meter, 1, {1.0f, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    start(tab);
    ASSERT_TRUE(wait_for([&] { return flow(tab, 0) == "1.00000"; }));
    std::size_t reads_at_stop = 0;
    {
        std::lock_guard<std::mutex> between_rounds(tab.poll.lock());
        m.meter.set_float(measure::consumption_label1_reg, 2.0f);
        stop(tab);
        EXPECT_TRUE(tab.start_button->isEnabled());
        reads_at_stop = m.register_reads().size();
    }
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    EXPECT_EQ(m.register_reads().size(), reads_at_stop);
    EXPECT_EQ(flow(tab, 0), "1.00000");

    start(tab);
    {
        std::lock_guard<std::mutex> between_rounds(tab.poll.lock());
        m.meter.set_float(measure::consumption_label1_reg, 3.0f);
        stop(tab);
        start(tab);  // the old poll is still in its round
        EXPECT_FALSE(tab.start_button->isEnabled());
    }
    EXPECT_TRUE(wait_for([&] { return flow(tab, 0) == "3.00000"; }));
    EXPECT_TRUE(tab.stop_button->isEnabled());
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
}

// Another tab selected: the area is rebuilt at once, the poll ends after its round, and
// nothing it read shows up in the rebuilt area.
TEST_F(MeasureTab, SelectingAnotherTabEndsThePollAfterItsRoundWithNothingStaleShown) {
    LiveMeter m(2);
    pin(m.meter, 1, {1.0f, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    pin(m.meter, 2, {2.0f, 0, 2, 0, 0, 0, 0, 0, 0, 0});
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    start(tab);
    ASSERT_TRUE(wait_for([&] { return flow(tab, 1) == "2.00000"; }));

    config::tab_num = tab_index::status;
    tab.change_tab_measure();  // as the tab-change dispatch does
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(measure::flag_stop_read, 1);
    settle();
    for (const auto& c : tab.columns)
        EXPECT_EQ(texts(c), (std::vector<QString>{"0.00000", "0.0000", "0.0000", "0.0000", "0.0000",
                                                  "0.00000", "0.00000", "0.0000"}));

    config::tab_num = tab_index::measurements;
    tab.change_tab_measure();
    start(tab);
    EXPECT_TRUE(wait_for([&] { return flow(tab, 1) == "2.00000"; }));
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
}

}  // namespace
