// A site's poll (site_poll.h) as Prometheus metrics: a registry of gauges and counters that
// the poll's records update and `gelt-cli exporter` serves at /metrics. Per meter (labels
// meter, name, address): gelt_up, gelt_reads_total, gelt_read_failures_total; per meter and
// channel (and channel): the values (gelt_flow, gelt_velocity, ...), gelt_state_word and with
// the health its figures and gelt_health_state (the severity, 0 normal .. 4 failure, with the
// state's key as label `category`); gelt_verdict per meter; and the poll's gelt_rounds_total,
// gelt_last_round_timestamp_seconds and gelt_last_round_duration_seconds. docs/watch.md lists
// them; names stay as they are once documented. The poll's thread updates it, the server's
// threads collect it: prometheus-cpp's metrics and families are safe for that.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "site_poll.h"

namespace prometheus {
class Registry;
}

namespace site_metrics {

class SiteMetrics {
  public:
    explicit SiteMetrics(bool health);
    ~SiteMetrics();
    SiteMetrics(const SiteMetrics&) = delete;
    SiteMetrics& operator=(const SiteMetrics&) = delete;

    // One meter's record of a round.
    void record(const site_poll::Record& record);
    // A round is over: it began at `started_ms` (ms since the epoch) and took `seconds`.
    void round_done(std::int64_t started_ms, double seconds);
    // The line's transactions and the failed ones, counted by the link since the start (the
    // counters follow these totals).
    void exchanges(std::int64_t transactions, std::int64_t failures);

    std::shared_ptr<prometheus::Registry> registry() const;

  private:
    struct Families;
    struct Series;
    bool health_;
    std::shared_ptr<prometheus::Registry> registry_;
    std::unique_ptr<Families> families_;
    std::mutex mutex_;  // the series below: the poll's thread only, kept safe
    std::map<int, std::unique_ptr<Series>> of_address_;
};

}  // namespace site_metrics
