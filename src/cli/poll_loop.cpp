#include "poll_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <cmath>

#include "common.h"
#include "site_poll.h"

namespace cli {

namespace {

// The handler notes the signal and wakes the pause between rounds through a pipe.
int wake_fd = -1;

extern "C" void on_stop(int) {
    interrupted = 1;
    if (wake_fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &byte, 1);
    }
}

}  // namespace

StopGuard::StopGuard() {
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

StopGuard::~StopGuard() {
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    wake_fd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void StopGuard::pause(std::chrono::milliseconds wait) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (interrupted == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{pipe_[0], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}

std::chrono::milliseconds interval_of(const std::string& text) {
    double seconds = -1;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || ec != std::errc() || at != end || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 86'400)
        throw Failure("неверный интервал опроса: " + text + " (секунды от 0 до 86400)");
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

SiteOptions site_options_of(const Arguments& a) {
    SiteOptions o;
    try {
        o.addresses = site_poll::addresses_of(a.address.empty() ? std::string("1") : a.address);
    } catch (const std::invalid_argument& e) {
        throw Failure(e.what());
    }
    o.interval = interval_of(a.interval.empty() ? std::string("1") : a.interval);
    return o;
}

meter_connection::Settings settings_at_first(const Arguments& a, const SiteOptions& site) {
    Arguments first = a;
    first.address = std::to_string(site.addresses.front());
    return settings_of(first);
}

}  // namespace cli
