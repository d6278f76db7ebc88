// The history of one live value over a sliding window of time, as a trend plot draws it.
//
// Values are kept in fixed slots of time: the values that fall into one slot are merged into
// their first, last, smallest and largest, so the memory a series takes is bounded by the
// span, not by how fast the values come. A series keeps three levels of slots at once, each
// fed with every value: 100 ms slots over the last ten minutes, 2 s slots over the last eight
// hours and 30 s slots over the last day. A plot takes the finest level that covers its
// window, so a plot of a day draws from 2 880 slots a line, not from every value of the day.
// With every slot of every level taken, one series holds 23 280 buckets of 32 bytes, about
// 730 KiB.
//
// A gap (the poll stopped, a value that is no number) breaks the line: the next value is not
// joined to the one before it. On the coarser levels a gap that begins and ends inside one
// slot is finer than the level can show: the slot takes the values on both sides of it.
//
// Pure logic, no widgets: the plot asks `columns` for one range per pixel column and draws
// those, so painting costs the same whatever the number of values in view.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

namespace trend {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// The finest level: the last ten minutes in slots of 100 ms.
inline constexpr std::chrono::milliseconds span{std::chrono::minutes(10)};
inline constexpr std::chrono::milliseconds slot{100};

struct Level {
    std::chrono::milliseconds slot;
    std::chrono::milliseconds span;
};
inline constexpr std::array<Level, 3> levels{{
    {slot, span},
    {std::chrono::seconds(2), std::chrono::hours(8)},
    {std::chrono::seconds(30), std::chrono::hours(24)},
}};
// The longest window any level covers.
inline constexpr std::chrono::milliseconds longest_span = levels.back().span;

// The finest level whose span covers a window of `length` (the coarsest when none does).
std::size_t level_for(Clock::duration length);

class Series {
  public:
    struct Bucket {
        Time at;  // the time of the first value in it
        float first, last, min, max;
        bool joined;  // the line runs to it from the bucket before
    };

    // Adds a value read at `at`; a value that is not finite is a gap. Values older than each
    // level's span before `at` leave that level.
    void add(Time at, double value);
    // The line breaks here: the next value starts a new stretch.
    void gap();
    void clear();

    // Every level takes every value, and the coarsest keeps them longest.
    bool empty() const { return levels_.back().buckets.empty(); }
    // The buckets of the finest level (the last ten minutes).
    const std::deque<Bucket>& buckets() const { return fine().buckets; }
    // The buckets of level `level` (an index into `levels`), oldest first.
    const std::deque<Bucket>& buckets(std::size_t level) const { return levels_.at(level).buckets; }
    // The last value added, when it was a number and no gap came after it.
    bool has_current() const { return !fine().buckets.empty() && !fine().gap; }
    float current() const { return fine().buckets.back().last; }

    // The most buckets the finest level holds: a whole window of slots, and a few for the
    // gaps that may split one. The coarser levels hold at most one bucket a slot.
    static constexpr std::size_t capacity = span / slot + 64;
    static constexpr std::size_t capacity_of(std::size_t level) {
        return level == 0 ? capacity
                          : static_cast<std::size_t>(levels[level].span / levels[level].slot) + 1;
    }

  private:
    struct Kept {
        std::deque<Bucket> buckets;
        bool gap = false;
    };
    const Kept& fine() const { return levels_.front(); }

    std::array<Kept, levels.size()> levels_;
};

// One pixel column of a plot: the values of the buckets that fall into it.
struct Column {
    bool has = false;
    bool joined = false;  // a line from the last value of the previous column with values
    float first = 0, last = 0, min = 0, max = 0;
};

// The buckets from `from` to `to` (both included) spread over `width` columns, the oldest at
// column 0, from the level that covers `to - from`. A column joins the previous one only when
// its first bucket does and the bucket before it is in view.
std::vector<Column> columns(const Series& series, Time from, Time to, int width);

}  // namespace trend
