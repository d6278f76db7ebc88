// The virtual meter on a TCP port: RTU frames over the stream and Modbus TCP, through a
// plain socket client with its own framing and bounded waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gelt_protocol.h"
#include "gelt_sim.h"
#include "meter_model.h"
#include "raw_port.h"
#include "tcp_client.h"

namespace gelt::test {
namespace {

using sim::Fault;
using sim::Transport;
Bytes read_pdu(std::uint8_t function, int address, int count) {
    return {function, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
            0, static_cast<std::uint8_t>(count)};
}

// An answer as the client took it apart.
struct Answer {
    std::uint8_t unit = 0;
    std::uint16_t tid = 0;  // Modbus TCP only
    Bytes pdu;
    bool framed = false;  // CRC or MBAP header right
};

// A meter on a TCP port of either kind and one client of it.
struct Line {
    explicit Line(Transport k, sim::Options options = {}) : kind(k), meter(with(k, options)) {
        meter.freeze(true);
        client.emplace(meter.port());
    }
    static sim::Options with(Transport kind, sim::Options options) {
        options.transport = kind;
        options.listen = "127.0.0.1:0";
        return options;
    }
    bool mbtcp() const { return kind == Transport::mbtcp; }

    Bytes request(std::uint8_t unit, const Bytes& pdu) {
        if (mbtcp()) return mbap(++tid, unit, pdu);
        Bytes frame{unit};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        return with_crc(frame);
    }
    // Sends and takes one whole answer apart (nothing if none came whole).
    std::optional<Answer> transact(std::uint8_t unit, const Bytes& pdu) {
        if (!client->send(request(unit, pdu))) return std::nullopt;
        return receive();
    }
    std::optional<Answer> receive(std::chrono::milliseconds timeout = 2000ms) {
        Answer a;
        if (mbtcp()) {
            const Bytes head = client->receive(7, timeout);
            if (head.size() < 7) return std::nullopt;
            a.tid = word(head, 0);
            a.unit = head[6];
            a.pdu = client->receive(word(head, 4) - 1u, timeout);
            a.framed = word(head, 2) == 0 && a.pdu.size() + 1 == word(head, 4);
            return a;
        }
        Bytes frame = client->receive(3, timeout);
        if (frame.size() < 3) return std::nullopt;
        const std::uint8_t f = frame[1];
        const std::size_t rest = (f & 0x80) ? 2 : f == 6 || f == 16 ? 5 : std::size_t{frame[2]} + 2;
        const Bytes tail = client->receive(rest, timeout);
        frame.insert(frame.end(), tail.begin(), tail.end());
        a.framed = crc_good(frame);
        a.unit = frame[0];
        a.pdu.assign(frame.begin() + 1, frame.end() - 2);
        return a;
    }
    // The answer's PDU if it came whole, framed right, from `unit` and for this request.
    Bytes ok(std::uint8_t unit, const Bytes& pdu) {
        const auto a = transact(unit, pdu);
        if (!a || !a->framed || a->unit != unit || (mbtcp() && a->tid != tid)) return {};
        return a->pdu;
    }
    void reconnect() {
        client.reset();
        client.emplace(meter.port());
    }

    Transport kind;
    sim::Meter meter;
    std::optional<Client> client;
    std::uint16_t tid = 0x7FFE;  // wraps past 0xFFFF within a test or two
};

const Transport kKinds[] = {Transport::tcp, Transport::mbtcp};
const char* kind_name(Transport kind) {
    return kind == Transport::tcp ? "tcp" : "mbtcp";
}

TEST(SimTcp, ServesReadsWritesNameAndArchivesOverBothKinds) {
    for (const Transport kind : kKinds) {
        SCOPED_TRACE(kind_name(kind));
        Line line(kind);
        EXPECT_THAT(line.meter.port(), ::testing::MatchesRegex("127\\.0\\.0\\.1:[1-9][0-9]*"));
        line.meter.set(400100, 77);
        line.meter.set(300010, 0x1234);
        line.meter.set_device_name("TCP meter");
        EXPECT_EQ(line.ok(1, read_pdu(3, 99, 1)), (Bytes{3, 2, 0, 77}));
        EXPECT_EQ(line.ok(1, read_pdu(4, 9, 1)), (Bytes{4, 2, 0x12, 0x34}));
        EXPECT_EQ(line.ok(1, read_pdu(3, 0, 125)).size(), 2u + 250u);

        const Bytes write{6, 0, 64, 0, 2};
        EXPECT_EQ(line.ok(1, write), write);
        const Bytes multiple{16, 0, 70, 0, 2, 4, 0, 1, 0, 2};
        EXPECT_EQ(line.ok(1, multiple), (Bytes{16, 0, 70, 0, 2}));
        EXPECT_EQ(line.meter.write_log(),
                  (std::vector<sim::WriteEntry>{{sim::Table::holding, 400065, {2}},
                                                {sim::Table::holding, 400071, {1, 2}}}));

        const Bytes name = line.ok(1, {proto::kReportServerId});
        ASSERT_EQ(name.size(), 2u + proto::kDeviceNameLength + 1);
        EXPECT_EQ(std::string(name.begin() + 2, name.begin() + 11), "TCP meter");
        EXPECT_EQ(name.back(), proto::kRunIndicatorOn);

        const Bytes archive = line.ok(1, {proto::kArchiveFunction, 0, 4, 0, 1, 0, 0, 0});
        const auto record = line.meter.model().record_by_entry(4, 0);
        ASSERT_GE(archive.size(), 2 + record.size());
        EXPECT_EQ(archive[0], proto::kArchiveFunction);
        EXPECT_EQ(archive[1], archive.size() - 2);
        EXPECT_TRUE(std::equal(record.begin(), record.end(), archive.end() - record.size()));

        // The request log holds what reached the meter, as the frames the line carries.
        const auto log = line.meter.request_log();
        ASSERT_EQ(log.size(), 7u);
        EXPECT_EQ(log[0].function, 3);
        EXPECT_EQ(log[0].address, 99);
        EXPECT_TRUE(log[0].answered);
    }
}

TEST(SimTcp, ModbusTcpEchoesTransactionAndUnitAndDropsWhatIsNotForItsUnits) {
    sim::Options options;
    options.slaves = {1, 5, 17};
    Line line(Transport::mbtcp, options);
    for (const int tid : {0x0000, 0x00FF, 0xABCD, 0xFFFF}) {
        ASSERT_TRUE(line.client->send(mbap(static_cast<std::uint16_t>(tid), 5, read_pdu(3, 0, 1))));
        const auto a = line.receive();
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->framed);
        EXPECT_EQ(a->tid, tid);
        EXPECT_EQ(a->unit, 5);
        EXPECT_EQ(a->pdu, (Bytes{3, 2, 0, 5}));
    }
    // No meter at 9, a broadcast, a PDU cut short: silence, and the next request is served.
    ASSERT_TRUE(line.client->send(mbap(1, 9, read_pdu(3, 0, 1))));
    ASSERT_TRUE(line.client->send(mbap(2, 0, {6, 0, 64, 0, 3})));
    ASSERT_TRUE(line.client->send(mbap(3, 1, {3, 0, 0})));
    EXPECT_EQ(line.ok(17, read_pdu(3, 0, 1)), (Bytes{3, 2, 0, 17}));
    for (const int unit : {1, 5, 17}) EXPECT_EQ(line.meter.slave(unit).get(400065), 3);
    // An unknown function gets exception 1 from the meter, as on the line.
    EXPECT_EQ(line.ok(1, {0x2B, 0x0E, 1, 0}), (Bytes{0xAB, 1}));
}

TEST(SimTcp, SeveralMetersShareTheConnectionOverBothKinds) {
    for (const Transport kind : kKinds) {
        SCOPED_TRACE(kind_name(kind));
        sim::Options options;
        options.slaves = {1, 5, 17};
        Line line(kind, options);
        for (const int unit : {1, 5, 17}) {
            const auto u = static_cast<std::uint8_t>(unit);
            EXPECT_EQ(line.ok(u, read_pdu(3, 0, 1)), (Bytes{3, 2, 0, u}));
        }
        ASSERT_TRUE(line.client->send(line.request(9, read_pdu(3, 0, 1))));
        EXPECT_TRUE(line.client->drain(300ms).empty());
    }
}

// What a read of 400100 (77) gets under each fault, over either kind.
TEST(SimTcp, EveryFaultKindOverBothKinds) {
    struct Case {
        Fault fault;
        // The raw answer (the bytes that came before a silence or the end), whether the
        // connection ended, whether it was reset.
        std::function<void(const Line&, const Bytes& raw, bool ended, bool reset)> check;
    };
    const Bytes good_rtu = with_crc({1, 3, 2, 0, 77});
    const auto good = [&](const Line& l, std::uint16_t tid) {
        return l.mbtcp() ? mbap(tid, 1, {3, 2, 0, 77}) : good_rtu;
    };
    const std::vector<Case> cases = {
        {Fault::no_answer,
         [](const Line&, const Bytes& raw, bool ended, bool) {
             EXPECT_TRUE(raw.empty());
             EXPECT_FALSE(ended);
         }},
        {Fault::bad_crc,
         [&](const Line& l, const Bytes& raw, bool, bool) {
             const Bytes right = good(l, l.tid);
             ASSERT_EQ(raw.size(), right.size());
             if (l.mbtcp()) {
                 EXPECT_EQ(word(raw, 4), raw.size() - 6 - 1);  // one short
                 EXPECT_TRUE(std::equal(raw.begin() + 6, raw.end(), right.begin() + 6));
             } else {
                 EXPECT_FALSE(crc_good(raw));
                 EXPECT_TRUE(std::equal(raw.begin(), raw.end() - 2, right.begin()));
             }
         }},
        {Fault::garbage,
         [&](const Line& l, const Bytes& raw, bool, bool) {
             EXPECT_EQ(raw.size(), good(l, l.tid).size());
             EXPECT_NE(raw, good(l, l.tid));
         }},
        {Fault::exception,
         [](const Line& l, const Bytes& raw, bool, bool) {
             EXPECT_EQ(raw, l.mbtcp() ? mbap(l.tid, 1, {0x83, 4}) : with_crc({1, 0x83, 4}));
         }},
        {Fault::wrong_slave,
         [&](const Line& l, const Bytes& raw, bool, bool) {
             EXPECT_EQ(raw, l.mbtcp() ? mbap(l.tid, 2, {3, 2, 0, 77}) : with_crc({2, 3, 2, 0, 77}));
         }},
        {Fault::truncated,
         [&](const Line& l, const Bytes& raw, bool ended, bool) {
             const Bytes right = good(l, l.tid);
             EXPECT_EQ(raw,
                       Bytes(right.begin(), right.begin() + static_cast<long>(right.size() / 2)));
             EXPECT_FALSE(ended);
         }},
        {Fault::late,
         [&](const Line& l, const Bytes& raw, bool, bool) { EXPECT_EQ(raw, good(l, l.tid)); }},
        {Fault::hangup,
         [](const Line&, const Bytes& raw, bool ended, bool reset) {
             EXPECT_TRUE(raw.empty());
             EXPECT_TRUE(ended);
             EXPECT_TRUE(reset);
         }},
        {Fault::close,
         [](const Line&, const Bytes& raw, bool ended, bool reset) {
             EXPECT_TRUE(raw.empty());
             EXPECT_TRUE(ended);
             EXPECT_FALSE(reset);
         }},
        {Fault::wrong_tid,
         [&](const Line& l, const Bytes& raw, bool, bool) {
             EXPECT_EQ(raw, l.mbtcp()
                                ? mbap(static_cast<std::uint16_t>(l.tid + 1), 1, {3, 2, 0, 77})
                                : good_rtu);
         }},
    };
    for (const Transport kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind_name(kind)) + " " + sim::fault_name(c.fault));
            sim::Options options;
            options.late_delay = 300ms;
            Line line(kind, options);
            line.meter.set(400100, 77);
            line.meter.inject_fault(c.fault);
            ASSERT_TRUE(line.client->send(line.request(1, read_pdu(3, 99, 1))));
            // Whatever comes: the whole answer, or what came before the line fell quiet.
            const std::size_t whole = good(line, line.tid).size();
            Bytes raw = line.client->receive(whole, c.fault == Fault::late ? 3000ms : 500ms);
            if (raw.size() < whole) {
                const Bytes more = line.client->drain(200ms);
                raw.insert(raw.end(), more.begin(), more.end());
            }
            const bool ended = line.client->closed(
                c.fault == Fault::hangup || c.fault == Fault::close ? 2000ms : 50ms);
            c.check(line, raw, ended, line.client->was_reset());
            // The fault was for one request: the next is served, on a new connection if the
            // old one ended.
            if (ended) line.reconnect();
            EXPECT_EQ(line.ok(1, read_pdu(3, 99, 1)), (Bytes{3, 2, 0, 77}));
        }
    }
}

TEST(SimTcp, ASecondClientIsRefusedWhileTheFirstHoldsTheLine) {
    for (const Transport kind : kKinds) {
        SCOPED_TRACE(kind_name(kind));
        Line line(kind);
        EXPECT_EQ(line.ok(1, read_pdu(3, 0, 1)), (Bytes{3, 2, 0, 1}));
        Client second(line.meter.port());
        EXPECT_TRUE(second.closed());
        EXPECT_EQ(line.ok(1, read_pdu(3, 0, 1)), (Bytes{3, 2, 0, 1}));
        // Once the first has gone (the meter closes its end too), the next one is served.
        line.client->shut_write();
        EXPECT_TRUE(line.client->closed());
        line.reconnect();
        EXPECT_EQ(line.ok(1, read_pdu(3, 0, 1)), (Bytes{3, 2, 0, 1}));
    }
}

TEST(SimTcp, AClientThatClosesBeforeItsAnswerLeavesTheLineToTheNext) {
    for (const Transport kind : kKinds) {
        SCOPED_TRACE(kind_name(kind));
        sim::Options options;
        options.late_delay = 200ms;
        Line line(kind, options);
        line.meter.inject_fault(Fault::late);
        ASSERT_TRUE(line.client->send(line.request(1, read_pdu(3, 0, 1))));
        line.reconnect();  // the old one closes while the meter still holds the answer
        EXPECT_EQ(line.ok(1, read_pdu(3, 0, 1)), (Bytes{3, 2, 0, 1}));
        // And one that goes while a long answer is on its way.
        ASSERT_TRUE(line.client->send(line.request(1, read_pdu(3, 0, 125))));
        EXPECT_EQ(line.client->receive(10).size(), 10u);
        line.reconnect();
        EXPECT_EQ(line.ok(1, read_pdu(3, 0, 1)), (Bytes{3, 2, 0, 1}));
    }
}

TEST(SimTcp, FloodingPeersAreBoundedAndTheNextClientIsServed) {
    // RTU over TCP: endless noise is thrown away as it comes; the meter keeps refusing a
    // second client meanwhile and serves the next one after.
    {
        Line line(Transport::tcp);
        const Bytes noise(64 * 1024, 0xFF);
        for (int k = 0; k < 64; ++k) ASSERT_TRUE(line.client->send(noise)) << k;
        Client second(line.meter.port());
        EXPECT_TRUE(second.closed());
        line.client->shut_write();
        EXPECT_TRUE(line.client->closed(5000ms));
        line.reconnect();
        EXPECT_EQ(line.ok(1, read_pdu(3, 0, 1)), (Bytes{3, 2, 0, 1}));
    }
    // Modbus TCP: a header no request has (a length beyond any PDU) closes the connection at
    // once, however much follows it.
    {
        Line line(Transport::mbtcp);
        Bytes flood = {0, 1, 0, 0, 0xFF, 0xFF, 1};
        flood.resize(64 * 1024, 0x55);
        bool refused = false;
        for (int k = 0; k < 256 && !refused; ++k) refused = !line.client->send(flood, 500ms);
        EXPECT_TRUE(refused || line.client->closed());
        line.reconnect();
        EXPECT_EQ(line.ok(1, read_pdu(3, 0, 1)), (Bytes{3, 2, 0, 1}));
    }
    // A peer that sends requests and never reads the answers is dropped once its buffers
    // stay full; the meter does not wait on it.
    for (const Transport kind : kKinds) {
        SCOPED_TRACE(kind_name(kind));
        Line line(kind);
        line.client.reset();
        line.client.emplace(line.meter.port(), 4096);
        Bytes burst;
        for (int k = 0; k < 64; ++k) {
            const Bytes r = line.request(1, read_pdu(3, 0, 125));
            burst.insert(burst.end(), r.begin(), r.end());
        }
        bool dropped = false;
        for (int k = 0; k < 100000 && !dropped; ++k) dropped = !line.client->send(burst, 2000ms);
        EXPECT_TRUE(dropped);
        line.reconnect();
        EXPECT_EQ(line.ok(1, read_pdu(3, 0, 1)), (Bytes{3, 2, 0, 1}));
    }
}

TEST(SimTcp, ListensOnLoopbackUnlessToldAndRefusesBadAddresses) {
    for (const char* listen : {"0", ":0"}) {
        sim::Options options;
        options.transport = Transport::tcp;
        options.listen = listen;
        sim::Meter meter(options);
        EXPECT_THAT(meter.port(), ::testing::StartsWith("127.0.0.1:")) << listen;
        EXPECT_NE(meter.port(), "127.0.0.1:0");
    }
    for (const char* wrong : {"127.0.0.1:", "127.0.0.1:70000", "127.0.0.1:x", "[::1"}) {
        sim::Options options;
        options.transport = Transport::mbtcp;
        options.listen = wrong;
        EXPECT_ANY_THROW(sim::Meter{options}) << wrong;
    }
}

}  // namespace
}  // namespace gelt::test
