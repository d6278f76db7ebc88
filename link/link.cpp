// The device link: every Modbus RTU transaction of the monitor with the meter, behind the C
// ABI of gelt_link.h.
//
// One connection per process and one lock around it: each exported operation holds the lock
// from its request to the end of its answer, so the GUI thread and the workers never
// interleave on the line. libmodbus opens and sets up the port; the frames are sent and read
// here, so that every wait can be ended at once (abort_waits) and every answer is checked
// against its own request.
//
// Modbus RTU has no transaction numbers: an answer is known as ours only by its shape and by
// coming when we wait for it. These rules keep an answer from passing for another request's,
// however late it comes:
//   - After a failed exchange the meter may still be answering, late. Before the next request
//     goes out the line must have been quiet for one response time-out, counted from the
//     failure or from the last byte that came since; what came is dropped, and the journal
//     shows it as a late answer (see settle_locked).
//   - The link keeps the requests of failed exchanges whose answers may still come. The meter
//     answers in the order it was asked, so an answer that came for one of them settles it and
//     every one before it. While any is left, the line is out of step: before the next request
//     the link sends a probe, a request whose answer has a shape no request left can have (see
//     probe_locked), and only once the probe's own answer came is the line in step again and
//     the request sent. A healthy line never probes.
//   - A write counts as done only when its echo names its own address and value (single
//     write) or address and count (multiple write).
// A port that hangs up (an adapter pulled out) is opened again, with the same path and
// settings, at the next call; while the path is missing at most once a second.
//
// The port is a file descriptor that is either a serial device (opened and set up by
// libmodbus) or a connected TCP socket (tcp://HOST:PORT, RTU frames carried as they are);
// everything past opening it is the same code, but for a flush (a socket has no queue to
// discard: what waits is read and dropped) and a write (a socket's never raises SIGPIPE).
//
// The journal (set_journal) sees every transaction, but only while someone listens: without
// a listener an exchange takes no clock readings and copies no bytes for it.
#include <fcntl.h>
#include <modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "abortable_wait.h"
#include "gelt_link.h"
#include "gelt_protocol.h"
#include "line_speeds.h"
#include "network_port.h"

namespace {

namespace proto = gelt::proto;
using Clock = gelt::wait::Clock;
using std::chrono::microseconds;

constexpr int kLowestSlave = 1;     // 0 is broadcast: nothing ever answers it
constexpr int kHighestSlave = 247;  // the highest unicast RTU address
constexpr int kRegisterSpace = 65536;
constexpr int kMaxMicroseconds = 999999;
// Time-outs beyond this wait no differently in practice; the cap keeps deadlines in range.
constexpr std::chrono::hours kLongestWait{24};
// While the port of a hung-up line cannot be opened, calls fail at once and another open is
// tried no sooner than this after the last one.
constexpr std::chrono::seconds kReopenInterval{1};
// The longest request the link sends: an archive record by date.
constexpr std::size_t kLongestRequest = proto::archive_request_length(proto::kArchiveModeByDate);

std::size_t word_of(const std::uint8_t* bytes) {
    return static_cast<std::size_t>(bytes[0] << 8 | bytes[1]);
}

// libmodbus quietly falls back to 9600 Bd for a rate it does not know; we refuse it instead.
using gelt::line::LineSpeed;

// A request of a failed exchange, kept while its answer may still come.
struct Unanswered {
    std::array<std::uint8_t, kLongestRequest> request{};
    std::size_t length = 0;
    bool probe = false;
    // An exchange of the caller's own (lock_line) may bring an answer of this one's shape:
    // no frame is taken for this one's answer.
    bool ambiguous = false;
};
// Failed requests kept at most; a line that fails this many times in a row without one probe
// answered is gone or hopelessly slow.
constexpr std::size_t kUnansweredKept = 64;
// The most registers one read asks for (Modbus RTU's limit).
constexpr int kMostRegisters = 125;

enum class PortKind { serial, tcp, mbtcp };

// What build_server was given, kept to open the port again after a hang-up.
struct Settings {
    int slave = 0;
    std::string port;
    int baud = 0;
    char parity = 'N';
    PortKind kind = PortKind::serial;
    std::string host;     // a network port's host, without brackets
    std::string service;  // and its port number
};

// Splits "tcp://HOST:PORT" or "mbtcp://HOST:PORT" into `s` (gelt::net::parse_network_port).
bool parse_network_port(const std::string& port, Settings& s) {
    const auto parsed = gelt::net::parse_network_port(port);
    if (!parsed) return false;
    s.kind = parsed->scheme == gelt::net::Scheme::tcp ? PortKind::tcp : PortKind::mbtcp;
    s.host = parsed->host;
    s.service = std::to_string(parsed->port);
    return true;
}

struct Connection {
    bool open = false;        // build_server succeeded and close_connection has not come
    modbus_t* ctx = nullptr;  // the open port; null while a hung-up port cannot be reopened
    int fd = -1;
    Settings settings;
    microseconds response_timeout{0};
    microseconds byte_timeout{0};       // 0: the whole answer within the response time-out
    microseconds character{0};          // one character on the line
    Clock::time_point last_exchange{};  // when the last exchange ended
    // An exchange failed since the port was opened: an abandoned answer may still arrive.
    bool abandoned_answer = false;
    // The last exchange failed without a whole answer of its own: settle before the next.
    bool unsettled = false;
    // Requests whose answers may still come, oldest first (see the rules at the top). When
    // more failed than are kept, the oldest were forgotten: only a probe's own answer then
    // brings the line back in step.
    std::vector<Unanswered> unanswered;
    bool forgotten = false;
    // The probes sent since the line was last in step: 0 the device-name request, else the
    // register count of an input read; also the counts of the input reads that failed since.
    std::bitset<kMostRegisters + 1> probe_counts;
    // A caller's own exchange (lock_line) came since a read probe last brought the line in
    // step: its answer may still come, so the device-name request is no probe.
    bool caller_exchanged = false;
    Clock::time_point failed_at{};
    // The request of that exchange and when it went out, kept only while a listener is set:
    // the journal's row of a late answer names it. A length of 0: none kept.
    std::array<std::uint8_t, kLongestRequest> failed_request{};
    std::size_t failed_request_length = 0;
    Clock::time_point failed_sent{};
    // Modbus TCP: the transaction id of the last request sent; the bytes of an MBAP frame not
    // whole yet; the answer of our own request turned into its RTU frame (unit id, PDU, CRC)
    // and how much of it the exchange has read; and the last frame of another transaction id
    // dropped during the exchange under way, for the journal.
    std::uint16_t tid = 0;
    std::array<std::uint8_t, 7 + 254> mbap_in{};
    std::size_t mbap_have = 0;
    std::array<std::uint8_t, 256> rtu_in{};
    std::size_t rtu_have = 0;
    std::size_t rtu_read = 0;
    std::array<std::uint8_t, 7 + 254> foreign{};
    std::size_t foreign_length = 0;
    // The port hung up; it is opened again at the next call.
    bool hung_up = false;
    bool reopen_failed = false;  // the last open after the hang-up failed, at last_reopen
    Clock::time_point last_reopen{};
};

std::mutex g_mutex;
Connection g_link;  // guarded by g_mutex

// abort_waits: a flag for calls about to start and an eventfd for waits under way. Both are
// set and cleared together under their own lock, which a transaction never holds long, so
// abort_waits never waits for the line.
std::mutex g_abort_mutex;
std::atomic<bool> g_aborted{false};

const gelt::wait::Abort& wake() {
    static const gelt::wait::Abort signal;
    return signal;
}

void clear_abort() {
    std::lock_guard lock(g_abort_mutex);
    wake().lower();
    g_aborted.store(false);
}

void close_port_locked() {
    if (g_link.ctx != nullptr) {
        modbus_close(g_link.ctx);
        modbus_free(g_link.ctx);
    } else if (g_link.fd >= 0) {
        ::close(g_link.fd);  // a socket: libmodbus never had it
    }
    g_link.ctx = nullptr;
    g_link.fd = -1;
    g_link.mbap_have = 0;
    g_link.rtu_have = g_link.rtu_read = 0;
}

// --- The port's bytes -------------------------------------------------------------------------
//
// Every exchange reads and writes RTU frames. On a serial device and a tcp:// port they are
// the bytes of the port; on an mbtcp:// port a request goes out as its MBAP frame and each
// MBAP frame that comes with the transaction id of the last request is read as the RTU frame
// it stands for. A frame of another transaction id is another request's late answer: dropped
// (and journaled). A header of another protocol or length leaves the stream out of step: the
// port counts as hung up and is connected again at the next call.

bool mbap_port() {
    return g_link.settings.kind == PortKind::mbtcp;
}

// Bytes of an answer read already and not handed to the exchange yet.
bool port_pending() {
    return g_link.rtu_read < g_link.rtu_have;
}

// As ::read: bytes read, 0 at the end of the stream, -1 with errno (EAGAIN: nothing whole).
ssize_t port_read(int fd, std::uint8_t* out, std::size_t length) {
    if (!mbap_port()) return ::read(fd, out, length);
    Connection& c = g_link;
    for (;;) {
        if (port_pending()) {
            const std::size_t n = std::min(length, c.rtu_have - c.rtu_read);
            std::memcpy(out, c.rtu_in.data() + c.rtu_read, n);
            c.rtu_read += n;
            return static_cast<ssize_t>(n);
        }
        const std::size_t pdu = c.mbap_have >= 6 ? word_of(c.mbap_in.data() + 4) : 0;
        const std::size_t whole = c.mbap_have < 7 ? 7 : 6 + pdu;
        const ssize_t got =
            ::recv(fd, c.mbap_in.data() + c.mbap_have, whole - c.mbap_have, MSG_DONTWAIT);
        if (got <= 0) return got;
        c.mbap_have += static_cast<std::size_t>(got);
        if (c.mbap_have == 7) {
            const std::size_t length_field = word_of(c.mbap_in.data() + 4);
            if (word_of(c.mbap_in.data() + 2) != 0 || length_field < 2 || length_field > 254) {
                errno = EPROTO;
                return -1;
            }
        }
        const std::size_t frame = 6 + word_of(c.mbap_in.data() + 4);
        if (c.mbap_have < 7 || c.mbap_have < frame) continue;
        c.mbap_have = 0;
        if (word_of(c.mbap_in.data()) != c.tid) {
            std::copy_n(c.mbap_in.begin(), frame, c.foreign.begin());
            c.foreign_length = frame;
            continue;
        }
        // unit id and PDU, then the CRC the line would have carried
        std::size_t n = frame - 6;
        std::copy_n(c.mbap_in.begin() + 6, n, c.rtu_in.begin());
        const std::uint16_t crc = proto::crc16(c.rtu_in.data(), n);
        c.rtu_in[n++] = static_cast<std::uint8_t>(crc & 0xFF);
        c.rtu_in[n++] = static_cast<std::uint8_t>(crc >> 8);
        c.rtu_have = n;
        c.rtu_read = 0;
    }
}

// The bytes that carry the RTU frame `frame` on the port into `out`; their count.
std::size_t port_frame(const std::uint8_t* frame, std::size_t length, std::uint8_t* out) {
    if (!mbap_port()) {
        std::copy_n(frame, length, out);
        return length;
    }
    const std::size_t pdu = length - 2;  // unit id and PDU, without the CRC
    g_link.tid = static_cast<std::uint16_t>(g_link.tid + 1);
    g_link.rtu_have = g_link.rtu_read = 0;
    out[0] = static_cast<std::uint8_t>(g_link.tid >> 8);
    out[1] = static_cast<std::uint8_t>(g_link.tid);
    out[2] = 0;
    out[3] = 0;
    out[4] = static_cast<std::uint8_t>(pdu >> 8);
    out[5] = static_cast<std::uint8_t>(pdu);
    std::copy_n(frame, pdu, out + 6);
    return 6 + pdu;
}

void close_locked() {
    close_port_locked();
    g_link = Connection{};
}

// Connects to the network port of `s` within one response time-out (g_link.response_timeout)
// into g_link.fd. Returns a result code of build_server.
int open_socket_locked(const Settings& s) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(s.host.c_str(), s.service.c_str(), &hints, &found);
    if (resolved == EAI_NONAME || resolved == EAI_NODATA || resolved == EAI_FAIL)
        return GELT_LINK_UNKNOWN_HOST;
    if (resolved != 0) return resolved == EAI_AGAIN ? GELT_LINK_HOST_SILENT : GELT_LINK_FAILED;
    const auto deadline = Clock::now() + g_link.response_timeout;
    int result = GELT_LINK_HOST_SILENT;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            result = GELT_LINK_FAILED;
            continue;
        }
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                const auto waited = gelt::wait::wait_until(fd, POLLOUT, wake(), deadline);
                socklen_t size = sizeof error;
                if (waited == gelt::wait::Waited::timed_out) {
                    error = ETIMEDOUT;
                } else if (waited == gelt::wait::Waited::aborted) {
                    error = ECANCELED;
                } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                    error = errno;
                }
            }
        }
        if (error == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::freeaddrinfo(found);
            g_link.ctx = nullptr;
            g_link.fd = fd;
            return GELT_LINK_OK;
        }
        ::close(fd);
        switch (error) {
            case ECONNREFUSED:
                result = GELT_LINK_CONNECTION_REFUSED;
                break;
            case ETIMEDOUT:
            case EHOSTUNREACH:
            case ENETUNREACH:
            case EHOSTDOWN:
                result = GELT_LINK_HOST_SILENT;
                break;
            default:
                result = GELT_LINK_FAILED;
                break;
        }
        if (error == ECANCELED || Clock::now() >= deadline) break;
    }
    ::freeaddrinfo(found);
    return result;
}

// Drops what waits on the port before a request. False when a network peer closed the
// connection meanwhile.
bool flush_locked() {
    if (g_link.settings.kind == PortKind::serial) {
        tcflush(g_link.fd, TCIOFLUSH);
        return true;
    }
    // A peer that never stops sending gets a bounded flush; what it sends after is checked as
    // every answer is.
    std::array<std::uint8_t, 512> sink{};
    bool open = true;
    for (int pass = 0; pass < 64; ++pass) {
        const ssize_t got = port_read(g_link.fd, sink.data(), sink.size());
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        open = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    g_link.rtu_have = g_link.rtu_read = 0;
    g_link.foreign_length = 0;
    return open;
}

// Opens and sets up the port of `s` into g_link.ctx and g_link.fd. Returns a result code of
// build_server.
int open_port_locked(const Settings& s) {
    if (s.kind != PortKind::serial) return open_socket_locked(s);
    const LineSpeed* speed = gelt::line::find_speed(s.baud);
    if (speed == nullptr) return GELT_LINK_BAD_ARGUMENT;
    modbus_t* ctx = modbus_new_rtu(s.port.c_str(), s.baud, s.parity, 8, 1);
    if (ctx == nullptr) return errno == EINVAL ? GELT_LINK_BAD_ARGUMENT : GELT_LINK_FAILED;
    if (modbus_set_slave(ctx, s.slave) != 0) {
        modbus_free(ctx);
        return GELT_LINK_BAD_ARGUMENT;
    }
    if (modbus_connect(ctx) != 0) {
        const int error = errno;
        modbus_free(ctx);
        switch (error) {
            case EACCES:
            case EPERM:
                return GELT_LINK_NO_ACCESS;
            case ENOENT:
            case ENODEV:
            case ENXIO:
                return GELT_LINK_NO_PORT;
            default:
                return GELT_LINK_FAILED;
        }
    }

    const int fd = modbus_get_socket(ctx);
    // The port is ours alone: programs we start do not inherit it. Its waits are our own
    // polls, so reads and writes never block.
    termios applied{};
    const int flags = fcntl(fd, F_GETFL);
    const bool set_up = fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && flags >= 0 &&
                        fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && tcgetattr(fd, &applied) == 0;
    if (!set_up || cfgetospeed(&applied) != speed->code || cfgetispeed(&applied) != speed->code) {
        modbus_close(ctx);
        modbus_free(ctx);
        return GELT_LINK_FAILED;
    }
    tcflush(fd, TCIOFLUSH);
    g_link.ctx = ctx;
    g_link.fd = fd;
    return GELT_LINK_OK;
}

// Opens the port of a hung-up line again: at once at the first call after the hang-up, then
// no more than once a kReopenInterval while it fails.
bool reopen_locked() {
    const auto now = Clock::now();
    if (g_link.reopen_failed && now - g_link.last_reopen < kReopenInterval) return false;
    g_link.last_reopen = now;
    close_port_locked();
    if (open_port_locked(g_link.settings) != GELT_LINK_OK) {
        g_link.reopen_failed = true;
        return false;
    }
    g_link.hung_up = false;
    g_link.reopen_failed = false;
    g_link.unsettled = false;  // a new line: nothing of the old one can come on it
    g_link.unanswered.clear();
    g_link.forgotten = false;
    g_link.probe_counts.reset();
    g_link.caller_exchanged = false;
    g_link.last_exchange = Clock::now();
    return true;
}

// How a wait or an exchange ended.
enum class Outcome {
    done,
    answered,   // failed on a whole, well-formed answer of our own (an exception): nothing more
                // comes
    unsettled,  // failed while an answer may still be on its way or arriving
    hung_up,    // the port hung up or failed
    aborted,    // abort_waits
};

// Waits until `fd` has the `events` (POLLIN: something to read) or `deadline` comes. `done`
// means they came.
Outcome wait_until(int fd, short events, Clock::time_point deadline) {
    switch (gelt::wait::wait_until(fd, events, wake(), deadline)) {
        case gelt::wait::Waited::ready:
            return Outcome::done;
        case gelt::wait::Waited::timed_out:
            return Outcome::unsettled;
        case gelt::wait::Waited::gone:
            return Outcome::hung_up;
        case gelt::wait::Waited::aborted:
            break;
    }
    return Outcome::aborted;
}

// Waits until `fd` has something to read for at most `wait`. `done` means readable.
Outcome wait_readable(int fd, Clock::duration wait) {
    if (wait <= Clock::duration::zero()) return Outcome::unsettled;
    return wait_until(fd, POLLIN, Clock::now() + wait);
}

// What the journal gets of one exchange beyond its request. Filled only while a listener is
// set; the answer buffer is not cleared, only its first answer_length bytes count.
struct Record {
    std::array<std::uint8_t, proto::kRtuMaxFrame> answer;
    std::size_t answer_length = 0;
    int result = GELT_JOURNAL_ANSWERED;
    int exception_code = 0;

    // Adds bytes to the answer, as many as it still has room for.
    void keep(const std::uint8_t* bytes, std::size_t length) {
        length = std::min(length, answer.size() - answer_length);
        std::memcpy(answer.data() + answer_length, bytes, length);
        answer_length += length;
    }
};

// What the wait for a quiet line dropped, for the journal: the bytes, and when the first of
// them was seen (steady and wall clock).
struct Dropped {
    Record record;
    Clock::time_point seen{};
    timespec wall{};
};

// Reads what is waiting on the port without waiting. Returns the bytes read (0: none), or -1
// when the port hung up. The port reads 0 bytes both when it is empty and when it hung up, so
// a poll tells the two apart. With `kept`, the bytes read also go into its answer.
ssize_t drain(int fd, Record* kept) {
    std::array<std::uint8_t, proto::kRtuMaxFrame> sink{};
    ssize_t total = 0;
    // A peer that never stops sending gets as many reads as this; the caller's deadline
    // decides the rest.
    constexpr int kMostReads = 256;
    for (int reads = 0; reads < kMostReads; ++reads) {
        if (!port_pending()) {
            pollfd entry{fd, POLLIN, 0};
            const int rc = ::poll(&entry, 1, 0);
            if (rc == 0) return total;
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 || (entry.revents & POLLIN) == 0) return -1;
        }
        const ssize_t got = port_read(fd, sink.data(), sink.size());
        if (got > 0) {
            total += got;
            if (kept != nullptr) kept->keep(sink.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            return -1;  // readable yet empty: the port hung up
        }
    }
    return total;
}

// Before a request after a failed exchange: the meter may still answer the failed request.
// Waits until the line has been quiet for one response time-out, counted from the failure or
// from the last byte that came since (bytes already waiting count as just come, since when
// they came is unknown), then drops everything. The meter had one response time-out to
// start its answer; one more of silence means that answer is not coming. A line that keeps
// chattering delays the request by at most two response time-outs: then it goes out anyway
// and its answer is checked as every answer is. A healthy line never comes here.
// What it drops is kept in `dropped`: the answers in it settle requests left unanswered, and
// the journal shows it.
Outcome quiet_line_locked(Dropped& dropped) {
    const Clock::duration quiet = g_link.response_timeout;
    const auto start = Clock::now();
    const auto give_up = start + 2 * quiet;
    auto quiet_since = g_link.failed_at;
    auto drop = [&dropped] {
        const ssize_t got = drain(g_link.fd, &dropped.record);
        if (got > 0 && dropped.seen == Clock::time_point{}) {
            dropped.seen = Clock::now();
            clock_gettime(CLOCK_REALTIME, &dropped.wall);
        }
        return got;
    };
    const ssize_t waiting = drop();
    if (waiting < 0) return Outcome::hung_up;
    if (waiting > 0) quiet_since = start;
    for (;;) {
        const auto now = Clock::now();
        const auto until = std::min(quiet_since + quiet, give_up);
        if (now >= until) break;
        const Outcome waited = wait_readable(g_link.fd, until - now);
        if (waited == Outcome::unsettled) continue;  // quiet so far; the loop decides
        if (waited != Outcome::done) return waited;
        if (drop() < 0) return Outcome::hung_up;
        quiet_since = Clock::now();
    }
    if (drop() < 0) return Outcome::hung_up;
    g_link.unsettled = false;
    return Outcome::done;
}

// Why an answer was turned down, as far as its own bytes tell.
enum class Rejection {
    none,
    bad_crc,   // the request's shape, a wrong CRC
    bad_echo,  // a write's echo of another address, value or count
    foreign,   // its header does not answer the request: read on and see what it is
};

// One exchange on the line: the request out, the answer read byte by byte as it comes, the
// first byte within the response time-out of the request, each later one within the byte
// time-out of the one before. Records why it failed; with a record to fill, also every byte
// that came and what kind of failure it was.
class Exchange {
  public:
    Exchange(const Connection& link, Record* record)
        : fd_(link.fd),
          socket_(link.settings.kind != PortKind::serial),
          response_timeout_(link.response_timeout),
          byte_timeout_(link.byte_timeout),
          character_(link.character),
          record_(record) {}

    bool send(const std::uint8_t* request, std::size_t request_length) {
        request_ = request;
        std::array<std::uint8_t, 6 + kLongestRequest> wire{};
        const std::uint8_t* frame = wire.data();
        std::size_t length = port_frame(request, request_length, wire.data());
        while (length > 0) {
            const ssize_t n =
                socket_ ? ::send(fd_, frame, length, MSG_NOSIGNAL) : ::write(fd_, frame, length);
            if (n > 0) {
                frame += n;
                length -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                // A full output queue: wait for room within the response time-out.
                const Outcome room = wait_until(fd_, POLLOUT, Clock::now() + response_timeout_);
                if (room == Outcome::done) continue;
                return fail(room);
            }
            return fail(Outcome::hung_up);
        }
        sent_ = true;
        first_deadline_ = Clock::now() + response_timeout_;
        // However the bytes trickle in, a frame never takes longer than this.
        last_deadline_ = first_deadline_ + byte_timeout_ * static_cast<int>(proto::kRtuMaxFrame);
        return true;
    }

    bool read(std::uint8_t* out, std::size_t length) {
        while (length > 0) {
            const auto now = Clock::now();
            Clock::duration wait = (started_ && byte_timeout_ > microseconds::zero())
                                       ? Clock::duration(byte_timeout_)
                                       : first_deadline_ - now;
            wait = std::min(wait, last_deadline_ - now);
            if (!port_pending()) {
                const Outcome waited = wait_readable(fd_, wait);
                if (waited != Outcome::done) return fail(waited);
            }
            const ssize_t got = port_read(fd_, out, length);
            if (got > 0) {
                started_ = true;
                if (record_ != nullptr) record_->keep(out, static_cast<std::size_t>(got));
                out += got;
                length -= static_cast<std::size_t>(got);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                return fail(Outcome::hung_up);
            }
        }
        return true;
    }

    // A whole, well-formed exception answer of our own: it fails the call.
    int refused(std::uint8_t exception_code) {
        outcome_ = Outcome::answered;
        exception_code_ = exception_code;
        return -1;
    }
    // An answer that is not ours, or not whole: something may still come.
    int rejected(Rejection why) {
        outcome_ = Outcome::unsettled;
        rejection_ = why;
        if (why == Rejection::foreign && record_ != nullptr) read_rest();
        return -1;
    }

    Outcome outcome() const { return outcome_; }

    // One more frame is awaited after a whole one: its first byte gets a response time-out
    // of its own.
    void next_frame() {
        started_ = false;
        first_deadline_ = Clock::now() + response_timeout_;
        last_deadline_ = first_deadline_ + byte_timeout_ * static_cast<int>(proto::kRtuMaxFrame);
    }

    // Fills the record's verdict once the exchange is over; `result` is the body's.
    void judge(int result) {
        if (record_ == nullptr) return;
        record_->result = verdict(result);
        if (record_->result == GELT_JOURNAL_EXCEPTION) record_->exception_code = exception_code_;
    }

  private:
    // After a foreign answer, for the journal only: what else of it comes with no longer a
    // gap than the byte time-out (a few characters when there is none), up to a whole frame.
    // The call has failed already; the wait for a quiet line before the next request would
    // drop these bytes anyway.
    void read_rest() {
        const Clock::duration gap =
            byte_timeout_ > microseconds::zero()
                ? Clock::duration(byte_timeout_)
                : std::max<Clock::duration>(4 * character_, std::chrono::milliseconds(1));
        while (record_->answer_length < record_->answer.size()) {
            const auto left = last_deadline_ - Clock::now();
            if (left <= Clock::duration::zero()) return;
            if (!port_pending() && wait_readable(fd_, std::min(gap, left)) != Outcome::done) return;
            const ssize_t got = port_read(fd_, record_->answer.data() + record_->answer_length,
                                          record_->answer.size() - record_->answer_length);
            if (got <= 0 && (got == 0 || (errno != EINTR && errno != EAGAIN))) return;
            if (got > 0) record_->answer_length += static_cast<std::size_t>(got);
        }
    }

    int verdict(int result) const {
        if (result >= 0) return GELT_JOURNAL_ANSWERED;
        switch (outcome_) {
            case Outcome::aborted:
                return GELT_JOURNAL_ABORTED;
            case Outcome::hung_up:
                return GELT_JOURNAL_PORT_ERROR;
            case Outcome::answered:
                return GELT_JOURNAL_EXCEPTION;
            case Outcome::done:
            case Outcome::unsettled:
                break;
        }
        switch (rejection_) {
            case Rejection::bad_crc:
                return GELT_JOURNAL_BAD_CRC;
            case Rejection::bad_echo:
                return GELT_JOURNAL_BAD_ECHO;
            case Rejection::foreign:
                return foreign_verdict();
            case Rejection::none:
                break;
        }
        if (!sent_) return GELT_JOURNAL_PORT_ERROR;  // the port would not take the request
        // Modbus TCP: part of an MBAP frame came, never the whole.
        const bool partial = mbap_port() && g_link.mbap_have > 0;
        return started_ || partial ? GELT_JOURNAL_SHORT_FRAME : GELT_JOURNAL_NO_ANSWER;
    }

    // A frame whose CRC holds is a frame, though not the request's answer: from another slave
    // (two meters at one address, a wrong address set) or of another request. Anything else
    // is noise, a wrong line speed or a wiring fault.
    int foreign_verdict() const {
        const std::uint8_t* bytes = record_->answer.data();
        const std::size_t length = record_->answer_length;
        const bool whole = length >= 4 && (bytes[length - 2] | bytes[length - 1] << 8) ==
                                              proto::crc16(bytes, length - 2);
        if (!whole) return GELT_JOURNAL_GARBLED;
        return bytes[0] != request_[0] ? GELT_JOURNAL_WRONG_SLAVE : GELT_JOURNAL_UNEXPECTED;
    }

    bool fail(Outcome why) {
        outcome_ = why;
        return false;
    }

    int fd_;
    bool socket_;
    microseconds response_timeout_;
    microseconds byte_timeout_;
    microseconds character_;
    Record* record_;
    const std::uint8_t* request_ = nullptr;
    Clock::time_point first_deadline_{};
    Clock::time_point last_deadline_{};
    bool sent_ = false;
    bool started_ = false;
    Outcome outcome_ = Outcome::unsettled;
    Rejection rejection_ = Rejection::none;
    std::uint8_t exception_code_ = 0;
};

void append_crc(std::uint8_t* frame, std::size_t& length) {
    const std::uint16_t crc = proto::crc16(frame, length);
    frame[length++] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[length++] = static_cast<std::uint8_t>(crc >> 8);
}

bool crc_ok(const std::uint8_t* frame, std::size_t body) {
    return (frame[body] | frame[body + 1] << 8) == proto::crc16(frame, body);
}

// Reads the rest of an exception answer whose first three bytes are in `frame`.
int exception_answer(Exchange& ex, std::uint8_t* frame) {
    if (!ex.read(frame + 3, 2)) return -1;
    return crc_ok(frame, 3) ? ex.refused(frame[2]) : ex.rejected(Rejection::bad_crc);
}

// The journal's listener; both guarded by g_mutex, so a transaction sees one pair and
// set_journal knows no call of the old listener is under way once it holds the lock.
gelt_journal_listener g_listener = nullptr;
void* g_listener_user = nullptr;

int word_at(const std::uint8_t* bytes) {
    return bytes[0] << 8 | bytes[1];
}

// Hands one row to the listener. The request names what it asks for; `sent` is false when the
// row has none of its bytes: the request never went out, or the row is of a late answer to it.
void report_locked(const std::uint8_t* request, std::size_t request_length, bool sent,
                   const timespec& wall, Clock::duration took, const Record& record) {
    gelt_journal_entry entry{};
    entry.time_sec = wall.tv_sec;
    entry.time_nsec = static_cast<std::int32_t>(wall.tv_nsec);
    entry.slave = request[0];
    entry.function = request[1];
    const int first = word_at(request + 2);
    switch (request[1]) {
        case proto::kReadHolding:
        case proto::kWriteMultiple:
            entry.reference = 400001 + first;
            entry.count = word_at(request + 4);
            break;
        case proto::kWriteSingle:
            entry.reference = 400001 + first;
            entry.count = 1;
            break;
        case proto::kReadInput:
            entry.reference = 300001 + first;
            entry.count = word_at(request + 4);
            break;
        case proto::kArchiveFunction:
            entry.reference = first;  // the archive number
            entry.count = word_at(request + 4);
            break;
        default:
            break;
    }
    entry.duration_us = std::chrono::duration_cast<microseconds>(took).count();
    entry.result = record.result;
    entry.exception_code = record.exception_code;
    entry.request = sent ? request : nullptr;
    entry.request_length = sent ? static_cast<std::uint32_t>(request_length) : 0;
    entry.answer = record.answer_length > 0 ? record.answer.data() : nullptr;
    entry.answer_length = static_cast<std::uint32_t>(record.answer_length);
    g_listener(&entry, g_listener_user);
}

// --- Keeping in step ------------------------------------------------------------------------
//
// Every request of a failed exchange that may still bring an answer is kept, oldest first.
// The meter answers in the order it was asked and each request at most once, so a whole frame
// that comes later answers one of them, and those asked before it will never be answered. A
// frame is taken as the answer of the oldest kept request it fits (its shape, a write's echo):
// when several of one shape are kept this may settle fewer than the frame did, never more.
// The line is in step when none is kept; a request goes out only then.

bool in_step_locked() {
    return g_link.unanswered.empty() && !g_link.forgotten;
}

void now_in_step_locked() {
    g_link.forgotten = false;
    g_link.probe_counts.reset();
}

// Keeps the request of a failed exchange, forgetting the oldest when too many are kept.
void keep_unanswered_locked(const std::uint8_t* request, std::size_t length, bool probe) {
    if (g_link.unanswered.size() >= kUnansweredKept) {
        g_link.unanswered.erase(g_link.unanswered.begin());
        g_link.forgotten = true;
    }
    Unanswered kept;
    std::copy_n(request, length, kept.request.begin());
    kept.length = length;
    kept.probe = probe;
    g_link.unanswered.push_back(kept);
    // A device-name request's answer looks like any other's: none is a probe until the line
    // is in step again.
    if (request[1] == proto::kReportServerId) g_link.probe_counts.set(0);
    // An input read's answer has only its count to tell it by: no probe takes that count
    // until the line is in step again, even once the request is forgotten.
    if (request[1] == proto::kReadInput) {
        const int count = word_at(request + 4);
        if (count <= kMostRegisters) g_link.probe_counts.set(static_cast<std::size_t>(count));
    }
}

// The length of the frame whose first three bytes are `frame`, by its function; 0 for a
// function no request of ours or of the device-name request has.
std::size_t frame_length(const std::uint8_t* frame) {
    if ((frame[1] & proto::kExceptionBit) != 0) return 5;
    switch (frame[1]) {
        case proto::kReadHolding:
        case proto::kReadInput:
        case proto::kReportServerId:
        case proto::kArchiveFunction:
            return 5 + static_cast<std::size_t>(frame[2]);
        case proto::kWriteSingle:
        case proto::kWriteMultiple:
            return 8;
        default:
            return 0;
    }
}

// Whether the whole frame (its CRC checked) can be the answer to `kept`.
bool fits(const std::uint8_t* frame, std::size_t length, const Unanswered& kept) {
    const std::uint8_t* request = kept.request.data();
    if (kept.ambiguous || frame[0] != request[0]) return false;
    if (frame[1] == (request[1] | proto::kExceptionBit)) return length == 5;
    if (frame[1] != request[1]) return false;
    switch (request[1]) {
        case proto::kReadHolding:
        case proto::kReadInput:
            return frame[2] == 2 * word_at(request + 4);
        case proto::kWriteSingle:
        case proto::kWriteMultiple:
            return std::equal(frame + 2, frame + 6, request + 2);
        case proto::kArchiveFunction:
            return frame[2] <=
                   proto::archive_response_buffer(word_at(request + 2)) - proto::kRecordOffset;
        case proto::kReportServerId:
            return true;
        default:
            return false;
    }
}

// Settles the kept requests that a whole frame answers. False when it fits none.
bool settle_by_locked(const std::uint8_t* frame, std::size_t length) {
    auto& kept = g_link.unanswered;
    const auto answered = std::find_if(kept.begin(), kept.end(),
                                       [&](const Unanswered& k) { return fits(frame, length, k); });
    if (answered == kept.end()) return false;
    // A probe's answer fits nothing else ever asked since the line was last in step.
    const bool probe = answered->probe;
    kept.erase(kept.begin(), answered + 1);
    if (probe && kept.empty()) g_link.forgotten = false;
    if (in_step_locked()) now_in_step_locked();
    return true;
}

// Settles what the whole frames among dropped bytes answer, up to the first bytes that make
// no whole frame.
void settle_by_dropped_locked(const Record& dropped) {
    const std::uint8_t* bytes = dropped.answer.data();
    std::size_t left = dropped.answer_length;
    while (left >= 3) {
        const std::size_t length = frame_length(bytes);
        if (length == 0 || length > left || !crc_ok(bytes, length - 2)) return;
        if (!settle_by_locked(bytes, length)) return;
        bytes += length;
        left -= length;
    }
}

// The wait for a quiet line before the next request. What it drops settles the requests it
// answers, and has a row of its own in the journal: most often the meter's answer to the
// failed request, come after its response time-out. The row names that request, carries none
// of its bytes (its own row has them), and its duration runs from that request going out to
// the first dropped byte seen. Only a failure that had its own row in the journal gets one.
Outcome settle_locked() {
    Dropped dropped;
    const Outcome settled = quiet_line_locked(dropped);
    if (settled == Outcome::aborted) return settled;  // after abort_waits nothing is recorded
    settle_by_dropped_locked(dropped.record);
    if (g_listener != nullptr && g_link.failed_request_length > 0 &&
        dropped.record.answer_length > 0) {
        dropped.record.result = GELT_JOURNAL_LATE_ANSWER;
        report_locked(g_link.failed_request.data(), g_link.failed_request_length, false,
                      dropped.wall, dropped.seen - g_link.failed_sent, dropped.record);
    }
    return settled;
}

// After an exchange whose request went out (or was refused by the port): what its failure
// leaves for the next request, and its row in the journal.
void after_exchange_locked(Exchange& ex, int result, const std::uint8_t* request,
                           std::size_t request_length, bool probe, const timespec& wall,
                           Clock::time_point began, Record* record) {
    g_link.last_exchange = Clock::now();
    // Modbus TCP: a failure that leaves part of an MBAP frame in the stream leaves it out of
    // step for good (the rest may never come, or come as the next frame's start): the
    // connection is opened again at the next call.
    if (result < 0 && mbap_port() && g_link.mbap_have > 0 && ex.outcome() != Outcome::aborted)
        g_link.hung_up = true;
    if (result < 0) {
        switch (ex.outcome()) {
            case Outcome::hung_up:
                g_link.hung_up = true;
                break;
            case Outcome::unsettled:
                g_link.unsettled = true;
                g_link.failed_at = g_link.last_exchange;
                g_link.abandoned_answer = true;
                // A probe that failed is kept already.
                if (!probe) keep_unanswered_locked(request, request_length, false);
                g_link.failed_request_length = record != nullptr ? request_length : 0;
                if (record != nullptr) {
                    std::copy_n(request, request_length, g_link.failed_request.begin());
                    g_link.failed_sent = began;
                }
                break;
            case Outcome::done:
            case Outcome::answered:
            case Outcome::aborted:
                break;
        }
    }
    if (record != nullptr) {
        ex.judge(result);
        report_locked(request, request_length, true, wall, g_link.last_exchange - began, *record);
        // Modbus TCP: a frame of another transaction id that came meanwhile, dropped.
        if (g_link.foreign_length > 0) {
            Record late;
            late.keep(g_link.foreign.data(), g_link.foreign_length);
            late.result = GELT_JOURNAL_LATE_ANSWER;
            report_locked(request, request_length, false, wall, g_link.last_exchange - began, late);
        }
    }
    g_link.foreign_length = 0;
}

bool probe_locked();

// Sends `request` and reads its answer with `body` (given the exchange; it returns the call's
// result, -1 on failure), then settles the line and journals the exchange when a listener is
// set: the one exchange of a call and of a probe. -1 when the request could not be sent.
template <typename Body>
int exchange_locked(const std::uint8_t* request, std::size_t length, bool probe, Body&& body) {
    const bool journaled = g_listener != nullptr;
    Record record;
    timespec wall{};
    Clock::time_point began{};
    if (journaled) {
        clock_gettime(CLOCK_REALTIME, &wall);
        began = Clock::now();
    }
    Exchange ex(g_link, journaled ? &record : nullptr);
    const int result = ex.send(request, length) ? body(ex) : -1;
    after_exchange_locked(ex, result, request, length, probe, wall, began,
                          journaled ? &record : nullptr);
    return result;
}

// Runs one exchange under the lock: `build` writes the request into the buffer it is given
// (at most kLongestRequest bytes, the connection's settings at hand) and returns its length;
// the request goes out, then `body` reads and checks the answer and returns the call's
// result, or -1 on failure. A line out of step is probed first; the call fails, its request
// unsent, when the probe does.
template <typename Build, typename Body>
int transact(Build&& build, Body&& body) {
    std::lock_guard lock(g_mutex);
    if (g_aborted.load() || !g_link.open) return GELT_LINK_FAILED;
    std::array<std::uint8_t, kLongestRequest> request;
    const std::size_t request_length = build(request.data());
    if (!g_link.hung_up && g_link.unsettled) {
        const Outcome settled = settle_locked();
        if (settled == Outcome::hung_up) g_link.hung_up = true;
        if (settled == Outcome::aborted) return GELT_LINK_FAILED;
    }
    const bool journaled = g_listener != nullptr;
    auto unavailable = [&] {
        // The adapter is gone: the journal shows every call that finds it so.
        if (journaled) {
            timespec wall{};
            clock_gettime(CLOCK_REALTIME, &wall);
            Record record;
            record.result = GELT_JOURNAL_PORT_UNAVAILABLE;
            report_locked(request.data(), request_length, false, wall, Clock::duration::zero(),
                          record);
        }
        return GELT_LINK_FAILED;
    };
    if (g_link.hung_up && !reopen_locked()) return unavailable();
    if (!in_step_locked() && !probe_locked()) return GELT_LINK_FAILED;
    // Whatever is waiting now answers nothing we are about to ask. It can only be there once
    // an exchange has failed or after the line was left alone for a character or more
    // (another program may have used the port, noise may have come); exchanges that follow
    // each other at once skip the flush. A network peer that closed the connection while the
    // line was idle (a gateway restarted) is connected again at once.
    if (g_link.abandoned_answer || Clock::now() - g_link.last_exchange >= g_link.character) {
        if (!flush_locked()) {
            g_link.hung_up = true;
            if (!reopen_locked()) return unavailable();
        }
    }
    const int result = exchange_locked(request.data(), request_length, false,
                                       [&](Exchange& ex) { return body(ex, request.data()); });
    if (result == GELT_LINK_REFUSED) return result;
    return result < 0 ? GELT_LINK_FAILED : result;
}

bool range_ok(int address, int count) {
    return address >= 0 && address <= kRegisterSpace - count;
}

// The first six bytes of a register function's request to the connection's slave.
std::size_t register_request(std::uint8_t* frame, std::uint8_t function, int address, int word) {
    std::size_t length = 0;
    frame[length++] = static_cast<std::uint8_t>(g_link.settings.slave);
    frame[length++] = function;
    frame[length++] = static_cast<std::uint8_t>(address >> 8);
    frame[length++] = static_cast<std::uint8_t>(address);
    frame[length++] = static_cast<std::uint8_t>(word >> 8);
    frame[length++] = static_cast<std::uint8_t>(word);
    return length;
}

// Writes the next probe into `request` and returns its length: a request whose answer no
// request sent since the line was last in step can have. The device-name request (function
// 17) first, which every meter answers and which the link sends otherwise only when asked for
// the name (read_server_id; not once such a request failed since); then reads of input
// registers from 300001 with a count that no input read since has had: not 1 and 2
// (the single reads), none a probe had, and none of a block read that failed, kept or
// forgotten. Only once every count up to the most a read may ask for has been used without
// the line coming back in step does a count come round again, and even then never one of an
// input read still kept: fewer are kept than there are counts.
std::size_t next_probe_locked(std::uint8_t* request) {
    auto& used = g_link.probe_counts;
    std::size_t length = 0;
    if (!g_link.caller_exchanged && !used.test(0)) {
        used.set(0);
        request[length++] = static_cast<std::uint8_t>(g_link.settings.slave);
        request[length++] = proto::kReportServerId;
    } else {
        std::bitset<kMostRegisters + 1> kept_counts;
        for (const Unanswered& kept : g_link.unanswered)
            if (kept.request[1] == proto::kReadInput) {
                const int count = word_at(kept.request.data() + 4);
                if (count <= kMostRegisters) kept_counts.set(static_cast<std::size_t>(count));
            }
        auto first_usable = [&] {
            int count = 3;
            while (count <= kMostRegisters && (used.test(static_cast<std::size_t>(count)) ||
                                               kept_counts.test(static_cast<std::size_t>(count))))
                ++count;
            return count;
        };
        int count = first_usable();
        if (count > kMostRegisters) {
            used.reset();
            used.set(0);
            count = first_usable();
        }
        used.set(static_cast<std::size_t>(count));
        length = register_request(request, proto::kReadInput, 0, count);
    }
    append_crc(request, length);
    return length;
}

// Reads the frames that come after the probe went out, each a whole one with its CRC, each
// settling the kept requests it answers, until the probe's own answer came (true). Fails on a
// frame that answers nothing kept, on bytes that make no frame, or when the next frame does
// not start within a response time-out.
bool read_into_step_locked(Exchange& ex) {
    for (;;) {
        std::array<std::uint8_t, proto::kRtuMaxFrame> frame{};
        if (!ex.read(frame.data(), 3)) return false;
        const std::size_t length = frame_length(frame.data());
        if (length == 0 || length > frame.size()) return ex.rejected(Rejection::foreign) == 0;
        if (!ex.read(frame.data() + 3, length - 3)) return false;
        if (!crc_ok(frame.data(), length - 2)) return ex.rejected(Rejection::bad_crc) == 0;
        if (!settle_by_locked(frame.data(), length)) return ex.rejected(Rejection::foreign) == 0;
        if (in_step_locked()) return true;
        ex.next_frame();
    }
}

// Brings a line out of step back in step with a request whose answer has a shape no kept
// request can have (next_probe_locked). Whatever comes before its answer settles
// kept requests; once its own answer came, nothing asked before it will ever be answered. A
// probe that fails is kept like any failed request, and the call that sent it fails.
bool probe_locked() {
    std::array<std::uint8_t, kLongestRequest> request;
    const std::size_t length = next_probe_locked(request.data());
    keep_unanswered_locked(request.data(), length, true);
    return exchange_locked(request.data(), length, true, [&](Exchange& ex) {
               if (!read_into_step_locked(ex)) return -1;
               if (request[1] == proto::kReadInput) g_link.caller_exchanged = false;
               return 0;
           }) == 0;
}

// Reads the first three bytes of an answer to `request` (of `function`) into `frame` and
// settles what they decide alone: the call's result for another slave's frame or for an
// exception (GELT_LINK_REFUSED once it came whole); nothing when the answer goes on.
std::optional<int> read_head(Exchange& ex, const std::uint8_t* request, std::uint8_t function,
                             std::uint8_t* frame) {
    if (!ex.read(frame, 3)) return -1;
    if (frame[0] != request[0]) return ex.rejected(Rejection::foreign);
    if (frame[1] == (function | proto::kExceptionBit)) {
        exception_answer(ex, frame);
        return ex.outcome() == Outcome::answered ? GELT_LINK_REFUSED : -1;
    }
    return std::nullopt;
}

// Register exchanges land in a local buffer first: the caller's buffer changes only when the
// whole answer was good, and an answer is taken only with exactly the bytes of `count`
// registers. An exception answer of our own returns GELT_LINK_REFUSED.
int read_registers(std::uint16_t* buf, int address, int count, bool input) {
    if (buf == nullptr || count < 1 || count > kMostRegisters || !range_ok(address, count))
        return GELT_LINK_FAILED;
    const std::uint8_t function = input ? proto::kReadInput : proto::kReadHolding;
    const auto bytes = static_cast<std::size_t>(2 * count);
    auto build = [&](std::uint8_t* request) {
        std::size_t length = register_request(request, function, address, count);
        append_crc(request, length);
        return length;
    };
    return transact(build, [&](Exchange& ex, const std::uint8_t* request) {
        std::array<std::uint8_t, proto::kRtuMaxFrame> frame{};
        if (const auto decided = read_head(ex, request, function, frame.data())) return *decided;
        if (frame[1] != function || std::size_t{frame[2]} != bytes)
            return ex.rejected(Rejection::foreign);
        if (!ex.read(frame.data() + 3, bytes + 2)) return -1;
        if (!crc_ok(frame.data(), 3 + bytes)) return ex.rejected(Rejection::bad_crc);
        for (int k = 0; k < count; ++k)
            buf[k] = static_cast<std::uint16_t>(frame[3 + 2 * k] << 8 | frame[4 + 2 * k]);
        return 0;
    });
}

template <int Count>
int read_registers(std::uint16_t* buf, int address, bool input) {
    const int result = read_registers(buf, address, Count, input);
    return result < 0 ? GELT_LINK_FAILED : result;
}

// A write is done when the meter echoes the request's address and its value (single write)
// or count (multiple write): an echo of any other write confirms nothing.
int write_exchange(Exchange& ex, const std::uint8_t* request) {
    std::array<std::uint8_t, 8> echo{};
    if (!ex.read(echo.data(), 3)) return -1;
    if (echo[0] != request[0]) return ex.rejected(Rejection::foreign);
    if (echo[1] == (request[1] | proto::kExceptionBit)) return exception_answer(ex, echo.data());
    if (echo[1] != request[1]) return ex.rejected(Rejection::foreign);
    if (!ex.read(echo.data() + 3, 5)) return -1;
    if (!crc_ok(echo.data(), 6)) return ex.rejected(Rejection::bad_crc);
    return std::equal(echo.begin() + 2, echo.begin() + 6, request + 2)
               ? 0
               : ex.rejected(Rejection::bad_echo);
}

int write_single(const std::uint16_t* buf, int address) {
    if (buf == nullptr || !range_ok(address, 1)) return GELT_LINK_FAILED;
    const std::uint16_t value = buf[0];
    auto build = [&](std::uint8_t* request) {
        std::size_t length = register_request(request, proto::kWriteSingle, address, value);
        append_crc(request, length);
        return length;
    };
    return transact(build, write_exchange);
}

int write_pair(const std::uint16_t* buf, int address) {
    if (buf == nullptr || !range_ok(address, 2)) return GELT_LINK_FAILED;
    const std::array<std::uint16_t, 2> words{buf[0], buf[1]};
    auto build = [&](std::uint8_t* request) {
        std::size_t length = register_request(request, proto::kWriteMultiple, address, 2);
        request[length++] = 4;  // byte count
        for (const std::uint16_t word : words) {
            request[length++] = static_cast<std::uint8_t>(word >> 8);
            request[length++] = static_cast<std::uint8_t>(word);
        }
        append_crc(request, length);
        return length;
    };
    return transact(build, write_exchange);
}

// The archive function has a code of the meter's own. The caller's buffer is written only
// when the whole answer was good; its size follows from the archive number.
int archive_exchange(Exchange& ex, const std::uint8_t* request, std::uint8_t* response,
                     std::size_t capacity) {
    std::array<std::uint8_t, proto::kRtuMaxFrame> frame{};
    constexpr std::size_t kHeader = 3;  // address, function, byte count
    if (!ex.read(frame.data(), kHeader)) return -1;
    if (frame[0] != request[0]) return ex.rejected(Rejection::foreign);
    if (frame[1] == (proto::kArchiveFunction | proto::kExceptionBit))
        return exception_answer(ex, frame.data());
    if (frame[1] != proto::kArchiveFunction) return ex.rejected(Rejection::foreign);
    const std::size_t record = frame[2];
    if (record > capacity - proto::kRecordOffset) return ex.rejected(Rejection::foreign);
    if (!ex.read(frame.data() + kHeader, record + 2)) return -1;
    const std::size_t body = kHeader + record;
    if (!crc_ok(frame.data(), body)) return ex.rejected(Rejection::bad_crc);
    // The buffer holds exactly this answer: nothing of an earlier one stays behind the record.
    std::memcpy(response, frame.data() + 1, proto::kRecordOffset + record);
    std::memset(response + proto::kRecordOffset + record, 0,
                capacity - proto::kRecordOffset - record);
    return static_cast<int>(record);
}

}  // namespace

extern "C" {

int build_server(int slave, const char* port, int baud, char parity, uint32_t response_sec,
                 uint32_t response_usec, uint32_t byte_sec, uint32_t byte_usec) {
    std::lock_guard lock(g_mutex);
    close_locked();
    clear_abort();

    if (port == nullptr || port[0] == '\0') return GELT_LINK_BAD_ARGUMENT;
    Settings settings;
    settings.slave = slave;
    settings.port = port;
    settings.baud = baud;
    settings.parity = parity;
    const std::string path = port;
    const bool network = path.find("://") != std::string::npos;
    if (network && !parse_network_port(path, settings)) return GELT_LINK_BAD_ARGUMENT;
    // A network port has no speed or parity of its own: the converter's serial side has them.
    const bool parity_ok = network || parity == 'N' || parity == 'E' || parity == 'O';
    const bool speed_ok = network || gelt::line::find_speed(baud) != nullptr;
    if (slave < kLowestSlave || slave > kHighestSlave || !speed_ok || !parity_ok ||
        response_usec > kMaxMicroseconds || byte_usec > kMaxMicroseconds ||
        (response_sec == 0 && response_usec == 0)) {
        return GELT_LINK_BAD_ARGUMENT;
    }
    auto duration = [](std::uint32_t sec, std::uint32_t usec) {
        return std::min<microseconds>(std::chrono::seconds(sec) + microseconds(usec), kLongestWait);
    };
    // Connecting waits one response time-out.
    g_link.response_timeout = duration(response_sec, response_usec);
    const int opened = open_port_locked(settings);
    if (opened != GELT_LINK_OK) {
        g_link = Connection{};
        return opened;
    }

    g_link.open = true;
    g_link.settings = std::move(settings);
    g_link.byte_timeout = duration(byte_sec, byte_usec);
    if (network) {
        g_link.character = microseconds{0};  // no line speed: every pause is worth a flush
    } else {
        const int bits = parity == 'N' ? 10 : 11;  // a character with its start and stop bits
        g_link.character = microseconds(bits * 1000000LL / baud);
    }
    g_link.last_exchange = Clock::now();
    return GELT_LINK_OK;
}

int close_connection(void) {
    std::lock_guard lock(g_mutex);
    close_locked();
    return GELT_LINK_OK;
}

int abort_waits(void) {
    std::lock_guard lock(g_abort_mutex);
    g_aborted.store(true);
    // Stays readable until build_server clears it: every wait from now on ends at once.
    if (!wake().raise()) return GELT_LINK_FAILED;
    return GELT_LINK_OK;
}

int lock_line(void) {
    g_mutex.lock();
    // The caller's exchange is the next on the line: what a failed one may still bring must
    // not pass for its answer either.
    if (!g_aborted.load() && g_link.open && !g_link.hung_up && g_link.unsettled) {
        if (settle_locked() == Outcome::hung_up) g_link.hung_up = true;
    }
    if (!g_aborted.load() && g_link.open && !g_link.hung_up && !in_step_locked()) probe_locked();
    if (g_aborted.load()) {
        g_mutex.unlock();
        return GELT_LINK_FAILED;
    }
    return GELT_LINK_OK;
}

int set_journal(gelt_journal_listener listener, void* user) {
    std::lock_guard lock(g_mutex);
    g_listener = listener;
    g_listener_user = user;
    return GELT_LINK_OK;
}

int unlock_line(void) {
    // The port was used beside the link: whatever that left on the line is dropped before
    // the next request.
    g_link.last_exchange = Clock::time_point{};
    // Its answer, should it come late, could pass for a device-name probe's.
    g_link.caller_exchanged = true;
    for (Unanswered& kept : g_link.unanswered)
        if (kept.request[1] == proto::kReportServerId) kept.ambiguous = true;
    g_mutex.unlock();
    return GELT_LINK_OK;
}

int read_discrete_output_type(uint16_t* buf, int address) {
    return read_registers<1>(buf, address, false);
}
int read_discrete_output_type32(uint16_t* buf, int address) {
    return read_registers<2>(buf, address, false);
}
int read_reg_entry(uint16_t* buf, int address) {
    return read_registers<2>(buf, address, false);
}
int read_discrete_64(uint16_t* buf, int address) {
    return read_registers<4>(buf, address, false);
}

int read_discrete_input(uint16_t* buf, int address) {
    return read_registers<1>(buf, address, true);
}
int read_discrete_input32(uint16_t* buf, int address) {
    return read_registers<2>(buf, address, true);
}
int read_reg_entry_input(uint16_t* buf, int address) {
    return read_registers<2>(buf, address, true);
}

int write_discrete_output_type(const uint16_t* buf, int address) {
    return write_single(buf, address);
}
int write_discrete_output_type32(const uint16_t* buf, int address) {
    return write_pair(buf, address);
}
int write_reg_entry(const uint16_t* buf, int address) {
    return write_pair(buf, address);
}

int read_archive(const uint8_t* archive, const uint8_t* count, const uint8_t* position, int mode,
                 uint8_t* response, int slave) {
    if (archive == nullptr || count == nullptr || position == nullptr || response == nullptr ||
        (mode != proto::kArchiveModeByEntry && mode != proto::kArchiveModeByDate) ||
        slave < kLowestSlave || slave > kHighestSlave) {
        return GELT_LINK_FAILED;
    }
    const int number = archive[0] << 8 | archive[1];
    const std::size_t capacity = proto::archive_response_buffer(number);

    auto build = [&](std::uint8_t* request) {
        request[0] = static_cast<std::uint8_t>(slave);  // may be another than the connection's
        request[1] = proto::kArchiveFunction;
        request[2] = archive[0];
        request[3] = archive[1];
        request[4] = count[0];
        request[5] = count[1];
        request[6] = static_cast<std::uint8_t>(mode);
        const std::size_t position_length = proto::archive_position_length(mode);
        std::memcpy(request + proto::kArchiveRequestHeader, position, position_length);
        std::size_t length = proto::kArchiveRequestHeader + position_length;
        append_crc(request, length);
        return length;
    };
    return transact(build, [&](Exchange& ex, const std::uint8_t* request) {
        return archive_exchange(ex, request, response, capacity);
    });
}

int read_date(uint16_t* buf, int slot) {
    if (slot < 0 || slot >= proto::kClockSlots) return GELT_LINK_FAILED;
    return read_registers<2>(buf, proto::date_address(slot), false);
}

int write_date(const uint16_t* buf, int slot) {
    if (slot < 0 || slot >= proto::kClockSlots) return GELT_LINK_FAILED;
    return write_pair(buf, proto::date_address(slot));
}

int read_block(uint16_t* buf, int function, int address, int count) {
    if (function != proto::kReadHolding && function != proto::kReadInput) return GELT_LINK_FAILED;
    return read_registers(buf, address, count, function == proto::kReadInput);
}

int read_server_id(uint8_t* buf, int capacity) {
    if (buf == nullptr || capacity < 0) return GELT_LINK_FAILED;
    auto build = [&](std::uint8_t* request) {
        std::size_t length = 0;
        request[length++] = static_cast<std::uint8_t>(g_link.settings.slave);
        request[length++] = proto::kReportServerId;
        append_crc(request, length);
        return length;
    };
    return transact(build, [&](Exchange& ex, const std::uint8_t* request) {
        std::array<std::uint8_t, proto::kRtuMaxFrame> frame{};
        if (const auto decided = read_head(ex, request, proto::kReportServerId, frame.data()))
            return *decided;
        if (frame[1] != proto::kReportServerId) return ex.rejected(Rejection::foreign);
        const std::size_t data = frame[2];
        if (5 + data > frame.size()) return ex.rejected(Rejection::foreign);
        if (!ex.read(frame.data() + 3, data + 2)) return -1;
        if (!crc_ok(frame.data(), 3 + data)) return ex.rejected(Rejection::bad_crc);
        if (data > static_cast<std::size_t>(capacity)) return -1;
        std::memcpy(buf, frame.data() + 3, data);
        return static_cast<int>(data);
    });
}

int read_time_mode(uint16_t* buf) {
    return read_registers<1>(buf, proto::kTimeModeAddress, false);
}

int write_time_mode(const uint16_t* buf) {
    return write_single(buf, proto::kTimeModeAddress);
}

}  // extern "C"
