// What a service report costs after its reads: a four-channel meter with both expansion
// slots (the virtual meter's defaults) read once as the report reads it, then the PDF built
// and written from those readings, run after run. Prints the time of the building (target
// under 1 s), the laying out alone, the file's size and its pages. Never passes or fails.
//
//   report_bench [runs]     (5 by default)
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "config.h"
#include "figures.h"
#include "gelt_sim.h"
#include "meter_connection.h"
#include "report.h"
#include "setup.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    int app_argc = 1;
    QGuiApplication app(app_argc, argv);
    try {
        const device_link::LinkTable* link = bench::load_link();
        gelt::sim::Meter meter;
        meter.freeze(true);
        bench::connect(link, meter, gelt::sim::kDefaultBaud);
        config::number_of_retries = 1;
        config::device_num = 1;
        config::number_channel = 4;
        config::configuration_device = 0;

        report::Input input;
        input.program = QStringLiteral("gelt-monitor");
        input.started = QDateTime::currentDateTime();
        input.made = input.started;
        input.connection.port = meter.port();
        input.readings = report::read("ГЕЛТ-4");
        input.exchanges = journal::Counters{};
        if (input.readings.failed() != 0) throw std::runtime_error("a read failed");

        const QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("report.pdf"));
        std::vector<double> building, layout;
        report::Output::Written written;
        for (int r = 0; r < runs; ++r) {
            auto start = Clock::now();
            report::Output output(path);
            written = output.write(input);
            building.push_back(Seconds(Clock::now() - start).count());

            // The layout alone, on a writer of the same page that writes nowhere.
            QPdfWriter writer(QDir(dir.path()).filePath(QStringLiteral("layout.pdf")));
            writer.setPageSize(QPageSize(QPageSize::A4));
            writer.setResolution(300);
            start = Clock::now();
            const std::unique_ptr<QTextDocument> doc =
                report::document(input, &writer, writer.height());
            doc->pageCount();
            layout.push_back(Seconds(Clock::now() - start).count());
        }
        std::printf(
            "Service report of a %d-channel meter with both slots (%zu values), "
            "%d runs, median [best]:\n\n",
            input.readings.configuration.identity.channels,
            input.readings.configuration.values.size(), runs);
        std::printf("  building the PDF  %8.3f s  [%.3f]  (target < 1 s)\n",
                    bench::median(building), bench::minimum(building));
        std::printf("  of it, layout     %8.3f s  [%.3f]\n", bench::median(layout),
                    bench::minimum(layout));
        std::printf("  size              %8.1f KiB\n", static_cast<double>(written.bytes) / 1024);
        std::printf("  pages             %8d\n", written.pages);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "report_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
