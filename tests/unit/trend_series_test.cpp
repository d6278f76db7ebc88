// The history behind the flow trend: what it keeps, where its lines break, and what a plot of
// a given width gets from it.
#include "trend_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using trend::Series;
using trend::Time;

const Time t0 = Time{} + 1h;
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(TrendSeries, KeepsTenMinutesAndBreaksItsLineAtGaps) {
    Series s;
    s.add(t0, 1.0);
    s.add(t0 + 5min, 2.0);
    s.add(t0 + 10min, 3.0);
    ASSERT_EQ(s.buckets().size(), 3U) << "ten minutes old is still in";
    s.add(t0 + 10min + 200ms, 4.0);
    ASSERT_EQ(s.buckets().size(), 3U);
    EXPECT_EQ(s.buckets().front().at, t0 + 5min);
    EXPECT_FLOAT_EQ(s.current(), 4.0f);

    // A value that is no number is a gap, not a zero; so is a gap asked for.
    for (double not_a_value : {nan, std::numeric_limits<double>::infinity()}) {
        s.add(t0 + 11min, not_a_value);
        EXPECT_FALSE(s.has_current());
        s.add(t0 + 11min + 1s, 5.0);
        EXPECT_TRUE(s.has_current());
        EXPECT_FALSE(s.buckets().back().joined);
    }
    s.gap();
    s.add(t0 + 12min, 6.0);
    EXPECT_FALSE(s.buckets().back().joined);
    s.add(t0 + 12min + 1s, 7.0);
    EXPECT_TRUE(s.buckets().back().joined);
    for (const auto& b : s.buckets()) EXPECT_NE(b.first, 0.0f);

    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.has_current());
    s.add(t0 + 13min, 1.0);
    EXPECT_FALSE(s.buckets().back().joined) << "nothing before a clear is joined to";
}

// However fast values come, a series holds at most one bucket a slot of the window; the values
// that share a slot keep their first, last, smallest and largest.
TEST(TrendSeries, MemoryIsBoundedByTheWindowNotByThePollRate) {
    Series s;
    s.add(t0, 5.0);
    s.add(t0 + 30ms, 9.0);
    s.add(t0 + 60ms, 1.0);
    s.add(t0 + 90ms, 4.0);
    ASSERT_EQ(s.buckets().size(), 1U);
    const Series::Bucket& b = s.buckets().front();
    EXPECT_EQ(std::vector<float>({b.first, b.last, b.min, b.max}),
              std::vector<float>({5.0f, 4.0f, 1.0f, 9.0f}));

    for (auto t = 0ms; t < 11min; t += 1ms) s.add(t0 + t, static_cast<double>(t.count() % 7));
    EXPECT_LE(s.buckets().size(), static_cast<std::size_t>(trend::span / trend::slot) + 1);
    EXPECT_GE(s.buckets().front().at, t0 + 11min - 1ms - trend::span);

    // A stop and a start in every slot still cannot grow it past its capacity.
    for (std::chrono::milliseconds t = 11min; t < 22min; t += 50ms) {
        s.gap();
        s.add(t0 + t, 1.0);
    }
    EXPECT_LE(s.buckets().size(), Series::capacity);
}

// A day of values: each level keeps its own span in its own slots, within its bound, and a
// plot takes the finest level that covers its window.
TEST(TrendSeries, KeepsADayInCoarserSlotsBeyondTenMinutes) {
    Series s;
    const auto day = 24h;
    for (auto t = 0s; t <= day; t += 1s) s.add(t0 + t, static_cast<double>(t.count() % 100));
    const std::chrono::seconds kept[] = {10min, 8h, 24h};
    for (std::size_t level = 0; level < trend::levels.size(); ++level) {
        SCOPED_TRACE(level);
        const auto& b = s.buckets(level);
        EXPECT_LE(b.size(), Series::capacity_of(level));
        EXPECT_GE(b.front().at, t0 + day - kept[level]);
        EXPECT_LE(b.front().at, t0 + day - kept[level] + trend::levels[level].slot);
        EXPECT_EQ(b.back().at, t0 + day - (day % trend::levels[level].slot));
    }
    // 30 values a slot of the day's level, each the range of its values.
    const Series::Bucket& b = s.buckets(2)[s.buckets(2).size() / 2];
    EXPECT_FLOAT_EQ(b.max - b.min, 29.0f);

    const struct {
        std::chrono::milliseconds window;
        std::size_t level;
    } windows[] = {{10min, 0}, {1h, 1}, {8h, 1}, {24h, 2}, {48h, 2}};
    for (const auto& w : windows)
        EXPECT_EQ(trend::level_for(w.window), w.level) << w.window.count();

    // The day's first hour is in a day's plot, not in an hour's.
    const auto whole_day = trend::columns(s, t0, t0 + day, 24);
    EXPECT_TRUE(whole_day.front().has);
    EXPECT_TRUE(whole_day.back().has);
    const auto last_hour = trend::columns(s, t0 + day - 1h, t0 + day, 60);
    EXPECT_TRUE(last_hour.front().has);
    EXPECT_EQ(s.buckets(0).size(), 601U);
}

// A stop shorter than a coarse slot is finer than that level shows; a longer one breaks
// every level's line.
TEST(TrendSeries, CoarseLevelsBreakOnlyAtGapsThatCrossASlot) {
    Series s;
    s.add(t0, 1.0);
    s.gap();
    s.add(t0 + 10s, 3.0);  // the same 30 s slot, another of the fine level's
    ASSERT_EQ(s.buckets(2).size(), 1U);
    EXPECT_FLOAT_EQ(s.buckets(2).back().max, 3.0f);
    EXPECT_FALSE(s.buckets(0).back().joined);
    s.add(t0 + 35s, 4.0);
    EXPECT_TRUE(s.buckets(2).back().joined);
    s.add(t0 + 95s, std::numeric_limits<double>::quiet_NaN());
    s.add(t0 + 125s, 5.0);
    for (std::size_t level = 0; level < trend::levels.size(); ++level)
        EXPECT_FALSE(s.buckets(level).back().joined) << level;
    s.clear();
    EXPECT_TRUE(s.empty());
    for (std::size_t level = 0; level < trend::levels.size(); ++level)
        EXPECT_TRUE(s.buckets(level).empty());
}

// What a plot of `width` columns from `from` to `to` draws.
TEST(TrendSeries, ColumnsGiveEachPixelTheRangeOfItsValuesAndJoinOnlyWhatIsJoined) {
    struct Expected {
        int x;
        bool joined;
        float first, last, min, max;
    };
    const struct Case {
        const char* what;
        std::vector<std::pair<std::chrono::milliseconds, double>> values;  // nan: a gap
        std::chrono::milliseconds from, to;
        int width;
        std::vector<Expected> columns;  // those with values
    } cases[] = {
        {"fewer values than columns: each in its own, joined",
         {{0ms, 1}, {5s, 2}, {9s, 3}},
         0ms,
         10s,
         10,
         {{0, false, 1, 1, 1, 1}, {5, true, 2, 2, 2, 2}, {9, true, 3, 3, 3, 3}}},
        {"more values than columns: min and max per column",
         {{0ms, 4}, {1s, 8}, {2s, -1}, {3s, 2}, {5s, 0}, {6s, 7}, {9s, 3}},
         0ms,
         10s,
         2,
         {{0, false, 4, 2, -1, 8}, {1, true, 0, 3, 0, 7}}},
        {"a gap: the value after it starts a new stretch",
         {{0ms, 1}, {2s, 2}, {3s, nan}, {6s, 3}, {8s, 4}},
         0ms,
         10s,
         10,
         {{0, false, 1, 1, 1, 1},
          {2, true, 2, 2, 2, 2},
          {6, false, 3, 3, 3, 3},
          {8, true, 4, 4, 4, 4}}},
        {"values out of view: the first in view joins nothing",
         {{0ms, 9}, {2s, 1}, {4s, 2}, {12s, 9}},
         1s,
         11s,
         5,
         {{0, false, 1, 1, 1, 1}, {1, true, 2, 2, 2, 2}}},
        {"the newest value at the last column",
         {{0ms, 1}, {10s, 2}},
         0ms,
         10s,
         4,
         {{0, false, 1, 1, 1, 1}, {3, true, 2, 2, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Series s;
        for (const auto& [at, v] : c.values) s.add(t0 + at, v);
        const auto cols = trend::columns(s, t0 + c.from, t0 + c.to, c.width);
        ASSERT_EQ(cols.size(), static_cast<std::size_t>(c.width));
        std::vector<Expected> got;
        for (int x = 0; x < c.width; ++x) {
            const trend::Column& col = cols[static_cast<std::size_t>(x)];
            if (col.has) got.push_back({x, col.joined, col.first, col.last, col.min, col.max});
        }
        ASSERT_EQ(got.size(), c.columns.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Expected &g = got[i], &e = c.columns[i];
            EXPECT_EQ(std::tie(g.x, g.joined, g.first, g.last, g.min, g.max),
                      std::tie(e.x, e.joined, e.first, e.last, e.min, e.max))
                << "column " << i;
        }
    }
    EXPECT_TRUE(trend::columns(Series{}, t0, t0 + 1s, 0).empty());
}

}  // namespace
