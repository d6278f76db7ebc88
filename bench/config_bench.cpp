// How close a whole configuration's read comes to the line: a four-channel meter with both
// expansion slots working, read on an emulated 19200 Bd line, against the time its frames
// need on a real line; with the number of transactions and seconds. Prints figures; never
// passes or fails.
//
//   config_bench [runs]     (5 by default)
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
#include "meter_config.h"
#include "setup.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kBaud = 19200;

// The reads of the meter's identity before its values: channel count, configuration in
// detail, device configuration (one register each) and the clock (two).
constexpr int kIdentityWords[] = {1, 1, 1, 2};

// The wire time of the reading: each read is an 8-byte request and an answer of 5 bytes and
// 2 a register.
double limit_seconds(const meter_config::Configuration& c, int& transactions) {
    double limit = 0;
    transactions = 0;
    const auto add = [&](int words) {
        limit += bench::exchange_seconds(8, 5 + 2.0 * words, kBaud);
        ++transactions;
    };
    for (int words : kIdentityWords) add(words);
    for (const auto& v : c.values) add(v.field.words());
    return limit;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    try {
        const device_link::LinkTable* link = bench::load_link();
        gelt::sim::Options options;
        options.baud_emulation = kBaud;
        gelt::sim::Meter meter(options);
        meter.freeze(true);
        bench::connect(link, meter, kBaud);
        config::number_of_retries = 1;

        std::vector<double> times;
        meter_config::Configuration c;
        for (int r = 0; r < runs; ++r) {
            meter.clear_logs();
            const auto start = Clock::now();
            c = meter_config::read("");
            times.push_back(Seconds(Clock::now() - start).count());
        }
        for (const auto& v : c.values)
            if (v.failed()) throw std::runtime_error("a read failed: " + v.field.key());
        int transactions = 0;
        const double limit = limit_seconds(c, transactions);
        if (static_cast<int>(meter.request_log().size()) != transactions)
            throw std::runtime_error("the reading made " +
                                     std::to_string(meter.request_log().size()) +
                                     " transactions, not " + std::to_string(transactions));
        std::printf(
            "Whole configuration of a %d-channel meter with both slots working, "
            "emulated %d Bd, %d runs, median [best]:\n\n",
            c.identity.channels, kBaud, runs);
        std::printf("  values            %8zu\n", c.values.size());
        std::printf("  transactions      %8d\n", transactions);
        std::printf("  wire-time limit   %8.3f s\n", limit);
        std::printf("  reading           %8.3f s  [%.3f]  ratio %.3f  (target <= 1.05)\n",
                    bench::median(times), bench::minimum(times), bench::median(times) / limit);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "config_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
