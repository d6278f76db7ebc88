#include "device_name.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "abortable_wait.h"
#include "config.h"
#include "gelt_protocol.h"
#include "line_speeds.h"

namespace device_name {

namespace {

namespace proto = gelt::proto;
using Clock = gelt::wait::Clock;
constexpr std::size_t kFrameHead = 3;  // address, function, byte count
constexpr std::size_t kFrameTail = 3;  // run indicator, CRC

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Ended by abort_waits(): every wait for the port ends then.
const gelt::wait::Abort& abort_signal() {
    static const gelt::wait::Abort signal;
    return signal;
}

// Waits for `events` on `fd` until the deadline. True when they came; a hung-up line with
// nothing left to read ends the wait at once instead of spinning to the deadline, and so does
// abort_waits().
bool wait_for(int fd, short events, Clock::time_point deadline) {
    return gelt::wait::wait_until(fd, events, abort_signal(), deadline) ==
           gelt::wait::Waited::ready;
}

std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Holds the link's line for the exchange, so that no transaction of the link runs on the port
// meanwhile (a worker polling, say): their bytes would mix on the one input queue of the port.
// A library without the line lock is used without it.
class LineHold {
  public:
    explicit LineHold(const device_link::LinkTable* link)
        : link_(link != nullptr && link->lock_line != nullptr && link->unlock_line != nullptr
                    ? link
                    : nullptr),
          held_(link_ != nullptr && link_->lock_line() == 0) {}
    ~LineHold() {
        if (held_) link_->unlock_line();
    }
    LineHold(const LineHold&) = delete;
    LineHold& operator=(const LineHold&) = delete;

    // The link refused the line: the program is closing, nothing more may be sent.
    bool refused() const { return link_ != nullptr && !held_; }

  private:
    const device_link::LinkTable* link_;
    bool held_;
};

Result exchange(const std::string& port, int baud, std::uint8_t slave,
                std::chrono::microseconds wait);

}  // namespace

std::vector<std::uint8_t> request(std::uint8_t slave) {
    std::vector<std::uint8_t> frame{slave, proto::kReportServerId};
    const std::uint16_t crc = proto::crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

std::string parse_answer(const std::vector<std::uint8_t>& answer) {
    if (answer.size() <= kFrameHead + kFrameTail) return {};
    iconv_t cd = ::iconv_open("UTF-8", "CP1251");
    std::string name;
    for (std::size_t i = kFrameHead; i < answer.size() - kFrameTail; ++i) {
        // Byte by byte: a byte without a character costs only itself.
        char in = static_cast<char>(answer[i]);
        char out[8];
        char* in_p = &in;
        char* out_p = out;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof out;
        if (cd != reinterpret_cast<iconv_t>(-1) &&
            ::iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1)) {
            name.append(out, static_cast<std::size_t>(out_p - out));
        } else if (cd == reinterpret_cast<iconv_t>(-1) && answer[i] < 0x80) {
            name.push_back(in);  // no converter at all: at least the ASCII part
        } else {
            name.append("\xEF\xBF\xBD");  // U+FFFD
        }
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
    return name;
}

namespace {

// The journal's listener, set on the GUI thread at start and read by each exchange.
std::atomic<gelt_journal_listener> journal_listener{nullptr};
std::atomic<void*> journal_user{nullptr};

int journal_result(const Result& r) {
    switch (r.status) {
        case Result::Status::ok:
            return GELT_JOURNAL_ANSWERED;
        case Result::Status::open_failed:
            return GELT_JOURNAL_PORT_ERROR;
        case Result::Status::short_answer:
            break;
    }
    if (r.received.empty()) return GELT_JOURNAL_NO_ANSWER;
    return r.received.size() == proto::kServerIdReplyLength ? GELT_JOURNAL_UNEXPECTED
                                                            : GELT_JOURNAL_SHORT_FRAME;
}

void report(gelt_journal_listener listener, std::uint8_t slave, const Result& r,
            const timespec& wall, Clock::duration took) {
    const std::vector<std::uint8_t> sent = request(slave);
    const bool went_out = r.status != Result::Status::open_failed;
    gelt_journal_entry entry{};
    entry.time_sec = wall.tv_sec;
    entry.time_nsec = static_cast<std::int32_t>(wall.tv_nsec);
    entry.slave = slave;
    entry.function = proto::kReportServerId;
    entry.duration_us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    entry.result = journal_result(r);
    entry.request = went_out ? sent.data() : nullptr;
    entry.request_length = went_out ? static_cast<std::uint32_t>(sent.size()) : 0;
    entry.answer = r.received.empty() ? nullptr : r.received.data();
    entry.answer_length = static_cast<std::uint32_t>(r.received.size());
    listener(&entry, journal_user.load());
}

}  // namespace

Result read(const std::string& port, int baud, std::uint8_t slave, std::chrono::microseconds wait) {
    const LineHold hold(config::c_program.load());
    if (hold.refused()) return Result{};
    const gelt_journal_listener listener = journal_listener.load();
    if (listener == nullptr) return exchange(port, baud, slave, wait);
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const auto began = Clock::now();
    Result result = exchange(port, baud, slave, wait);
    report(listener, slave, result, wall, Clock::now() - began);
    return result;
}

Result read_through_link(std::uint8_t slave) {
    Result result;
    const device_link::LinkTable* link = config::c_program.load();
    if (link == nullptr || link->read_server_id == nullptr) {
        result.status = Result::Status::open_failed;
        result.detail = "the link has no device-name request";
        return result;
    }
    constexpr std::size_t kData = proto::kServerIdReplyLength - 5;  // the name, run indicator
    std::uint8_t data[255];
    const int got = link->read_server_id(data, static_cast<int>(sizeof data));
    if (got < 0) return result;
    // As the whole frame would have come: parse_answer takes the name from between its ends.
    result.received = {slave, proto::kReportServerId, static_cast<std::uint8_t>(got)};
    result.received.insert(result.received.end(), data, data + got);
    result.received.insert(result.received.end(), 2, 0);
    if (static_cast<std::size_t>(got) == kData) {
        result.status = Result::Status::ok;
        result.name = parse_answer(result.received);
    }
    return result;
}

void set_journal(gelt_journal_listener listener, void* user) {
    journal_user = user;
    journal_listener = listener;
}

namespace {

Result exchange(const std::string& port, int baud, std::uint8_t slave,
                std::chrono::microseconds wait) {
    const auto deadline = Clock::now() + wait;
    Result result;
    auto fail_open = [&](std::string why) {
        result.status = Result::Status::open_failed;
        result.detail = std::move(why);
        return result;
    };

    const gelt::line::LineSpeed* line_speed = gelt::line::find_speed(baud);
    if (line_speed == nullptr) return fail_open("unsupported speed " + std::to_string(baud));
    const speed_t speed = line_speed->code;

    // Non-blocking: a tty that waits for its carrier must not hold the window.
    Fd port_fd{::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (port_fd.fd < 0) return fail_open(system_error(port.c_str()));
    const int fd = port_fd.fd;

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail_open(system_error("tcgetattr"));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0)
        return fail_open(system_error("tcsetattr"));
    ::tcflush(fd, TCIOFLUSH);  // nothing stale may pass for the answer

    const std::vector<std::uint8_t> frame = request(slave);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::write(fd, frame.data() + sent, frame.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return result;  // nothing can come back to a request that never left
        } else if (!wait_for(fd, POLLOUT, deadline)) {
            return result;
        }
    }

    std::uint8_t buffer[proto::kServerIdReplyLength];
    std::size_t have = 0;
    bool polled = false;
    while (have < proto::kServerIdReplyLength) {
        const ssize_t n = ::read(fd, buffer + have, proto::kServerIdReplyLength - have);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            polled = false;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;  // the port went away
        if (n == 0 && polled) break;  // readable yet empty: the line hung up
        if (!wait_for(fd, POLLIN, deadline)) break;
        polled = true;
    }
    result.received.assign(buffer, buffer + have);
    // Twenty-four bytes that do not start as this request's answer (a late answer of another
    // request, say) are no name.
    const bool ours = have > 2 && buffer[0] == slave && buffer[1] == proto::kReportServerId &&
                      buffer[2] == proto::kServerIdReplyLength - 5;
    if (have == proto::kServerIdReplyLength && ours) {
        result.status = Result::Status::ok;
        result.name = parse_answer(result.received);
    }
    return result;
}

}  // namespace

void abort_waits() {
    abort_signal().raise();
}

void resume() {
    abort_signal().lower();
}

}  // namespace device_name
