// How close the live tabs' polls come to the line: one measurement round of four channels
// (32 transactions) and one status round (4) on an emulated 19200 Bd line, against the time
// their frames need on a real line; the measurement poll as the tab runs it, worker,
// hand-over to the window and the repaints of the shown tab included, with "Запись в файл"
// on against the same without it; and the flow trend at its fullest: a repaint of each window
// over a whole day of history, and the memory that day takes. Prints figures; never passes or
// fails.
//
//   live_bench [rounds]
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"
#include "device_link.h"
#include "dialogs.h"
#include "figures.h"
#include "flow_trend.h"
#include "gelt_sim.h"
#include "measure.h"
#include "registers.h"
#include "setup.h"
#include "status.h"
#include "tab_index.h"

namespace {

using bench::median;

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kBaud = 19200;
constexpr int kChannels = 4;

// Time on a real line for one transaction: the request (8 bytes for every read here) and the
// answer (5 bytes and 2 a register).
double transaction_ms(int registers) {
    return bench::exchange_seconds(8, 5 + 2.0 * registers, kBaud) * 1e3;
}

// A measurement round reads per channel five two-register values, two four-register volumes
// and one state word; a status round one word per channel.
double measurement_limit_ms() {
    return kChannels * (5 * transaction_ms(2) + 2 * transaction_ms(4) + transaction_ms(1));
}
double status_limit_ms() {
    return kChannels * transaction_ms(1);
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

// The flow trend at its fullest: ten minutes of `channels` lines with a value every `every`
// (the poll of one channel on a 115200 Bd line gives one about every 20 ms). The texts are
// made first, so that the time of the filling is the trend's own.
void fill_trend(trend::FlowTrend& t, int channels, std::chrono::milliseconds every) {
    std::vector<QString> wave;
    for (int i = 0; i < 700; ++i)
        wave.push_back(QString::number(10.0 + 3.0 * std::sin(i / 700.0 * 6.2832), 'f', 5));
    const trend::Time now = trend::Clock::now();
    std::size_t i = 0;
    for (auto ago = std::chrono::milliseconds(trend::span); ago.count() >= 0; ago -= every, ++i)
        for (int k = 1; k <= channels; ++k)
            t.add(k, wave[(i + 100 * static_cast<std::size_t>(k)) % wave.size()], now - ago);
}

// The trend over a whole day as full as it gets: a value every 100 ms on every line, so that
// every slot of every level is taken.
void fill_day(trend::FlowTrend& t, int channels) {
    std::vector<QString> wave;
    for (int i = 0; i < 997; ++i)
        wave.push_back(QString::number(10.0 + 3.0 * std::sin(i / 997.0 * 6.2832), 'f', 5));
    const trend::Time now = trend::Clock::now();
    std::size_t i = 0;
    for (auto ago = std::chrono::milliseconds(trend::longest_span); ago.count() >= 0;
         ago -= std::chrono::milliseconds(100), ++i)
        for (int k = 1; k <= channels; ++k)
            t.add(k, wave[(i + 100 * static_cast<std::size_t>(k)) % wave.size()], now - ago);
}

// Resident memory of the process, KiB.
long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The tab's poll for `rounds` rounds, from "Старт чтения" to the last request of the last
// round: milliseconds a round.
double poll_round_ms(measure::Tab5& tab, gelt::sim::Meter& meter, int rounds) {
    meter.clear_logs();
    QElapsedTimer timer;
    timer.start();
    tab.start_button->click();
    const std::size_t requests = static_cast<std::size_t>(rounds) * 32;
    if (!QTest::qWaitFor([&] { return meter.request_log().size() >= requests; },
                         static_cast<int>(measurement_limit_ms() * rounds * 3)))
        throw std::runtime_error("the poll fell behind");
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    tab.stop_button->click();
    if (!QTest::qWaitFor([&] { return !tab.poll.active(); }, 5000))
        throw std::runtime_error("the poll did not end");
    return elapsed / rounds;
}

void report(const char* what, const std::vector<double>& times, double limit) {
    const double best = bench::minimum(times);
    std::printf("%s\n", what);
    std::printf("  wire-time limit   %8.1f ms\n", limit);
    std::printf("  round             %8.1f ms  [%.1f]  ratio %.3f  (target <= 1.05)\n\n",
                median(times), best, median(times) / limit);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    QApplication app(argc, argv);
    try {
        const device_link::LinkTable* link = bench::load_link();

        gelt::sim::Options options;
        options.baud_emulation = kBaud;
        options.channels = kChannels;
        gelt::sim::Meter meter(options);
        meter.freeze(true);
        bench::connect(link, meter, kBaud);
        config::number_channel = kChannels;
        config::configuration_device = 0;
        config::number_of_retries = 1;

        std::printf("Emulated line at %d Bd, %d channels, %d rounds each, median [best]:\n\n",
                    kBaud, kChannels, rounds);

        const auto measurement = time_rounds(rounds, [] {
            for (int k = 1; k <= kChannels; ++k) {
                measure::ChannelValues values;
                if (!measure::read_channel(k, values))
                    throw std::runtime_error("a measurement read failed");
            }
        });
        report("Measurement round (32 transactions: 20 x 2, 8 x 4 and 4 x 1 registers)",
               measurement, measurement_limit_ms());

        const auto status_round = time_rounds(rounds, [] {
            for (int reg : status::f_max_regs)
                if (registers::read_16_input(reg).is_error())
                    throw std::runtime_error("a status read failed");
        });
        report("Status round (4 transactions of 1 register)", status_round, status_limit_ms());

        // Where a round's time goes: 32 transactions of each kind it makes.
        std::printf("By transaction kind (32 in a row):\n");
        const struct {
            const char* name;
            int registers;
            registers::Value (*read)();
        } kinds[] = {
            {"2 input registers (read_entry_input)  ", 2,
             [] {
                 return registers::read_entry_input(measure::consumption_label1_reg,
                                                    registers::format_float5);
             }},
            {"4 holding registers (read_entry4_input)", 4,
             [] {
                 return registers::read_entry4_input(measure::vplus_label1_reg_int,
                                                     registers::format_float4);
             }},
            {"1 input register (read_16_input)      ", 1,
             [] { return registers::read_16_input(status::f_max_1_reg); }},
        };
        for (const auto& kind : kinds) {
            const auto times = time_rounds(rounds, [&] {
                for (int i = 0; i < 32; ++i)
                    if (kind.read().is_error()) throw std::runtime_error("a read failed");
            });
            const double limit = 32 * transaction_ms(kind.registers);
            std::printf("  %s %8.1f ms  [%.1f]  limit %.1f  ratio %.3f\n", kind.name, median(times),
                        *std::min_element(times.begin(), times.end()), limit,
                        median(times) / limit);
        }
        std::printf("\n");

        // The tab's own poll: worker thread, lock, hand-over of every channel to the window.
        config::tab_num = tab_index::measurements;
        measure::Tab5 tab(nullptr);
        tab.change_tab_measure();
        tab.resize(1390, 760);  // as in the window, and shown: what it repaints counts
        tab.show();
        // The trend as full as it gets, so its repaints cost the most they can.
        fill_trend(*tab.flow_trend, kChannels, std::chrono::milliseconds(20));
        meter.clear_logs();
        QElapsedTimer timer;
        timer.start();
        tab.start_button->click();
        const int run_ms = static_cast<int>(measurement_limit_ms() * rounds);
        QTest::qWait(run_ms);
        const double elapsed = static_cast<double>(timer.elapsed());
        const double done = static_cast<double>(meter.request_log().size()) / 32;
        tab.stop_button->click();
        if (!QTest::qWaitFor([&] { return !tab.poll.active(); }, 5000))
            throw std::runtime_error("the poll did not end");
        std::printf("Measurement poll of the tab (%.1f rounds in %.0f ms)\n", done, elapsed);
        std::printf("  per round         %8.1f ms  ratio %.3f  (target <= 1.05)\n\n",
                    elapsed / done, elapsed / done / measurement_limit_ms());

        // The same poll with "Запись в файл" on, in runs that take turns with runs without it,
        // so that both see the same machine.
        {
            QTemporaryDir dir;
            dialogs::Recorder answers;
            std::vector<double> plain, recorded;
            const int runs = 5;
            for (int run = 0; run < runs; ++run) {
                plain.push_back(poll_round_ms(tab, meter, rounds));
                answers.choose_files({dir.filePath(QStringLiteral("run%1.csv").arg(run))});
                tab.record_button->click();
                if (!tab.recording()) throw std::runtime_error("the recording did not start");
                recorded.push_back(poll_round_ms(tab, meter, rounds));
                tab.stop_record_button->click();
            }
            const auto bytes = QFile(dir.filePath(QStringLiteral("run0.csv"))).size();
            std::printf(
                "Measurement poll of the tab with \"Запись в файл\" on (%d runs of %d "
                "rounds each way, into %s)\n",
                runs, rounds, qPrintable(dir.path()));
            std::printf("  without           %8.1f ms a round  [%.1f]\n", median(plain),
                        bench::minimum(plain));
            std::printf("  recording         %8.1f ms a round  [%.1f]  (%lld bytes a run)\n",
                        median(recorded), bench::minimum(recorded), static_cast<long long>(bytes));
            std::printf("  ratio             %8.3f  (target <= 1.01)\n\n",
                        median(recorded) / median(plain));
        }

        // What the trend costs at its fullest: a repaint, and the memory of its lines.
        {
            trend::FlowTrend t(measure::row_texts[measure::consumption], nullptr);
            t.resize(1370, 380);
            t.reset({1, 2, 3, 4}, measure::initial_texts[measure::consumption]);
            QElapsedTimer fill;
            fill.start();
            fill_trend(t, kChannels, std::chrono::milliseconds(1));
            const double per_value_us =
                static_cast<double>(fill.nsecsElapsed()) / 1e3 / (kChannels * 600'001.0);
            QPixmap canvas(t.size());
            const auto paints = time_rounds(rounds, [&] { t.render(&canvas); });
            std::size_t buckets = 0;
            for (int k = 1; k <= kChannels; ++k)
                for (std::size_t level = 0; level < trend::levels.size(); ++level)
                    buckets += t.series(k)->buckets(level).size();
            std::printf("Flow trend, ten minutes of %d lines at a value a millisecond\n",
                        kChannels);
            std::printf("  adding a value    %8.3f us\n", per_value_us);
            std::printf("  repaint           %8.2f ms  [%.2f]\n", median(paints),
                        bench::minimum(paints));
            std::printf("  memory            %8zu buckets, %.0f KiB (every level)\n", buckets,
                        static_cast<double>(buckets * sizeof(trend::Series::Bucket)) / 1024);
        }

        // A whole day: a repaint of each window, and what the history holds.
        {
            trend::FlowTrend t(measure::row_texts[measure::consumption], nullptr);
            t.resize(1370, 380);
            t.reset({1, 2, 3, 4}, measure::initial_texts[measure::consumption]);
            const long before_kib = resident_kib();
            QElapsedTimer fill;
            fill.start();
            fill_day(t, kChannels);
            const double fill_s = static_cast<double>(fill.nsecsElapsed()) / 1e9;
            const long after_kib = resident_kib();
            std::printf(
                "\nFlow trend, a day of %d lines at a value every 100 ms (%.1f s to fill)\n",
                kChannels, fill_s);
            QPixmap canvas(t.size());
            for (std::size_t w = 0; w < trend::windows.size(); ++w) {
                t.set_window(w);
                const auto paints = time_rounds(rounds, [&] { t.render(&canvas); });
                std::printf("  repaint, %-8s  %8.2f ms  [%.2f]%s\n", trend::windows[w].choice,
                            median(paints), bench::minimum(paints),
                            w + 1 == trend::windows.size() ? "  (target < 16 ms)" : "");
            }
            std::size_t total = 0;
            for (std::size_t level = 0; level < trend::levels.size(); ++level) {
                std::size_t buckets = 0;
                for (int k = 1; k <= kChannels; ++k) buckets += t.series(k)->buckets(level).size();
                total += buckets;
                std::printf("  slots of %4.1f s   %8zu buckets, %.0f KiB\n",
                            static_cast<double>(trend::levels[level].slot.count()) / 1000, buckets,
                            static_cast<double>(buckets * sizeof(trend::Series::Bucket)) / 1024);
            }
            std::printf(
                "  memory            %8zu buckets, %.0f KiB (%zu bytes each); resident "
                "growth %ld KiB\n",
                total, static_cast<double>(total * sizeof(trend::Series::Bucket)) / 1024,
                sizeof(trend::Series::Bucket), after_kib - before_kib);
        }

        link->close_connection();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
