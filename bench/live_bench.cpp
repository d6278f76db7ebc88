// How close the live tabs' polls come to the line: one measurement round of four channels
// (32 transactions) and one status round (4) on an emulated 19200 Bd line, against the time
// their frames need on a real line; and the measurement poll as the tab runs it, worker,
// hand-over to the window and the repaints of the shown tab included. Prints figures; never
// passes or fails.
//
//   live_bench [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"
#include "device_link.h"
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
            for (int k = 1; k <= kChannels; ++k) buckets += t.series(k)->buckets().size();
            std::printf("Flow trend, ten minutes of %d lines at a value a millisecond\n",
                        kChannels);
            std::printf("  adding a value    %8.3f us\n", per_value_us);
            std::printf("  repaint           %8.2f ms  [%.2f]\n", median(paints),
                        bench::minimum(paints));
            std::printf("  memory            %8zu buckets, %.0f KiB\n", buckets,
                        static_cast<double>(buckets * sizeof(trend::Series::Bucket)) / 1024);
        }

        link->close_connection();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
