// The archive tab's reading end to end: from "Прочитать" to the last row in the table,
// through the worker, the link library and the virtual meter, against a plain libmodbus loop
// sending the same archive requests on the same line; how long the window stopped
// answering meanwhile; and a reading on an emulated 115200 Bd line against the time its
// frames need on the wire. Prints figures; never passes or fails.
//
//   archive_bench [runs]
#include <modbus.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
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
#include "gelt_protocol.h"
#include "gelt_sim.h"
#include "meter_model.h"
#include "registers.h"

namespace {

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

    // A tick every millisecond: the longest gap between two is the longest stall.
    QElapsedTimer since_tick;
    qint64 longest_gap_ns = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest_gap_ns = std::max(longest_gap_ns, since_tick.nsecsElapsed());
        since_tick.restart();
    });

    const auto start = Clock::now();
    since_tick.start();
    probe.start();
    tab.form.read_button->click();
    const auto give_up = start + std::chrono::minutes(10);
    while (tab.reading.active() || !tab.form.read_button->isEnabled()) {
        if (Clock::now() > give_up) throw std::runtime_error("the reading did not end");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    TabRun run;
    run.seconds = Seconds(Clock::now() - start).count();
    probe.stop();
    // The probe's own millisecond is not a stall.
    run.longest_stall_ms = std::max(0.0, static_cast<double>(longest_gap_ns) / 1e6 - 1.0);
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

double maximum(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

// Time on a real line for one free-interval record: the request (address, function,
// archive, count, mode, 6 date bytes, CRC: 15 bytes) and the answer (address, function,
// byte count, 49 record bytes, CRC: 54 bytes) at 10 bits a character, and the
// 3.5-character silence that ends each frame.
double wire_limit_per_record_s(int baud) {
    constexpr double kRequestBytes = 15, kAnswerBytes = 54, kSilenceCharacters = 3.5;
    return (kRequestBytes + kAnswerBytes + 2 * kSilenceCharacters) * 10.0 / baud;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    try {
        std::string error;
        const device_link::LinkTable* link =
            device_link::load(device_link::default_library_path(), error);
        if (link == nullptr) throw std::runtime_error(error);
        config::c_program = link;
        config::number_of_retries = 1;
        config::device_num = 1;
        config::number_channel = 4;
        config::tab_num = 3;

        archives::Tab4 tab(nullptr);
        tab.resize(1390, 830);
        tab.show();
        tab.archive_notebook->setCurrentIndex(archives::free_interval - 1);

        {
            gelt::sim::Meter meter;
            meter.freeze(true);
            fill_archive(meter, kFullRecords);
            const std::string port = meter.port();
            tab_reading(tab, port, 500);  // warm up both ends
            plain_loop(port, 500);
            std::vector<double> through_tab, plain, stalls;
            for (int r = 0; r < runs; ++r) {
                if (r % 2 == 0) plain.push_back(plain_loop(port, kFullRecords));
                const TabRun run = tab_reading(tab, port, kFullRecords);
                through_tab.push_back(run.seconds);
                stalls.push_back(run.longest_stall_ms);
                if (r % 2 == 1) plain.push_back(plain_loop(port, kFullRecords));
            }
            std::printf(
                "Free-interval reading of %d records, meter answering at once (%d runs, "
                "median):\n",
                kFullRecords, runs);
            std::printf("  plain libmodbus loop  %7.2f s  %8.0f records/s\n", median(plain),
                        kFullRecords / median(plain));
            std::printf("  through the tab       %7.2f s  %8.0f records/s\n", median(through_tab),
                        kFullRecords / median(through_tab));
            std::printf("  ratio                 %7.3f    (target <= 1.5)\n",
                        median(through_tab) / median(plain));
            std::printf(
                "  longest GUI stall     %7.1f ms (median of runs; worst %.1f; target "
                "<= 50)\n\n",
                median(stalls), maximum(stalls));
        }

        {
            gelt::sim::Options options;
            options.baud_emulation = kEmulatedBaud;
            gelt::sim::Meter meter(options);
            meter.freeze(true);
            fill_archive(meter, kLineRecords);
            const std::string port = meter.port();
            std::vector<double> through_tab, plain, stalls;
            for (int r = 0; r < runs; ++r) {
                plain.push_back(plain_loop(port, kLineRecords));
                const TabRun run = tab_reading(tab, port, kLineRecords);
                through_tab.push_back(run.seconds);
                stalls.push_back(run.longest_stall_ms);
            }
            const double limit = wire_limit_per_record_s(kEmulatedBaud) * kLineRecords;
            std::printf(
                "Free-interval reading of %d records at %d Bd (emulated line; %d runs, "
                "median):\n",
                kLineRecords, kEmulatedBaud, runs);
            std::printf(
                "  wire-time limit       %7.3f s  (69 frame bytes + 2 x 3.5 characters a "
                "record, 10 bits each)\n",
                limit);
            std::printf("  plain libmodbus loop  %7.3f s  ratio %.3f\n", median(plain),
                        median(plain) / limit);
            std::printf("  through the tab       %7.3f s  ratio %.3f  (target <= 1.05)\n",
                        median(through_tab), median(through_tab) / limit);
            std::printf("  longest GUI stall     %7.1f ms (worst %.1f)\n", median(stalls),
                        maximum(stalls));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "archive_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
