// The archive tab's reading end to end: from "Прочитать" to the last row in the table,
// through the worker, the link library and the virtual meter, against a plain libmodbus loop
// sending the same archive requests on the same line; how long the window stopped
// answering meanwhile; and a reading on an emulated 115200 Bd line against the time its
// frames need on the wire. Prints figures; never passes or fails.
//
//   archive_bench [runs]     (5 by default)
#include <modbus.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_records.h"
#include "archive_table.h"
#include "archives.h"
#include "config.h"
#include "device_link.h"
#include "figures.h"
#include "gelt_protocol.h"
#include "gelt_sim.h"
#include "meter_model.h"
#include "registers.h"
#include "setup.h"
#include "stall_probe.h"
#include "tab_index.h"

namespace {

using bench::maximum;
using bench::median;
using bench::minimum;

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kFreeArchive = 3;
constexpr int kPeriod = 360;
constexpr const char* kFrom = "01/01/24 00:00:00";
constexpr int kFullRecords = 14'400;  // 60 days at 360 s: the longest reading the tab takes
constexpr int kLineRecords = 1'000;
constexpr int kEmulatedBaud = 115'200;

// The free-interval archive of a meter that kept a record every 360 s, volumes growing.
void fill_archive(gelt::sim::Meter& meter, int records) {
    auto& model = meter.model();
    model.clear_archives();
    const auto from = static_cast<std::uint32_t>(registers::date_seconds(kFrom));
    for (int i = 0; i < records; ++i) {
        auto record = gelt::sim::archive::make_record(
            kFreeArchive, from + static_cast<std::uint32_t>(i) * kPeriod);
        for (int channel = 0; channel < 4; ++channel) {
            const auto at = static_cast<std::size_t>(9 + 10 * channel);
            gelt::sim::put_float(
                record, at,
                1000.0f * static_cast<float>(channel + 1) + 0.137f * static_cast<float>(i));
            gelt::sim::put_float(record, at + 4, 0.001f * static_cast<float>(i % 97));
            gelt::sim::put_u16(record, at + 8, static_cast<std::uint16_t>(i % 3 == 0 ? 0 : 4));
        }
        model.add_record(kFreeArchive, std::move(record));
    }
}

std::string to_date(int records) {
    return registers::date_text(registers::date_seconds(kFrom) +
                                static_cast<std::int64_t>(records) * kPeriod);
}

struct TabRun {
    double seconds = 0;
    double longest_stall_ms = 0;  // longest time the GUI thread did not come back to its loop
    // Processor time of the GUI thread, which a busy machine does not inflate: the most it
    // used between two ticks of the probe, and what it used in all.
    double longest_busy_cpu_ms = 0;
    double gui_cpu_ms = 0;
    int rows = 0;
};

// One reading of `records` free-interval records through the tab, timed from the press of
// "Прочитать" to the moment the reading has ended with every row in the table.
TabRun tab_reading(archives::Tab4& tab, const std::string& port, int records) {
    if (config::c_program.load()->build_server(1, port.c_str(), kEmulatedBaud, 'N', 1, 0, 0,
                                               20000) != 0)
        throw std::runtime_error("build_server failed on " + port);
    tab.textvariable_from = QString::fromLatin1(kFrom);
    tab.textvariable_to = QString::fromStdString(to_date(records));
    tab.textvariable_period = QString::number(kPeriod);

    bench::StallProbe probe;
    const auto start = Clock::now();
    probe.start();
    tab.form.read_button->click();
    // The window's own event loop runs until the reading has ended; the check wakes it
    // only every 10 ms, so waiting costs the machine nothing.
    QEventLoop loop;
    QTimer check;
    bool ended = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        ended = !tab.reading.active() && tab.form.read_button->isEnabled();
        if (ended || Clock::now() - start > std::chrono::minutes(10)) loop.quit();
    });
    check.start(10);
    loop.exec();
    if (!ended) throw std::runtime_error("the reading did not end");
    TabRun run;
    run.seconds = Seconds(Clock::now() - start).count();
    probe.stop();
    run.longest_stall_ms = probe.longest_stall_ms();
    run.longest_busy_cpu_ms = probe.longest_busy_cpu_ms();
    run.gui_cpu_ms = probe.cpu_ms();
    run.rows = tab.form.model->rowCount();
    config::c_program.load()->close_connection();
    if (run.rows != records) throw std::runtime_error("rows missing from the table");
    return run;
}

// The same archive requests with libmodbus alone: each request frame sent with
// modbus_send_raw_request, its answer read from the port as it comes (libmodbus cannot
// receive a function it does not know).
double plain_loop(const std::string& port, int records) {
    modbus_t* ctx = modbus_new_rtu(port.c_str(), kEmulatedBaud, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0)
        throw std::runtime_error("libmodbus cannot open " + port);
    modbus_flush(ctx);
    const int fd = modbus_get_socket(ctx);
    auto read_exactly = [fd](std::uint8_t* out, std::size_t length) {
        while (length > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) throw std::runtime_error("no answer");
            const ssize_t got = ::read(fd, out, length);
            if (got <= 0) throw std::runtime_error("read failed");
            out += got;
            length -= static_cast<std::size_t>(got);
        }
    };
    archives::DatePositions positions(kFreeArchive, kFrom);
    std::array<std::uint8_t, gelt::proto::kRtuMaxFrame> answer{};
    const auto start = Clock::now();
    for (int i = 0; i < records; ++i) {
        const archives::ArchiveRequest request = positions.request();
        std::array<std::uint8_t, 13> frame{1, gelt::proto::kArchiveFunction};
        std::copy(request.archive.begin(), request.archive.end(), frame.begin() + 2);
        std::copy(request.count.begin(), request.count.end(), frame.begin() + 4);
        frame[6] = static_cast<std::uint8_t>(request.mode);
        std::copy(request.position.begin(), request.position.begin() + 6, frame.begin() + 7);
        if (modbus_send_raw_request(ctx, frame.data(), static_cast<int>(frame.size())) < 0)
            throw std::runtime_error("send failed");
        read_exactly(answer.data(), 3);
        read_exactly(answer.data() + 3, std::size_t{answer[2]} + 2);
        if (i + 1 < records) positions.advance(kPeriod);
    }
    const double seconds = Seconds(Clock::now() - start).count();
    modbus_close(ctx);
    modbus_free(ctx);
    return seconds;
}

using Figures = std::vector<double>;

// Time on a real line for one free-interval record: the request (address, function,
// archive, count, mode, 6 date bytes, CRC: 15 bytes) and the answer (address, function,
// byte count, 49 record bytes, CRC: 54 bytes).
double wire_limit_per_record_s(int baud) {
    return bench::exchange_seconds(15, 54, baud);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    try {
        bench::load_link();
        config::number_of_retries = 1;
        config::device_num = 1;
        config::number_channel = 4;
        config::tab_num = tab_index::archives;

        archives::Tab4 tab(nullptr);
        tab.resize(1390, 830);
        tab.show();
        tab.archive_notebook->setCurrentIndex(archives::free_interval - 1);

        // On a machine shared with other work the figures of single runs scatter: the
        // median shows the usual case, the best run what the programs themselves cost.
        {
            gelt::sim::Meter meter;
            meter.freeze(true);
            fill_archive(meter, kFullRecords);
            const std::string port = meter.port();
            tab_reading(tab, port, 500);  // warm up both ends
            plain_loop(port, 500);
            Figures through_tab, plain, stalls, busy, gui_cpu;
            for (int r = 0; r < runs; ++r) {
                // Interleaved, each going first in turn, so drift and load hit both alike.
                if (r % 2 == 0) plain.push_back(plain_loop(port, kFullRecords));
                const TabRun run = tab_reading(tab, port, kFullRecords);
                through_tab.push_back(run.seconds);
                stalls.push_back(run.longest_stall_ms);
                busy.push_back(run.longest_busy_cpu_ms);
                gui_cpu.push_back(run.gui_cpu_ms);
                if (r % 2 == 1) plain.push_back(plain_loop(port, kFullRecords));
            }
            std::printf(
                "Free-interval reading of %d records, meter answering at once\n"
                "(%d runs, median [best]):\n",
                kFullRecords, runs);
            std::printf("  plain libmodbus loop  %7.2f s [%.2f]  %6.0f records/s\n", median(plain),
                        minimum(plain), kFullRecords / median(plain));
            std::printf("  through the tab       %7.2f s [%.2f]  %6.0f records/s\n",
                        median(through_tab), minimum(through_tab),
                        kFullRecords / median(through_tab));
            std::printf("  ratio                 %7.3f   [%.3f]  (target <= 1.5)\n",
                        median(through_tab) / median(plain), minimum(through_tab) / minimum(plain));
            std::printf("  longest GUI stall     %7.1f ms [%.1f], worst %.1f  (target <= 50)\n",
                        median(stalls), minimum(stalls), maximum(stalls));
            std::printf(
                "  GUI thread processor  %7.1f ms at most between two ticks, worst "
                "%.1f; %.0f ms in all\n\n",
                median(busy), maximum(busy), median(gui_cpu));
        }

        {
            gelt::sim::Options options;
            options.baud_emulation = kEmulatedBaud;
            gelt::sim::Meter meter(options);
            meter.freeze(true);
            fill_archive(meter, kLineRecords);
            const std::string port = meter.port();
            Figures through_tab, plain, stalls;
            for (int r = 0; r < runs; ++r) {
                if (r % 2 == 0) plain.push_back(plain_loop(port, kLineRecords));
                const TabRun run = tab_reading(tab, port, kLineRecords);
                through_tab.push_back(run.seconds);
                stalls.push_back(run.longest_stall_ms);
                if (r % 2 == 1) plain.push_back(plain_loop(port, kLineRecords));
            }
            const double limit = wire_limit_per_record_s(kEmulatedBaud) * kLineRecords;
            std::printf(
                "Free-interval reading of %d records at %d Bd (emulated line;\n"
                "%d runs, median [best]):\n",
                kLineRecords, kEmulatedBaud, runs);
            std::printf(
                "  wire-time limit       %7.3f s  (69 frame bytes + 2 x 3.5 characters "
                "a record, 10 bits each)\n",
                limit);
            std::printf("  plain libmodbus loop  %7.3f s [%.3f]  ratio %.3f [%.3f]\n",
                        median(plain), minimum(plain), median(plain) / limit,
                        minimum(plain) / limit);
            std::printf(
                "  through the tab       %7.3f s [%.3f]  ratio %.3f [%.3f]  "
                "(target <= 1.05)\n",
                median(through_tab), minimum(through_tab), median(through_tab) / limit,
                minimum(through_tab) / limit);
            std::printf("  longest GUI stall     %7.1f ms [%.1f], worst %.1f\n", median(stalls),
                        minimum(stalls), maximum(stalls));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "archive_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
