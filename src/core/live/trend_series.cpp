#include "trend_series.h"

#include <algorithm>
#include <cmath>

namespace trend {

std::size_t level_for(Clock::duration length) {
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (length <= levels[i].span) return i;
    return levels.size() - 1;
}

void Series::add(Time at, double value) {
    if (!std::isfinite(value)) {
        gap();
        return;
    }
    const auto v = static_cast<float>(value);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        Kept& k = levels_[i];
        const auto slot_of = [&](Time t) { return t.time_since_epoch() / levels[i].slot; };
        // The finest level shows every gap; a coarser one only those that cross a slot's end.
        const bool same_slot = !k.buckets.empty() && slot_of(at) <= slot_of(k.buckets.back().at);
        if (same_slot && (i > 0 || !k.gap)) {
            Bucket& b = k.buckets.back();
            b.last = v;
            b.min = std::min(b.min, v);
            b.max = std::max(b.max, v);
        } else {
            k.buckets.push_back({at, v, v, v, v, !k.buckets.empty() && !k.gap});
        }
        k.gap = false;
        while (!k.buckets.empty() && k.buckets.front().at < at - levels[i].span)
            k.buckets.pop_front();
        // Only a stop and a start in every slot could get here within the span.
        while (k.buckets.size() > capacity_of(i)) k.buckets.pop_front();
    }
}

void Series::gap() {
    for (Kept& k : levels_) k.gap = true;
}

void Series::clear() {
    for (Kept& k : levels_) {
        k.buckets.clear();
        k.gap = false;
    }
}

std::vector<Column> columns(const Series& series, Time from, Time to, int width) {
    if (width <= 0 || to <= from) return {};
    std::vector<Column> out(static_cast<std::size_t>(width));
    const auto range = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    const auto& buckets = series.buckets(level_for(to - from));
    // The first bucket in view and the one before it, found by halving: a day's level is
    // long, and the window often starts well inside it.
    auto b = std::lower_bound(buckets.begin(), buckets.end(), from,
                              [](const Series::Bucket& x, Time t) { return x.at < t; });
    bool previous_in_view = false;
    for (; b != buckets.end(); ++b) {
        if (b->at > to) break;
        const auto offset =
            std::chrono::duration_cast<std::chrono::nanoseconds>(b->at - from).count();
        // Both fit in 64 bits: a window of a day in nanoseconds times a few thousand columns.
        const auto x = std::min<long long>(offset * width / range, width - 1);
        Column& c = out[static_cast<std::size_t>(x)];
        if (!c.has) {
            c.has = true;
            c.joined = b->joined && previous_in_view;
            c.first = b->first;
            c.min = b->min;
            c.max = b->max;
        } else {
            c.min = std::min(c.min, b->min);
            c.max = std::max(c.max, b->max);
        }
        c.last = b->last;
        previous_in_view = true;
    }
    return out;
}

}  // namespace trend
