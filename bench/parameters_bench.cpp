// How close read-all of the parameters tab comes to the line: "Прочитать все" of one channel
// in each of the four main-settings layouts (43, 41, 35 and 36 transactions) on an emulated
// 19200 Bd line, pressed in the window's own event loop, against the time its frames need on
// a real line; and the longest time the window did not come back to its loop meanwhile.
// Prints figures; never passes or fails.
//
//   parameters_bench [runs]
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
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
#include "parameters.h"
#include "setup.h"

namespace {

using bench::median;
using parameters::F;
using parameters::Read;

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kBaud = 19200;
constexpr int kProbeMs = 2;
constexpr int kChannel = 1;

// Sensor type and scheme of each layout, as the meter holds them.
constexpr parameters::Pair kPairs[] = {{parameters::clamp_on, parameters::z_scheme},
                                       {parameters::insertion, parameters::diameter},
                                       {parameters::insertion, parameters::chord},
                                       {parameters::insertion, parameters::u_bend}};

int registers_of(F id) {
    switch (parameters::field(id).read) {
        case Read::whole32:
        case Read::whole32_input:
        case Read::number:
        case Read::number_input:
            return 2;
        default:
            return 1;
    }
}

// The wire time of read-all in one layout: each read is an 8-byte request and an answer of
// 5 bytes and 2 a register.
struct Stream {
    std::vector<F> reads;
    double limit_ms = 0;
    int transactions() const { return static_cast<int>(reads.size()); }
};
Stream read_all_stream(int variant) {
    Stream s;
    for (parameters::Order order :
         {parameters::Order(parameters::order::probe), parameters::Order(parameters::order::pair),
          parameters::variants.at(static_cast<std::size_t>(variant)).read,
          parameters::Order(parameters::order::signal_read),
          parameters::Order(parameters::order::processing)}) {
        for (F id : order) {
            s.reads.push_back(id);
            s.limit_ms += bench::exchange_seconds(8, 5 + 2.0 * registers_of(id), kBaud) * 1e3;
        }
    }
    return s;
}

// The same reads one after another, without the tab: what the link and the line take.
double plain_reads_ms(const Stream& stream) {
    const auto start = Clock::now();
    for (F id : stream.reads)
        if (parameters::read_field(id, kChannel).is_error())
            throw std::runtime_error("a read failed");
    return Millis(Clock::now() - start).count();
}

// A rebuild of the panel alone (a choice of scheme does one), deletion included.
double rebuild_ms(parameters::Tab8& tab) {
    const auto start = Clock::now();
    tab.select_tab_note();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return Millis(Clock::now() - start).count();
}

struct Run {
    double ms = 0;
    double longest_stall_ms = 0;
};

// One press of "Прочитать все" from the window's event loop, with a probe ticking every two
// milliseconds on the GUI thread: the longest gap between two ticks is the longest stall.
Run read_all_once(parameters::Tab8& tab, const gelt::sim::Meter& meter, int transactions) {
    QPushButton* button = tab.cont1->findChild<QPushButton*>(QStringLiteral("allread"));
    if (button == nullptr) throw std::runtime_error("no read-all button");
    QElapsedTimer since_tick;
    qint64 longest_gap_ns = 0;
    bool done = false;
    int ticks_after = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest_gap_ns = std::max(longest_gap_ns, since_tick.nsecsElapsed());
        since_tick.restart();
        if (done) ++ticks_after;
    });

    Run run;
    QEventLoop loop;
    QTimer::singleShot(5 * kProbeMs, [&] {
        const auto start = Clock::now();
        button->click();
        run.ms = Millis(Clock::now() - start).count();
        done = true;
    });
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (ticks_after >= 2) loop.quit();
    });
    since_tick.start();
    probe.start();
    check.start(10);
    loop.exec();
    probe.stop();
    run.longest_stall_ms = std::max(0.0, static_cast<double>(longest_gap_ns) / 1e6 - kProbeMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (static_cast<int>(meter.request_log().size()) != transactions)
        throw std::runtime_error("read-all made " + std::to_string(meter.request_log().size()) +
                                 " transactions, not " + std::to_string(transactions));
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    QApplication app(argc, argv);
    try {
        const device_link::LinkTable* link = bench::load_link();
        runner::install();  // the window's link calls wait off the GUI thread

        gelt::sim::Options options;
        options.baud_emulation = kBaud;
        gelt::sim::Meter meter(options);
        meter.freeze(true);
        bench::connect(link, meter, kBaud);
        config::number_channel = 4;
        config::number_of_retries = 1;

        dialogs::Recorder dialogs;
        parameters::Tab8 tab(nullptr);
        std::printf(
            "Read-all of channel %d on an emulated line at %d Bd, %d runs each, "
            "median [best]:\n\n",
            kChannel, kBaud, runs);
        for (int variant = 0; variant < parameters::variant_count; ++variant) {
            const parameters::Pair pair = kPairs[variant];
            meter.set(parameters::type_sensors_channel1_reg, static_cast<std::uint16_t>(pair.type));
            meter.set(parameters::install_scheme_channel1_reg,
                      static_cast<std::uint16_t>(pair.scheme));
            const Stream stream = read_all_stream(variant);
            meter.clear_logs();
            read_all_once(tab, meter, stream.transactions());  // warm up both ends
            std::vector<double> times, stalls, plain, rebuilds;
            for (int r = 0; r < runs; ++r) {
                meter.clear_logs();
                const Run run = read_all_once(tab, meter, stream.transactions());
                times.push_back(run.ms);
                stalls.push_back(run.longest_stall_ms);
                plain.push_back(plain_reads_ms(stream));
                rebuilds.push_back(rebuild_ms(tab));
            }
            if (!dialogs.calls().empty() || tab.panel() != variant)
                throw std::runtime_error("read-all did not end in its layout");
            std::printf("Layout %d (%d transactions)\n", variant, stream.transactions());
            std::printf("  wire-time limit   %8.1f ms\n", stream.limit_ms);
            std::printf("  read-all          %8.1f ms  [%.1f]  ratio %.3f  (target <= 1.05)\n",
                        median(times), bench::minimum(times), median(times) / stream.limit_ms);
            std::printf("  longest GUI stall %8.1f ms  [%.1f], worst %.1f  (target <= 50)\n",
                        median(stalls), bench::minimum(stalls), bench::maximum(stalls));
            std::printf("  same reads, no tab%8.1f ms  [%.1f]  ratio %.3f\n", median(plain),
                        bench::minimum(plain), median(plain) / stream.limit_ms);
            std::printf("  panel rebuild     %8.1f ms  [%.1f]\n\n", median(rebuilds),
                        bench::minimum(rebuilds));
        }
        std::printf(
            "The stall is the window's time away from its event loop while read-all runs; "
            "its link\ncalls wait on the handler runner, as in the monitor.\n");
        link->close_connection();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parameters_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
