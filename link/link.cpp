// The device link: every Modbus RTU transaction of the monitor with the meter, behind the C
// ABI of gelt_link.h.
//
// One connection per process and one lock around it: each exported operation holds the lock
// from its request to the end of its answer, so the GUI thread and the workers never
// interleave on the line. Modbus RTU has no transaction numbers, so nothing but the answer
// may be waiting when a request goes out: a failed exchange waits for the line to fall silent
// and drops what came, and input waiting before a request is dropped whenever it can hold
// something (see transact).
#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "gelt_link.h"
#include "gelt_protocol.h"

namespace {

namespace proto = gelt::proto;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr int kLowestSlave = 1;     // 0 is broadcast: nothing ever answers it
constexpr int kHighestSlave = 247;  // the highest unicast RTU address
constexpr int kRegisterSpace = 65536;
constexpr int kMaxMicroseconds = 999999;
// Time-outs beyond this wait no differently in practice; the cap keeps deadlines in range.
constexpr std::chrono::hours kLongestWait{24};

// The line speeds a serial port can be set to, with their termios codes. libmodbus quietly
// falls back to 9600 Bd for a rate it does not know; we refuse it instead.
struct LineSpeed {
    int baud;
    speed_t code;
};
constexpr LineSpeed kLineSpeeds[] = {
    {110, B110},         {300, B300},         {600, B600},         {1200, B1200},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

const LineSpeed* find_line_speed(int baud) {
    for (const LineSpeed& speed : kLineSpeeds) {
        if (speed.baud == baud) return &speed;
    }
    return nullptr;
}

struct Connection {
    modbus_t* ctx = nullptr;
    int fd = -1;
    microseconds response_timeout{0};
    microseconds byte_timeout{0};       // 0: the whole answer within the response time-out
    microseconds silence{0};            // how long the line must be quiet to count as idle
    microseconds character{0};          // one character on the line
    Clock::time_point last_exchange{};  // when the last exchange ended
    // An exchange failed since the port was opened: an abandoned answer may still arrive.
    bool abandoned_answer = false;
};

std::mutex g_mutex;
Connection g_link;  // guarded by g_mutex

void close_locked() {
    if (g_link.ctx != nullptr) {
        modbus_close(g_link.ctx);
        modbus_free(g_link.ctx);
    }
    g_link = Connection{};
}

// Waits until `fd` has something to read (or has hung up) for at most `wait`.
bool wait_readable(int fd, Clock::duration wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec limit{};
        limit.tv_sec = static_cast<time_t>(ns / 1000000000);
        limit.tv_nsec = static_cast<long>(ns % 1000000000);
        pollfd entry{fd, POLLIN, 0};
        const int rc = ppoll(&entry, 1, &limit, nullptr);
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

// After a failed exchange the rest of a garbled, truncated or unwanted answer may still be on
// its way. Wait until the line has been quiet for one byte time-out (never longer than one
// response time-out in all), then drop everything that came.
void recover_locked() {
    if (g_link.ctx == nullptr) return;
    const auto give_up = Clock::now() + g_link.response_timeout;
    std::array<std::uint8_t, proto::kRtuMaxFrame> sink{};
    for (;;) {
        const auto left = give_up - Clock::now();
        if (!wait_readable(g_link.fd, std::min<Clock::duration>(g_link.silence, left))) break;
        const ssize_t got = ::read(g_link.fd, sink.data(), sink.size());
        if (got > 0) continue;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;  // hung up or failing: nothing more will come
    }
    modbus_flush(g_link.ctx);
    g_link.abandoned_answer = true;
}

// Runs one exchange under the lock. `exchange` returns its result, or -1 on failure.
template <typename Exchange>
int transact(Exchange&& exchange) {
    std::lock_guard lock(g_mutex);
    if (g_link.ctx == nullptr) return GELT_LINK_FAILED;
    // Whatever is waiting now answers nothing we are about to ask. It can only be there once
    // an exchange has been abandoned (its answer may still come, late, at any time) or after
    // the line was left alone for a character or more (another program may have used the
    // port, noise may have come); exchanges that follow each other at once skip the flush.
    if (g_link.abandoned_answer || Clock::now() - g_link.last_exchange >= g_link.character)
        modbus_flush(g_link.ctx);
    const int result = exchange(g_link.ctx);
    if (result < 0) recover_locked();
    g_link.last_exchange = Clock::now();
    return result < 0 ? GELT_LINK_FAILED : result;
}

bool range_ok(int address, int count) {
    return address >= 0 && address <= kRegisterSpace - count;
}

// Register exchanges land in a local buffer first: the caller's buffer changes only when the
// whole answer was good.
template <int Count>
int read_registers(std::uint16_t* buf, int address, bool input) {
    if (buf == nullptr || !range_ok(address, Count)) return GELT_LINK_FAILED;
    return transact([&](modbus_t* ctx) {
        std::array<std::uint16_t, Count> words{};
        const int got = input ? modbus_read_input_registers(ctx, address, Count, words.data())
                              : modbus_read_registers(ctx, address, Count, words.data());
        if (got != Count) return -1;
        std::copy(words.begin(), words.end(), buf);
        return 0;
    });
}

int write_single(const std::uint16_t* buf, int address) {
    if (buf == nullptr || !range_ok(address, 1)) return GELT_LINK_FAILED;
    const std::uint16_t value = buf[0];
    return transact(
        [&](modbus_t* ctx) { return modbus_write_register(ctx, address, value) == 1 ? 0 : -1; });
}

int write_pair(const std::uint16_t* buf, int address) {
    if (buf == nullptr || !range_ok(address, 2)) return GELT_LINK_FAILED;
    const std::array<std::uint16_t, 2> words{buf[0], buf[1]};
    return transact([&](modbus_t* ctx) {
        return modbus_write_registers(ctx, address, 2, words.data()) == 2 ? 0 : -1;
    });
}

// Reads one answer frame byte by byte as it comes: the first byte within the response
// time-out of the request, each later one within the byte time-out of the one before.
class FrameReader {
  public:
    explicit FrameReader(const Connection& link)
        : fd_(link.fd),
          byte_timeout_(link.byte_timeout),
          first_deadline_(Clock::now() + link.response_timeout),
          // However the bytes trickle in, a frame never takes longer than this.
          last_deadline_(first_deadline_ +
                         link.byte_timeout * static_cast<int>(proto::kRtuMaxFrame)) {}

    bool read(std::uint8_t* out, std::size_t length) {
        while (length > 0) {
            const auto now = Clock::now();
            Clock::duration wait = (started_ && byte_timeout_ > microseconds::zero())
                                       ? Clock::duration(byte_timeout_)
                                       : first_deadline_ - now;
            wait = std::min(wait, last_deadline_ - now);
            if (!wait_readable(fd_, wait)) return false;
            const ssize_t got = ::read(fd_, out, length);
            if (got > 0) {
                started_ = true;
                out += got;
                length -= static_cast<std::size_t>(got);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                return false;  // the port hung up
            }
        }
        return true;
    }

  private:
    int fd_;
    microseconds byte_timeout_;
    Clock::time_point first_deadline_;
    Clock::time_point last_deadline_;
    bool started_ = false;
};

// The archive function has a code of the meter's own, which libmodbus cannot receive: the
// request goes out raw and the answer is read here. The caller's buffer is written only when
// the whole answer was good; its size follows from the archive number.
int archive_exchange(modbus_t* ctx, const std::uint8_t* request, std::size_t request_length,
                     int slave, std::uint8_t* response, std::size_t capacity) {
    if (modbus_send_raw_request(ctx, request, static_cast<int>(request_length)) < 0) return -1;
    FrameReader reader(g_link);
    std::array<std::uint8_t, proto::kRtuMaxFrame> frame{};
    constexpr std::size_t kHeader = 3;  // address, function, byte count
    if (!reader.read(frame.data(), kHeader)) return -1;
    if (frame[0] != slave || frame[1] != proto::kArchiveFunction) return -1;
    const std::size_t record = frame[2];
    if (record > capacity - proto::kRecordOffset) return -1;
    if (!reader.read(frame.data() + kHeader, record + 2)) return -1;
    const std::size_t body = kHeader + record;
    const auto crc = static_cast<std::uint16_t>(frame[body] | frame[body + 1] << 8);
    if (crc != proto::crc16(frame.data(), body)) return -1;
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

    const LineSpeed* speed = find_line_speed(baud);
    const bool parity_ok = parity == 'N' || parity == 'E' || parity == 'O';
    if (slave < kLowestSlave || slave > kHighestSlave || port == nullptr || port[0] == '\0' ||
        speed == nullptr || !parity_ok || response_usec > kMaxMicroseconds ||
        byte_usec > kMaxMicroseconds || (response_sec == 0 && response_usec == 0)) {
        return GELT_LINK_BAD_ARGUMENT;
    }

    modbus_t* ctx = modbus_new_rtu(port, baud, parity, 8, 1);
    if (ctx == nullptr) return errno == EINVAL ? GELT_LINK_BAD_ARGUMENT : GELT_LINK_FAILED;
    if (modbus_set_slave(ctx, slave) != 0 ||
        modbus_set_response_timeout(ctx, response_sec, response_usec) != 0 ||
        modbus_set_byte_timeout(ctx, byte_sec, byte_usec) != 0 ||
        modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE) != 0) {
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
    // The port is ours alone: programs we start do not inherit it.
    termios applied{};
    const bool set_up = fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && tcgetattr(fd, &applied) == 0;
    if (!set_up || cfgetospeed(&applied) != speed->code || cfgetispeed(&applied) != speed->code) {
        modbus_close(ctx);
        modbus_free(ctx);
        return GELT_LINK_FAILED;
    }
    modbus_flush(ctx);

    g_link.ctx = ctx;
    g_link.fd = fd;
    auto duration = [](std::uint32_t sec, std::uint32_t usec) {
        return std::min<microseconds>(std::chrono::seconds(sec) + microseconds(usec), kLongestWait);
    };
    g_link.response_timeout = duration(response_sec, response_usec);
    g_link.byte_timeout = duration(byte_sec, byte_usec);
    // Without a byte time-out the line counts as idle after the 3.5 characters of silence
    // that end an RTU frame (11 bits a character with parity, 10 without), but never less
    // than a millisecond, which is what the scheduler can tell apart.
    const int bits = parity == 'N' ? 10 : 11;
    g_link.character = microseconds(bits * 1000000LL / baud);
    const microseconds frame_gap(35LL * bits * 100000 / baud);
    g_link.silence = g_link.byte_timeout > microseconds::zero()
                         ? g_link.byte_timeout
                         : std::max<microseconds>(frame_gap, std::chrono::milliseconds(1));
    return GELT_LINK_OK;
}

int close_connection(void) {
    std::lock_guard lock(g_mutex);
    close_locked();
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

    std::array<std::uint8_t, proto::kRtuMaxFrame> request{};
    request[0] = static_cast<std::uint8_t>(slave);
    request[1] = proto::kArchiveFunction;
    request[2] = archive[0];
    request[3] = archive[1];
    request[4] = count[0];
    request[5] = count[1];
    request[6] = static_cast<std::uint8_t>(mode);
    const std::size_t position_length = proto::archive_position_length(mode);
    std::memcpy(request.data() + proto::kArchiveRequestHeader, position, position_length);
    const std::size_t request_length = proto::kArchiveRequestHeader + position_length;

    return transact([&](modbus_t* ctx) {
        // This exchange may address another slave than the connection's.
        const int own_slave = modbus_get_slave(ctx);
        modbus_set_slave(ctx, slave);
        const int result =
            archive_exchange(ctx, request.data(), request_length, slave, response, capacity);
        modbus_set_slave(ctx, own_slave);
        return result;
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

int read_time_mode(uint16_t* buf) {
    return read_registers<1>(buf, proto::kTimeModeAddress, false);
}

int write_time_mode(const uint16_t* buf) {
    return write_single(buf, proto::kTimeModeAddress);
}

}  // extern "C"
