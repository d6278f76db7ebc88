// How much the link library costs on top of the line: c_files/main.so against plain libmodbus
// on the same pseudo-terminal and virtual meter, and a round of measurement reads against
// the time the frames need on a real line; both again with a journal listener that copies
// every record, as the monitor's does. Prints figures; never passes or fails.
//
//   link_bench [batches]
#include <dlfcn.h>
#include <modbus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "figures.h"
#include "gelt_link.h"
#include "gelt_sim.h"

namespace {

using bench::median;
using bench::minimum;

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr int kAddress = 100;         // two input registers, as the measurement poll reads them
constexpr int kRoundReads = 32;       // reads in one measurement round
constexpr int kEmulatedBaud = 19200;  // the meter's usual line speed
constexpr int kTransactionsPerBatch = 1000;

struct Link {
    decltype(&::build_server) build_server;
    decltype(&::close_connection) close_connection;
    decltype(&::read_reg_entry_input) read_reg_entry_input;
    decltype(&::set_journal) set_journal;
};

Link load_link() {
    std::vector<char> exe(4096);
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0) throw std::runtime_error("cannot find the executable");
    std::string path(exe.data(), static_cast<std::size_t>(n));
    path = path.substr(0, path.rfind('/')) + "/c_files/main.so";
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    auto find = [handle](const char* name) {
        void* symbol = ::dlsym(handle, name);
        if (symbol == nullptr) throw std::runtime_error(std::string("missing ") + name);
        return symbol;
    };
    return Link{reinterpret_cast<decltype(&::build_server)>(find("build_server")),
                reinterpret_cast<decltype(&::close_connection)>(find("close_connection")),
                reinterpret_cast<decltype(&::read_reg_entry_input)>(find("read_reg_entry_input")),
                reinterpret_cast<decltype(&::set_journal)>(find("set_journal"))};
}

// One batch of `count` reads through the link; returns the time a read took on average.
double link_batch(const Link& link, const std::string& port, int baud, int count) {
    if (link.build_server(1, port.c_str(), baud, 'N', 1, 0, 0, 20000) != 0)
        throw std::runtime_error("build_server failed on " + port);
    std::uint16_t words[2];
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (link.read_reg_entry_input(words, kAddress) != 0)
            throw std::runtime_error("a read through the link failed");
    }
    const double each = Micros(Clock::now() - start).count() / count;
    link.close_connection();
    return each;
}

// The same batch with libmodbus alone, set up as the link sets it up.
double raw_batch(const std::string& port, int baud, int count) {
    modbus_t* ctx = modbus_new_rtu(port.c_str(), baud, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 ||
        modbus_set_response_timeout(ctx, 1, 0) != 0 ||
        modbus_set_byte_timeout(ctx, 0, 20000) != 0 || modbus_connect(ctx) != 0)
        throw std::runtime_error("libmodbus cannot open " + port);
    modbus_flush(ctx);
    std::uint16_t words[2];
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (modbus_read_input_registers(ctx, kAddress, 2, words) != 2)
            throw std::runtime_error("a libmodbus read failed");
    }
    const double each = Micros(Clock::now() - start).count() / count;
    modbus_close(ctx);
    modbus_free(ctx);
    return each;
}

// A listener that does what the monitor's does: copy the record and its frames into a
// bounded queue under a mutex.
struct Copied {
    gelt_journal_entry entry;
    std::vector<std::uint8_t> request, answer;
};
struct Tap {
    std::mutex mutex;
    std::deque<Copied> kept;
};
void copy_record(const gelt_journal_entry* e, void* user) {
    auto* tap = static_cast<Tap*>(user);
    Copied c{*e,
             {e->request, e->request + e->request_length},
             {e->answer, e->answer + e->answer_length}};
    std::lock_guard lock(tap->mutex);
    tap->kept.push_back(std::move(c));
    if (tap->kept.size() > 10000) tap->kept.pop_front();
}

// Time on a real line for one read of two input registers: the request (address, function,
// start, count, CRC: 8 bytes) and the answer (address, function, byte count, 4 data bytes,
// CRC: 9 bytes).
double wire_limit_per_read_us(int baud) {
    return bench::exchange_seconds(8, 9, baud) * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int batches = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    try {
        const Link link = load_link();

        // Per transaction, the meter answering at once: all the time is the two programs.
        {
            gelt::sim::Meter meter;
            meter.freeze(true);
            const std::string port = meter.port();
            link_batch(link, port, 19200, 200);  // warm up both ends
            raw_batch(port, 19200, 200);
            std::vector<double> raw, through_link, listened;
            Tap tap;
            // Interleaved, each going first in turn, so drift and load hit all alike.
            for (int b = 0; b < batches; ++b) {
                if (b % 2 == 0) raw.push_back(raw_batch(port, 19200, kTransactionsPerBatch));
                through_link.push_back(link_batch(link, port, 19200, kTransactionsPerBatch));
                link.set_journal(&copy_record, &tap);
                listened.push_back(link_batch(link, port, 19200, kTransactionsPerBatch));
                link.set_journal(nullptr, nullptr);
                if (b % 2 == 1) raw.push_back(raw_batch(port, 19200, kTransactionsPerBatch));
            }
            const double ratio = median(through_link) / median(raw);
            std::printf(
                "Per transaction (read of 2 input registers, meter answering at once;\n"
                "%d batches of %d, median [best]):\n",
                batches, kTransactionsPerBatch);
            std::printf("  libmodbus alone   %8.1f us  [%.1f]\n", median(raw), minimum(raw));
            std::printf("  main.so           %8.1f us  [%.1f]\n", median(through_link),
                        minimum(through_link));
            std::printf("  ratio             %8.3f    (target <= 1.10)\n", ratio);
            std::printf(
                "  main.so, journal  %8.1f us  [%.1f]  ratio %.3f  (a listener copying "
                "every record)\n\n",
                median(listened), minimum(listened), median(listened) / median(raw));
        }

        // A measurement round on an emulated line: the line is the limit.
        {
            gelt::sim::Options options;
            options.baud_emulation = kEmulatedBaud;
            gelt::sim::Meter meter(options);
            meter.freeze(true);
            const std::string port = meter.port();
            const int rounds = std::max(3, batches / 2);  // 400 ms each
            std::vector<double> raw_rounds, link_rounds, listened_rounds;
            Tap tap;
            for (int r = 0; r < rounds; ++r) {
                raw_rounds.push_back(raw_batch(port, kEmulatedBaud, kRoundReads) * kRoundReads /
                                     1000);
                link_rounds.push_back(link_batch(link, port, kEmulatedBaud, kRoundReads) *
                                      kRoundReads / 1000);
                link.set_journal(&copy_record, &tap);
                listened_rounds.push_back(link_batch(link, port, kEmulatedBaud, kRoundReads) *
                                          kRoundReads / 1000);
                link.set_journal(nullptr, nullptr);
            }
            const double limit_ms = wire_limit_per_read_us(kEmulatedBaud) * kRoundReads / 1000;
            std::printf(
                "Round of %d reads of 2 input registers at %d Bd (emulated line;\n"
                "%d rounds, median [best]):\n",
                kRoundReads, kEmulatedBaud, rounds);
            std::printf(
                "  wire-time limit   %8.1f ms  (17 frame bytes + 2 x 3.5 characters a "
                "read, 10 bits each)\n",
                limit_ms);
            std::printf("  libmodbus alone   %8.1f ms  [%.1f]  ratio %.3f\n", median(raw_rounds),
                        minimum(raw_rounds), median(raw_rounds) / limit_ms);
            std::printf("  main.so           %8.1f ms  [%.1f]  ratio %.3f  (target <= 1.05)\n",
                        median(link_rounds), minimum(link_rounds), median(link_rounds) / limit_ms);
            std::printf("  main.so, journal  %8.1f ms  [%.1f]  ratio %.3f\n",
                        median(listened_rounds), minimum(listened_rounds),
                        median(listened_rounds) / limit_ms);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "link_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
