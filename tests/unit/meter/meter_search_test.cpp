// The search for meters through the real link: virtual meters at speeds and addresses of
// their own on one line are found with their names, and nothing is written to any of them.
#include "meter_search.h"

#include <gtest/gtest.h>

#include <chrono>

#include "config.h"
#include "device_link.h"
#include "gelt_sim.h"
#include "program_params_map.h"

namespace {

using meter_search::Probe;
using namespace std::chrono_literals;

meter_search::Settings settings_for(const gelt::sim::Meter& meter, std::vector<int> bauds) {
    meter_search::Settings s;
    s.port = meter.port();
    s.bauds = std::move(bauds);
    s.from = 1;
    s.to = 20;
    s.first = {19200, 1};
    s.margin = 20ms;
    return s;
}

std::vector<meter_search::Found> run(meter_search::Search& search) {
    while (!search.done()) search.step();
    config::c_program.load()->close_connection();
    return search.found();
}

TEST(MeterSearch, ProbesTheFieldsFirstThenAddressOneThenTheCommonSpeeds) {
    const int bauds[] = {1200, 9600, 19200, 115200};
    const auto order = meter_search::probes(bauds, 1, 3, {9600, 2});
    const std::vector<Probe> expected = {{9600, 2},   {1200, 1},   {9600, 1},  {19200, 1},
                                         {115200, 1}, {19200, 2},  {19200, 3}, {9600, 3},
                                         {115200, 2}, {115200, 3}, {1200, 2},  {1200, 3}};
    EXPECT_EQ(order, expected);
    // A probe waits for its frames and the margin: longer on a slow line.
    EXPECT_EQ(meter_search::wait_for(19200, 100ms), 11458us + 100ms);
    EXPECT_GT(meter_search::wait_for(1200, 100ms), meter_search::wait_for(19200, 100ms));
}

TEST(MeterSearch, FindsAMeterAtItsOwnAddressAndSpeed) {
    gelt::sim::Options options;
    options.slave = 17;
    options.baud = 9600;
    gelt::sim::Meter meter(options);
    meter.set_device_name("ГЕЛТ-17");
    meter_search::Settings s = settings_for(meter, {19200, 9600, 1200});
    s.stop_at_first = true;
    meter_search::Search search(s);
    const auto found = run(search);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].address, 17);
    EXPECT_EQ(found[0].baud, 9600);
    EXPECT_EQ(found[0].device_name, "ГЕЛТ-17");
    EXPECT_LT(search.made(), search.total());  // it stopped at the find
    EXPECT_TRUE(meter.write_log().empty());
}

TEST(MeterSearch, FindsEveryMeterOnTheLine) {
    gelt::sim::Options options;
    options.slaves = {5, 17};
    gelt::sim::Meter line(options);
    meter_search::Search search(settings_for(line, {19200}));
    const auto found = run(search);
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[0].address, 5);
    EXPECT_EQ(found[1].address, 17);
    EXPECT_EQ(search.made(), 20U);
    for (int address : {5, 17}) EXPECT_TRUE(line.slave(address).write_log().empty());
}

// What a probe that hears nothing waits at `baud`: the request (8 characters) and the
// answer (7) with a silence of 3.5 characters after each, 10 bits a character, then the margin.
std::chrono::microseconds line_wait(int baud, std::chrono::milliseconds margin) {
    return std::chrono::microseconds((22 * 10 * 1000000LL + baud / 2) / baud) + margin;
}

TEST(MeterSearch, TheTimeLeftIsEachProbesWaitThenWhatProbesAtItsSpeedTook) {
    meter_search::Settings s;
    s.port = "/dev/ttyUSB-none";
    s.bauds = {1200, 19200};
    s.from = 1;
    s.to = 3;
    s.first = {19200, 1};
    s.margin = 100ms;
    meter_search::Search search(s);
    ASSERT_EQ(search.total(), 6U);
    const auto slow = line_wait(1200, 100ms), fast = line_wait(19200, 100ms);
    // Not probed yet: the wait of each, the request's frame counted once.
    EXPECT_EQ(search.time_left(), 3 * slow + 3 * fast);
    // A meter at a near speed answers noise at once: the speed's probes take what its probes
    // took on average; the other speed keeps its wait.
    search.took(1200, 4ms);
    EXPECT_EQ(search.time_left(), 3 * 4ms + 3 * fast);
    search.took(1200, 8ms);
    EXPECT_EQ(search.time_left(), 3 * 6ms + 3 * fast);
    search.took(19200, fast + 2ms);
    EXPECT_EQ(search.time_left(), 3 * 6ms + 3 * (fast + 2ms));
}

// Against a line that emulates its speed and where nothing answers, a probe takes its whole
// wait at least, so the time left after one is never below the formula's.
TEST(MeterSearch, AProbeThatHearsNothingCountsAtLeastItsWait) {
    gelt::sim::Options options;
    options.baud = 115200;  // hears nothing at 19200
    options.baud_emulation = 115200;
    gelt::sim::Meter meter(options);
    meter_search::Settings s = settings_for(meter, {19200});
    s.to = 4;
    meter_search::Search search(s);
    EXPECT_EQ(search.time_left(), 4 * line_wait(19200, 20ms));
    EXPECT_FALSE(search.step());
    EXPECT_GE(search.time_left(), 3 * line_wait(19200, 20ms));
    EXPECT_TRUE(run(search).empty());
    EXPECT_EQ(search.time_left(), 0us);
}

// A network port has no speed: each address once, the first one given first, baud 0 in every
// probe and find (bauds empty or {0}, as the window may pass them; a speed is not looked at),
// the names read through the link, nothing written.
TEST(MeterSearch, OnANetworkPortProbesEachAddressOnceWithNoSpeed) {
    struct Case {
        gelt::sim::Transport transport;
        const char* scheme;
        std::vector<int> bauds;
    };
    const Case cases[] = {{gelt::sim::Transport::tcp, "tcp://", {}},
                          {gelt::sim::Transport::mbtcp, "mbtcp://", {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        gelt::sim::Options options;
        options.transport = c.transport;
        options.slaves = {2, 5};
        gelt::sim::Meter line(options);
        line.slave(5).set_device_name("ГЕЛТ-5");
        meter_search::Settings s = settings_for(line, c.bauds);
        s.port = c.scheme + line.port();
        s.to = 6;  // a silent address takes the whole network wait
        s.first = {19200, 5};
        meter_search::Search search(s);
        ASSERT_EQ(search.total(), 6U);
        EXPECT_EQ(search.next(), (Probe{0, 5}));
        EXPECT_EQ(search.time_left(), 6 * meter_search::network_wait(20ms));
        const auto found = run(search);
        ASSERT_EQ(found.size(), 2U);
        EXPECT_EQ(found[0].address, 5);
        EXPECT_EQ(found[0].baud, 0);
        EXPECT_EQ(found[0].device_name, "ГЕЛТ-5");
        EXPECT_EQ(found[1].address, 2);
        EXPECT_EQ(found[1].baud, 0);
        EXPECT_EQ(search.made(), 6U);
        for (int address : {2, 5}) EXPECT_TRUE(line.slave(address).write_log().empty());
    }
    // The wait covers the name's exchange at the slowest speed, 4 + 24 characters and two
    // silences at 1200 Bd, plus the margin; baud 0 is that wait.
    EXPECT_EQ(meter_search::network_wait(100ms), 291667us + 100ms);
    EXPECT_EQ(meter_search::wait_for(0, 100ms), meter_search::network_wait(100ms));
    const std::vector<Probe> order = {{0, 3}, {0, 1}, {0, 2}, {0, 4}};
    EXPECT_EQ(meter_search::network_probes(1, 4, 3), order);
}

TEST(MeterSearch, PortThatCannotBeOpenedEndsTheSearch) {
    meter_search::Settings s;
    s.port = "/dev/ttyUSB-none";
    s.bauds = {19200};
    s.first = {19200, 1};
    meter_search::Search search(s);
    try {
        search.step();
        ADD_FAILURE() << "a probe on no port";
    } catch (const meter_search::PortError& e) {
        EXPECT_EQ(e.code(), -4);
    }
}

}  // namespace
