// How long a search for meters takes against the line: a whole speed of 247 addresses where
// nothing answers, against 247 times a probe's request frame and wait; and a search whose
// meter sits at the connection tab's settings, against its first probe's exchange and the
// name request. At 19200 and 9600 Bd emulated, with the default margin of 100 ms. Prints
// figures; never passes or fails. First the search's time left against its time taken.
//
//   search_bench [runs]     (1 by default: a run takes about a minute)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"
#include "figures.h"
#include "gelt_sim.h"
#include "meter_search.h"
#include "setup.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// A meter that hears only another speed: nothing on the line answers the search.
constexpr int kDeafBaud = 115200;

double seconds_of(std::chrono::microseconds t) {
    return static_cast<double>(t.count()) / 1e6;
}

double search_seconds(meter_search::Settings settings, std::size_t& probes) {
    meter_search::Search search(std::move(settings));
    const auto start = Clock::now();
    while (!search.done()) search.step();
    const double s = Seconds(Clock::now() - start).count();
    probes = search.made();
    return s;
}

void measure(int baud, int runs) {
    std::printf("Emulated %d Bd, margin %lld ms, %d runs, median [best]:\n", baud,
                static_cast<long long>(meter_search::default_margin.count()), runs);
    {
        gelt::sim::Options options;
        options.baud = kDeafBaud;
        options.baud_emulation = kDeafBaud;
        gelt::sim::Meter meter(options);
        meter_search::Settings s;
        s.port = meter.port();
        s.bauds = {baud};
        s.first = {baud, 1};
        std::vector<double> times;
        std::size_t probes = 0;
        for (int r = 0; r < runs; ++r) times.push_back(search_seconds(s, probes));
        if (probes != 247) throw std::runtime_error("the search did not probe every address");
        const double limit = 247 * seconds_of(meter_search::probe_time(baud, s.margin));
        std::printf(
            "  247 addresses, none answering: limit %7.3f s, search %7.3f s [%.3f], "
            "ratio %.3f\n",
            limit, bench::median(times), bench::minimum(times), bench::median(times) / limit);
    }
    {
        gelt::sim::Options options;
        options.baud = baud;
        options.baud_emulation = baud;
        gelt::sim::Meter meter(options);
        meter_search::Settings s;
        s.port = meter.port();
        s.bauds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
        s.first = {baud, 1};
        s.stop_at_first = true;
        std::vector<double> times;
        std::size_t probes = 0;
        for (int r = 0; r < runs; ++r) times.push_back(search_seconds(s, probes));
        if (probes != 1) throw std::runtime_error("the meter at the tab's settings was not first");
        // The first probe's exchange and the name's, each with its frames and silences.
        const double limit =
            bench::exchange_seconds(8, 7, baud) + bench::exchange_seconds(4, 24, baud);
        std::printf(
            "  meter at the tab's settings:   limit %7.3f s, search %7.3f s [%.3f], "
            "ratio %.3f\n\n",
            limit, bench::median(times), bench::minimum(times), bench::median(times) / limit);
    }
    config::c_program.load()->close_connection();
}

// The time left against the time taken: a meter at 19200 Bd, emulated, searched at every
// speed over 20 addresses where it is not. Near speeds get noise at once, the others nothing.
void estimate() {
    gelt::sim::Options options;
    options.baud = 19200;
    options.baud_emulation = 19200;
    options.slave = 200;
    gelt::sim::Meter meter(options);
    meter_search::Settings s;
    s.port = meter.port();
    s.bauds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    s.from = 1;
    s.to = 20;
    s.first = {19200, 1};
    meter_search::Search search(s);
    const double at_start = seconds_of(search.time_left());
    const auto start = Clock::now();
    double after_round = 0, at_round = 0;
    while (!search.done()) {
        search.step();
        if (search.made() == s.bauds.size()) {
            at_round = Seconds(Clock::now() - start).count();
            after_round = seconds_of(search.time_left());
        }
    }
    const double took = Seconds(Clock::now() - start).count();
    std::printf(
        "Time left, 8 speeds x 20 addresses, meter at 19200 Bd elsewhere:\n"
        "  search %7.3f s; estimate at the start %7.3f s (ratio %.3f), after address 1 at "
        "every speed %7.3f s (ratio %.3f)\n\n",
        took, at_start, at_start / took, at_round + after_round, (at_round + after_round) / took);
    config::c_program.load()->close_connection();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    try {
        bench::load_link();
        config::number_of_retries = 1;
        estimate();
        for (int baud : {19200, 9600}) measure(baud, runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "search_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
