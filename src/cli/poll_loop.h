// What the commands that poll round after round share (watch, exporter): the pause between
// rounds, and SIGINT / SIGTERM ending them after the round under way.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>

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

}  // namespace cli
