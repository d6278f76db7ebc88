// The watch's poll (site_poll) on one emulated 19200 Bd line of 1, 5 and 10 meters: a round
// against the wire time of its block reads, and against the same round read value by value
// (a link without read_block); the measurement round of one four-channel meter with
// "Групповое чтение" on against off; and a watch's resident size over many rounds (without
// baud emulation, so it runs many rounds quickly). Prints figures; never passes or fails.
//
//   watch_bench [rounds] [memory_rounds] [memory_minutes]
//     rounds          timed rounds of each line (5 by default)
//     memory_rounds   rounds of the memory run, 5 meters (2000 by default)
//     memory_minutes  when given, the memory run goes on this long instead, on the emulated
//                     19200 Bd line (watch_bench 5 0 10: the 10-minute run)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_read.h"
#include "config.h"
#include "device_link.h"
#include "figures.h"
#include "gelt_sim.h"
#include "measure_round.h"
#include "setup.h"
#include "site_poll.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kBaud = 19200;

gelt::sim::Options line_of(int meters, int baud_emulation) {
    gelt::sim::Options o;
    for (int a = 1; a <= meters; ++a) o.slaves.push_back(a);
    o.baud_emulation = baud_emulation;
    return o;
}

meter_connection::Settings settings_of(const gelt::sim::Meter& line) {
    meter_connection::Settings s;
    s.port = line.port();
    s.baud = kBaud;
    s.response = {1, 0};
    s.between_bytes = {0, 20000};
    return s;
}

struct Timed {
    std::vector<double> times;
    double limit = 0;
    std::size_t transactions = 0;

    // The wire time of the register reads in the line's log.
    void take_wire_time(const gelt::sim::Meter& line) {
        const bench::WireTime wire = bench::read_wire_time(line, kBaud);
        limit = wire.seconds;
        transactions = wire.reads;
    }
};

// `rounds` watch rounds after the first (which identifies the meters); each must answer.
Timed watch_rounds(gelt::sim::Meter& line, int meters, int rounds) {
    std::vector<int> addresses;
    for (int a = 1; a <= meters; ++a) addresses.push_back(a);
    site_poll::SitePoll poll(settings_of(line), addresses, false);
    const auto check = [](const site_poll::Record& r) {
        if (!r.answered) throw std::runtime_error("a meter did not answer: " + r.failure);
    };
    poll.round(check);
    Timed t;
    for (int k = 0; k < rounds; ++k) {
        line.clear_logs();
        const auto start = Clock::now();
        poll.round(check);
        t.times.push_back(Seconds(Clock::now() - start).count());
        t.take_wire_time(line);
    }
    return t;
}

void print_watch(int rounds) {
    const device_link::LinkTable* link = config::c_program.load();
    std::printf(
        "A watch round (measurement values of four channels a meter), emulated %d Bd, "
        "%d rounds, median [best]:\n\n",
        kBaud, rounds);
    std::printf("  meters  reads           transactions  wire time   round      ratio\n");
    for (const int meters : {1, 5, 10}) {
        gelt::sim::Meter line(line_of(meters, kBaud));
        const Timed blocks = watch_rounds(line, meters, rounds);
        const Timed singles =
            bench::value_by_value(link, [&] { return watch_rounds(line, meters, rounds); });
        for (const auto& [name, t] :
             {std::pair{"in blocks     ", &blocks}, std::pair{"value by value", &singles}})
            std::printf("  %6d  %s  %12zu  %7.1f ms  %7.1f ms [%.1f]  %.3f%s\n", meters, name,
                        t->transactions, 1000 * t->limit, 1000 * bench::median(t->times),
                        1000 * bench::minimum(t->times), bench::median(t->times) / t->limit,
                        t == &blocks ? "  (target <= 1.05)" : "");
        std::printf("          speed-up %.2f x\n",
                    bench::median(singles.times) / bench::median(blocks.times));
    }
    std::printf("\n");
}

void print_measure_round(int rounds) {
    gelt::sim::Meter meter(line_of(1, kBaud));
    meter.freeze(true);
    bench::connect(config::c_program.load(), meter, kBaud);
    const std::vector<int> channels{1, 2, 3, 4};
    const auto timed = [&](bool on, std::vector<std::string>& texts) {
        measure::block_reads = on;
        Timed t;
        for (int k = 0; k < rounds; ++k) {
            meter.clear_logs();
            texts.clear();
            const auto start = Clock::now();
            const bool read =
                measure::read_round(channels, [&](int, const measure::ChannelValues& v) {
                    for (const QString& s : v.texts) texts.push_back(s.toStdString());
                });
            t.times.push_back(Seconds(Clock::now() - start).count());
            if (!read) throw std::runtime_error("the measurement round failed");
            t.take_wire_time(meter);
        }
        measure::block_reads = false;
        return t;
    };
    std::vector<std::string> on_texts, off_texts;
    const Timed on = timed(true, on_texts);
    const Timed off = timed(false, off_texts);
    if (on_texts != off_texts) throw std::runtime_error("the two ways show other values");
    std::printf("The measurement round of four channels, emulated %d Bd, %d rounds, median:\n\n",
                kBaud, rounds);
    std::printf("  \"Групповое чтение\" on   %3zu transactions  %7.1f ms  (wire %.1f ms)\n",
                on.transactions, 1000 * bench::median(on.times), 1000 * on.limit);
    std::printf("  \"Групповое чтение\" off  %3zu transactions  %7.1f ms  (wire %.1f ms)\n",
                off.transactions, 1000 * bench::median(off.times), 1000 * off.limit);
    std::printf("  off / on                %7.2f x\n\n",
                bench::median(off.times) / bench::median(on.times));
}

// Resident size in kB, from /proc/self/statm.
long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void print_memory(int rounds, double minutes) {
    const bool timed = minutes > 0;
    gelt::sim::Meter line(line_of(5, timed ? kBaud : 0));
    site_poll::SitePoll poll(settings_of(line), {1, 2, 3, 4, 5}, false);
    std::size_t records = 0;
    const auto count = [&](const site_poll::Record& r) { records += r.answered ? 1 : 0; };
    for (int k = 0; k < 20; ++k) poll.round(count);  // the meters known, the buffers grown
    line.clear_logs();
    const long start_kb = resident_kb();
    const auto start = Clock::now();
    const auto elapsed = [&] { return Seconds(Clock::now() - start).count(); };
    long peak_kb = start_kb;
    std::int64_t done = 0;
    if (timed)
        std::printf("A watch of 5 meters for %.0f min, emulated %d Bd:\n\n", minutes, kBaud);
    else
        std::printf("A watch of 5 meters for %d rounds, no baud emulation:\n\n", rounds);
    std::printf("  resident after 20 rounds  %ld kB\n", start_kb);
    while (timed ? elapsed() < 60 * minutes : done < rounds) {
        poll.round(count);
        ++done;
        if (done % 200 == 0) {
            line.clear_logs();  // the virtual meter's own log is not the watch's memory
            peak_kb = std::max(peak_kb, resident_kb());
        }
        // A few figures on the way, to show the size stays where it is.
        if (!timed && rounds >= 4 && done % (rounds / 4) == 0 && done < rounds)
            std::printf("  resident after %lld more  %ld kB\n", static_cast<long long>(done),
                        resident_kb());
    }
    const long end_kb = resident_kb();
    std::printf("  resident after %lld more  %ld kB (peak %ld kB), growth %+ld kB\n",
                static_cast<long long>(done), end_kb, std::max(peak_kb, end_kb), end_kb - start_kb);
    std::printf("  %.1f s, %zu records\n", elapsed(), records);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int memory_rounds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2000;
    const double memory_minutes = argc > 3 ? std::max(0.0, std::atof(argv[3])) : 0.0;
    try {
        bench::load_link();
        config::number_of_retries = 1;
        print_watch(rounds);
        print_measure_round(rounds);
        if (memory_rounds > 0 || memory_minutes > 0) print_memory(memory_rounds, memory_minutes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "watch_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
