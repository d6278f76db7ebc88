// The history of one live value over a sliding window of time, as a trend plot draws it.
//
// Values are kept in fixed slots of time (`slot` long): the values that fall into one slot
// are merged into their first, last, smallest and largest, so the memory a series takes is
// bounded by the span, not by how fast the values come. A gap (the poll stopped, a value
// that is no number) breaks the line: the next value is not joined to the one before it.
//
// Pure logic, no widgets: the plot asks `columns` for one range per pixel column and draws
// those, so painting costs the same whatever the number of values in view.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

namespace trend {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

inline constexpr std::chrono::milliseconds span{std::chrono::minutes(10)};
inline constexpr std::chrono::milliseconds slot{100};

class Series {
  public:
    struct Bucket {
        Time at;  // the time of the first value in it
        float first, last, min, max;
        bool joined;  // the line runs to it from the bucket before
    };

    // Adds a value read at `at`; a value that is not finite is a gap. Values older than the
    // window before `at` go.
    void add(Time at, double value);
    // The line breaks here: the next value starts a new stretch.
    void gap() { gap_ = true; }
    void clear();

    // Everything older than `oldest`.
    void drop_before(Time oldest);

    bool empty() const { return buckets_.empty(); }
    const std::deque<Bucket>& buckets() const { return buckets_; }
    // The last value added, when it was a number and no gap came after it.
    bool has_current() const { return !buckets_.empty() && !gap_; }
    float current() const { return buckets_.back().last; }

    // The most buckets a series holds: a whole window of slots, and a few for the gaps that
    // may split one.
    static constexpr std::size_t capacity = span / slot + 64;

  private:
    std::deque<Bucket> buckets_;
    bool gap_ = false;
};

// One pixel column of a plot: the values of the buckets that fall into it.
struct Column {
    bool has = false;
    bool joined = false;  // a line from the last value of the previous column with values
    float first = 0, last = 0, min = 0, max = 0;
};

// The buckets from `from` to `to` (both included) spread over `width` columns, the oldest at
// column 0. A column joins the previous one only when its first bucket does and the bucket
// before it is in view.
std::vector<Column> columns(const Series& series, Time from, Time to, int width);

}  // namespace trend
