// watch [--address LIST] [--interval S] [--format csv|jsonl|influx] [--health] [--count N]:
// the meters of the line polled round after round, one record a meter and channel on standard
// output (docs/watch.md). Only reads. The poll and the records are core's (site_poll.h,
// record_formats.h); this file drives them and stops at a signal.
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "common.h"
#include "poll_loop.h"
#include "record_formats.h"
#include "site_poll.h"

namespace cli {

namespace {

void put(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int watch(const Arguments& a) {
    // Every option is checked before the port is opened.
    const SiteOptions site = site_options_of(a);
    const std::string format_name = a.format.empty() ? std::string("csv") : a.format;
    const std::optional<record_formats::Format> format = record_formats::format_of(format_name);
    if (!format) throw Failure("неизвестный формат: " + format_name + " (csv, jsonl или influx)");
    const std::int64_t count = a.named("--count") ? whole(a, "--count") : 0;
    const meter_connection::Settings settings = settings_at_first(a, site);

    load_link();
    site_poll::SitePoll poll(settings, site.addresses, a.with_health);
    const StopGuard stop;
    if (*format == record_formats::Format::csv) put(record_formats::csv_header(a.with_health));
    while (interrupted == 0 && (count == 0 || poll.rounds() < count)) {
        const auto started = std::chrono::steady_clock::now();
        poll.round([&](const site_poll::Record& record) {
            for (const std::string& line : record_formats::lines(record, *format, a.with_health))
                put(line);
        });
        if (interrupted != 0 || (count != 0 && poll.rounds() >= count)) break;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        if (spent < site.interval) stop.pause(site.interval - spent);
    }
    close_link();
    return done;
}

}  // namespace cli
