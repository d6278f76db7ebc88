// "Групповое чтение": the measurement and status rounds read in runs of registers, and give the
// same texts as one value a transaction; the connection tab's tick drives the polls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <vector>

#include "block_read.h"
#include "live_meter.h"
#include "measure.h"
#include "measure_round.h"
#include "program_params.h"
#include "status_map.h"
#include "status_round.h"
#include "tab_index.h"

using live_test::LiveMeter;
using live_test::wait_for;

namespace {

// Every channel's registers hold values of their own, volumes with fractions and signs.
void pin_all(gelt::sim::Meter& meter) {
    for (int k = 1; k <= 4; ++k) {
        const auto& r = measure::channel_registers.at(static_cast<std::size_t>(k - 1));
        const float f = static_cast<float>(k);
        meter.set_float(r.consumption, 12.5f * f);
        meter.set_float(r.rate_stream, -0.375f * f);
        meter.set32(r.vplus, static_cast<std::uint32_t>(100 * k));
        meter.set_float(r.vplus + 2, 0.45f);
        meter.set32(r.vminus, static_cast<std::uint32_t>(-7 * k));
        meter.set_float(r.vminus + 2, -0.25f);
        meter.set_float(r.rate_uzs, 1.4375f + f / 100);
        meter.set_float(r.time_difference, -0.125f * f);
        meter.set_float(r.half_sum, 55.5f + f);
        meter.set(r.text_channel, static_cast<std::uint16_t>(k == 2 ? 0x0801 : 0));
        meter.set(status::f_max_regs.at(static_cast<std::size_t>(k - 1)),
                  static_cast<std::uint16_t>(0x0100 * k + 3));
    }
}

// A round as text: each channel's texts and state word, one line a channel.
std::string round_text(measure::Reads reads) {
    const std::vector<int> channels{1, 2, 3, 4};
    std::string text;
    const bool read = measure::read_round(
        channels,
        [&](int channel, const measure::ChannelValues& v) {
            text += std::to_string(channel);
            for (const QString& t : v.texts) text += ' ' + t.toStdString();
            text += ' ' + std::to_string(v.state) + (v.abnormal ? " НС\n" : "\n");
        },
        reads);
    if (!read) return "failed";
    const auto words = status::read_round(channels, reads);
    if (!words) return "failed";
    for (const auto& [k, w] : *words) text += std::to_string(k) + ':' + std::to_string(w) + ' ';
    return text;
}

// The longest request of registers in the meter's log since it was cleared.
int longest_read(const gelt::sim::Meter& meter) {
    int longest = 0;
    for (const auto& r : meter.request_log())
        if (r.function == 3 || r.function == 4) longest = std::max(longest, r.count);
    return longest;
}

std::size_t register_requests(const gelt::sim::Meter& meter) {
    const auto log = meter.request_log();
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [](const auto& r) { return r.function == 3 || r.function == 4; }));
}

}  // namespace

// Both ways, and in blocks from a meter that refuses them (value by value again), the texts are
// byte for byte the same; in blocks, a round is a few requests.
TEST(GroupRead, ARoundReadInBlocksGivesTheSameTextsAsValueByValue) {
    LiveMeter m(4);
    pin_all(m.meter);
    block_read::forget_refusal();

    m.meter.clear_logs();
    const std::string singly = round_text(measure::Reads::singly);
    ASSERT_NE(singly, "failed");
    const std::size_t single_requests = register_requests(m.meter);
    EXPECT_EQ(single_requests, 4U * 8U + 4U);
    EXPECT_LE(longest_read(m.meter), 4);

    m.meter.clear_logs();
    EXPECT_EQ(round_text(measure::Reads::blocks), singly);
    EXPECT_GT(longest_read(m.meter), 4) << "runs of registers";
    EXPECT_LE(register_requests(m.meter) * 3, single_requests);

    m.meter.refuse_block_reads(true);
    m.meter.clear_logs();
    EXPECT_EQ(round_text(measure::Reads::blocks), singly);
    EXPECT_TRUE(block_read::refused());
    m.meter.refuse_block_reads(false);
    block_read::forget_refusal();

    // A run not answered ends the round there, as a value not read does: nothing after it goes
    // out (the line of a silent meter is not held a time-out a value).
    m.meter.clear_logs();
    m.meter.inject_fault(gelt::sim::Fault::no_answer, 1);
    EXPECT_EQ(round_text(measure::Reads::blocks), "failed");
    EXPECT_EQ(register_requests(m.meter), 1U);
    EXPECT_EQ(round_text(measure::Reads::blocks), singly) << "and the next round reads it all";
}

// The tick sets the shared flag; with it on, the measurement tab's poll reads in runs, and off
// again one value a transaction, showing the same values.
TEST(GroupRead, TheTickOnTheConnectionTabMakesThePollReadInBlocks) {
    LiveMeter m(4);
    pin_all(m.meter);
    block_read::forget_refusal();
    program_params::Tab11 connection(nullptr);
    ASSERT_FALSE(connection.group_read->isChecked()) << "off at start";
    ASSERT_FALSE(measure::block_reads);

    config::tab_num = tab_index::measurements;
    measure::Tab5 tab(nullptr);
    tab.change_tab_measure();
    ASSERT_EQ(tab.columns.size(), 4U);
    const auto shown = [&] {
        std::vector<QString> t;
        for (const auto& c : tab.columns)
            for (const QLabel* l : c.values) t.push_back(l->text());
        return t;
    };
    const auto one_round = [&] {
        for (auto& c : tab.columns) c.values[measure::half_sum]->clear();
        m.meter.clear_logs();
        QTest::mouseClick(tab.start_button, Qt::LeftButton);
        EXPECT_TRUE(
            wait_for([&] { return !tab.columns[3].values[measure::half_sum]->text().isEmpty(); }));
        QTest::mouseClick(tab.stop_button, Qt::LeftButton);
        EXPECT_TRUE(wait_for([&] { return !tab.poll.active() && tab.start_button->isEnabled(); }));
        return shown();
    };

    const std::vector<QString> singly = one_round();
    EXPECT_LE(longest_read(m.meter), 4);

    connection.group_read->click();
    EXPECT_TRUE(measure::block_reads);
    EXPECT_TRUE(connection.fields().block_reads) << "kept with the connection";
    EXPECT_EQ(one_round(), singly);
    EXPECT_GT(longest_read(m.meter), 4);

    connection.group_read->click();
    EXPECT_FALSE(measure::block_reads);
    EXPECT_EQ(one_round(), singly);
    EXPECT_LE(longest_read(m.meter), 4);
}
