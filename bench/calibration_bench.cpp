// How close the calibration procedures' polls come to the line: each procedure's poll cycle on
// an emulated 19200 Bd line against the time its frames need on a real line, first as the
// reads alone, then as the tab runs it (worker, lock and hand-over to the window included).
// Prints figures; never passes or fails.
//
//   calibration_bench [cycles]
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration.h"
#include "config.h"
#include "device_link.h"
#include "figures.h"
#include "gelt_sim.h"
#include "main_window.h"
#include "registers.h"
#include "setup.h"
#include "tab_index.h"

namespace {

using bench::median;
using calibration::Procedure;

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kBaud = 19200;

// Time on a real line for one read: the request (8 bytes) and the answer (5 bytes and 2 a
// register).
double transaction_ms(int registers) {
    return bench::exchange_seconds(8, 5 + 2.0 * registers, kBaud) * 1e3;
}

struct Poll {
    const char* name;
    Procedure procedure;
    int reads;        // transactions per cycle
    double limit_ms;  // their wire time
    void (*cycle)();  // the cycle's reads, channel 1
};

void check(const registers::Value& v) {
    if (v.is_error()) throw std::runtime_error("a poll read failed");
}

const Poll polls[] = {
    {"Zero calibration (1 read of 2 input registers)", Procedure::zero, 1, transaction_ms(2),
     [] {
         check(registers::read_entry_input(calibration::difference_time_channel1_reg,
                                           registers::format_float6));
     }},
    {"Transducer calibration (2 reads of 1 input register)", Procedure::sensor, 2,
     2 * transaction_ms(1),
     [] {
         check(registers::read_discrete_input(calibration::scan_frequency_channel1_reg));
         check(registers::read_discrete_input(calibration::optimal_frequency_channel1_reg));
     }},
    {"Additional-delay calibration (1 read of 2 input registers)", Procedure::delay, 1,
     transaction_ms(2),
     [] {
         check(registers::read_entry_input(calibration::rate_uzs_channel1_reg,
                                           registers::format_float5));
     }},
};

std::vector<double> time_cycles(int cycles, void (*cycle)()) {
    cycle();  // warm up both ends
    std::vector<double> times;
    for (int r = 0; r < cycles; ++r) {
        const auto start = Clock::now();
        cycle();
        times.push_back(Millis(Clock::now() - start).count());
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int cycles = argc > 1 ? std::max(3, std::atoi(argv[1])) : 51;
    QApplication app(argc, argv);
    try {
        const device_link::LinkTable* link = bench::load_link();

        gelt::sim::Options options;
        options.baud_emulation = kBaud;
        gelt::sim::Meter meter(options);
        meter.freeze(true);
        bench::connect(link, meter, kBaud);
        main_state::return_code = 0;
        config::number_channel = 4;
        config::configuration_device = 0;
        config::number_of_retries = 1;

        std::printf("Emulated line at %d Bd, channel 1, %d cycles each, median [best]:\n\n", kBaud,
                    cycles);
        for (const Poll& p : polls) {
            const auto times = time_cycles(cycles, p.cycle);
            std::printf("%s\n", p.name);
            std::printf("  wire-time limit   %8.2f ms\n", p.limit_ms);
            std::printf("  cycle (reads)     %8.2f ms  [%.2f]  ratio %.3f  (target <= 1.05)\n",
                        median(times), bench::minimum(times), median(times) / p.limit_ms);

            // The tab's own poll: from "Старт" on, the meter's requests over a stretch of time
            // give the cycles; the start write and its reads are left out.
            config::tab_num = tab_index::calibration;
            calibration::Tab7 tab(nullptr);
            const auto index = static_cast<std::size_t>(p.procedure);
            tab.panel.start[index]->click();
            QTest::qWait(100);
            meter.clear_logs();
            QElapsedTimer timer;
            timer.start();
            QTest::qWait(static_cast<int>(p.limit_ms * cycles));
            const double elapsed = static_cast<double>(timer.elapsed());
            const double done =
                static_cast<double>(meter.request_log().size()) / static_cast<double>(p.reads);
            tab.panel.stop[index]->click();
            if (!QTest::qWaitFor([&] { return !tab.procedure_worker.active(); }, 5000))
                throw std::runtime_error("the procedure did not end");
            std::printf("  cycle (tab)       %8.2f ms  ratio %.3f  (%.0f cycles in %.0f ms)\n\n",
                        elapsed / done, elapsed / done / p.limit_ms, done, elapsed);
        }
        link->close_connection();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "calibration_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
