// "Разорвать" of the top bar while the measurements poll waits out a 5 s response wait (2
// attempts) on a meter gone silent: the longest time the window stopped answering, and the
// time from the press to the poll's end. The same with a link that cannot end its waits
// (no abort_waits, so the close waits for the poll's transaction) shows what the window did
// before. Prints figures; never passes or fails.
//
//   disconnect_bench [runs]     (5 by default; the one run without abort_waits takes ~15 s)
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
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
#include "main_window.h"
#include "measure.h"
#include "program_params.h"
#include "setup.h"
#include "stall_probe.h"
#include "tab_index.h"
#include "text_value.h"

namespace {

using bench::median;

struct Run {
    double stall_ms = 0;
    double busy_ms = 0;  // the GUI thread's own processor time in its longest gap
    double ended_ms = 0;
};

// Runs the event loop until `done` holds or `limit_ms` has passed; false on the limit.
template <class Done>
bool loop_until(Done done, int limit_ms) {
    QElapsedTimer since;
    since.start();
    while (!done()) {
        if (since.elapsed() > limit_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

Run disconnect_once(main_window::MainWindow& window, gelt::sim::Meter& meter) {
    program_params::Tab11& tab = *window.parametres_prog_tab;
    tab.chanel_connection->click();
    if (main_state::return_code != 0) throw std::runtime_error("no connection");
    window.notebook->setCurrentIndex(tab_index::measurements);
    meter.inject_fault(gelt::sim::Fault::no_answer, 1'000'000);
    meter.clear_logs();
    window.measure_tab->start_button->click();
    if (!loop_until([&] { return !meter.request_log().empty(); }, 5000))
        throw std::runtime_error("the poll sent nothing");

    bench::StallProbe probe;
    probe.start();
    QElapsedTimer since;
    since.start();
    window.open_close_channel->click();
    if (!loop_until([&] { return !window.measure_tab->poll.active(); }, 30000))
        throw std::runtime_error("the poll did not end");
    Run run;
    run.ended_ms = static_cast<double>(since.nsecsElapsed()) / 1e6;
    probe.stop();
    run.stall_ms = probe.longest_stall_ms();
    run.busy_ms = probe.longest_busy_cpu_ms();
    meter.inject_fault(gelt::sim::Fault::none, 0);
    window.notebook->setCurrentIndex(tab_index::connection);
    return run;
}

void figures(const char* how, int runs, main_window::MainWindow& window, gelt::sim::Meter& meter) {
    std::vector<double> stalls, busy, ended;
    for (int r = 0; r < runs; ++r) {
        const Run run = disconnect_once(window, meter);
        stalls.push_back(run.stall_ms);
        busy.push_back(run.busy_ms);
        ended.push_back(run.ended_ms);
    }
    std::printf(
        "%s, %d run(s), median [worst]:\n"
        "  longest GUI stall %.1f ms [%.1f] (target <= 50; GUI thread's own processor time in "
        "it %.1f ms), press to the poll's end %.1f ms [%.1f]\n\n",
        how, runs, median(stalls), bench::maximum(stalls), median(busy), median(ended),
        bench::maximum(ended));
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QApplication app(argc, argv);
    try {
        const device_link::LinkTable* link = bench::load_link();
        gelt::sim::Meter meter{gelt::sim::Options{}};
        meter.freeze(true);
        ::setenv("GELT_PORTS", meter.port().c_str(), 1);

        dialogs::Recorder boxes;  // a box of a failed read answers itself
        main_window::MainWindow window;
        program_params::Tab11& tab = *window.parametres_prog_tab;
        tab.textvariable_port.set(QString::fromStdString(meter.port()));
        tab.wait_response->setText(QStringLiteral("5"));
        tab.count_request->setText(QStringLiteral("2"));
        window.show();

        std::printf("\"Разорвать\" during a 5 s response wait (2 attempts) on a silent meter\n\n");
        figures("The link's waits ended first (abort_waits)", runs, window, meter);
        device_link::LinkTable without_abort = *link;
        without_abort.abort_waits = nullptr;
        config::c_program = &without_abort;
        figures("A link that cannot end its waits (as before)", 1, window, meter);
        config::c_program = link;
        link->close_connection();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "disconnect_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
