// The exporter's /metrics answer time while the poll runs: five virtual meters on one line at
// an emulated 19200 Bd polled round after round
// on a thread of their own (the site's poll and its metrics, as gelt-cli exporter runs them), the
// metrics served by prometheus-cpp's server with the exporter's bounds, and scraped over a plain
// socket; idle (no round yet) against polling, with and without the health's figures.
#include <prometheus/exposer.h>
#include <prometheus/registry.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "http_client.h"
#include "setup.h"
#include "site_metrics.h"
#include "site_poll.h"

namespace {

using Clock = std::chrono::steady_clock;

// One GET of /metrics over HTTP/1.0 (the tests' client): its time in ms and the body's size.
double scrape(int port, std::size_t& bytes) {
    const auto start = Clock::now();
    const cli_test::Answer answer = cli_test::http(port, "GET", "/metrics");
    if (answer.status != 200) throw std::runtime_error("no answer to GET /metrics");
    bytes = answer.body.size();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void run(bool health) {
    gelt::sim::Options options;
    options.slaves = {1, 2, 3, 4, 5};
    options.baud_emulation = 19200;
    gelt::sim::Meter line(options);
    meter_connection::Settings settings;
    settings.port = line.port();
    settings.response = {1, 0};
    settings.baud = 19200;

    site_metrics::SiteMetrics metrics(health);
    prometheus::Exposer exposer(std::vector<std::string>{
        "listening_ports", "127.0.0.1:0", "num_threads", "4", "max_request_size", "8192",
        "request_timeout_ms", "3000", "enable_keep_alive", "no"});
    exposer.RegisterCollectable(metrics.registry());
    const int port = exposer.GetListeningPorts().front();

    constexpr int scrapes = 200;
    std::size_t bytes = 0;
    std::vector<double> idle;
    for (int i = 0; i < scrapes; ++i) idle.push_back(scrape(port, bytes));
    const std::size_t idle_bytes = bytes;

    site_poll::SitePoll poll(settings, {1, 2, 3, 4, 5}, health);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread poller([&] {
        while (!stop) {
            const auto started = Clock::now();
            poll.round([&](const site_poll::Record& r) { metrics.record(r); });
            metrics.round_done(0, std::chrono::duration<double>(Clock::now() - started).count());
            ++rounds;
        }
    });
    while (rounds == 0) ::poll(nullptr, 0, 10);  // every series made
    std::vector<double> polling;
    for (int i = 0; i < scrapes; ++i) {
        polling.push_back(scrape(port, bytes));
        ::poll(nullptr, 0, 5);  // spread over the rounds
    }
    stop = true;
    poller.join();
    std::printf("%-8s idle    (%5zu B): median %.3f ms, max %.3f ms\n",
                health ? "health" : "values", idle_bytes, bench::median(idle),
                bench::maximum(idle));
    std::printf("%-8s polling (%5zu B): median %.3f ms, max %.3f ms (%d rounds of 5 meters)\n",
                health ? "health" : "values", bytes, bench::median(polling),
                bench::maximum(polling), rounds.load());
}

}  // namespace

int main() {
    bench::load_link();
    std::printf(
        "gelt-cli exporter: /metrics answer time, %d scrapes each, 5 meters polled back to back "
        "at an emulated 19200 Bd\n",
        200);
    run(false);
    run(true);
    return 0;
}
