// The link library over a network port (tcp://HOST:PORT, RTU frames over a TCP stream) against
// the virtual meter serving TCP on loopback, and against peers of the test's own that
// misbehave: a host that refuses, a peer that never answers, one that never stops sending.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gelt_protocol.h"
#include "gelt_sim.h"
#include "link_api.h"

namespace {

using namespace std::chrono_literals;
using gelt::sim::Fault;
using gelt::sim::Meter;
using link_test::api;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kResponseUsec = 300000;
constexpr std::uint32_t kByteUsec = 50000;
// A failed exchange or connect ends within its time-outs; this is that with room for a loaded
// machine.
constexpr auto kFailureBound = 1500ms;

int connect_to(const std::string& port, int slave = 1) {
    // Speed and parity are ignored for a network port: nonsense values must not matter.
    return api().build_server(slave, port.c_str(), 0, 'X', 0, kResponseUsec, 0, kByteUsec);
}

Clock::duration time_of(const std::function<void()>& action) {
    const auto start = Clock::now();
    action();
    return Clock::now() - start;
}

// The journal's results, in order; listens from construction to destruction.
class ResultTap {
  public:
    ResultTap() { api().set_journal(&ResultTap::listen, this); }
    ~ResultTap() { api().set_journal(nullptr, nullptr); }
    ResultTap(const ResultTap&) = delete;
    ResultTap& operator=(const ResultTap&) = delete;

    std::vector<int> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(results_, {});
    }

  private:
    static void listen(const gelt_journal_entry* e, void* user) {
        auto* self = static_cast<ResultTap*>(user);
        std::lock_guard lock(self->mutex_);
        self->results_.push_back(e->result);
    }
    std::mutex mutex_;
    std::vector<int> results_;
};

// Both kinds of network port: RTU frames over TCP, and Modbus TCP.
class TcpLinkTest : public ::testing::TestWithParam<gelt::sim::Transport> {
  protected:
    bool mbap() const { return GetParam() == gelt::sim::Transport::mbtcp; }
    std::string scheme() const { return mbap() ? "mbtcp://" : "tcp://"; }

    void SetUp() override {
        gelt::sim::Options options;
        options.transport = GetParam();
        options.late_delay = 600ms;
        meter_ = std::make_unique<Meter>(options);
        meter_->freeze(true);
        url_ = scheme() + meter_->port();
        ASSERT_EQ(connect_to(url_), GELT_LINK_OK);
        meter_->clear_logs();
    }
    void TearDown() override { api().close_connection(); }

    std::unique_ptr<Meter> meter_;
    std::string url_;
};

TEST_P(TcpLinkTest, EveryOperationWorksAsOnALine) {
    Meter& m = *meter_;
    std::array<std::uint16_t, 4> w{};
    ASSERT_EQ(api().read_discrete_output_type(w.data(), 0), 0);
    EXPECT_EQ(w[0], m.get(400001));
    ASSERT_EQ(api().read_reg_entry(w.data(), 10), 0);
    EXPECT_EQ(std::uint32_t{w[0]} << 16 | w[1], m.get32(400011));
    ASSERT_EQ(api().read_discrete_64(w.data(), 20), 0);
    EXPECT_EQ(w[3], m.get(400024));
    ASSERT_EQ(api().read_discrete_input(w.data(), 26), 0);
    EXPECT_EQ(w[0], m.get(300027));
    ASSERT_EQ(api().read_reg_entry_input(w.data(), 0), 0);
    EXPECT_EQ(w[1], m.get(300002));
    std::array<std::uint16_t, 125> block{};
    ASSERT_EQ(api().read_block(block.data(), 4, 0, 125), 0);
    EXPECT_EQ(block[26], m.get(300027));

    const std::uint16_t one[1] = {7};
    const std::uint16_t two[2] = {0x1234, 0x5678};
    ASSERT_EQ(api().write_discrete_output_type(one, 99), 0);
    ASSERT_EQ(api().write_reg_entry(two, 101), 0);
    EXPECT_EQ(m.get(400100), 7);
    EXPECT_EQ(m.get32(400102), 0x12345678u);

    ASSERT_EQ(api().read_date(w.data(), 0), 0);
    ASSERT_EQ(api().write_date(w.data(), 0), 0);
    ASSERT_EQ(api().read_time_mode(w.data()), 0);
    ASSERT_EQ(api().write_time_mode(w.data()), 0);

    std::array<std::uint8_t, 67> response{};
    const std::uint8_t archive[2] = {0, 13}, count[2] = {0, 1}, entry[2] = {0, 1};
    EXPECT_GT(api().read_archive(archive, count, entry, 0, response.data(), 1), 0);
    EXPECT_EQ(response[0], gelt::proto::kArchiveFunction);

    // The name, as a network port asks for it: the link's own transaction.
    m.set_device_name("Расходомер 7");
    std::array<std::uint8_t, 64> id{};
    ASSERT_EQ(api().read_server_id(id.data(), static_cast<int>(id.size())), 19);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data()), 6), "\xd0\xe0\xf1\xf5\xee\xe4");
    EXPECT_EQ(api().read_server_id(id.data(), 18), -1) << "19 bytes do not fit in 18";
}

// Each fault fails its call with its own verdict and nothing else; the call after it is
// answered (the line is brought back in step as on a serial line).
TEST_P(TcpLinkTest, FaultsFailTheirCallAndTheNextOneIsAnswered) {
    constexpr int kAnyFailure = -1;
    struct Case {
        Fault fault;
        int over_tcp;   // the verdict over RTU frames on TCP
        int over_mbap;  // and over Modbus TCP, where the damage is to the MBAP frame
    };
    const Case cases[] = {
        {Fault::no_answer, GELT_JOURNAL_NO_ANSWER, GELT_JOURNAL_NO_ANSWER},
        {Fault::bad_crc, GELT_JOURNAL_BAD_CRC, GELT_JOURNAL_SHORT_FRAME},  // a header one short
        {Fault::truncated, GELT_JOURNAL_SHORT_FRAME, GELT_JOURNAL_SHORT_FRAME},
        {Fault::late, GELT_JOURNAL_NO_ANSWER, GELT_JOURNAL_NO_ANSWER},
        {Fault::garbage, GELT_JOURNAL_GARBLED, kAnyFailure},  // a random header
        {Fault::wrong_slave, GELT_JOURNAL_WRONG_SLAVE, GELT_JOURNAL_WRONG_SLAVE},
        {Fault::exception, GELT_JOURNAL_EXCEPTION, GELT_JOURNAL_EXCEPTION},
        // Another transaction id: never taken for this request's answer, which never comes.
        {Fault::wrong_tid, GELT_JOURNAL_ANSWERED, GELT_JOURNAL_NO_ANSWER},
    };
    ResultTap tap;
    for (const Case& c : cases) {
        SCOPED_TRACE(gelt::sim::fault_name(c.fault));
        std::uint16_t word = 0;
        const int expected = mbap() ? c.over_mbap : c.over_tcp;
        meter_->inject_fault(c.fault);
        int result = 0;
        const auto took = time_of([&] { result = api().read_discrete_output_type(&word, 0); });
        EXPECT_EQ(result, expected == GELT_JOURNAL_ANSWERED ? 0 : -1);
        EXPECT_LT(took, kFailureBound);
        const std::vector<int> failed = tap.take();
        ASSERT_FALSE(failed.empty());
        if (expected != kAnyFailure) {
            EXPECT_EQ(failed.front(), expected);
        }
        if (mbap() && c.fault == Fault::wrong_tid) {
            // The dropped frame has a row of its own.
            EXPECT_EQ(failed, (std::vector<int>{GELT_JOURNAL_NO_ANSWER, GELT_JOURNAL_LATE_ANSWER}));
        }
        word = 0;
        EXPECT_EQ(api().read_discrete_output_type(&word, 0), 0);
        EXPECT_EQ(word, meter_->get(400001));
        tap.take();
    }
}

// The peer closing the connection (FIN mid-answer, or a reset as by a gateway restarting) is
// an adapter pulled out: that call fails as a port error, the next one connects again.
TEST_P(TcpLinkTest, ADroppedConnectionIsOpenedAgainByTheNextCall) {
    ResultTap tap;
    for (const Fault fault : {Fault::close, Fault::hangup}) {
        SCOPED_TRACE(gelt::sim::fault_name(fault));
        std::uint16_t word = 0;
        meter_->inject_fault(fault);
        EXPECT_EQ(api().read_discrete_output_type(&word, 0), -1);
        const std::vector<int> failed = tap.take();
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(failed.back(), GELT_JOURNAL_PORT_ERROR);
        EXPECT_EQ(api().read_discrete_output_type(&word, 0), 0);
        EXPECT_EQ(word, meter_->get(400001));
        tap.take();
    }
}

// A gateway that restarts while the line is idle: the next call finds the connection closed
// before its request goes out and connects again at once; nothing fails.
TEST_P(TcpLinkTest, AConnectionClosedWhileIdleIsOpenedAgainWithoutAFailure) {
    const std::string address = meter_->port();
    std::uint16_t word = 0;
    ASSERT_EQ(api().read_discrete_output_type(&word, 0), 0);
    meter_.reset();
    gelt::sim::Options options;
    options.transport = GetParam();
    options.listen = address;
    meter_ = std::make_unique<Meter>(options);
    meter_->set(400001, 1);
    ResultTap tap;
    word = 0;
    EXPECT_EQ(api().read_discrete_output_type(&word, 0), 0);
    EXPECT_EQ(word, 1);
    EXPECT_EQ(tap.take(), std::vector<int>{GELT_JOURNAL_ANSWERED});
}

INSTANTIATE_TEST_SUITE_P(Kinds, TcpLinkTest,
                         ::testing::Values(gelt::sim::Transport::tcp, gelt::sim::Transport::mbtcp),
                         [](const auto& kind) {
                             return kind.param == gelt::sim::Transport::tcp ? "RtuOverTcp"
                                                                            : "ModbusTcp";
                         });

// A Modbus TCP gateway that passes the standard functions only: the name and the archive
// record fail with the gateway's exception, each on its own, and nothing else is touched.
TEST(TcpLinkGateway, VendorFunctionsRefusedByTheGatewayFailAloneAndTheLineGoesOn) {
    gelt::sim::Options options;
    options.transport = gelt::sim::Transport::mbtcp;
    options.gateway_standard_only = true;
    Meter meter(options);
    ASSERT_EQ(connect_to("mbtcp://" + meter.port()), GELT_LINK_OK);
    ResultTap tap;
    std::array<std::uint8_t, 67> bytes{};
    EXPECT_EQ(api().read_server_id(bytes.data(), static_cast<int>(bytes.size())),
              GELT_LINK_REFUSED);
    const std::uint8_t archive[2] = {0, 13}, count[2] = {0, 1}, entry[2] = {0, 1};
    EXPECT_EQ(api().read_archive(archive, count, entry, 0, bytes.data(), 1), -1);
    std::uint16_t word = 0;
    EXPECT_EQ(api().read_discrete_output_type(&word, 0), 0);
    EXPECT_EQ(word, 1);
    // An exception is a whole answer: no probe, no wait for a late one.
    EXPECT_EQ(tap.take(), (std::vector<int>{GELT_JOURNAL_EXCEPTION, GELT_JOURNAL_EXCEPTION,
                                            GELT_JOURNAL_ANSWERED}));
    api().close_connection();
}

// A listening socket of the test's own on loopback, port chosen by the system. Accepts
// nothing itself: the system completes connections into its backlog.
class Listener {
  public:
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_;
    int port_ = 0;
};

TEST(TcpLinkConnect, ARefusedOrUnknownHostHasItsOwnResultWithinTheWait) {
    std::string closed;
    {
        Listener gone;
        closed = gone.url();  // nothing listens there once it is closed
    }
    struct Case {
        std::string port;
        int result;
    };
    const Case cases[] = {
        {closed, GELT_LINK_CONNECTION_REFUSED},
        {"tcp://nosuchhost.invalid:502", GELT_LINK_UNKNOWN_HOST},
        {"tcp://127.0.0.1:0", GELT_LINK_BAD_ARGUMENT},
        {"tcp://:502", GELT_LINK_BAD_ARGUMENT},
        {"tcp://127.0.0.1", GELT_LINK_BAD_ARGUMENT},
        {"tcp://127.0.0.1:70000", GELT_LINK_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        int result = 0;
        const auto took = time_of([&] { result = connect_to(c.port); });
        EXPECT_EQ(result, c.result);
        EXPECT_LT(took, kFailureBound);
        std::uint16_t word = 0;
        EXPECT_EQ(api().read_discrete_output_type(&word, 0), -1);  // no connection
    }
}

// A peer that takes the connection and never answers (a half-open connection: no FIN, no
// answer) and one that never stops sending: each call ends within its time-outs.
TEST(TcpLinkPeer, ASilentOrEndlessPeerEndsWithinTheWait) {
    Listener silent;
    ASSERT_EQ(connect_to(silent.url()), GELT_LINK_OK);
    std::uint16_t word = 0;
    auto took = time_of([&] { EXPECT_EQ(api().read_discrete_output_type(&word, 0), -1); });
    EXPECT_LT(took, kFailureBound);
    took = time_of([&] { EXPECT_EQ(api().read_discrete_output_type(&word, 0), -1); });
    EXPECT_LT(took, 2 * kFailureBound);  // the quiet-line wait, then the probe's time-out
    api().close_connection();

    Listener endless;
    std::atomic<bool> stop{false};
    std::thread talker([&] {
        const int peer = ::accept4(endless.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        std::array<std::uint8_t, 4096> noise{};
        noise.fill(0x55);
        while (!stop.load()) {
            pollfd entry{peer, POLLOUT, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            if (::send(peer, noise.data(), noise.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(peer);
    });
    ASSERT_EQ(connect_to(endless.url()), GELT_LINK_OK);
    for (int call = 0; call < 2; ++call) {
        took = time_of([&] { EXPECT_EQ(api().read_discrete_output_type(&word, 0), -1); });
        EXPECT_LT(took, 2 * kFailureBound);
    }
    api().close_connection();
    stop.store(true);
    talker.join();
}

}  // namespace
