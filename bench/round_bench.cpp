// Poll rounds read in blocks, on an emulated 19200 Bd line: the diagnostic round of four
// channels (every figure the checks take, diagnostics::round_reads), and the measurement
// round with the status words (flow, velocity, volumes, speed of sound, transit times, state
// word); each against the wire time of its block reads, and against the same values read one
// by one (a link without read_block). Prints figures; never passes or fails.
//
//   round_bench [rounds]     (21 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_read.h"
#include "config.h"
#include "device_link.h"
#include "diagnostics.h"
#include "field_table.h"
#include "figures.h"
#include "gelt_sim.h"
#include "measure_map.h"
#include "setup.h"
#include "status_map.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using block_read::Item;
using block_read::Kind;

constexpr int kBaud = 19200;

std::vector<Item> round_items() {
    std::vector<Item> items;
    for (int channel = 1; channel <= 4; ++channel) {
        const auto& r = measure::channel_registers.at(static_cast<std::size_t>(channel - 1));
        items.push_back({r.consumption, Kind::entry_input, registers::format_float5});
        items.push_back({r.rate_stream, Kind::entry_input, registers::format_float4});
        items.push_back({r.vplus, Kind::entry4, registers::format_float4});
        items.push_back({r.vminus, Kind::entry4, registers::format_float4});
        items.push_back({r.rate_uzs, Kind::entry_input, r.rate_uzs_format});
        items.push_back({r.time_difference, Kind::entry_input, registers::format_float5});
        items.push_back({r.half_sum, Kind::entry_input, registers::format_float5});
        items.push_back({r.text_channel, Kind::input16});
        items.push_back({status::f_max_regs[static_cast<std::size_t>(channel - 1)], Kind::input16});
    }
    return items;
}

// Every figure of the diagnostic round, channels 1 to 4, as diagnostics::read_round reads them.
std::vector<Item> diagnostic_items() {
    std::vector<Item> items;
    for (int k = 1; k <= 4; ++k)
        for (const diagnostics::RoundRead& r : diagnostics::round_reads()) {
            const field_table::Row row{"", diagnostics::register_of(r, k), r.access,
                                       r.formats.at(static_cast<std::size_t>(k - 1))};
            items.push_back(field_table::block_item(row, row.ref));
        }
    return items;
}

struct Rounds {
    std::vector<double> times;
    std::size_t transactions = 0;
    double limit = 0;
    std::vector<std::string> texts;
};

Rounds run(gelt::sim::Meter& meter, const std::vector<Item>& items, int rounds) {
    Rounds r;
    std::vector<block_read::Result> results;
    for (int k = 0; k < rounds; ++k) {
        meter.clear_logs();
        const auto start = Clock::now();
        results = block_read::read(items);
        r.times.push_back(Seconds(Clock::now() - start).count());
    }
    for (const auto& result : results) {
        if (result.failed()) throw std::runtime_error("a read failed");
        r.texts.push_back(result.value.text());
    }
    const bench::WireTime wire = bench::read_wire_time(meter, kBaud);
    r.transactions = wire.reads;
    r.limit = wire.seconds;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    try {
        const device_link::LinkTable* link = bench::load_link();
        gelt::sim::Options options;
        options.baud_emulation = kBaud;
        gelt::sim::Meter meter(options);
        meter.freeze(true);
        bench::connect(link, meter, kBaud);
        config::number_of_retries = 1;
        const auto measure = [&](const char* name, const std::vector<Item>& items) {
            const Rounds blocks = run(meter, items, rounds);
            const Rounds singles =
                bench::value_by_value(link, [&] { return run(meter, items, rounds); });
            if (blocks.texts != singles.texts)
                throw std::runtime_error("blocks and single reads give other values");
            std::printf(
                "%s of four channels (%zu values), emulated %d Bd, %d rounds, "
                "median [best]:\n\n",
                name, items.size(), kBaud, rounds);
            std::printf("  in blocks         %3zu transactions, wire-time limit %.1f ms\n",
                        blocks.transactions, 1000 * blocks.limit);
            std::printf("                    %8.1f ms  [%.1f]  ratio %.3f  (target <= 1.05)\n",
                        1000 * bench::median(blocks.times), 1000 * bench::minimum(blocks.times),
                        bench::median(blocks.times) / blocks.limit);
            std::printf("  value by value    %3zu transactions, wire-time limit %.1f ms\n",
                        singles.transactions, 1000 * singles.limit);
            std::printf("                    %8.1f ms  [%.1f]  ratio %.3f\n",
                        1000 * bench::median(singles.times), 1000 * bench::minimum(singles.times),
                        bench::median(singles.times) / singles.limit);
            std::printf("  speed-up          %8.2f x\n\n",
                        bench::median(singles.times) / bench::median(blocks.times));
        };
        measure("The diagnostic round", diagnostic_items());
        measure("The measurement round with the status words", round_items());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "round_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
