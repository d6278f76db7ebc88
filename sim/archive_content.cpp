#include "archive_content.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "meter_model.h"

// The meter's archives as a site would leave them after a few weeks: four channels on pipes
// of different flow with volumes that grow by the hour, a power cut that left a hole in the
// interval archives, an episode of flow above the maximum, a channel that lost its signal
// for most of a day, doses of four dosers, the failures and mode changes that went with it.
// The journals and the flag words of the interval records tell the same story.

namespace gelt::sim {

namespace {

using Record = std::vector<std::uint8_t>;

// Record offsets: record byte 0 lands at offset 2 of the monitor's response buffer. Byte 0
// (status of the interval records) stays 0 and archive::make_record writes the time at 1.
namespace at {
// Interval archives 0 to 3.
constexpr std::size_t common_flags = 5;
constexpr std::size_t failure_flags = 7;
constexpr std::size_t channels = 9;
constexpr std::size_t channel_stride = 14;  // forward, reverse, failure time, flags
constexpr std::size_t free_stride = 10;     // archive 3: forward, reverse, flags
constexpr std::size_t forward = 0;
constexpr std::size_t reverse = 4;
constexpr std::size_t failure_time = 8;
constexpr std::size_t flags = 12;
constexpr std::size_t free_flags = 8;
// Dose archives 4 to 7.
constexpr std::size_t dose_start = 1;
constexpr std::size_t dose_end = 5;
constexpr std::size_t dose_check = 9;
constexpr std::size_t dose_set = 13;
constexpr std::size_t dose_measured = 17;
constexpr std::size_t doser = 21;
// Abnormal-situation and failure archives 8 to 13.
constexpr std::size_t removal = 1;
constexpr std::size_t start = 5;
constexpr std::size_t kind = 9;
constexpr std::size_t number = 11;
// Mode-change archive 14.
constexpr std::size_t mode = 5;
}  // namespace at

constexpr std::int64_t hour = 3600;
constexpr std::int64_t day = 86400;
constexpr std::int64_t free_period = 360;      // archiving period of archive 3: "6 мин"
constexpr std::uint16_t free_period_code = 8;  // its index in the meter's period list

constexpr std::uint16_t kind_failure = 1;
constexpr std::uint16_t kind_situation = 2;
constexpr std::uint16_t kind_power_loss = 3;

// Input registers of the last write times (332775, 332777, 332779, 332781) and the holding
// register of the free-interval archiving period (416388): wire addresses.
constexpr int last_write_address[4] = {32774, 32776, 32778, 32780};
constexpr int archiving_period_address = 16387;

// A stretch of time something lasted; `until` 0 means it has not ended yet.
struct Span {
    std::int64_t from = 0;
    std::int64_t until = 0;
    bool covers(std::int64_t t) const { return t >= from && (until == 0 || t < until); }
    // Seconds of the span that lie before t.
    std::int64_t before(std::int64_t t) const {
        const std::int64_t end = until == 0 ? t : std::min(until, t);
        return std::max<std::int64_t>(0, end - from);
    }
};

// An abnormal situation of a channel (0 to 3) or of the discrete outputs (channel 4).
struct Situation {
    int channel;
    std::uint16_t kind;
    std::uint16_t number;
    Span span;
};

struct Failure {
    std::uint16_t code;
    Span span;
};

struct ModeChange {
    std::int64_t time;
    std::uint16_t mode;
};

struct Dose {
    int doser;
    std::int64_t start;
    std::int64_t seconds;
    float set;
    float measured;
    bool aborted;  // the meter keeps the slot but marks it empty
};

bool storable(std::int64_t t) {
    return t > 0 && t <= 0xFFFFFFFF;
}
std::uint32_t u32(std::int64_t t) {
    return static_cast<std::uint32_t>(t);
}

class Site {
  public:
    Site(std::int64_t now, std::uint32_t seed) : now_(now), random_(seed) {
        const std::int64_t h = now - now % hour;  // the last whole hour
        const auto jitter = [this](std::int64_t most) {
            return std::uniform_int_distribution<std::int64_t>(0, most)(random_);
        };
        power_cut_ = {h - 9 * day - 5 * hour - 20 * 60, h - 9 * day + 7 * 60};
        installed_ = h - 400 * day;

        // Channel 1: flow above the maximum one afternoon, and above the upper set point.
        const std::int64_t afternoon = h - 6 * day;
        const std::int64_t over_maximum = afternoon + 2 * hour + jitter(900);
        add({0, kind_situation, 8, {over_maximum, afternoon + 3 * hour + 1800}});
        add({0, kind_situation, 9, {afternoon + 1 * hour, afternoon + 4 * hour + jitter(600)}});
        // Channel 2: below the lower set point on a few nights.
        for (int night = 1; night <= 4; ++night) {
            const std::int64_t start =
                h - (3 * night + 1) * day - h % day + 2 * hour + jitter(3000);
            add({1, kind_situation, 10, {start, start + 40 * 60 + jitter(1200)}});
        }
        // Channel 3 lost its signal for most of a day, and a failure with no listed number.
        add({2, kind_failure, 0, {h - 3 * day - 4 * hour, h - 2 * day + 14 * hour + 25 * 60}});
        add({2, kind_failure, 20, {h - 12 * day + 5 * hour, h - 12 * day + 5 * hour + 95}});
        // Channel 4: an operator error in the settings, still there.
        add({3, kind_situation, 4, {h - 5 * hour - 17 * 60, 0}});
        // Every channel saw the power cut.
        for (int c = 0; c < 4; ++c) add({c, kind_power_loss, 12, power_cut_});
        // Discrete outputs: each of their situations once.
        for (std::uint16_t n = 0; n < 10; ++n) {
            const std::int64_t start = h - (18 - n) * day + 7 * hour + jitter(36000);
            add({4, kind_situation, n, {start, start + 60 + jitter(5400)}});
        }

        failures_ = {
            {0, {h - 3 * day - 4 * hour + 2, h - 2 * day + 14 * hour + 25 * 60}},
            {1, {power_cut_.until + 1, power_cut_.until + 4}},
            {2, {h - 15 * day + 11 * hour, h - 15 * day + 11 * hour + 2}},
            {3, {h - 14 * day + 9 * hour + 31 * 60, h - 14 * day + 9 * hour + 33 * 60 + 10}},
            {7, {h - 11 * day + 16 * hour, h - 11 * day + 16 * hour + 30}},  // a code no list has
            {0, {h - 40 * 60, 0}},
        };
        std::sort(failures_.begin(), failures_.end(),
                  [](const Failure& a, const Failure& b) { return a.span.from < b.span.from; });

        modes_ = {
            {0, 0},  // as it left the factory, before its clock was set
            {h - 20 * day + 9 * hour + 12 * 60, 1},
            {h - 20 * day + 9 * hour + 40 * 60, 2},
            {h - 20 * day + 11 * hour + 5 * 60, 0},
            {h - 5 * day + 14 * hour, 3},
            {h - 5 * day + 14 * hour + 35 * 60, 0},
        };

        make_doses(h);
    }

    void fill(MeterModel& model) const {
        fill_interval(model);
        for (const Dose& d : doses_) model.add_record(4 + d.doser, dose_record(d));
        for (const Situation& s : situations_) model.add_record(8 + s.channel, situation_record(s));
        for (const Failure& f : failures_) model.add_record(13, failure_record(f));
        for (const ModeChange& m : modes_) {
            Record r = archive::make_record(14, u32(m.time));
            put_u16(r, at::mode, m.mode);
            model.add_record(14, std::move(r));
        }
        model.write(Table::holding, archiving_period_address, free_period_code);
    }

  private:
    void add(Situation s) {
        const auto place = std::upper_bound(
            situations_.begin(), situations_.end(), s,
            [](const Situation& a, const Situation& b) { return a.span.from < b.span.from; });
        situations_.insert(place, s);
    }

    void make_doses(std::int64_t h) {
        std::uniform_real_distribution<double> spread(-0.0015, 0.0008);
        const auto dose = [&](int doser, std::int64_t start, float set, double flow_per_hour) {
            const double measured = std::round(set * (1.0 + spread(random_)) * 1000.0) / 1000.0;
            const auto seconds = static_cast<std::int64_t>(set / flow_per_hour * 3600.0);
            doses_.push_back({doser, start, seconds, set, static_cast<float>(measured), false});
        };
        const std::int64_t midnight = h - h % day;
        // Doser 1 fills a 2.5 m³ tank every morning at ten.
        for (std::int64_t d = 24; d >= 1; --d) dose(0, midnight - d * day + 10 * hour, 2.5f, 27.0);
        // Doser 2: batches of different size, one of them over midnight.
        const float batches[] = {0.5f, 1.0f, 10.0f, 0.25f, 1.0f, 5.0f, 0.75f, 2.0f};
        for (std::int64_t d = 0; d < 8; ++d)
            dose(1, midnight - (16 - 2 * d) * day + 15 * hour, batches[d], 6.0);
        dose(1, midnight - day - 90, 0.5f, 6.0);
        // Doser 3: a few, one broken off (the meter marks its slot empty).
        for (std::int64_t d = 0; d < 4; ++d)
            dose(2, midnight - (12 - 3 * d) * day + 8 * hour + 1234, 0.125f, 1.5);
        doses_[doses_.size() - 2].aborted = true;
        // Doser 4: twice.
        dose(3, midnight - 7 * day + 13 * hour + 5 * 60, 12.0f, 30.0);
        dose(3, midnight - 2 * day + 13 * hour + 5 * 60, 12.0f, 30.0);
    }

    // ---- interval archives

    // Forward volume of a channel at t: a flow that swells by day and ebbs by night, summed
    // since the meter was installed; reverse volume from a little back-flow on two channels.
    float forward(int c, std::int64_t t) const {
        constexpr double flow[4] = {12.5, 8.25, 3.0, 0.75};  // m³/h on average
        constexpr double start_volume[4] = {1234.5, 560.0, 87.25, 3.0};
        const double hours = static_cast<double>(t - installed_) / 3600.0;
        const double k = 0.3 * 24.0 / (2.0 * std::numbers::pi);
        const double swing = k * (1.0 - std::cos(2.0 * std::numbers::pi * hours / 24.0));
        return static_cast<float>(start_volume[c] + flow[c] * (hours + swing));
    }
    float reverse(int c, std::int64_t t) const {
        constexpr double back_flow[4] = {0.0, 0.002, 0.0, 0.0005};  // m³/h
        return static_cast<float>(back_flow[c] * static_cast<double>(t - installed_) / 3600.0);
    }
    // Seconds a channel spent in failure up to t.
    std::uint32_t failure_seconds(int c, std::int64_t t) const {
        std::int64_t total = c == 2 ? 3725 : 0;  // from before these archives begin
        for (const Situation& s : situations_) {
            if (s.channel == c && s.kind == kind_failure) total += s.span.before(t);
        }
        return static_cast<std::uint32_t>(total);
    }
    // Situation flags of a channel at t: bit n for situation number n.
    std::uint16_t channel_flags(int c, std::int64_t t) const {
        unsigned bits = 0;
        for (const Situation& s : situations_) {
            if (s.channel == c && s.kind != kind_power_loss && s.number < 16 && s.span.covers(t)) {
                bits |= 1u << s.number;
            }
        }
        return static_cast<std::uint16_t>(bits);
    }
    // Common flags: bit c while channel c has a situation, bit 4 for the discrete outputs.
    std::uint16_t common_flags(std::int64_t t) const {
        unsigned bits = 0;
        for (const Situation& s : situations_) {
            if (s.kind != kind_power_loss && s.span.covers(t)) bits |= 1u << s.channel;
        }
        return static_cast<std::uint16_t>(bits);
    }
    std::uint16_t failure_flags(std::int64_t t) const {
        unsigned bits = 0;
        for (const Failure& f : failures_) {
            if (f.code < 16 && f.span.covers(t)) bits |= 1u << f.code;
        }
        return static_cast<std::uint16_t>(bits);
    }

    Record interval_record(int archive, std::int64_t t) const {
        const bool free = archive == 3;
        Record r = archive::make_record(archive, u32(t));
        put_u16(r, at::common_flags, common_flags(t));
        put_u16(r, at::failure_flags, failure_flags(t));
        for (int c = 0; c < 4; ++c) {
            const std::size_t base =
                at::channels +
                static_cast<std::size_t>(c) * (free ? at::free_stride : at::channel_stride);
            put_float(r, base + at::forward, forward(c, t));
            put_float(r, base + at::reverse, reverse(c, t));
            if (free) {
                put_u16(r, base + at::free_flags, channel_flags(c, t));
            } else {
                put_u32(r, base + at::failure_time, failure_seconds(c, t));
                put_u16(r, base + at::flags, channel_flags(c, t));
            }
        }
        return r;
    }

    // A record at each of the times (oldest first), except while the power was off; gives
    // the time of the newest record stored.
    std::optional<std::int64_t> add_series(MeterModel& model, int archive,
                                           const std::vector<std::int64_t>& times) const {
        std::optional<std::int64_t> newest;
        for (const std::int64_t t : times) {
            if (!storable(t) || power_cut_.covers(t)) continue;
            model.add_record(archive, interval_record(archive, t));
            newest = t;
        }
        return newest;
    }

    static std::vector<std::int64_t> steps(std::int64_t last, std::int64_t step, int count) {
        std::vector<std::int64_t> times;
        for (int k = count - 1; k >= 0; --k) times.push_back(last - k * step);
        return times;
    }

    static std::vector<std::int64_t> month_starts(std::int64_t now, int count) {
        // First of each month at 00:00, from count - 1 months back to this month.
        const std::int64_t days_now = now / day;
        const std::int64_t z = days_now + 719468;  // civil-from-days
        const std::int64_t era = z / 146097;
        const std::int64_t doe = z - era * 146097;
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const std::int64_t mp = (5 * doy + 2) / 153;
        const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
        const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

        std::vector<std::int64_t> times;
        for (int k = count - 1; k >= 0; --k) {
            const std::int64_t index = year * 12 + (month - 1) - k;
            times.push_back(days_from_civil(static_cast<int>(index / 12),
                                            static_cast<unsigned>(index % 12 + 1), 1) *
                            day);
        }
        return times;
    }

    void fill_interval(MeterModel& model) const {
        const std::int64_t h = now_ - now_ % hour;
        const std::int64_t midnight = now_ - now_ % day;
        const std::optional<std::int64_t> newest[4] = {
            add_series(model, 0, steps(h, hour, 21 * 24)),
            add_series(model, 1, steps(midnight, day, 90)),
            add_series(model, 2, month_starts(now_, 24)),
            // Sixty days at the archiving period: a reading of the most records allowed.
            add_series(model, 3, steps(now_ - now_ % free_period, free_period, 60 * 24 * 10)),
        };
        for (int a = 0; a < 4; ++a) {
            if (!newest[a]) continue;
            const auto t = u32(*newest[a]);
            model.write(Table::input, last_write_address[a],
                        {static_cast<std::uint16_t>(t >> 16), static_cast<std::uint16_t>(t)});
        }
    }

    // ---- journals

    Record dose_record(const Dose& d) const {
        if (d.aborted) return archive::empty_record(4 + d.doser);
        Record r = archive::make_record(4 + d.doser, u32(d.start));
        put_u32(r, at::dose_start, u32(d.start));
        put_u32(r, at::dose_end, u32(d.start + d.seconds));
        put_u32(r, at::dose_check, 0);
        put_float(r, at::dose_set, d.set);
        put_float(r, at::dose_measured, d.measured);
        put_u16(r, at::doser, static_cast<std::uint16_t>(d.doser));
        return r;
    }

    Record situation_record(const Situation& s) const {
        Record r = archive::make_record(8 + s.channel, u32(s.span.until));
        put_u32(r, at::removal, u32(s.span.until));
        put_u32(r, at::start, u32(s.span.from));
        put_u16(r, at::kind, s.channel == 4 ? 0 : s.kind);
        put_u16(r, at::number, s.number);
        return r;
    }

    Record failure_record(const Failure& f) const {
        Record r = archive::make_record(13, u32(f.span.until));
        put_u32(r, at::removal, u32(f.span.until));
        put_u32(r, at::start, u32(f.span.from));
        put_u16(r, at::kind, 0);
        put_u16(r, at::number, f.code);
        return r;
    }

    std::int64_t now_;
    std::mt19937 random_;
    Span power_cut_;
    std::int64_t installed_ = 0;
    std::vector<Situation> situations_;
    std::vector<Failure> failures_;
    std::vector<ModeChange> modes_;
    std::vector<Dose> doses_;
};

}  // namespace

void seed_archives(MeterModel& model, std::int64_t now_seconds, std::uint32_t seed) {
    Site(now_seconds, seed).fill(model);
}

}  // namespace gelt::sim
