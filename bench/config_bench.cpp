// How close a whole configuration's read comes to the line: a four-channel meter with both
// expansion slots working, read on an emulated 19200 Bd line in blocks (block_read.h), against
// the time its frames need on a real line; then the same read value by value (a link without
// read_block), as every read was before blocks. With the number of transactions and seconds.
// Prints figures; never passes or fails.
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
#include "device_link.h"
#include "figures.h"
#include "gelt_sim.h"
#include "meter_config.h"
#include "setup.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kBaud = 19200;

// The value-by-value read of the whole configuration before blocks, measured on the same
// line: the figure the block read is compared with.
constexpr double kValueByValueBefore = 2.885;

struct Reading {
    std::vector<double> times;
    std::size_t transactions = 0;
    double limit = 0;
    meter_config::Configuration last;
};

Reading read_runs(gelt::sim::Meter& meter, int runs) {
    Reading r;
    for (int k = 0; k < runs; ++k) {
        meter.clear_logs();
        const auto start = Clock::now();
        r.last = meter_config::read("");
        r.times.push_back(Seconds(Clock::now() - start).count());
    }
    for (const auto& v : r.last.values)
        if (v.failed()) throw std::runtime_error("a read failed: " + v.field.key());
    const bench::WireTime wire = bench::read_wire_time(meter, kBaud);
    if (wire.reads != meter.request_log().size())
        throw std::runtime_error("a request that is no register read");
    r.transactions = wire.reads;
    r.limit = wire.seconds;
    return r;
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

        const Reading blocks = read_runs(meter, runs);
        const Reading singles = bench::value_by_value(link, [&] { return read_runs(meter, runs); });
        for (std::size_t i = 0; i < blocks.last.values.size(); ++i)
            if (singles.last.values.at(i).words != blocks.last.values[i].words)
                throw std::runtime_error("blocks and single reads differ: " +
                                         blocks.last.values[i].field.key());

        std::printf(
            "Whole configuration of a %d-channel meter with both slots working, "
            "emulated %d Bd, %d runs, median [best]:\n\n",
            blocks.last.identity.channels, kBaud, runs);
        std::printf("  values                  %8zu\n", blocks.last.values.size());
        std::printf("  in blocks\n");
        std::printf("    transactions          %8zu\n", blocks.transactions);
        std::printf("    wire-time limit       %8.3f s\n", blocks.limit);
        std::printf("    reading               %8.3f s  [%.3f]  ratio %.3f  (target <= 1.05)\n",
                    bench::median(blocks.times), bench::minimum(blocks.times),
                    bench::median(blocks.times) / blocks.limit);
        std::printf("  value by value\n");
        std::printf("    transactions          %8zu\n", singles.transactions);
        std::printf("    wire-time limit       %8.3f s\n", singles.limit);
        std::printf("    reading               %8.3f s  [%.3f]  ratio %.3f\n",
                    bench::median(singles.times), bench::minimum(singles.times),
                    bench::median(singles.times) / singles.limit);
        std::printf("  speed-up                %8.2f x  (value by value / in blocks, medians)\n",
                    bench::median(singles.times) / bench::median(blocks.times));
        std::printf("  against %.3f s before  %8.2f x\n", kValueByValueBefore,
                    kValueByValueBefore / bench::median(blocks.times));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "config_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
