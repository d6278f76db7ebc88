// The exporter's /metrics answer time while the poll runs: five virtual meters on one line at
// an emulated 19200 Bd polled round after round
// on a thread of their own (the site's poll and its metrics, as gelt-cli exporter runs them), the
// metrics served by prometheus-cpp's server with the exporter's bounds, and scraped over a plain
// socket; idle (no round yet) against polling, with and without the health's figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <prometheus/exposer.h>
#include <prometheus/registry.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "setup.h"
#include "site_metrics.h"
#include "site_poll.h"

namespace {

using Clock = std::chrono::steady_clock;

// One GET of /metrics over HTTP/1.0: its time in ms and the body's size.
double scrape(int port, std::size_t& bytes) {
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("connect");
    }
    const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        throw std::runtime_error("send");
    std::size_t got = 0;
    char chunk[16384];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) break;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes = got;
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
