// How long the GUI thread stays away from its event loop: a timer ticks every two
// milliseconds, and the longest gap between two ticks, less the interval, is the longest
// stall. The processor time the GUI thread used between two ticks tells how much of a gap
// was its own work and how much the machine not running it.
#pragma once

#include <time.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace bench {

inline double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

class StallProbe {
  public:
    static constexpr int kIntervalMs = 2;

    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_gap_ns_ = std::max(longest_gap_ns_, since_tick_.nsecsElapsed());
            since_tick_.restart();
            const double cpu = thread_cpu_ms();
            longest_busy_ms_ = std::max(longest_busy_ms_, cpu - cpu_at_tick_);
            cpu_at_tick_ = cpu;
        });
    }

    // GUI thread.
    void start() {
        longest_gap_ns_ = 0;
        longest_busy_ms_ = 0;
        cpu_at_tick_ = cpu_at_start_ = thread_cpu_ms();
        since_tick_.start();
        timer_.start();
    }
    void stop() {
        // A thread that never came back to its loop stalled from the last tick to here.
        longest_gap_ns_ = std::max(longest_gap_ns_, since_tick_.nsecsElapsed());
        timer_.stop();
        cpu_ms_ = thread_cpu_ms() - cpu_at_start_;
    }

    // The probe's own interval is not a stall.
    double longest_stall_ms() const {
        return std::max(0.0, static_cast<double>(longest_gap_ns_) / 1e6 - kIntervalMs);
    }
    // The most processor time the GUI thread used between two ticks, and in all.
    double longest_busy_cpu_ms() const { return longest_busy_ms_; }
    double cpu_ms() const { return cpu_ms_; }

  private:
    QTimer timer_;
    QElapsedTimer since_tick_;
    qint64 longest_gap_ns_ = 0;
    double longest_busy_ms_ = 0;
    double cpu_at_tick_ = 0;
    double cpu_at_start_ = 0;
    double cpu_ms_ = 0;
};

}  // namespace bench
