// What the commands that poll round after round share (watch, exporter): the pause between
// rounds, and SIGINT / SIGTERM ending them after the round under way.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "arguments.h"
#include "meter_connection.h"

namespace cli {

// Notes SIGINT and SIGTERM in `interrupted` (common.h) for its life and wakes the pause
// between rounds at once through a pipe; the handlers before it come back at its end.
class StopGuard {
  public:
    StopGuard();
    ~StopGuard();
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;

    // Waits up to `wait`, or until a signal to stop came.
    void pause(std::chrono::milliseconds wait) const;

  private:
    int pipe_[2] = {-1, -1};
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
};

// --interval's seconds, 0 to 86400, as ms; a Failure with the refusal otherwise.
std::chrono::milliseconds interval_of(const std::string& text);

// What every polling command takes from its command line, checked before the port is opened:
// the meters' addresses (--address, 1 by default) and the pause between rounds (--interval,
// 1 s by default). A Failure with the refusal otherwise.
struct SiteOptions {
    std::vector<int> addresses;
    std::chrono::milliseconds interval{};
};
SiteOptions site_options_of(const Arguments& a);
// The connection of the command line, at the first of the addresses.
meter_connection::Settings settings_at_first(const Arguments& a, const SiteOptions& site);

}  // namespace cli
