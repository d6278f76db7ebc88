// A plain TCP client of the virtual meter and the Modbus TCP framing: POSIX sockets, bounded
// waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "raw_port.h"

namespace gelt::test {

using Clock = std::chrono::steady_clock;

// Moves raw bytes over one TCP connection, with a deadline on each send and receive; mbap() frames
// a request for it and word() reads a big-endian field of an answer, for which b must hold k + 2
// bytes. Received bytes gather in a buffer that receive() hands out in the sizes asked for, so a
// header and its body can be fetched in turn. The end of the connection shows only while
// receiving, so was_reset() means something only after that.
inline std::uint16_t word(const Bytes& b, std::size_t k) {
    return static_cast<std::uint16_t>((b[k] << 8) | b[k + 1]);
}

// A client socket; every wait is bounded.
class Client {
  public:
    explicit Client(const std::string& address, int receive_buffer = 0) {
        const auto colon = address.rfind(':');
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
        ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Has to precede connect(), which settles the window scale offered to the peer; a small
        // buffer makes a peer's answers pile up sooner.
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("cannot connect to " + address);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // False once the peer is gone or the bytes cannot go within `timeout`.
    bool send(const Bytes& bytes, std::chrono::milliseconds timeout = 2000ms) {
        std::size_t done = 0;
        const auto deadline = Clock::now() + timeout;
        while (done < bytes.size()) {
            pollfd p{fd_, POLLOUT, 0};
            // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as none.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE; MSG_DONTWAIT
            // sends what fits, so a full buffer cannot hold the call past its deadline.
            const ssize_t n =
                ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Bytes until `expected` have come, the peer has closed or `timeout` has passed.
    Bytes receive(std::size_t expected, std::chrono::milliseconds timeout = 2000ms) {
        const auto deadline = Clock::now() + timeout;
        while (buffer_.size() < expected && !ended_) {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t chunk[1024];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ended_ = true;
                // An orderly close gives 0 from recv(), a reset gives ECONNRESET.
                reset_ = n < 0 && errno == ECONNRESET;
                break;
            }
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
        // Bytes beyond `expected` stay for the next call; after a timeout or close the result is
        // shorter.
        const std::size_t take = std::min(expected, buffer_.size());
        Bytes got(buffer_.begin(), buffer_.begin() + static_cast<long>(take));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(take));
        return got;
    }
    // Asks for more than is expected to come, so it normally lasts the whole window or until the
    // peer closes.
    Bytes drain(std::chrono::milliseconds window) { return receive(100000, window); }
    // Waits (bounded) for the peer to close; true if it did.
    bool closed(std::chrono::milliseconds timeout = 2000ms) {
        drain(timeout);
        return ended_;
    }
    bool was_reset() const { return reset_; }
    // The peer sees end of input, while its answers can still be received.
    void shut_write() { ::shutdown(fd_, SHUT_WR); }

  private:
    int fd_ = -1;
    Bytes buffer_;
    bool ended_ = false;
    bool reset_ = false;
};

inline Bytes mbap(std::uint16_t tid, std::uint8_t unit, const Bytes& pdu) {
    // The length field counts the unit byte too: a five-byte PDU gives 6, in a frame of 12 bytes.
    const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
    Bytes out{static_cast<std::uint8_t>(tid >> 8),    static_cast<std::uint8_t>(tid),    0,   0,
              static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), unit};
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

}  // namespace gelt::test
