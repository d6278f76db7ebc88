// A wait on a port that another thread can end at once: the port is polled together with an
// eventfd, and raising that eventfd ends every wait given it, now and later, until it is
// lowered. The device link and the device-name request each keep one for their own waits.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace gelt::wait {

using Clock = std::chrono::steady_clock;

// The eventfd that ends waits. Never closed: a wait may poll it at any time.
class Abort {
  public:
    Abort() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    Abort(const Abort&) = delete;
    Abort& operator=(const Abort&) = delete;

    int fd() const { return fd_; }
    // Every wait under way ends, and every later one at once, until lower(). False when the
    // eventfd could not be written.
    bool raise() const {
        const std::uint64_t one = 1;
        return ::write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    }
    void lower() const {
        std::uint64_t count = 0;
        while (::read(fd_, &count, sizeof count) > 0) {
        }
    }

  private:
    int fd_;
};

enum class Waited {
    ready,      // `fd` has the events waited for
    timed_out,  // the deadline came first
    gone,       // the port hung up or failed (POLLHUP, POLLERR, POLLNVAL without the events)
    aborted,    // the Abort was raised
};

// Waits for `events` on `fd` until `deadline` or until `abort` is raised, whichever comes
// first. Looks at the port at least once, even when the deadline has passed already.
inline Waited wait_until(int fd, short events, const Abort& abort, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec limit{};
        limit.tv_sec = static_cast<time_t>(ns / 1000000000);
        limit.tv_nsec = static_cast<long>(ns % 1000000000);
        pollfd entries[2] = {{fd, events, 0}, {abort.fd(), POLLIN, 0}};
        const int rc = ::ppoll(entries, 2, &limit, nullptr);
        if (rc > 0) {
            if (entries[1].revents != 0) return Waited::aborted;
            if ((entries[0].revents & events) != 0) return Waited::ready;
            return Waited::gone;
        }
        if (rc == 0) return Waited::timed_out;
        if (errno != EINTR) return Waited::gone;
    }
}

}  // namespace gelt::wait
