// A bare client of the virtual meter's pty: plain POSIX, its own CRC, bounded waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "gelt_protocol.h"

namespace gelt::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Sends raw frames to a meter's pty and gathers what comes back under a deadline. Outgoing frames
// get their CRC appended low byte first; replies are returned unchecked, so a caller compares them
// with a frame built the same way or tests the CRC itself. A port holds one descriptor from
// construction to destruction, and a transaction is a send followed by a receive on it.
inline Bytes with_crc(Bytes frame) {
    const std::uint16_t crc = gelt::proto::crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

inline bool crc_good(const Bytes& frame) {
    // Three bytes are the least that hold a payload byte and the CRC; the test also keeps end() -
    // 2 within the frame.
    if (frame.size() < 3) return false;
    return with_crc(Bytes(frame.begin(), frame.end() - 2)) == frame;
}

class RawPort {
  public:
    explicit RawPort(const std::string& path) {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_CLOEXEC
        // keeps it out of programs the test starts.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        // Raw mode lets bytes such as 0x0D or 0x11 through unchanged; the flush then drops what an
        // earlier client left.
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
        ::tcflush(fd_, TCIOFLUSH);
    }
    ~RawPort() { ::close(fd_); }
    // A copy would close the same descriptor twice.
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    // The line speed, as a master sets it (the pty's settings carry it to the meter).
    void set_speed(speed_t speed) {
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfsetspeed(&tio, speed);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) throw std::runtime_error("cannot set the speed");
    }

    void send_raw(const Bytes& bytes) {
        if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("short write to the pty");
    }
    void send(const Bytes& frame) { send_raw(with_crc(frame)); }

    // Bytes until `expected` have arrived or `timeout` has passed; read errors end the wait.
    Bytes receive(std::size_t expected, std::chrono::milliseconds timeout = 2000ms) {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < expected) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remainder is worked out anew on each pass, so bytes trickling in cannot stretch
            // the total wait.
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                last_read_failed_ = true;
                break;
            }
            // One read may bring more than was still missing, so the result can be longer than
            // `expected`.
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // Whatever arrives within `window` (to see that nothing, or nothing more, comes).
    Bytes drain(std::chrono::milliseconds window) { return receive(100000, window); }

    Bytes transact(const Bytes& frame, std::size_t expected,
                   std::chrono::milliseconds timeout = 2000ms) {
        send(frame);
        return receive(expected, timeout);
    }

    bool last_read_failed() const { return last_read_failed_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    // Set by an error or end of file and not cleared by later reads.
    bool last_read_failed_ = false;
};

}  // namespace gelt::test
