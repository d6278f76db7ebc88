/*
 * Keeps one non-blocking listening TCP socket and at most one client connection beside it. The
 * constructor splits the address text, resolves it, binds and listens, then asks the kernel for
 * the address really bound, which is how port 0 turns into a usable number. accept_one fills the
 * client slot and drop empties it, so another client gets in only after drop has run. send_all
 * works on a bare descriptor and reports failure without closing it.
 */
#include "tcp_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace gelt::sim {

namespace {

// What the kernel may hold of replies the client has not read yet, and of its requests the
// meter has not read yet.
constexpr int kSendBuffer = 64 * 1024;
constexpr int kReceiveBuffer = 64 * 1024;
// How long a client's full buffers may stall a reply before the client is dropped.
constexpr int kStallPolls = 10;
constexpr int kStallPollMs = 10;

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct HostPort {
    std::string host;
    std::string port;
};

// Text without a colon is a port on the default host. Otherwise the last colon divides it:
// "[::1]:5020" gives host "::1" and port "5020", while ":5020" keeps 127.0.0.1.
HostPort split(const std::string& address) {
    HostPort hp{"127.0.0.1", address};
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string::npos || address.size() < close + 2 || address[close + 1] != ':')
            throw std::invalid_argument("not an address: " + address);
        hp.host = address.substr(1, close - 1);
        hp.port = address.substr(close + 2);
    } else if (const auto colon = address.rfind(':'); colon != std::string::npos) {
        if (colon > 0) hp.host = address.substr(0, colon);
        hp.port = address.substr(colon + 1);
    }
    // The order of the tests matters: stol sees one to five digits only, so it can neither throw
    // nor overflow. "70000" gets that far and fails the range test.
    if (hp.port.empty() || hp.port.find_first_not_of("0123456789") != std::string::npos ||
        hp.port.size() > 5 || std::stol(hp.port) > 65535)
        throw std::invalid_argument("not a port number: " + address);
    return hp;
}

std::string name_of(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        port = ntohs(a.sin6_port);
        std::string name = "[";
        name.append(host).append("]:").append(std::to_string(port));
        return name;
    }
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
    std::string name = host;
    name.append(":").append(std::to_string(port));
    return name;
}

}  // namespace

TcpPort::TcpPort(const std::string& address) {
    const HostPort hp = split(address);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &found); rc != 0)
        throw std::invalid_argument("cannot resolve " + hp.host + ": " + ::gai_strerror(rc));
    // Points into the list from getaddrinfo, so the list may be freed only after bind has read the
    // address.
    const addrinfo& first = *found;
    listener_ = ::socket(first.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        ::freeaddrinfo(found);
        fail("socket");
    }
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set on the listener, so that connections start with it (and a window to match).
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    const int bound = ::bind(listener_, first.ai_addr, first.ai_addrlen);
    ::freeaddrinfo(found);
    if (bound != 0 || ::listen(listener_, 4) != 0) {
        // close may change errno, from which fail builds its exception. The destructor does not
        // run for a constructor that throws, so the listener has to be closed here.
        const int error = errno;
        ::close(listener_);
        errno = error;
        fail("cannot listen at " + address);
    }
    sockaddr_storage actual{};
    socklen_t length = sizeof actual;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&actual), &length);
    address_ = name_of(actual);
}

TcpPort::~TcpPort() {
    drop();
    ::close(listener_);
}

bool TcpPort::accept_one() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    // Accepting the surplus connection takes it out of the queue; left there, it would keep the
    // listener readable.
    if (client_ >= 0) {
        ::close(fd);  // the line is taken
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    client_ = fd;
    return true;
}

void TcpPort::drop(bool reset) {
    if (client_ < 0) return;
    if (reset) {
        // Lingering switched on with a time of zero makes close discard unsent data and send a
        // reset instead of a FIN.
        const linger hard{1, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(client_);
    client_ = -1;
}

bool send_all(int fd, const unsigned char* bytes, std::size_t size) {
    std::size_t done = 0;
    int stalls = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE could end the
        // process.
        const ssize_t n = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // Only stalls in a row count. Ten waits of up to 10 ms, about 100 ms without progress,
            // are allowed; the eleventh failure returns false, possibly with part of the bytes
            // already sent.
            stalls = 0;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && ++stalls <= kStallPolls) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, kStallPollMs);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace gelt::sim
