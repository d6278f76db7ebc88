// The read plan: which values of a round share a transaction, and what a round gives when the
// meter refuses blocks or a block fails, against a scripted link table.
#include "block_read.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "device_link.h"

namespace {

using block_read::Item;
using block_read::Kind;

struct Expected {
    bool input;
    int address;
    int count;
    std::vector<std::size_t> items;
};

TEST(BlockReadPlan, GroupsConsecutiveRegistersOfOneTable) {
    const struct Case {
        const char* what;
        std::vector<Item> items;
        std::vector<Expected> runs;
    } cases[] = {
        {"adjacent values of every width make one run",
         {{400010, Kind::discrete},
          {400011, Kind::entry},
          {400013, Kind::entry4},
          {400017, Kind::words1}},
         {{false, 9, 8, {0, 1, 2, 3}}}},
        {"given in any order, read by address",
         {{400013, Kind::words2}, {400010, Kind::words1}, {400011, Kind::words2}},
         {{false, 9, 5, {1, 2, 0}}}},
        {"a register no value needs splits the run",
         {{400010, Kind::words1}, {400012, Kind::words1}},
         {{false, 9, 1, {0}}, {false, 11, 1, {1}}}},
        {"the same addresses of the two tables never share a run; holding first",
         {{300027, Kind::input8}, {400027, Kind::discrete}, {300028, Kind::input16}},
         {{false, 26, 1, {1}}, {true, 26, 2, {0, 2}}}},
        {"a value read twice or overlapping another joins its run",
         {{400010, Kind::words2}, {400010, Kind::words1}, {400011, Kind::entry}},
         {{false, 9, 3, {0, 1, 2}}}},
        {"the table is the kind's, whatever the reference's first digit",
         {{400010, Kind::entry4}, {300014, Kind::entry_input}},
         {{false, 9, 4, {0}}, {true, 13, 2, {1}}}},
        {"nothing to read, nothing planned", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto runs = block_read::plan(c.items);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t r = 0; r < runs.size(); ++r) {
            EXPECT_EQ(runs[r].input, c.runs[r].input) << "run " << r;
            EXPECT_EQ(runs[r].address, c.runs[r].address) << "run " << r;
            EXPECT_EQ(runs[r].count, c.runs[r].count) << "run " << r;
            EXPECT_EQ(runs[r].items, c.runs[r].items) << "run " << r;
        }
    }
}

TEST(BlockReadPlan, ARunNeverPassesOneAnswersLimit) {
    // 130 two-register values back to back: runs of 124 registers (62 values, a value is never
    // cut), then the rest; and 125 single registers make exactly one run.
    std::vector<Item> pairs;
    for (int k = 0; k < 130; ++k) pairs.push_back({400001 + 2 * k, Kind::words2});
    const auto runs = block_read::plan(pairs);
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_EQ(runs[0].count, 124);
    EXPECT_EQ(runs[1].address, 124);
    EXPECT_EQ(runs[1].count, 124);
    EXPECT_EQ(runs[2].count, 12);
    std::vector<Item> singles;
    for (int k = 0; k < 126; ++k) singles.push_back({300001 + k, Kind::input16});
    const auto single_runs = block_read::plan(singles);
    ASSERT_EQ(single_runs.size(), 2U);
    EXPECT_EQ(single_runs[0].count, 125);
    EXPECT_EQ(single_runs[1].address, 125);
}

// A scripted link: every holding register holds 0x4000 plus its address, every input register
// 0x3000 plus it; a block read answers as `block_answer` says, and every call is counted.
int block_answer = 0;
std::vector<int> block_counts;
int single_reads = 0;

int word_of(bool input, int address) {
    return (input ? 0x3000 : 0x4000) + address;
}

device_link::LinkTable scripted_link() {
    device_link::LinkTable t{};
    t.read_block = [](std::uint16_t* buf, int function, int address, int count) {
        block_counts.push_back(count);
        if (block_answer != 0) return block_answer;
        for (int k = 0; k < count; ++k)
            buf[k] = static_cast<std::uint16_t>(word_of(function == 4, address + k));
        return 0;
    };
    t.read_discrete_output_type = [](std::uint16_t* buf, int address) {
        ++single_reads;
        buf[0] = static_cast<std::uint16_t>(word_of(false, address));
        return 0;
    };
    t.read_discrete_output_type32 = [](std::uint16_t* buf, int address) {
        ++single_reads;
        buf[0] = static_cast<std::uint16_t>(word_of(false, address));
        buf[1] = static_cast<std::uint16_t>(word_of(false, address + 1));
        return 0;
    };
    t.read_discrete_input = [](std::uint16_t* buf, int address) {
        ++single_reads;
        buf[0] = static_cast<std::uint16_t>(word_of(true, address));
        return 0;
    };
    return t;
}

// A meter that answers a block with an exception is read value by value for the rest of the
// connection; a block that fails otherwise has its values read alone, and the next round
// tries blocks again. Either way the values are the same.
TEST(BlockReadRound, FallsBackValueByValue) {
    const device_link::LinkTable table = scripted_link();
    const device_link::LinkTable* installed = config::c_program.load();
    config::c_program = &table;
    config::number_of_retries = 1;
    block_read::forget_refusal();
    const std::vector<Item> round{{400010, Kind::words1},
                                  {400011, Kind::words2},
                                  {300005, Kind::input16},
                                  {300006, Kind::input16}};
    const std::vector<std::vector<std::uint16_t>> truth{
        {0x4009}, {0x400A, 0x400B}, {0x3004}, {0x3005}};
    const struct Case {
        const char* what;
        int answer;
        std::vector<int> blocks;  // counts of the block reads sent
        int singles;
        bool refused;
    } cases[] = {
        {"blocks answered", 0, {3, 2}, 0, false},
        {"a block failed: its values alone, the next block tried", -1, {3, 2}, 4, false},
        {"a block refused: every value alone from then on", GELT_LINK_REFUSED, {3}, 4, true},
        {"refused before: no block at all", 0, {}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        block_answer = c.answer;
        block_counts.clear();
        single_reads = 0;
        const auto results = block_read::read(round);
        ASSERT_EQ(results.size(), round.size());
        for (std::size_t i = 0; i < round.size(); ++i) {
            ASSERT_FALSE(results[i].failed()) << i;
            EXPECT_EQ(*results[i].words, truth[i]) << i;
        }
        EXPECT_EQ(block_counts, c.blocks);
        EXPECT_EQ(single_reads, c.singles);
        EXPECT_EQ(block_read::refused(), c.refused);
    }
    // A new connection tries blocks again.
    block_read::forget_refusal();
    block_counts.clear();
    block_read::read(round);
    EXPECT_EQ(block_counts, (std::vector<int>{3, 2}));
    config::c_program = installed;
}

}  // namespace
