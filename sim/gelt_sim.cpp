#include "gelt_sim.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

#include "archive_content.h"
#include "calibration_registers.h"
#include "default_registers.h"
#include "dosing_registers.h"
#include "live_values.h"
#include "meter_model.h"
#include "parameter_registers.h"
#include "periphery_registers.h"
#include "pty_port.h"
#include "rtu_server.h"
#include "tcp_port.h"

namespace gelt::sim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStopCheck = 50ms;  // the longest the serving loop goes without a stop check
constexpr auto kMinSilence = 4ms;  // the gap that ends a frame on the pty
constexpr auto kSpin = 300us;      // an emulated line answers on time, not a wake-up late

struct FaultName {
    Fault fault;
    const char* name;
};
constexpr FaultName kFaultNames[] = {
    {Fault::none, "none"},           {Fault::no_answer, "no_answer"},
    {Fault::bad_crc, "bad_crc"},     {Fault::garbage, "garbage"},
    {Fault::exception, "exception"}, {Fault::wrong_slave, "wrong_slave"},
    {Fault::truncated, "truncated"}, {Fault::late, "late"},
    {Fault::hangup, "hangup"},       {Fault::close, "close"},
    {Fault::wrong_tid, "wrong_tid"},
};

struct ScenarioName {
    Scenario scenario;
    const char* name;
};
constexpr ScenarioName kScenarioNames[] = {
    {Scenario::standard, "standard"},       {Scenario::healthy, "healthy"},
    {Scenario::weak_signal, "weak_signal"}, {Scenario::wrong_table, "wrong_table"},
    {Scenario::no_signal, "no_signal"},     {Scenario::turbulent, "turbulent"},
    {Scenario::near_limit, "near_limit"},   {Scenario::zero_drift, "zero_drift"},
};

// Input address of channel 1's optimal frequency, holding address of its probe frequency.
constexpr int kOptimalFrequency = 124;
constexpr int kProbeFrequency = 316;

// Modbus TCP: transaction id, protocol id, length (of what follows), unit id; then the PDU.
constexpr std::size_t kMbapHeader = 7;
constexpr std::size_t kMbapMaxLength = 1 + 253;  // unit id and the longest PDU

std::vector<std::uint8_t> mbap_frame(std::uint16_t tid, std::uint16_t length, std::uint8_t unit,
                                     const std::uint8_t* pdu, std::size_t size) {
    std::vector<std::uint8_t> out(kMbapHeader + size);
    out[0] = static_cast<std::uint8_t>(tid >> 8);
    out[1] = static_cast<std::uint8_t>(tid);
    out[4] = static_cast<std::uint8_t>(length >> 8);
    out[5] = static_cast<std::uint8_t>(length);
    out[6] = unit;
    std::copy(pdu, pdu + size, out.begin() + kMbapHeader);
    return out;
}

// Sleeps until `deadline` on the monotonic clock, waking at least every kStopCheck to see
// whether the meter is stopping. Returns false if it is. The last `spin` of the wait is spent
// awake: a sleeping thread wakes a hundred microseconds or more late, a tenth of a frame at
// high speeds.
bool sleep_until(Clock::time_point deadline, const std::atomic<bool>& stop,
                 Clock::duration spin = Clock::duration::zero()) {
    while (!stop.load()) {
        const auto now = Clock::now();
        if (now >= deadline) return true;
        if (deadline - now <= spin) continue;
        const auto wake = std::min(deadline - spin, now + kStopCheck);
        const auto since_epoch = wake.time_since_epoch();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(
            std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
        ts.tv_nsec = static_cast<long>((since_epoch - std::chrono::seconds(ts.tv_sec)).count());
        // steady_clock is CLOCK_MONOTONIC on Linux; an absolute deadline does not drift.
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    return false;
}

// Writes the reply; if the client has stopped reading and the line's buffer stays full,
// the rest is dropped after a short while, as a real line would lose it.
void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    int stalls = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            stalls = 0;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && ++stalls <= 10) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            return;
        }
    }
}

}  // namespace

const char* fault_name(Fault fault) {
    for (const auto& f : kFaultNames)
        if (f.fault == fault) return f.name;
    return "?";
}

std::optional<Fault> fault_from_name(const std::string& name) {
    for (const auto& f : kFaultNames)
        if (name == f.name) return f.fault;
    return std::nullopt;
}

const char* scenario_name(Scenario scenario) {
    for (const auto& s : kScenarioNames)
        if (s.scenario == scenario) return s.name;
    return "?";
}

std::optional<Scenario> scenario_from_name(const std::string& name) {
    for (const auto& s : kScenarioNames)
        if (name == s.name) return s.scenario;
    return std::nullopt;
}

int scenario_channel(Scenario scenario, int channels) {
    if (scenario == Scenario::standard || scenario == Scenario::healthy) return 0;
    return scenario == Scenario::no_signal && channels >= 2 ? 2 : 1;
}

// One meter on the line and everything of its own.
struct Slave::State {
    State(Options o, Clock::time_point line_started)
        : options(std::move(o)),
          scenario(Scenario::standard),
          refuse_blocks(options.refuse_blocks),
          live(options.channels, options.seed, &scenario),
          started(line_started) {}

    Fault take_fault(const RequestEntry& request);
    void tick(Clock::time_point at);

    Options options;  // `slave` and `seed` its own
    MeterModel model;
    std::atomic<Scenario> scenario;   // what the live values and the signal show
    std::atomic<bool> refuse_blocks;  // reads longer than one value get exception 2
    LiveValues live;                  // moves the live registers before each request
    Clock::time_point started;

    mutable std::mutex mutex;  // write log, fault state
    std::vector<WriteEntry> writes;
    Fault fault = Fault::none;
    int fault_count = 0;
    struct AimedFault {
        Fault fault;
        int count;
        Table table;
        int address;
    };
    std::vector<AimedFault> aimed;  // faults aimed at one register each

    std::mutex time_mutex;      // one step of time at a time: live values, then the units
    double clock_fraction = 0;  // of `advance`, under time_mutex
};

struct Meter::Impl {
    explicit Impl(Options o) : options(std::move(o)), rng(options.seed) {}

    void serve();
    void serve_tcp();
    void on_mbap_bytes(const std::uint8_t* data, std::size_t size, Clock::time_point at);
    void hang_up(bool reset);
    void send(const std::vector<std::uint8_t>& bytes);
    void drop_client(bool reset);
    void on_bytes(const std::uint8_t* data, std::size_t size, Clock::time_point at);
    void on_silence();
    void on_frame(const std::vector<std::uint8_t>& frame, Clock::time_point at);
    std::vector<std::uint8_t> mbap_reply(const std::vector<std::uint8_t>& reply, Fault f,
                                         std::uint8_t slave);
    bool wrong_speed(const std::vector<std::uint8_t>& frame, RequestEntry& entry,
                     Clock::time_point at);
    void answer(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t> reply,
                Clock::time_point at, Clock::time_point deadline);
    void log_request(RequestEntry entry, bool answered);
    std::chrono::nanoseconds silence() const;
    std::chrono::nanoseconds wire_time(std::size_t bytes) const;
    std::chrono::nanoseconds gap() const { return wire_time(35) / 10; }  // 3.5 characters

    Options options;
    int baud = 0;  // the speed the meter listens at; 0: it hears every speed
    std::vector<std::unique_ptr<Slave>> slaves;
    std::unique_ptr<PtyPort> pty;  // one of these two
    std::unique_ptr<TcpPort> tcp;

    mutable std::mutex mutex;  // request log, port path
    std::string port_path;
    std::vector<RequestEntry> requests;

    // Serving thread only.
    Clock::time_point started = Clock::now();
    std::mt19937 rng;
    std::vector<std::uint8_t> pending;
    bool discarding = false;
    Clock::time_point last_byte{};
    Clock::time_point line_free{};  // emulated line: when the next request may start on it
    std::uint16_t tid = 0;          // Modbus TCP: the transaction id of the request in hand

    std::atomic<bool> stop{false};
    std::thread thread;
};

std::chrono::nanoseconds Meter::Impl::wire_time(std::size_t bytes) const {
    // 10 bits a character at 8N1.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10 * 1'000'000'000 /
                                    options.baud_emulation);
}

std::chrono::nanoseconds Meter::Impl::silence() const {
    if (options.baud_emulation <= 0) return kMinSilence;
    // 3.5 characters, but never so short that a scheduling hiccup splits a frame.
    return std::max<std::chrono::nanoseconds>(kMinSilence, gap());
}

void Meter::Impl::serve() {
    if (tcp) return serve_tcp();
    std::uint8_t buffer[512];
    while (!stop.load()) {
        const int fd = pty->master();
        auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kStopCheck);
        const bool waiting_for_gap = discarding || !pending.empty();
        if (waiting_for_gap) {
            const auto left = last_byte + silence() - Clock::now();
            timeout = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(left), 0ms, timeout);
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (ready > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                on_bytes(buffer, static_cast<std::size_t>(n), Clock::now());
                continue;
            }
        }
        if (ready > 0 && !(p.revents & POLLIN)) {
            // POLLHUP without data cannot happen while we hold the slave side; never spin.
            std::this_thread::sleep_for(1ms);
        }
        if (waiting_for_gap && Clock::now() - last_byte >= silence()) on_silence();
    }
}

void Meter::Impl::serve_tcp() {
    std::uint8_t buffer[512];
    const bool mbap = options.transport == Transport::mbtcp;
    while (!stop.load()) {
        auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kStopCheck);
        const bool waiting_for_gap = !mbap && (discarding || !pending.empty());
        if (waiting_for_gap) {
            const auto left = last_byte + silence() - Clock::now();
            timeout = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(left), 0ms, timeout);
        }
        pollfd p[2] = {{tcp->client(), POLLIN, 0}, {tcp->listener(), POLLIN, 0}};
        const int ready = ::poll(p, 2, static_cast<int>(timeout.count()));
        // The client first: one that has gone makes room for the one waiting. While it has
        // sent something, the next poll looks at it again before a newcomer is judged: a
        // request and its sender's close are often read in two goes.
        bool heard = false;
        if (ready > 0 && tcp->client() >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(tcp->client(), buffer, sizeof buffer, 0);
            heard = n > 0;
            if (n > 0) {
                if (mbap)
                    on_mbap_bytes(buffer, static_cast<std::size_t>(n), Clock::now());
                else
                    on_bytes(buffer, static_cast<std::size_t>(n), Clock::now());
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                drop_client(false);
            }
        }
        if (ready > 0 && !heard && (p[1].revents & POLLIN) && tcp->accept_one()) {
            pending.clear();
            discarding = false;
        }
        if (waiting_for_gap && Clock::now() - last_byte >= silence()) on_silence();
    }
}

void Meter::Impl::drop_client(bool reset) {
    tcp->drop(reset);
    pending.clear();
    discarding = false;
}

void Meter::Impl::send(const std::vector<std::uint8_t>& bytes) {
    if (pty) return write_all(pty->master(), bytes);
    if (tcp->client() >= 0 && !send_all(tcp->client(), bytes.data(), bytes.size()))
        drop_client(true);  // gone, or not reading its answers
}

void Meter::Impl::hang_up(bool reset) {
    if (tcp) return drop_client(reset);
    try {
        pty->reopen([this] {
            std::lock_guard lock(mutex);
            port_path = pty->path();
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gelt-sim: hang-up failed: %s\n", e.what());
    }
    pending.clear();
    discarding = false;
}

// A Modbus TCP stream: each request is a header and a PDU of the length the header gives.
// The PDU goes to the RTU handling as the frame a gateway would put on the line (unit id,
// PDU, CRC). A header that cannot be one (another protocol, a length no PDU has) leaves the
// stream out of step for good: the connection is closed.
void Meter::Impl::on_mbap_bytes(const std::uint8_t* data, std::size_t size, Clock::time_point at) {
    last_byte = at;
    pending.insert(pending.end(), data, data + size);
    while (pending.size() >= kMbapHeader) {
        const auto word = [&](std::size_t k) {
            return static_cast<std::uint16_t>((pending[k] << 8) | pending[k + 1]);
        };
        const std::uint16_t length = word(4);
        if (word(2) != 0 || length < 2 || length > kMbapMaxLength) return drop_client(false);
        if (pending.size() < 6 + std::size_t{length}) return;
        std::vector<std::uint8_t> frame(pending.begin() + 6, pending.begin() + 6 + length);
        rtu::append_crc(frame);
        tid = word(0);
        pending.erase(pending.begin(), pending.begin() + 6 + length);
        const auto need = rtu::frame_length(frame);
        if ((need.need == rtu::Need::complete && need.length == frame.size()) ||
            need.need == rtu::Need::unknown) {
            on_frame(frame, at);
        } else {
            // A PDU shorter or longer than its function has: nothing to carry out.
            RequestEntry entry = rtu::describe(frame);
            entry.time = std::chrono::duration<double>(at - started).count();
            log_request(std::move(entry), false);
        }
    }
}

void Meter::Impl::on_bytes(const std::uint8_t* data, std::size_t size, Clock::time_point at) {
    last_byte = at;
    if (discarding) return;  // until the line falls silent
    pending.insert(pending.end(), data, data + size);
    while (!pending.empty()) {
        const auto length = rtu::frame_length(pending);
        if (length.need == rtu::Need::more) return;
        if (length.need == rtu::Need::unknown && pending.size() <= gelt::proto::kRtuMaxFrame)
            return;  // ends at the next silence
        if (length.need != rtu::Need::complete) {
            pending.clear();
            discarding = true;
            return;
        }
        std::vector<std::uint8_t> frame(pending.begin(),
                                        pending.begin() + static_cast<long>(length.length));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(length.length));
        const bool good = rtu::crc_ok(frame);
        on_frame(frame, at);
        if (!good) {
            // Whatever follows a broken frame cannot be trusted to start a frame.
            pending.clear();
            discarding = true;
            return;
        }
    }
}

void Meter::Impl::on_silence() {
    // A function whose length we cannot tell ends at the gap; anything shorter than the
    // smallest frame, or a known frame cut short, is noise.
    if (!discarding && pending.size() >= 4 && rtu::frame_length(pending).need == rtu::Need::unknown)
        on_frame(pending, last_byte);
    pending.clear();
    discarding = false;
}

namespace {
bool touches(const RequestEntry& request, Table table, int address) {
    const bool holding = request.function == gelt::proto::kReadHolding ||
                         request.function == gelt::proto::kWriteSingle ||
                         request.function == gelt::proto::kWriteMultiple;
    const bool input = request.function == gelt::proto::kReadInput;
    if (!(table == Table::holding ? holding : input)) return false;
    return request.address >= 0 && address >= request.address &&
           address < request.address + request.count;
}
}  // namespace

Fault Slave::State::take_fault(const RequestEntry& request) {
    std::lock_guard lock(mutex);
    // A fault aimed at a register the request touches comes first and leaves the general one.
    for (auto it = aimed.begin(); it != aimed.end(); ++it) {
        if (!touches(request, it->table, it->address)) continue;
        const Fault f = it->fault;
        if (--it->count <= 0) aimed.erase(it);
        return f;
    }
    if (fault_count <= 0) return Fault::none;
    const Fault f = fault;
    if (--fault_count == 0) fault = Fault::none;
    return f;
}

void Slave::State::tick(Clock::time_point at) {
    std::lock_guard lock(time_mutex);
    model.step(live.advance(model, at - started));
}

void Meter::Impl::log_request(RequestEntry entry, bool answered) {
    entry.answered = answered;
    std::lock_guard lock(mutex);
    requests.push_back(std::move(entry));
}

// Sends the reply when the line would carry it, and no sooner than `earliest`.
void Meter::Impl::answer(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t> reply,
                         Clock::time_point at, Clock::time_point earliest) {
    const bool emulated = options.baud_emulation > 0;
    auto deadline = earliest;
    // Behind a gateway the line carries the RTU answer: the MBAP header's 7 bytes stand for
    // its address and CRC, 3.
    const std::size_t on_line = options.transport == Transport::mbtcp && reply.size() >= 7
                                    ? reply.size() - 4
                                    : reply.size();
    if (emulated) {
        // The request goes on the line once the silence after the last answer is over: the
        // master's turnaround falls within that silence, as on a real line. Then the request,
        // the meter's silence and the answer.
        deadline = std::max(deadline, std::max(at, line_free) + wire_time(frame.size()) + gap() +
                                          wire_time(on_line));
    }
    if (!sleep_until(deadline, stop, emulated ? kSpin : Clock::duration::zero())) return;
    send(reply);
    if (emulated) line_free = Clock::now() + gap();
}

// A request sent at a speed other than the meter's reaches it as noise. Within a factor of
// two the line answers with as many random bytes as the request had (the meter took the
// noise for something and answered it at its own speed, which the master reads as noise in
// turn); further apart, the noise is not even a frame and nothing answers. Nothing is carried
// out either way. True when the request was handled so.
bool Meter::Impl::wrong_speed(const std::vector<std::uint8_t>& frame, RequestEntry& entry,
                              Clock::time_point at) {
    if (baud == 0 || entry.baud == 0 || entry.baud == baud) return false;
    const int low = std::min(entry.baud, baud);
    const int high = std::max(entry.baud, baud);
    if (high > 2 * low) {
        log_request(std::move(entry), false);
        return true;
    }
    std::vector<std::uint8_t> noise(frame.size());
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : noise) b = static_cast<std::uint8_t>(byte(rng));
    log_request(std::move(entry), true);
    answer(frame, std::move(noise), at, at);
    return true;
}

// The RTU reply as Modbus TCP carries it, with the fault done to the MBAP frame: bad_crc
// gives a length one short of the bytes that follow.
std::vector<std::uint8_t> Meter::Impl::mbap_reply(const std::vector<std::uint8_t>& reply, Fault f,
                                                  std::uint8_t slave) {
    const std::size_t pdu = reply.size() - 3;  // without address and CRC
    const auto unit =
        f == Fault::wrong_slave ? static_cast<std::uint8_t>(slave % 247 + 1) : reply[0];
    const auto answer_tid = f == Fault::wrong_tid ? static_cast<std::uint16_t>(tid + 1) : tid;
    const auto length = static_cast<std::uint16_t>(pdu + 1 - (f == Fault::bad_crc ? 1 : 0));
    std::vector<std::uint8_t> out = mbap_frame(answer_tid, length, unit, reply.data() + 1, pdu);
    if (f == Fault::garbage) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
    } else if (f == Fault::truncated) {
        out.resize(out.size() / 2);
    }
    return out;
}

void Meter::Impl::on_frame(const std::vector<std::uint8_t>& frame, Clock::time_point at) {
    RequestEntry entry = rtu::describe(frame);
    entry.time = std::chrono::duration<double>(at - started).count();
    entry.baud = pty ? pty->baud() : 0;
    if (!entry.crc_ok) return log_request(std::move(entry), false);
    if (wrong_speed(frame, entry, at)) return;
    if (entry.slave == 0) {
        // Broadcast: every meter carries out the writes, none answers.
        if (entry.function == gelt::proto::kWriteSingle ||
            entry.function == gelt::proto::kWriteMultiple) {
            for (auto& slave : slaves) {
                Slave::State& s = *slave->state_;
                std::vector<WriteEntry> applied;
                rtu::execute(s.model, frame, applied);
                std::lock_guard lock(s.mutex);
                s.writes.insert(s.writes.end(), applied.begin(), applied.end());
            }
        }
        return log_request(std::move(entry), false);
    }
    // Each meter listens for its own address only; two at one address would both answer.
    Slave::State* target = nullptr;
    for (auto& slave : slaves)
        if (!target && entry.slave == slave->state_->model.slave_address())
            target = slave->state_.get();
    if (!target) return log_request(std::move(entry), false);
    Slave::State& s = *target;

    s.tick(at);
    const Fault f = s.take_fault(entry);
    if (f == Fault::no_answer) return log_request(std::move(entry), false);
    if (f == Fault::hangup || f == Fault::close) {
        log_request(std::move(entry), false);
        return hang_up(f == Fault::hangup);
    }

    std::vector<WriteEntry> applied;
    const bool read =
        entry.function == gelt::proto::kReadHolding || entry.function == gelt::proto::kReadInput;
    const bool standard = read || entry.function == gelt::proto::kWriteSingle ||
                          entry.function == gelt::proto::kWriteMultiple;
    std::vector<std::uint8_t> reply =
        options.gateway_standard_only && !standard
            ? rtu::exception_reply(entry.slave, entry.function, rtu::kIllegalFunction)
        : f == Fault::exception
            ? rtu::exception_reply(entry.slave, entry.function, rtu::kServerDeviceFailure)
        : s.refuse_blocks.load() && read && entry.count > kLongestValue
            ? rtu::exception_reply(entry.slave, entry.function, rtu::kIllegalDataAddress)
            : rtu::execute(s.model, frame, applied);
    if (options.transport == Transport::mbtcp) {
        reply = mbap_reply(reply, f, entry.slave);
    } else {
        switch (f) {
            case Fault::bad_crc:
                reply.back() ^= 0x5A;
                break;
            case Fault::garbage: {
                std::uniform_int_distribution<int> byte(0, 255);
                for (auto& b : reply) b = static_cast<std::uint8_t>(byte(rng));
                break;
            }
            case Fault::wrong_slave:
                reply.resize(reply.size() - 2);
                reply[0] = static_cast<std::uint8_t>(entry.slave % 247 + 1);
                rtu::append_crc(reply);
                break;
            case Fault::truncated:
                reply.resize(reply.size() / 2);
                break;
            default:
                break;
        }
    }
    {
        std::lock_guard lock(s.mutex);
        s.writes.insert(s.writes.end(), applied.begin(), applied.end());
    }
    log_request(std::move(entry), true);
    answer(frame, std::move(reply), at, f == Fault::late ? at + options.late_delay : at);
}

namespace {
// The addresses of the meters the options ask for; std::invalid_argument for a bad list.
std::vector<int> slave_list(const Options& options) {
    std::vector<int> list =
        options.slaves.empty() ? std::vector<int>{options.slave} : options.slaves;
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k] < 1 || list[k] > 247)
            throw std::invalid_argument("slave address " + std::to_string(list[k]) +
                                        " is not from 1 to 247");
        if (std::find(list.begin(), list.begin() + static_cast<long>(k), list[k]) !=
            list.begin() + static_cast<long>(k))
            throw std::invalid_argument("slave address " + std::to_string(list[k]) + " twice");
    }
    return list;
}
}  // namespace

Meter::Meter(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    Impl& m = *impl_;
    if (m.options.baud < 0) throw std::invalid_argument("a negative line speed");
    if (m.options.gateway_standard_only && m.options.transport != Transport::mbtcp)
        throw std::invalid_argument("a gateway that passes standard functions only is Modbus TCP");
    m.baud = m.options.baud;
    const std::vector<int> addresses = slave_list(m.options);
    for (std::size_t k = 0; k < addresses.size(); ++k) {
        // Each meter its own address and its own seed; the first keeps the options' seed.
        Options own = m.options;
        own.slave = addresses[k];
        own.baud = m.baud;
        own.seed = m.options.seed + static_cast<std::uint32_t>(k);
        m.slaves.push_back(std::unique_ptr<Slave>(
            new Slave(std::make_unique<Slave::State>(std::move(own), m.started))));
    }
    if (m.options.transport == Transport::pty) {
        m.pty = std::make_unique<PtyPort>(m.options.link, m.baud);
        m.port_path = m.pty->path();
    } else {
        m.tcp = std::make_unique<TcpPort>(m.options.listen);
        m.port_path = m.tcp->address();
    }
    m.thread = std::thread([&m] { m.serve(); });
}

Meter::~Meter() {
    impl_->stop.store(true);
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::vector<int> Meter::slave_addresses() const {
    std::vector<int> addresses;
    for (const auto& slave : impl_->slaves) addresses.push_back(slave->address());
    return addresses;
}

Slave& Meter::slave(int address) {
    for (auto& slave : impl_->slaves)
        if (slave->address() == address) return *slave;
    throw std::out_of_range("no meter at address " + std::to_string(address));
}

Slave& Meter::first_slave() {
    return *impl_->slaves.front();
}

int Meter::baud() const {
    return impl_->baud;
}

std::string Meter::port() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->port_path;
}

std::string Meter::path() const {
    return impl_->options.link.empty() || impl_->tcp ? port() : impl_->options.link;
}

Transport Meter::transport() const {
    return impl_->options.transport;
}

void Meter::set(int reference, std::uint16_t value) {
    first_slave().set(reference, value);
}

void Meter::set32(int reference, std::uint32_t value) {
    first_slave().set32(reference, value);
}

void Meter::set_float(int reference, float value) {
    first_slave().set_float(reference, value);
}

std::uint16_t Meter::get(int reference) const {
    return impl_->slaves.front()->get(reference);
}

std::uint32_t Meter::get32(int reference) const {
    return impl_->slaves.front()->get32(reference);
}

void Meter::set_device_name(const std::string& utf8) {
    first_slave().set_device_name(utf8);
}

MeterModel& Meter::model() {
    return first_slave().model();
}

std::vector<WriteEntry> Meter::write_log() const {
    return impl_->slaves.front()->write_log();
}

std::vector<RequestEntry> Meter::request_log() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void Meter::clear_logs() {
    for (auto& slave : impl_->slaves) slave->clear_write_log();
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

void Meter::inject_fault(Fault fault, int count) {
    first_slave().inject_fault(fault, count);
}

void Meter::inject_fault(Fault fault, int count, int reference) {
    first_slave().inject_fault(fault, count, reference);
}

void Meter::freeze(bool frozen) {
    first_slave().freeze(frozen);
}

void Meter::advance(double seconds) {
    first_slave().advance(seconds);
}

void Meter::set_scenario(Scenario scenario) {
    first_slave().set_scenario(scenario);
}

Scenario Meter::scenario() const {
    return impl_->slaves.front()->scenario();
}

void Meter::refuse_block_reads(bool refuse) {
    first_slave().refuse_block_reads(refuse);
}

bool Meter::refuses_block_reads() const {
    return impl_->slaves.front()->refuses_block_reads();
}

Slave::Slave(std::unique_ptr<State> state) : state_(std::move(state)) {
    State& s = *state_;
    load_default_registers(s.model, s.options);
    s.live.start(s.model);
    s.model.add_unit(make_parameter_registers(&s.scenario));
    s.model.add_unit(make_periphery_registers());
    s.model.add_unit(make_dosing_registers());
    s.model.add_unit(make_calibration_registers());  // last: it pulls live values the others read
    s.model.set_device_name("ГЕЛТ-9ХХ виртуал.");
    seed_archives(s.model, s.model.clock(), s.options.seed);
    for (const auto& [reference, value] : s.options.presets)
        set(reference, static_cast<std::uint16_t>(value));
    if (s.options.scenario != Scenario::standard) set_scenario(s.options.scenario);
}

Slave::~Slave() = default;

int Slave::address() const {
    return state_->model.slave_address();
}

void Slave::set(int reference, std::uint16_t value) {
    const auto ref = parse_reference(reference);
    state_->live.set(state_->model, ref.table, ref.address, {value});
}

void Slave::set32(int reference, std::uint32_t value) {
    const auto ref = parse_reference(reference);
    if (ref.address + 1 >= kRegisterCount) throw std::invalid_argument("no room for two words");
    state_->live.set(state_->model, ref.table, ref.address,
                     {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value)});
}

void Slave::set_float(int reference, float value) {
    set32(reference, std::bit_cast<std::uint32_t>(value));
}

std::uint16_t Slave::get(int reference) const {
    const auto ref = parse_reference(reference);
    return state_->model.read(ref.table, ref.address);
}

std::uint32_t Slave::get32(int reference) const {
    const auto ref = parse_reference(reference);
    if (ref.address + 1 >= kRegisterCount) throw std::invalid_argument("no room for two words");
    const auto words = state_->model.read(ref.table, ref.address, 2);
    return (std::uint32_t{words[0]} << 16) | words[1];
}

void Slave::set_device_name(const std::string& utf8) {
    state_->model.set_device_name(utf8);
}

MeterModel& Slave::model() {
    return state_->model;
}

std::vector<WriteEntry> Slave::write_log() const {
    std::lock_guard lock(state_->mutex);
    return state_->writes;
}

void Slave::clear_write_log() {
    std::lock_guard lock(state_->mutex);
    state_->writes.clear();
}

void Slave::inject_fault(Fault fault, int count) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.fault = count > 0 ? fault : Fault::none;
    s.fault_count = fault == Fault::none ? 0 : std::max(count, 0);
    if (fault == Fault::none) s.aimed.clear();
}

void Slave::inject_fault(Fault fault, int count, int reference) {
    const auto ref = parse_reference(reference);
    std::lock_guard lock(state_->mutex);
    auto& aimed = state_->aimed;
    std::erase_if(aimed, [&](const State::AimedFault& a) {
        return a.table == ref.table && a.address == ref.address;
    });
    if (fault != Fault::none && count > 0) aimed.push_back({fault, count, ref.table, ref.address});
}

void Slave::freeze(bool frozen) {
    state_->model.freeze(frozen);
}

void Slave::set_scenario(Scenario scenario) {
    State& s = *state_;
    std::lock_guard lock(s.time_mutex);
    s.scenario.store(scenario);
    if (scenario != Scenario::standard) {
        // A meter in service was tuned: its last scan found the frequency it probes at.
        for (int k = 0; k < s.options.channels && k < 4; ++k) {
            if (s.model.pinned(Table::input, kOptimalFrequency + k, 1)) continue;
            s.model.write_live(Table::input, kOptimalFrequency + k,
                               {s.model.read(Table::holding, kProbeFrequency + k)});
        }
    }
    s.live.rewrite(s.model);
    s.model.refresh();
}

Scenario Slave::scenario() const {
    return state_->scenario.load();
}

void Slave::refuse_block_reads(bool refuse) {
    state_->refuse_blocks.store(refuse);
}

bool Slave::refuses_block_reads() const {
    return state_->refuse_blocks.load();
}

void Slave::advance(double seconds) {
    constexpr double kStep = 0.1;
    if (!(seconds > 0)) return;
    State& s = *state_;
    std::lock_guard lock(s.time_mutex);
    for (double left = seconds; left > 1e-9; left -= kStep) {
        const double dt = std::min(left, kStep);
        s.live.move(s.model, dt);
        s.model.step(dt);
    }
    // The clock counts whole seconds; the fractions add up over several advances.
    s.clock_fraction += seconds;
    const double whole = std::floor(s.clock_fraction);
    s.clock_fraction -= whole;
    if (whole >= 1) s.model.advance_clock(static_cast<std::uint32_t>(whole));
}

}  // namespace gelt::sim
