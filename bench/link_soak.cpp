// A long run of the link library (c_files/main.so) against the virtual meter on an emulated
// 19200 Bd line that goes wrong every fifty requests or so, in every way the meter can (late
// answers and hang-ups included), from three threads at once as the monitor's window and two
// workers would. Every result is checked: a read against the registers, a write against the
// meter's registers after the link called it done, an archive record against the meter's.
// Prints transactions, failures, wrong results (which must be 0), the longest call, and the
// growth of resident memory and open descriptors. Prints figures; never passes or fails.
//
//   link_soak [seconds [fault...]]   (600 s and every fault kind by default; fault kinds by
//                                     their names in gelt-sim: no_answer, late, hangup, ...)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gelt_link.h"
#include "gelt_sim.h"
#include "link_api.h"
#include "meter_model.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using gelt::sim::Fault;

constexpr int kBaud = 19200;
constexpr std::uint32_t kResponseUsec = 500000;  // the link's response time-out: 0.5 s
constexpr std::uint32_t kByteUsec = 20000;
constexpr auto kLateDelay = 750ms;  // the meter's late answers come this long after a request
constexpr int kThreads = 3;
constexpr int kFaultEvery = 50;  // requests between faults, on average
constexpr int kArchive = 14;
constexpr int kArchiveEntries = 8;
const std::vector<Fault> kEveryFault = {Fault::no_answer, Fault::bad_crc,     Fault::garbage,
                                        Fault::exception, Fault::wrong_slave, Fault::truncated,
                                        Fault::late,      Fault::hangup};

// The link library beside the program, loaded once as the link tests load it.
using Link = link_test::Api;

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

int open_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
    return count - 3;  // ".", ".." and the directory's own descriptor
}

std::uint16_t holding_value(int address) {
    return static_cast<std::uint16_t>(0x4000 ^ (address * 40503));
}
std::uint16_t input_value(int address) {
    return static_cast<std::uint16_t>(0x3000 ^ (address * 52711));
}

struct Counts {
    std::atomic<long> transactions{0};
    std::atomic<long> failures{0};
    std::atomic<long> wrong{0};
    std::atomic<long> faults{0};
    std::atomic<long> longest_us{0};
};

class Soak {
  public:
    Soak(const Link& link, gelt::sim::Meter& meter, std::vector<Fault> faults)
        : link_(link), meter_(meter), faults_(std::move(faults)) {}

    void run_thread(int t, Clock::time_point end) {
        std::mt19937 rng(static_cast<unsigned>(1000 + t));
        const int base = 1000 + 100 * t;
        // Thread 0 alone has the clock, the switch dates and the mode, as the window has.
        const int kinds = t == 0 ? 14 : 10;
        std::uint16_t next_value = static_cast<std::uint16_t>(t << 12);
        while (Clock::now() < end) {
            const int kind = static_cast<int>(rng() % static_cast<unsigned>(kinds));
            const auto start = Clock::now();
            bool ok = false;
            bool right = true;
            std::array<std::uint16_t, 4> w{};
            auto expect_holding = [&](int address, int count) {
                for (int k = 0; k < count; ++k)
                    right = right && w[static_cast<std::size_t>(k)] == holding_value(address + k);
            };
            auto expect_input = [&](int address, int count) {
                for (int k = 0; k < count; ++k)
                    right = right && w[static_cast<std::size_t>(k)] == input_value(address + k);
            };
            switch (kind) {
                case 0:
                    ok = link_.read_discrete_output_type(w.data(), base) == 0;
                    if (ok) expect_holding(base, 1);
                    break;
                case 1:
                    ok = link_.read_discrete_output_type32(w.data(), base + 2) == 0;
                    if (ok) expect_holding(base + 2, 2);
                    break;
                case 2:
                    ok = link_.read_reg_entry(w.data(), base + 4) == 0;
                    if (ok) expect_holding(base + 4, 2);
                    break;
                case 3:
                    ok = link_.read_discrete_64(w.data(), base + 8) == 0;
                    if (ok) expect_holding(base + 8, 4);
                    break;
                case 4:
                    ok = link_.read_discrete_input(w.data(), base) == 0;
                    if (ok) expect_input(base, 1);
                    break;
                case 5:
                    ok = link_.read_discrete_input32(w.data(), base + 2) == 0;
                    if (ok) expect_input(base + 2, 2);
                    break;
                case 6:
                    ok = link_.read_reg_entry_input(w.data(), base + 4) == 0;
                    if (ok) expect_input(base + 4, 2);
                    break;
                case 7: {
                    const std::uint16_t value = ++next_value;
                    ok = link_.write_discrete_output_type(&value, base + 20) == 0;
                    if (ok) right = meter_.get(400001 + base + 20) == value;
                    break;
                }
                case 8: {
                    const std::array<std::uint16_t, 2> words{++next_value, ++next_value};
                    ok = link_.write_reg_entry(words.data(), base + 22) == 0;
                    if (ok)
                        right = meter_.get32(400001 + base + 22) ==
                                (std::uint32_t{words[0]} << 16 | words[1]);
                    break;
                }
                case 9: {
                    const auto entry = static_cast<std::uint8_t>(rng() % kArchiveEntries);
                    const std::uint8_t archive[2] = {0, kArchive}, count[2] = {0, 1},
                                       position[2] = {0, entry};
                    std::array<std::uint8_t, 67> response{};
                    ok = link_.read_archive(archive, count, position, 0, response.data(), 1) >= 0;
                    if (ok) {
                        const auto record = meter_.model().record_by_entry(kArchive, entry);
                        right = std::equal(record.begin(), record.end(), response.begin() + 2);
                    }
                    break;
                }
                case 10: {
                    const int slot = static_cast<int>(rng() % 2);  // the clock (stopped), date 1
                    ok = link_.read_date(w.data(), slot) == 0;
                    if (ok) {
                        const std::uint32_t expected = slot == 0 ? clock_ : date1_;
                        right = w[0] == expected >> 16 && w[1] == (expected & 0xFFFF);
                    }
                    break;
                }
                case 11: {
                    const std::array<std::uint16_t, 2> words{0x6000, ++next_value};
                    ok = link_.write_date(words.data(), 2) == 0;
                    if (ok) right = meter_.get32(432773) == (0x60000000u | words[1]);
                    break;
                }
                case 12:
                case 13:
                    ok = link_.read_time_mode(w.data()) == 0;
                    if (ok) right = w[0] == 2;
                    break;
            }
            const long took =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            long longest = counts.longest_us.load();
            while (took > longest && !counts.longest_us.compare_exchange_weak(longest, took)) {
            }
            if (!ok) ++counts.failures;
            if (ok && !right) {
                ++counts.wrong;
                std::fprintf(stderr, "wrong result: thread %d, kind %d\n", t, kind);
            }
            maybe_fault(++counts.transactions);
        }
    }

    void prepare() {
        for (int t = 0; t < kThreads; ++t) {
            const int base = 1000 + 100 * t;
            for (int k = 0; k < 12; ++k) {
                meter_.set(400001 + base + k, holding_value(base + k));
                meter_.set(300001 + base + k, input_value(base + k));
            }
        }
        meter_.set(400065, 2);  // switch dates are plain registers
        date1_ = 0x5F951230u;
        meter_.set32(432771, date1_);
        meter_.freeze(true);  // the clock stands still
        clock_ = meter_.get32(432769);
        auto& model = meter_.model();
        model.clear_archive(kArchive);
        for (int e = 0; e < kArchiveEntries; ++e) {
            auto record = gelt::sim::archive::make_record(kArchive, 1000000u + 3600u * e);
            record.back() = static_cast<std::uint8_t>(e);
            model.add_record(kArchive, record);
        }
    }

    Counts counts;

  private:
    void maybe_fault(long transaction) {
        std::lock_guard lock(fault_mutex_);
        if (transaction < next_fault_) return;
        const Fault f = faults_[fault_rng_() % faults_.size()];
        meter_.inject_fault(f, 1);
        ++counts.faults;
        next_fault_ = transaction + kFaultEvery / 2 +
                      static_cast<long>(fault_rng_() % static_cast<unsigned>(kFaultEvery));
        // The logs grow with every request; the soak watches the link's memory, not theirs.
        meter_.clear_logs();
    }

    const Link& link_;
    gelt::sim::Meter& meter_;
    std::vector<Fault> faults_;
    std::uint32_t clock_ = 0;
    std::uint32_t date1_ = 0;
    std::mutex fault_mutex_;
    std::mt19937 fault_rng_{7};
    long next_fault_ = kFaultEvery;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    std::vector<Fault> faults;
    for (int i = 2; i < argc; ++i) {
        const auto fault = gelt::sim::fault_from_name(argv[i]);
        if (!fault || *fault == Fault::none) {
            std::fprintf(stderr, "link_soak: no fault kind %s\n", argv[i]);
            return 2;
        }
        faults.push_back(*fault);
    }
    if (faults.empty()) faults = kEveryFault;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: link_soak [seconds [fault...]]\n");
        return 2;
    }
    try {
        const Link& link = link_test::api();
        gelt::sim::Options options;
        options.baud_emulation = kBaud;
        options.late_delay = kLateDelay;
        options.link = "/tmp/gelt-link-soak-" + std::to_string(::getpid());
        gelt::sim::Meter meter(options);
        std::string fault_names;
        for (const Fault f : faults)
            fault_names +=
                (fault_names.empty() ? "" : ", ") + std::string(gelt::sim::fault_name(f));
        Soak soak(link, meter, faults);
        soak.prepare();
        if (link.build_server(1, meter.path().c_str(), kBaud, 'N', 0, kResponseUsec, 0,
                              kByteUsec) != 0)
            throw std::runtime_error("build_server failed on " + meter.path());

        std::printf(
            "Link soak: %d s at an emulated %d Bd, %d threads, a fault every ~%d requests\n"
            "(%s; late answers %lld ms late),\nresponse time-out %u ms, byte time-out "
            "%u ms.\n",
            seconds, kBaud, kThreads, kFaultEvery, fault_names.c_str(),
            static_cast<long long>(kLateDelay.count()), kResponseUsec / 1000, kByteUsec / 1000);
        std::fflush(stdout);

        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&soak, t, end] { soak.run_thread(t, end); });

        // The first tenth of the run settles the allocator and the line; growth counts after.
        const auto warm = start + std::chrono::seconds(seconds) / 10;
        std::this_thread::sleep_until(warm);
        const long rss_start = rss_kib();
        const int fds_start = open_descriptors();
        const long tx_start = soak.counts.transactions.load();
        for (auto next = warm + 60s; next < end; next += 60s) {
            std::this_thread::sleep_until(next);
            std::printf("  %4lld s: %ld transactions, %ld failed, %ld wrong\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::seconds>(next - start).count()),
                        soak.counts.transactions.load(), soak.counts.failures.load(),
                        soak.counts.wrong.load());
            std::fflush(stdout);
        }
        for (auto& t : threads) t.join();
        const long rss_end = rss_kib();
        const int fds_end = open_descriptors();
        link.close_connection();

        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const long tx = soak.counts.transactions.load();
        std::printf("transactions      %ld (%.1f a second)\n", tx,
                    static_cast<double>(tx) / elapsed);
        std::printf("faults injected   %ld\n", soak.counts.faults.load());
        std::printf("failed calls      %ld\n", soak.counts.failures.load());
        std::printf("wrong results     %ld   (must be 0)\n", soak.counts.wrong.load());
        std::printf("longest call      %.3f s\n",
                    static_cast<double>(soak.counts.longest_us.load()) / 1e6);
        std::printf("resident memory   %ld KiB -> %ld KiB (%+ld KiB over %ld transactions)\n",
                    rss_start, rss_end, rss_end - rss_start, tx - tx_start);
        std::printf("open descriptors  %d -> %d (%+d)\n", fds_start, fds_end, fds_end - fds_start);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "link_soak: %s\n", e.what());
        return 1;
    }
}
