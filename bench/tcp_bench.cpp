// The network ports against the pty, on loopback: a transaction (one holding register, and a
// block of 125) and the measurement round through the link over the virtual meter's pty, over
// tcp:// (RTU frames on a TCP stream) and over mbtcp:// (Modbus TCP); and other Modbus TCP
// clients on the same virtual meter's server: libmodbus alone, and mbpoll, both a process a
// call and many polls in one process. Prints figures; never passes or fails.
//
//   tcp_bench [transactions] [rounds]
//     transactions  calls of each transaction a client makes (2000 by default)
//     rounds        timed rounds at the emulated line speed (11 by default; twenty times as
//                   many where the meter answers at once)
#include <fcntl.h>
#include <modbus.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "device_link.h"
#include "figures.h"
#include "gelt_sim.h"
#include "measure_round.h"
#include "setup.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;
using gelt::sim::Transport;

constexpr int kBaud = 19200;     // the meter's usual line speed
constexpr int kBlock = 125;      // the most registers one answer holds
constexpr int kTurns = 20;       // the clients take turns this many times
constexpr int kWarmUp = 20;      // calls of each size after connecting, not timed
constexpr int kPollList = 1000;  // slaves listed to one mbpoll process
constexpr int kRegisters[] = {1, kBlock};

std::unique_ptr<gelt::sim::Meter> make_meter(Transport transport, int baud_emulation) {
    gelt::sim::Options options;
    options.transport = transport;
    options.baud_emulation = baud_emulation;
    auto meter = std::make_unique<gelt::sim::Meter>(options);
    meter->freeze(true);
    return meter;
}

const char* line_name(Transport t) {
    switch (t) {
        case Transport::tcp:
            return "tcp://";
        case Transport::mbtcp:
            return "mbtcp://";
        case Transport::pty:
            break;
    }
    return "pty";
}

// "127.0.0.1:5020" as its host and port.
std::pair<std::string, int> host_and_port(const std::string& address) {
    const auto colon = address.rfind(':');
    return {address.substr(0, colon), std::atoi(address.c_str() + colon + 1)};
}

// One client of the meter: opens its connection, reads `count` holding registers from 400001
// in one transaction (throwing when it fails), closes.
struct Client {
    std::string name;
    std::function<void()> open;
    std::function<void(std::uint16_t* words, int count)> read;
    std::function<void()> close;
};

Client link_client(const device_link::LinkTable* link, const gelt::sim::Meter& meter) {
    return {std::string("link, ") + line_name(meter.transport()),
            [link, &meter] { bench::connect(link, meter, kBaud); },
            [link](std::uint16_t* words, int count) {
                const int result = count == 1 ? link->read_discrete_output_type(words, 0)
                                              : link->read_block(words, 3, 0, count);
                if (result != 0) throw std::runtime_error("a read through the link failed");
            },
            [link] { link->close_connection(); }};
}

// libmodbus alone, set up as the link sets itself up: a 1 s response wait, a 20 ms byte
// time-out, slave (unit id) 1.
Client libmodbus_client(const gelt::sim::Meter& meter) {
    auto ctx = std::make_shared<modbus_t*>(nullptr);
    const bool tcp = meter.transport() == Transport::mbtcp;
    return {tcp ? "libmodbus TCP, mbtcp" : "libmodbus RTU, pty",
            [ctx, tcp, &meter] {
                const std::string port = meter.port();
                if (tcp) {
                    const auto [host, number] = host_and_port(port);
                    *ctx = modbus_new_tcp(host.c_str(), number);
                } else {
                    *ctx = modbus_new_rtu(port.c_str(), kBaud, 'N', 8, 1);
                }
                if (*ctx == nullptr || modbus_set_slave(*ctx, 1) != 0 ||
                    modbus_set_response_timeout(*ctx, 1, 0) != 0 ||
                    modbus_set_byte_timeout(*ctx, 0, 20000) != 0 || modbus_connect(*ctx) != 0)
                    throw std::runtime_error("libmodbus cannot open " + port);
                if (!tcp) modbus_flush(*ctx);
            },
            [ctx](std::uint16_t* words, int count) {
                if (modbus_read_registers(*ctx, 0, count, words) != count)
                    throw std::runtime_error("a libmodbus read failed");
            },
            [ctx] {
                modbus_close(*ctx);
                modbus_free(*ctx);
                *ctx = nullptr;
            }};
}

// mbpoll, if it is on PATH.
std::optional<std::string> find_mbpoll() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string file = (dir.empty() ? "." : dir) + "/mbpoll";
        if (::access(file.c_str(), X_OK) == 0) return file;
    }
    return std::nullopt;
}

// One mbpoll process reading `count` holding registers from 400001 of slave 1 of the meter at
// `port`, once each for `polls` slaves in a list (`-a 1,1,...`), its output thrown away.
// Returns the microseconds from the start to its exit; throws when it does not exit with 0.
double run_mbpoll(const std::string& mbpoll, int port, int count, int polls) {
    std::string slaves = "1";
    for (int k = 1; k < polls; ++k) slaves += ",1";
    std::vector<std::string> args{mbpoll,     "-m",   "tcp",
                                  "-a",       slaves, "-r",
                                  "1",        "-c",   std::to_string(count),
                                  "-1",       "-p",   std::to_string(port),
                                  "127.0.0.1"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, mbpoll.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("mbpoll cannot be started");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("mbpoll cannot be waited for");
    const double us = Micros(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("mbpoll failed (exit status " +
                                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                 ")");
    return us;
}

// Microseconds each call of a client took, by block size (1 and 125 registers).
struct Calls {
    std::string name;
    std::vector<double> one, block;
    std::vector<double>& of(int count) { return count == 1 ? one : block; }
};

// `calls` reads of each size through an open client, one and 125 registers taking turns.
void time_calls(const Client& c, Calls& into, int calls) {
    std::vector<std::uint16_t> words(kBlock);
    for (int k = 0; k < calls; ++k)
        for (const int count : kRegisters) {
            const auto start = Clock::now();
            c.read(words.data(), count);
            into.of(count).push_back(Micros(Clock::now() - start).count());
        }
}

void print_row(const char* name, double one_median, double one_p99, double block_median,
               double block_p99) {
    const auto cell = [](double us) {
        char text[32];
        if (us < 0)
            std::snprintf(text, sizeof text, "%9s", "-");
        else
            std::snprintf(text, sizeof text, "%9.1f", us);
        return std::string(text);
    };
    std::printf("  %-32s %s %s   %s %s\n", name, cell(one_median).c_str(), cell(one_p99).c_str(),
                cell(block_median).c_str(), cell(block_p99).c_str());
}

void print_calls(const Calls& c) {
    print_row(c.name.c_str(), bench::median(c.one), bench::percentile(c.one, 0.99),
              bench::median(c.block), bench::percentile(c.block, 0.99));
}

void print_ratio(const char* name, const Calls& a, const Calls& b) {
    std::printf("  %-32s %9.2f %9s   %9.2f\n", name, bench::median(a.one) / bench::median(b.one),
                "", bench::median(a.block) / bench::median(b.block));
}

void per_transaction(const device_link::LinkTable* link, int transactions) {
    std::vector<Calls> calls;  // by client, in the order of `clients` below
    const std::optional<std::string> mbpoll = find_mbpoll();
    const int mbpoll_calls = std::max(kTurns, transactions / 20);
    Calls process{"mbpoll -1, a process a call", {}, {}};
    std::vector<double> list_runs[2];  // processes polling kPollList slaves, by size
    std::string mbpoll_failure = mbpoll ? "" : "mbpoll is not installed (scripts/install-deps)";

    // The clients take turns, so drift and load hit all alike; each turn has meters of its
    // own, so no client keeps a serving thread that the scheduler placed badly.
    for (int turn = 0; turn < kTurns; ++turn) {
        const auto pty = make_meter(Transport::pty, 0);
        const auto tcp = make_meter(Transport::tcp, 0);
        // One server for every Modbus TCP client: each closes its connection before the next
        // connects (the server takes one client at a time).
        const auto mbtcp = make_meter(Transport::mbtcp, 0);
        const std::vector<Client> clients{link_client(link, *pty), libmodbus_client(*pty),
                                          link_client(link, *tcp), link_client(link, *mbtcp),
                                          libmodbus_client(*mbtcp)};
        calls.resize(clients.size());
        for (std::size_t k = 0; k < clients.size(); ++k) {
            calls[k].name = clients[k].name;
            Calls warm_up;
            clients[k].open();
            time_calls(clients[k], warm_up, kWarmUp);
            time_calls(clients[k], calls[k], transactions / kTurns);
            clients[k].close();
        }
        if (!mbpoll_failure.empty()) continue;
        // mbpoll's own time a poll: a process polling a list of kPollList slaves (all slave
        // 1, a transaction each on one connection), less a process polling one, per poll.
        const int port = host_and_port(mbtcp->port()).second;
        try {
            for (int k = 0; k < mbpoll_calls / kTurns; ++k)
                for (const int count : kRegisters)
                    process.of(count).push_back(run_mbpoll(*mbpoll, port, count, 1));
            for (const int count : kRegisters)
                list_runs[count == 1 ? 0 : 1].push_back(
                    run_mbpoll(*mbpoll, port, count, kPollList));
        } catch (const std::exception& e) {
            mbpoll_failure = e.what();
        }
    }
    Calls in_process{"mbpoll, a poll in one process", {}, {}};
    if (mbpoll_failure.empty())
        for (const int count : kRegisters)
            in_process.of(count).push_back(
                (bench::median(list_runs[count == 1 ? 0 : 1]) - bench::median(process.of(count))) /
                (kPollList - 1));

    std::printf(
        "Per transaction on loopback, the meter answering at once (a read of 1 holding register\n"
        "and of %d; %d calls each through each client, in %d turns), microseconds:\n\n",
        kBlock, transactions / kTurns * kTurns, kTurns);
    std::printf("  %-32s %9s %9s   %9s %9s\n", "", "1 reg.", "", "125 reg.", "");
    std::printf("  %-32s %9s %9s   %9s %9s\n", "client", "median", "p99", "median", "p99");
    for (const Calls& c : calls) print_calls(c);
    if (mbpoll_failure.empty()) {
        print_calls(process);
        print_row(in_process.name.c_str(), in_process.one.front(), -1, in_process.block.front(),
                  -1);
    }
    const Calls& link_pty = calls[0];
    const Calls& raw_rtu = calls[1];
    const Calls& link_tcp = calls[2];
    const Calls& link_mbtcp = calls[3];
    const Calls& raw_tcp = calls[4];
    std::printf("\n  ratios of the medians\n");
    print_ratio("link: tcp:// / pty", link_tcp, link_pty);
    print_ratio("link: mbtcp:// / pty", link_mbtcp, link_pty);
    print_ratio("link / libmodbus TCP (mbtcp)", link_mbtcp, raw_tcp);
    print_ratio("link / libmodbus RTU (pty)", link_pty, raw_rtu);
    if (mbpoll_failure.empty()) {
        print_ratio("mbpoll a process / link mbtcp", process, link_mbtcp);
        print_ratio("mbpoll a poll / link mbtcp", in_process, link_mbtcp);
        std::printf(
            "\n  mbpoll: %d processes of each size (`mbpoll -m tcp -a 1 -r 1 -c N -1 -p PORT\n"
            "  127.0.0.1`, start to exit: process, connection and one poll); a poll in one\n"
            "  process: (median of %d processes polling a list of %d slaves - a process polling\n"
            "  one) / %d. Its own loop (without -1) waits its poll rate, at least 10 ms, between\n"
            "  polls.\n",
            mbpoll_calls / kTurns * kTurns, kTurns, kPollList, kPollList - 1);
    } else {
        std::printf("\n  mbpoll skipped: %s\n", mbpoll_failure.c_str());
    }
    std::printf("\n");
}

// The same two reads through the link on the pty at an emulated kBaud, against the line's
// time for them.
void per_transaction_emulated(const device_link::LinkTable* link, int transactions) {
    const auto meter = make_meter(Transport::pty, kBaud);
    const Client c = link_client(link, *meter);
    const int count = std::max(5, transactions / 100);
    Calls calls{"link, pty", {}, {}};
    c.open();
    time_calls(c, calls, count);
    c.close();
    std::printf(
        "Per transaction at an emulated %d Bd (pty; %d calls each), milliseconds, median "
        "[max]:\n\n",
        kBaud, count);
    for (const int registers : kRegisters) {
        const double limit = bench::exchange_seconds(8, 5 + 2.0 * registers, kBaud) * 1e3;
        const std::vector<double>& t = calls.of(registers);
        std::printf("  %3d reg.  wire-time limit %7.2f   link %7.2f [%.2f]  ratio %.3f\n",
                    registers, limit, bench::median(t) / 1e3, bench::maximum(t) / 1e3,
                    bench::median(t) / 1e3 / limit);
    }
    std::printf("\n");
}

// `rounds` measurement rounds of four channels, as the measurements tab reads them.
struct Rounds {
    std::vector<double> ms;
    bench::WireTime wire;
};
Rounds measurement_rounds(gelt::sim::Meter& meter, measure::Reads reads, int rounds) {
    const std::vector<int> channels{1, 2, 3, 4};
    Rounds r;
    for (int k = 0; k < rounds; ++k) {
        meter.clear_logs();
        const auto start = Clock::now();
        const bool read = measure::read_round(
            channels, [](int, const measure::ChannelValues&) {}, reads);
        r.ms.push_back(Micros(Clock::now() - start).count() / 1e3);
        if (!read) throw std::runtime_error("the measurement round failed");
    }
    r.wire = bench::read_wire_time(meter, kBaud);
    return r;
}

void rounds_over(const device_link::LinkTable* link, int baud_emulation, int rounds) {
    if (baud_emulation > 0)
        std::printf(
            "The measurement round of four channels at an emulated %d Bd (behind tcp:// and\n"
            "mbtcp:// the converter's line at that speed), %d rounds, median [best]:\n\n",
            baud_emulation, rounds);
    else
        std::printf(
            "The measurement round of four channels, the meter answering at once, %d rounds,\n"
            "median [best]:\n\n",
            rounds);
    std::printf("  line      reads           transactions  round             %s\n",
                baud_emulation > 0 ? "wire time  ratio" : "/ pty");
    double pty_median[2] = {0, 0};
    for (const Transport t : {Transport::pty, Transport::tcp, Transport::mbtcp}) {
        const auto meter = make_meter(t, baud_emulation);
        bench::connect(link, *meter, kBaud);
        measurement_rounds(*meter, measure::Reads::blocks, 1);  // the first connection's own
        int row = 0;
        for (const auto& [name, reads] : {std::pair{"in blocks     ", measure::Reads::blocks},
                                          std::pair{"value by value", measure::Reads::singly}}) {
            const Rounds r = measurement_rounds(*meter, reads, rounds);
            const double median = bench::median(r.ms);
            if (t == Transport::pty) pty_median[row] = median;
            std::printf("  %-8s  %s  %12zu  %8.2f ms [%.2f]", row == 0 ? line_name(t) : "", name,
                        r.wire.reads, median, bench::minimum(r.ms));
            if (baud_emulation > 0) {
                std::printf("  %6.1f ms  %.3f\n", 1e3 * r.wire.seconds,
                            median / (1e3 * r.wire.seconds));
            } else
                std::printf("  %6.2f\n", median / pty_median[row]);
            ++row;
        }
        link->close_connection();
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int transactions = argc > 1 ? std::max(kTurns, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    try {
        const device_link::LinkTable* link = bench::load_link();
        if (link->read_block == nullptr) throw std::runtime_error("the link has no read_block");
        config::number_of_retries = 1;
        per_transaction(link, transactions);
        per_transaction_emulated(link, transactions);
        rounds_over(link, 0, 20 * rounds);
        rounds_over(link, kBaud, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tcp_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
