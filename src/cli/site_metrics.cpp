/*
 * Turns the records of a poll into Prometheus series. The constructor registers the metric
 * families once; record() then finds or makes the series of one meter address and updates them
 * from its record, while round_done() and exchanges() update the figures of the poll as a whole.
 * The registry owns the families and a family owns its gauges and counters, so the raw pointers
 * and references kept here are only borrowed. The mutex guards the per-address map, which record()
 * alone uses.
 */
#include "site_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <string_view>
#include <vector>

#include "record_formats.h"

namespace site_metrics {

namespace {

// The help of each channel value's gauge, by the key record_formats gives it.
struct ValueHelp {
    std::string_view key;
    const char* help;
};
// Each row becomes a family named "gelt_" plus the key, so "flow" is exported as gelt_flow.
// record() skips a value whose key has no row here, so a new channel value stays unexported until
// it gets one.
constexpr ValueHelp value_helps[] = {
    {"flow", "Flow rate, m3/h"},
    {"velocity", "Flow velocity, m/s"},
    {"volume_plus", "Volume forward (V+), m3"},
    {"volume_minus", "Volume reverse (V-), m3"},
    {"volume_sum", "Volume sum (Vsum), m3"},
    {"sound_speed", "Speed of sound, km/s"},
    {"dt", "Transit time difference dT, us"},
    {"half_sum", "Half-sum of the transit times, us"},
    {"sound_speed_table", "Speed of sound by the table, km/s"},
    {"dt_max", "dT limit, us"},
    {"gain", "Gain"},
    {"gain_max", "Gain limit"},
    {"power", "Signal power"},
    {"power_threshold", "Signal power threshold"},
    {"amplitude", "Signal amplitude"},
    {"probe_frequency", "Probe frequency"},
    {"optimal_frequency", "Optimal frequency"},
};

using Gauges = prometheus::Family<prometheus::Gauge>;
using Counters = prometheus::Family<prometheus::Counter>;

Gauges& gauge(prometheus::Registry& r, const std::string& name, const std::string& help) {
    return prometheus::BuildGauge().Name(name).Help(help).Register(r);
}

}  // namespace

// Holds references into the registry's families, so it must not outlive the registry it was built
// from.
struct SiteMetrics::Families {
    explicit Families(prometheus::Registry& r)
        : up(gauge(r, "gelt_up", "1 when the meter answered the last round, 0 when not")),
          reads(prometheus::BuildCounter()
                    .Name("gelt_reads_total")
                    .Help("The meter's reads, one a round")
                    .Register(r)),
          failures(prometheus::BuildCounter()
                       .Name("gelt_read_failures_total")
                       .Help("The meter's reads that failed (no answer, an error)")
                       .Register(r)),
          state_word(gauge(r, "gelt_state_word", "The channel's abnormal-situation word")),
          health(gauge(
              r, "gelt_health_state",
              "The channel's health: 0 normal, 1 maintenance, 2 outside its limits, 3 function "
              "check, 4 failure; its key in label category")),
          verdict(gauge(r, "gelt_verdict", "The meter's verdict, as gelt_health_state")),
          rounds(prometheus::BuildCounter()
                     .Name("gelt_rounds_total")
                     .Help("The poll's rounds over all meters")
                     .Register(r)
                     .Add({})),
          last_round(gauge(r, "gelt_last_round_timestamp_seconds",
                           "When the last round began, seconds since the epoch")
                         .Add({})),
          last_duration(
              gauge(r, "gelt_last_round_duration_seconds", "How long the last round took").Add({})),
          transactions(prometheus::BuildCounter()
                           .Name("gelt_transactions_total")
                           .Help("The line's transactions, every meter's")
                           .Register(r)
                           .Add({})),
          transaction_failures(prometheus::BuildCounter()
                                   .Name("gelt_transaction_failures_total")
                                   .Help("The line's transactions without a whole answer of their "
                                         "own (no answer, a bad frame, an exception)")
                                   .Register(r)
                                   .Add({})) {
        // The map is keyed by the bare key, without the "gelt_" prefix, because record() looks
        // families up by the key that record_formats gives.
        for (const ValueHelp& v : value_helps)
            values.emplace(std::string(v.key), &gauge(r, "gelt_" + std::string(v.key), v.help));
    }
    Gauges& up;
    Counters& reads;
    Counters& failures;
    Gauges& state_word;
    Gauges& health;
    Gauges& verdict;
    // This and the next four are single series without labels. Add({}) makes them at construction,
    // so they are exported as 0 before the first round ends.
    prometheus::Counter& rounds;
    prometheus::Gauge& last_round;
    prometheus::Gauge& last_duration;
    prometheus::Counter& transactions;
    prometheus::Counter& transaction_failures;
    // std::less<> lets find() take a key that is not a std::string, such as a string_view, without
    // building one.
    std::map<std::string, Gauges*, std::less<>> values;
};

// One address's series and the labels they were made with: a meter's labels change once, when
// it first answers (its numbers and name), and the series of the old labels go then.
struct SiteMetrics::Series {
    prometheus::Labels labels;
    // Owned by their families; null only between the making of the Series and the Add calls that
    // follow it in record().
    prometheus::Gauge* up = nullptr;
    prometheus::Counter* reads = nullptr;
    prometheus::Counter* failures = nullptr;
    // The family is kept beside the gauge because a gauge can be removed only through the family
    // that made it.
    struct Made {
        prometheus::Family<prometheus::Gauge>* family;
        prometheus::Gauge* gauge;
    };
    std::vector<Made> gauges;                           // the channels' and the verdict's
    std::map<std::string, prometheus::Gauge*> channel;  // "<key>/<channel>" and health per channel
};

// The order of the members in the class matters: registry_ is declared before families_, so it
// exists when Families registers into it and is released after it.
SiteMetrics::SiteMetrics(bool health)
    : health_(health),
      registry_(std::make_shared<prometheus::Registry>()),
      families_(std::make_unique<Families>(*registry_)) {}

// Defined here because unique_ptr needs the complete Families and Series to delete them, and the
// header only declares them.
SiteMetrics::~SiteMetrics() = default;

// The caller shares ownership, so the registry lives on for as long as the caller keeps the
// pointer.
std::shared_ptr<prometheus::Registry> SiteMetrics::registry() const {
    return registry_;
}

// The record must have its meter set: the labels are read from it before anything else.
void SiteMetrics::record(const site_poll::Record& r) {
    const std::lock_guard lock(mutex_);
    Families& f = *families_;
    const prometheus::Labels labels{{"meter", r.meter->numbers},
                                    {"name", r.meter->name},
                                    {"address", std::to_string(r.meter->address)}};
    // A new address inserts an empty pointer here. As s is a reference into the map, the reset and
    // the making below act on the stored entry.
    std::unique_ptr<Series>& s = of_address_[r.meter->address];
    if (s && s->labels != labels) {
        // The series leave their families before s is reset, since s holds the only pointers to
        // them. The counters made afterwards start from 0; the old totals are not carried over.
        for (const Series::Made& m : s->gauges) m.family->Remove(m.gauge);
        f.up.Remove(s->up);
        f.reads.Remove(s->reads);
        f.failures.Remove(s->failures);
        s.reset();
    }
    if (!s) {
        s = std::make_unique<Series>();
        s->labels = labels;
        s->up = &f.up.Add(labels);
        s->reads = &f.reads.Add(labels);
        s->failures = &f.failures.Add(labels);
    }
    // Counted before the answer is looked at, so failures are part of the reads: 10 rounds with 3
    // unanswered give 10 reads and 3 failures.
    s->reads->Increment();
    s->up->Set(r.answered ? 1 : 0);
    if (!r.answered) {
        s->failures->Increment();
        // The channel gauges stay untouched, so while gelt_up is 0 they still show the last
        // answered round.
        return;
    }
    const auto channel_gauge = [&](Gauges& family, const std::string& key, int channel,
                                   prometheus::Labels extra) -> prometheus::Gauge& {
        prometheus::Labels l = labels;
        // Channel 0 means the whole meter, as for the verdict: its series gets no channel label.
        if (channel != 0) l.emplace("channel", std::to_string(channel));
        l.merge(extra);
        std::string id = key + "/" + std::to_string(channel);
        for (const auto& [k, v] : extra) id += "/" + v;
        // The lookup inserts a null pointer for a new id, which the block below fills. Later
        // rounds find the gauge here, so "flow" on channel 2 is added once, under "flow/2".
        prometheus::Gauge*& g = s->channel[id];
        if (g == nullptr) {
            g = &family.Add(l);
            s->gauges.push_back({&family, g});
        }
        return *g;
    };
    // A health state is one series a channel: the one of another category goes.
    const auto set_state = [&](Gauges& family, const std::string& key, int channel,
                               diagnostics::State state) {
        const std::string category(record_formats::state_key(state));
        const std::string prefix = key + "/" + std::to_string(channel) + "/";
        for (auto it = s->channel.begin(); it != s->channel.end();) {
            if (it->first.rfind(prefix, 0) == 0 && it->first != prefix + category) {
                family.Remove(it->second);
                std::erase_if(s->gauges,
                              [&](const Series::Made& m) { return m.gauge == it->second; });
                it = s->channel.erase(it);
            } else {
                ++it;
            }
        }
        channel_gauge(family, key, channel, {{"category", category}})
            .Set(diagnostics::severity(state));
    };
    for (const site_poll::ChannelRecord& c : r.channels) {
        for (const auto& [key, value] : record_formats::numbers(c, health_)) {
            const auto family = f.values.find(key);
            // Not each number has a family; one without is passed over.
            if (family != f.values.end())
                channel_gauge(*family->second, std::string(key), c.channel, {}).Set(value);
        }
        channel_gauge(f.state_word, "state_word", c.channel, {}).Set(c.values.state);
        if (health_) set_state(f.health, "health", c.channel, c.state);
    }
    // A record without a verdict leaves the gauge of an earlier one as it was.
    if (health_ && r.verdict) set_state(f.verdict, "verdict", 0, r.verdict->state);
}

void SiteMetrics::round_done(std::int64_t started_ms, double seconds) {
    families_->rounds.Increment();
    // Divided as a double to keep the milliseconds: 2500 becomes 2.5.
    families_->last_round.Set(static_cast<double>(started_ms) / 1000.0);
    families_->last_duration.Set(seconds);
}

void SiteMetrics::exchanges(std::int64_t transactions, std::int64_t failures) {
    // A Prometheus counter can only be raised, so the running total is turned into a step: at 40,
    // a total of 45 adds 5. An equal or lower total adds nothing. Reading and adding are two
    // steps, so calls must not overlap.
    const auto follow = [](prometheus::Counter& c, std::int64_t total) {
        const double more = static_cast<double>(total) - c.Value();
        if (more > 0) c.Increment(more);
    };
    follow(families_->transactions, transactions);
    follow(families_->transaction_failures, failures);
}

}  // namespace site_metrics
