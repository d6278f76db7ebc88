// gelt-cli exporter against a line of two virtual meters: /metrics carries each meter's and
// channel's values as the meters hold them, gelt_up and the counters; the server answers
// nothing but GET of /metrics and /, refuses an over-long request and lets neither that nor a
// client that sends nothing keep the next scrape waiting; SIGTERM ends it with status 0, and
// nothing was written to a meter.
#include <gtest/gtest.h>
#include <signal.h>

#include <bit>
#include <string>
#include <utility>

#include "exporter_process.h"
#include "gelt_sim.h"

namespace {

using cli_test::sample;

// The cast keeps the bits that get32 returns and converts no number: 0x3F800000 comes out as 1.0.
// It compiles only while get32 returns a type as wide as float.
float float_at(gelt::sim::Slave& s, int reference) {
    return std::bit_cast<float>(s.get32(reference));
}

// Gives text such as address="5". Both quotes belong to it because sample() searches a line for it
// as a plain substring: address="1" cannot match address="15".
std::string label(const char* key, int value) {
    return std::string(key) + "=\"" + std::to_string(value) + "\"";
}

TEST(Exporter, ServesTheMetersValuesAndOnlyGetOfMetricsWithinBounds) {
    gelt::sim::Options options;
    options.slaves = {1, 5};
    gelt::sim::Meter line(options);
    // The quotes in the name force the exporter to escape a label value, which is looked for in
    // the text below.
    line.slave(5).set_device_name("Узел \"3\"");
    // The expected values are read from the meters after the scrape, so they must hold still in
    // between to agree within 1e-4.
    for (const int a : {1, 5}) line.slave(a).freeze(true);
    line.clear_logs();

    // The constructor waits up to 30 s for the exporter to print its /metrics address and takes
    // the port from there. Without that line the port stays -1, hence the assert with the
    // process's error output.
    cli_test::Exporter exporter(line.port(),
                                {"exporter", "--address", "1,5", "--interval", "0.05"});
    ASSERT_GT(exporter.port(), 0) << exporter.process().error();
    EXPECT_EQ(exporter.process().error().find("аутентификац"), std::string::npos)
        << "no warning on loopback";

    // Two rounds over, so that each meter's counters have moved past its first read.
    const std::string text = exporter.scrape_until([](const std::string& t) {
        // Before the counter appears, sample() gives nullopt, which counts as not done and leads
        // to another scrape.
        const auto rounds = sample(t, "gelt_rounds_total");
        return rounds && *rounds >= 2;
    });
    // scrape_until also returns its last text when its 60 s run out, so a returned text does not
    // prove that the condition held.
    ASSERT_TRUE(sample(text, "gelt_rounds_total")) << text;
    EXPECT_NE(text.find("# TYPE gelt_flow gauge"), std::string::npos) << text;
    EXPECT_NE(text.find("# TYPE gelt_reads_total counter"), std::string::npos) << text;
    // The line's transactions as the link counts them: two meters' rounds, none failed.
    EXPECT_GE(sample(text, "gelt_transactions_total").value_or(0), 4.0) << text;
    // Compared as an optional, without value_or: a missing metric is nullopt, which differs from
    // 0.0 and fails as well.
    EXPECT_EQ(sample(text, "gelt_transaction_failures_total"), 0.0) << text;
    // Inside a label value a quote is written as \", so the text must hold name="Узел \"3\"" with
    // the backslashes.
    EXPECT_NE(text.find("name=\"Узел \\\"3\\\"\""), std::string::npos)
        << "the name's quotes escaped";
    for (const int address : {1, 5}) {
        SCOPED_TRACE("address " + std::to_string(address));
        gelt::sim::Slave& meter = line.slave(address);
        const std::string at = label("address", address);
        // Both labels must stand on the same sample line, which ties the meter's identity to its
        // address.
        EXPECT_EQ(sample(text, "gelt_up", {at, "meter=\"90412/31876\""}), 1.0) << text;
        EXPECT_GE(sample(text, "gelt_reads_total", {at}).value_or(0), 1.0);
        EXPECT_EQ(sample(text, "gelt_read_failures_total", {at}), 0.0);
        // Channels are numbered from 1 in the labels and from 0 here. A 32-bit value takes two
        // references and a state word one, so channel 3 (k = 2) has its flow at 349581, its
        // velocity at 349557, its half sum at 349485 and its state word at 316495.
        for (int k = 0; k < 4; ++k) {
            const std::string channel = label("channel", k + 1);
            const auto flow = sample(text, "gelt_flow", {at, channel});
            ASSERT_TRUE(flow) << channel << "\n" << text;
            EXPECT_NEAR(*flow, float_at(meter, 349577 + 2 * k), 1e-4);
            // A missing sample becomes -1e9, far from the meter's value, so it fails the
            // comparison instead of dereferencing an empty optional.
            EXPECT_NEAR(sample(text, "gelt_velocity", {at, channel}).value_or(-1e9),
                        float_at(meter, 349553 + 2 * k), 1e-4);
            EXPECT_NEAR(sample(text, "gelt_half_sum", {at, channel}).value_or(-1e9),
                        float_at(meter, 349481 + 2 * k), 1e-4);
            EXPECT_EQ(sample(text, "gelt_state_word", {at, channel}), meter.get(316493 + k));
        }
    }
    // The current time in Unix seconds is above 1.6e9; a missing sample, read as 0, is not.
    EXPECT_GT(sample(text, "gelt_last_round_timestamp_seconds").value_or(0), 1.6e9);

    // Anything but GET of /metrics and /.
    const cli_test::Answer page = cli_test::http(exporter.port(), "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("/metrics"), std::string::npos);
    EXPECT_EQ(cli_test::http(exporter.port(), "GET", "/other").status, 404);
    // A path that merely begins with /metrics must get 404 too, so matching by prefix would fail
    // here.
    EXPECT_EQ(cli_test::http(exporter.port(), "GET", "/metrics/x").status, 404);
    const cli_test::Answer post = cli_test::http(exporter.port(), "POST", "/metrics", "x=1");
    EXPECT_EQ(post.status, 405);
    EXPECT_NE(post.head.find("Allow: GET"), std::string::npos) << post.head;
    EXPECT_EQ(cli_test::http(exporter.port(), "PUT", "/metrics", "x").status, 405);

    // Clients that connect and send nothing, and over-long requests: refused or left to time
    // out, while the next scrape is answered.
    int idle[2] = {cli_test::connect_to(exporter.port()), cli_test::connect_to(exporter.port())};
    EXPECT_GE(idle[0], 0);
    // The filler goes into the request line first and into a header next, so that both parts of a
    // request are tried at over 20,000 bytes.
    const std::string long_target = "/metrics?" + std::string(20'000, 'a');
    const cli_test::Answer long_line = cli_test::request_raw(
        exporter.port(), "GET " + long_target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    // request_raw gives -1 when no complete HTTP head arrives. That is accepted beside a 4xx,
    // since a server may close while the client is still sending, and the reset can discard its
    // answer. A 200 or a 5xx fails.
    EXPECT_TRUE(long_line.status == -1 || (long_line.status >= 400 && long_line.status < 500))
        << long_line.status;
    const cli_test::Answer long_headers = cli_test::request_raw(
        exporter.port(),
        "GET /metrics HTTP/1.0\r\nX-Filler: " + std::string(20'000, 'b') + "\r\n\r\n");
    EXPECT_TRUE(long_headers.status == -1 ||
                (long_headers.status >= 400 && long_headers.status < 500))
        << long_headers.status;
    // Taken from the first scrape, so the wait below ends with a text that reports at least one
    // further round.
    const double rounds_before = sample(text, "gelt_rounds_total").value_or(0);
    const std::string later = exporter.scrape_until([&](const std::string& t) {
        return sample(t, "gelt_rounds_total").value_or(0) > rounds_before;
    });
    EXPECT_GT(sample(later, "gelt_rounds_total").value_or(0), rounds_before)
        << "the poll went on and the scrape was answered";
    // Closed only now, so that the silent connections stay open through the long requests and the
    // scrape. A failed connect left -1, which is skipped.
    for (const int fd : idle)
        if (fd >= 0) ::close(fd);

    // The process is ended before the write logs are looked at, so they cover its shutdown too.
    exporter.process().signal(SIGTERM);
    const cli_test::Outcome o = exporter.process().finish();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(line.slave(1).write_log().empty());
    EXPECT_TRUE(line.slave(5).write_log().empty());
}

// The meters behind a network port of either kind: up, named (the name read through the
// link), their values their own, nothing written.
TEST(Exporter, ServesTheMetersBehindANetworkPort) {
    // The simulator's transport and the URL scheme go in pairs; every pass builds its own line and
    // exporter.
    for (const auto& [transport, scheme] : {std::pair{gelt::sim::Transport::tcp, "tcp://"},
                                            std::pair{gelt::sim::Transport::mbtcp, "mbtcp://"}}) {
        SCOPED_TRACE(scheme);
        gelt::sim::Options options;
        options.slaves = {1, 5};
        options.transport = transport;
        gelt::sim::Meter line(options);
        line.slave(5).set_device_name("Узел 5");
        for (const int a : {1, 5}) line.slave(a).freeze(true);
        cli_test::Exporter exporter(scheme + line.port(),
                                    {"exporter", "--address", "1,5", "--interval", "0.05"});
        ASSERT_GT(exporter.port(), 0) << exporter.process().error();
        // One round is enough here, as the counters of the single meters are not checked.
        const std::string text = exporter.scrape_until(
            [](const std::string& t) { return sample(t, "gelt_rounds_total").value_or(0) >= 1; });
        EXPECT_NE(text.find("name=\"Узел 5\""), std::string::npos) << text;
        for (const int address : {1, 5}) {
            SCOPED_TRACE("address " + std::to_string(address));
            const std::string at = label("address", address);
            EXPECT_EQ(sample(text, "gelt_up", {at}), 1.0) << text;
            EXPECT_NEAR(sample(text, "gelt_flow", {at, label("channel", 1)}).value_or(-1e9),
                        float_at(line.slave(address), 349577), 1e-4);
        }
        exporter.process().signal(SIGTERM);
        const cli_test::Outcome o = exporter.process().finish();
        EXPECT_EQ(o.status, 0) << o.err;
        // The logs were not cleared in this test, so this covers everything since the line was
        // built.
        for (const int a : {1, 5}) EXPECT_TRUE(line.slave(a).write_log().empty());
    }
}

TEST(Exporter, WarnsWhenAnotherAddressThanLoopbacksFirstIsNamed) {
    gelt::sim::Meter line;
    // 127.0.0.2 is loopback too, so the test opens nothing to the network.
    cli_test::Exporter exporter(line.port(), {"exporter"}, "127.0.0.2:0");
    ASSERT_GT(exporter.port(), 0) << exporter.process().error();
    EXPECT_NE(exporter.process().output().find("http://127.0.0.2:"), std::string::npos);
    exporter.process().signal(SIGTERM);
    const cli_test::Outcome o = exporter.process().finish();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("без аутентификации"), std::string::npos) << o.err;
}

// The values break the address in different ways: a port alone, no port, a port above 65535, three
// numbers instead of four, a host name, a negative port and an empty host. The port /nonexistent
// cannot be opened either, so expecting the message about the server address ("неверный адрес
// сервера") also requires that the address is checked first.
TEST(Exporter, RefusesAListenAddressItCannotTake) {
    for (const char* listen :
         {"9816", "127.0.0.1", "127.0.0.1:70000", "1.2.3:80", "host:80", "127.0.0.1:-1", ":80"}) {
        SCOPED_TRACE(listen);
        const cli_test::Outcome o =
            cli_test::run({"--port", "/nonexistent", "exporter", "--listen", listen});
        EXPECT_NE(o.status, 0);
        EXPECT_NE(o.err.find("неверный адрес сервера"), std::string::npos) << o.err;
    }
    // Run directly because the Exporter helper adds --listen itself. Leaving the option out is an
    // error that names it, not a fall back to a default.
    const cli_test::Outcome missing = cli_test::run({"--port", "/nonexistent", "exporter"});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("--listen"), std::string::npos) << missing.err;
}

}  // namespace
