// A button handler against the line: "Прочитать параметры" of the system settings tab, from
// the press to its last field, on an emulated 19200 Bd line against the time its frames need
// on a real line, and against a meter that never answers (3 attempts of 0.5 s); with the
// longest time the window stopped answering meanwhile. The same handler with its link calls
// made on the GUI thread itself shows what the window did before the runner. Prints figures;
// never passes or fails.
//
//   handler_bench [runs]     (5 by default)
#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"
#include "device_link.h"
#include "dialogs.h"
#include "figures.h"
#include "gelt_sim.h"
#include "handler_runner.h"
#include "main_window.h"
#include "setup.h"
#include "stall_probe.h"
#include "system_settings.h"
#include "wire.h"

namespace {

using bench::median;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kBaud = 19200;

struct Run {
    double total_ms = 0;
    double stall_ms = 0;
    double busy_ms = 0;  // the GUI thread's own processor time in its longest gap
    double limit_ms = 0;
};

// The wire time of what the meter was asked: every request here reads registers (8 bytes;
// the answer 5 and 2 a register).
double limit_ms(const gelt::sim::Meter& meter) {
    return bench::read_wire_time(meter, kBaud).seconds * 1e3;
}

Run press(system_settings::Tab10& tab, gelt::sim::Meter& meter) {
    meter.clear_logs();
    bench::StallProbe probe;
    probe.start();
    const auto start = Clock::now();
    tab.read_parameters->click();  // returns when the handler has shown its last field
    Run run;
    run.total_ms = Millis(Clock::now() - start).count();
    probe.stop();
    run.stall_ms = probe.longest_stall_ms();
    run.busy_ms = probe.longest_busy_cpu_ms();
    run.limit_ms = limit_ms(meter);
    return run;
}

void connect_meter(const gelt::sim::Meter& meter, std::uint32_t response_usec) {
    main_state::return_code = config::c_program.load()->build_server(
        1, meter.port().c_str(), kBaud, 'N', 0, response_usec, 0, 20000);
    if (main_state::return_code != 0) throw std::runtime_error("build_server failed");
}

void figures(const char* how, int runs, gelt::sim::Meter& meter, system_settings::Tab10& tab) {
    std::printf("%s\n", how);
    connect_meter(meter, 500000);
    config::number_of_retries = 1;
    tab.read_parameters->click();  // warm up both ends
    std::vector<double> totals, stalls, ratios;
    double limit = 0;
    for (int r = 0; r < runs; ++r) {
        const Run run = press(tab, meter);
        totals.push_back(run.total_ms);
        stalls.push_back(run.stall_ms);
        ratios.push_back(run.total_ms / run.limit_ms);
        limit = run.limit_ms;
    }
    std::printf(
        "  answering meter: limit %.1f ms, handler %.1f ms [%.1f], ratio %.3f "
        "(target <= 1.05), longest GUI stall %.1f ms [%.1f] (target <= 50)\n",
        limit, median(totals), bench::minimum(totals), median(ratios), median(stalls),
        bench::minimum(stalls));

    config::number_of_retries = 3;
    meter.inject_fault(gelt::sim::Fault::no_answer, 1'000'000);
    const Run silent = press(tab, meter);
    meter.inject_fault(gelt::sim::Fault::none, 0);
    std::printf(
        "  silent meter (3 attempts of 0.5 s): handler %.1f s, longest GUI stall %.1f ms "
        "(target <= 50)\n\n",
        silent.total_ms / 1e3, silent.stall_ms);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QApplication app(argc, argv);
    try {
        const device_link::LinkTable* link = bench::load_link();

        gelt::sim::Options options;
        options.baud_emulation = kBaud;
        gelt::sim::Meter meter(options);
        meter.freeze(true);
        meter.set(400065, 0);  // no daylight-saving switching: the clock alone is read

        dialogs::Recorder boxes;  // the silent meter's boxes answer themselves
        system_settings::Tab10 tab(nullptr);
        std::printf(
            "\"Прочитать параметры\" on an emulated %d Bd line, %d runs, median [best]:\n\n", kBaud,
            runs);
        runner::install();
        figures("Through the runner (the window's link calls wait off the GUI thread)", runs, meter,
                tab);
        wire::install(nullptr);
        figures("On the GUI thread itself (as before the runner)", runs, meter, tab);
        link->close_connection();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "handler_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
