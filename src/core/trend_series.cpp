#include "trend_series.h"

#include <algorithm>
#include <cmath>

namespace trend {

namespace {

auto slot_of(Time at) {
    return at.time_since_epoch() / slot;
}

}  // namespace

void Series::add(Time at, double value) {
    if (!std::isfinite(value)) {
        gap_ = true;
        return;
    }
    const auto v = static_cast<float>(value);
    if (!buckets_.empty() && !gap_ && slot_of(at) <= slot_of(buckets_.back().at)) {
        Bucket& b = buckets_.back();
        b.last = v;
        b.min = std::min(b.min, v);
        b.max = std::max(b.max, v);
    } else {
        buckets_.push_back({at, v, v, v, v, !buckets_.empty() && !gap_});
        gap_ = false;
    }
    drop_before(at - span);
    // Only a stop and a start in every slot could get here within the span.
    while (buckets_.size() > capacity) buckets_.pop_front();
}

void Series::clear() {
    buckets_.clear();
    gap_ = false;
}

void Series::drop_before(Time oldest) {
    while (!buckets_.empty() && buckets_.front().at < oldest) buckets_.pop_front();
}

std::vector<Column> columns(const Series& series, Time from, Time to, int width) {
    if (width <= 0 || to <= from) return {};
    std::vector<Column> out(static_cast<std::size_t>(width));
    const auto range = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    bool previous_in_view = false;
    for (const Series::Bucket& b : series.buckets()) {
        if (b.at < from) {
            previous_in_view = false;
            continue;
        }
        if (b.at > to) break;
        const auto offset =
            std::chrono::duration_cast<std::chrono::nanoseconds>(b.at - from).count();
        // Both fit in 64 bits: a window of hours in nanoseconds times a few thousand columns.
        const auto x = std::min<long long>(offset * width / range, width - 1);
        Column& c = out[static_cast<std::size_t>(x)];
        if (!c.has) {
            c.has = true;
            c.joined = b.joined && previous_in_view;
            c.first = b.first;
            c.min = b.min;
            c.max = b.max;
        } else {
            c.min = std::min(c.min, b.min);
            c.max = std::max(c.max, b.max);
        }
        c.last = b.last;
        previous_in_view = true;
    }
    return out;
}

}  // namespace trend
