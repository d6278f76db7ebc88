// How close the dose poll comes to the line: one poll cycle (state, time and volume of a doser:
// three transactions) and the read of a doser (five) on an emulated 19200 Bd line, against
// the time their frames need on a real line; and the poll as the dosing tab runs it, worker
// and hand-over to the window included. Prints figures; never passes or fails.
//
//   doser_bench [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"
#include "device_link.h"
#include "doser.h"
#include "figures.h"
#include "gelt_sim.h"
#include "handler_runner.h"
#include "setup.h"
#include "tab_index.h"

namespace {

using bench::median;

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kBaud = 19200;

// Time on a real line for one read: the request (8 bytes) and the answer (5 bytes and 2 a
// register).
double transaction_ms(int registers) {
    return bench::exchange_seconds(8, 5 + 2.0 * registers, kBaud) * 1e3;
}

// A cycle reads the state (one register), the time and the volume (two each); the read of a
// doser with selection 0 adds the selection (one) and the dose value (two).
double cycle_limit_ms() {
    return transaction_ms(1) + 2 * transaction_ms(2);
}
double doser_read_limit_ms() {
    return cycle_limit_ms() + transaction_ms(1) + transaction_ms(2);
}

template <class Round>
std::vector<double> time_rounds(int rounds, Round round) {
    round();  // warm up both ends
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        round();
        times.push_back(Millis(Clock::now() - start).count());
    }
    return times;
}

void report(const char* what, const std::vector<double>& times, double limit) {
    std::printf("%s\n", what);
    std::printf("  wire-time limit   %8.1f ms\n", limit);
    std::printf("  round             %8.1f ms  [%.1f]  ratio %.3f  (target <= 1.05)\n\n",
                median(times), bench::minimum(times), median(times) / limit);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    QApplication app(argc, argv);
    try {
        const device_link::LinkTable* link = bench::load_link();

        gelt::sim::Options options;
        options.baud_emulation = kBaud;
        gelt::sim::Meter meter(options);
        meter.freeze(true);
        meter.set(doser::choice_dose_doser1_reg, 0);
        meter.set_float(doser::volume_dose_doser1_reg, 1.25f);
        bench::connect(link, meter, kBaud);
        config::number_channel = 4;
        config::configuration_device = 0;
        config::number_of_retries = 1;

        std::printf("Emulated line at %d Bd, %d rounds each, median [best]:\n\n", kBaud, rounds);

        const auto cycles = time_rounds(rounds, [] {
            if (doser::read_cycle(1).all_failed()) throw std::runtime_error("a cycle failed");
        });
        report("Dose poll cycle (3 transactions: 1 x 1 and 2 x 2 registers)", cycles,
               cycle_limit_ms());

        const auto reads = time_rounds(rounds, [] {
            if (doser::read_doser(1).selection.is_error())
                throw std::runtime_error("a doser read failed");
        });
        report("Read of a doser, selection 0 (5 transactions: 2 x 1 and 3 x 2 registers)", reads,
               doser_read_limit_ms());

        // The tab's own poll: worker thread, lock, hand-over of every cycle to the window.
        runner::set_pause_factor(0.0);
        config::tab_num = tab_index::dosing;
        doser::Tab3 tab(nullptr);
        if (!QTest::qWaitFor([&] { return tab.start_button != nullptr && !runner::busy(); }, 5000))
            throw std::runtime_error("the doser panel was not built");
        meter.clear_logs();
        QElapsedTimer timer;
        timer.start();
        tab.start_button->click();
        QTest::qWait(static_cast<int>(cycle_limit_ms() * rounds * 4));
        const double elapsed = static_cast<double>(timer.elapsed());
        const double done = static_cast<double>(meter.request_log().size()) / 3;
        tab.stop_button->click();
        if (!QTest::qWaitFor([&] { return !tab.poll.active(); }, 5000))
            throw std::runtime_error("the poll did not end");
        std::printf("Dose poll of the tab (%.1f cycles in %.0f ms)\n", done, elapsed);
        std::printf("  per cycle         %8.1f ms  ratio %.3f  (target <= 1.05)\n", elapsed / done,
                    elapsed / done / cycle_limit_ms());

        link->close_connection();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "doser_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
