// gelt-cli search as a process against virtual meters on one line: what it prints, its exit
// statuses, its refusals, and that no meter is written.
#include <gtest/gtest.h>

#include "cli_process.h"
#include "gelt_sim.h"

namespace {

using cli_test::Outcome;
using cli_test::run;

TEST(Search, PrintsEveryMeterFoundAndExitsByWhetherOneWas) {
    gelt::sim::Options options;
    options.slaves = {5, 17};
    options.baud = 9600;
    gelt::sim::Meter line(options);
    line.slave(17).set_device_name("ГЕЛТ-17");
    const std::string port = line.port();

    Outcome o = run({"--port", port, "search", "--baud", "19200,9600", "--address", "1-20"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "5 9600 ГЕЛТ-9ХХ виртуал.\n17 9600 ГЕЛТ-17\n");
    EXPECT_EQ(o.err, "");

    o = run({"--port", port, "search", "--baud", "9600", "--address", "10-20", "--first", "--wait",
             "150"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "17 9600 ГЕЛТ-17\n");

    o = run({"--port", port, "search", "--baud", "9600", "--address", "1-4"});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "gelt-cli: Приборы не найдены\n");
    for (int address : {5, 17}) EXPECT_TRUE(line.slave(address).write_log().empty());
}

// Over a network port the search is the addresses alone: a line per meter with "—" for the
// speed, a --baud given said to be left aside, a host that cannot be connected said so.
TEST(Search, OnANetworkPortFindsByAddressAloneWithNoSpeed) {
    struct Case {
        gelt::sim::Transport transport;
        std::string scheme;
        std::vector<std::string> more;
        std::string err;
    };
    const Case cases[] = {
        {gelt::sim::Transport::tcp, "tcp://", {}, ""},
        {gelt::sim::Transport::mbtcp,
         "mbtcp://",
         {"--baud", "9600"},
         "gelt-cli: скорость не задаётся для сетевого порта: --baud не учтён\n"},
    };
    std::string closed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        gelt::sim::Options options;
        options.transport = c.transport;
        options.slaves = {2, 5};
        gelt::sim::Meter line(options);
        line.slave(5).set_device_name("ГЕЛТ-5");
        std::vector<std::string> args = {"--port", c.scheme + line.port(), "search", "--address",
                                         "1-6"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "2 — ГЕЛТ-9ХХ виртуал.\n5 — ГЕЛТ-5\n");
        EXPECT_EQ(o.err, c.err);
        for (int address : {2, 5}) EXPECT_TRUE(line.slave(address).write_log().empty());
        closed = c.scheme + line.port();
    }
    // The last meter's port, now that nothing listens there.
    const Outcome o = run({"--port", closed, "search", "--address", "1-3"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "gelt-cli: Соединение отклонено: " + closed + "\n");
}

TEST(Search, RefusesWhatItCannotSearchWithOneLine) {
    gelt::sim::Meter meter;
    const std::string port = meter.port();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--port", port, "search", "--baud", "19200,9601"}, "неверная скорость: 9601"},
        {{"--port", port, "search", "--address", "0-5"},
         "неверные адреса: 0-5 (нужно от 1 до 247, например 1-247)"},
        {{"--port", port, "search", "--address", "9-3"},
         "неверные адреса: 9-3 (нужно от 1 до 247, например 1-247)"},
        {{"--port", port, "search", "--wait", "50"},
         "неверное время ожидания: 50 (целое число мс от 100 до 10000)"},
        {{"--port", "/dev/ttyUSB-none-here", "search"},
         "Неверный номер порта: /dev/ttyUSB-none-here"},
        {{"--port", "tcp://127.0.0.1", "search"}, "Неверно введен сетевой порт: tcp://127.0.0.1"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "gelt-cli: " + c.message + "\n");
    }
    EXPECT_TRUE(meter.request_log().empty());
}

}  // namespace
