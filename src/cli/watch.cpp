// watch [--address LIST] [--interval S] [--format csv|jsonl|influx] [--health] [--count N]:
// the meters of the line polled round after round, one record a meter and channel on standard
// output (docs/watch.md). Only reads. The poll and the records are core's (site_poll.h,
// record_formats.h); this file drives them and stops at a signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "common.h"
#include "record_formats.h"
#include "site_poll.h"

namespace cli {

namespace {

// SIGINT and SIGTERM end the watch after the round under way: the handler notes it and wakes
// the pause between rounds through a pipe.
int wake_fd = -1;

extern "C" void on_stop(int) {
    interrupted = 1;
    if (wake_fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &byte, 1);
    }
}

class StopGuard {
  public:
    StopGuard() {
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw Failure("не создан канал сигналов");
        wake_fd = pipe_[1];
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = on_stop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &previous_int_);
        ::sigaction(SIGTERM, &action, &previous_term_);
    }
    ~StopGuard() {
        ::sigaction(SIGINT, &previous_int_, nullptr);
        ::sigaction(SIGTERM, &previous_term_, nullptr);
        wake_fd = -1;
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;

    // Waits up to `wait`, or until a signal to stop came.
    void pause(std::chrono::milliseconds wait) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (interrupted == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{pipe_[0], POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

  private:
    int pipe_[2] = {-1, -1};
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
};

std::chrono::milliseconds interval_of(const std::string& text) {
    double seconds = -1;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || ec != std::errc() || at != end || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 86'400)
        throw Failure("неверный интервал опроса: " + text + " (секунды от 0 до 86400)");
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

void put(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int watch(const Arguments& a) {
    // Every option is checked before the port is opened.
    std::vector<int> addresses;
    try {
        addresses = site_poll::addresses_of(a.address.empty() ? std::string("1") : a.address);
    } catch (const std::invalid_argument& e) {
        throw Failure(e.what());
    }
    const std::chrono::milliseconds interval =
        interval_of(a.interval.empty() ? std::string("1") : a.interval);
    const std::string format_name = a.format.empty() ? std::string("csv") : a.format;
    const std::optional<record_formats::Format> format = record_formats::format_of(format_name);
    if (!format) throw Failure("неизвестный формат: " + format_name + " (csv, jsonl или influx)");
    const std::int64_t count = a.named("--count") ? whole(a, "--count") : 0;
    Arguments first = a;
    first.address = std::to_string(addresses.front());
    const meter_connection::Settings settings = settings_of(first);

    load_link();
    site_poll::SitePoll poll(settings, addresses, a.with_health);
    const StopGuard stop;
    if (*format == record_formats::Format::csv) put(record_formats::csv_header(a.with_health));
    while (interrupted == 0 && (count == 0 || poll.rounds() < count)) {
        const auto started = std::chrono::steady_clock::now();
        poll.round([&](const site_poll::Record& record) {
            for (const std::string& line : record_formats::lines(record, *format, a.with_health))
                put(line);
        });
        if (interrupted != 0 || (count != 0 && poll.rounds() >= count)) break;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        if (spent < interval) stop.pause(interval - spent);
    }
    close_link();
    return done;
}

}  // namespace cli
