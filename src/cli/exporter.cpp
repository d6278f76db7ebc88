// exporter --listen ADDR:PORT [--address LIST] [--interval S] [--health]: the meters of the
// line polled round after round as watch polls them, their last values served to Prometheus
// at /metrics (docs/watch.md). Only reads. The poll and the metrics are core's (site_poll.h,
// site_metrics.h), the server prometheus-cpp's (civetweb underneath); this file drives them,
// holds the server to GET of /metrics and / within bounds, and stops at a signal.
#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>
#include <prometheus/registry.h>

#include <QDateTime>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "common.h"
#include "poll_loop.h"
#include "site_metrics.h"
#include "site_poll.h"

namespace cli {

namespace {

// The server's bounds: a request line and headers of at most 8 KiB (a longer one is refused
// with 413 or 400), each read or write of a connection at most 3 s, one request a connection,
// and four threads, so that clients that send nothing do not keep a scrape waiting.
constexpr const char* max_request_size = "8192";
constexpr const char* request_timeout_ms = "3000";
constexpr const char* threads = "4";

constexpr std::string_view index_page =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>gelt-cli exporter</title>"
    "</head>\n<body><h1>gelt-cli exporter</h1><p><a href=\"/metrics\">/metrics</a></p>"
    "</body></html>\n";

void answer(mg_connection* connection, int status, const char* reason, std::string_view type,
            std::string_view body, bool allow) {
    mg_printf(connection,
              "HTTP/1.1 %d %s\r\nContent-Type: %.*s\r\nContent-Length: %zu\r\n%s"
              "Connection: close\r\n\r\n",
              status, reason, static_cast<int>(type.size()), type.data(), body.size(),
              allow ? "Allow: GET\r\n" : "");
    mg_write(connection, body.data(), body.size());
}

// Before the library's handler sees a request: anything but GET is refused with 405, / gets
// a short page, and any other path than /metrics 404. Nonzero: answered here.
extern "C" int gate(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    const std::string_view method = info->request_method != nullptr ? info->request_method : "";
    const std::string_view uri = info->local_uri != nullptr ? info->local_uri : "";
    if (method != "GET") {
        answer(connection, 405, "Method Not Allowed", "text/plain; charset=utf-8",
               "only GET is answered\n", true);
        return 405;
    }
    if (uri == "/") {
        answer(connection, 200, "OK", "text/html; charset=utf-8", index_page, false);
        return 200;
    }
    if (uri != "/metrics") {
        answer(connection, 404, "Not Found", "text/plain; charset=utf-8", "not found\n", false);
        return 404;
    }
    return 0;
}

struct Listen {
    std::string host;
    int port = 0;
};

// "ADDR:PORT" with an IPv4 address (or "localhost") and a port from 0 to 65535.
Listen listen_of(const std::string& text) {
    const auto refused = [&text]() {
        return Failure("неверный адрес сервера: " + text + " (адрес IPv4 и порт, 127.0.0.1:9816)");
    };
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw refused();
    Listen l;
    l.host = text.substr(0, colon);
    if (l.host == "localhost") l.host = "127.0.0.1";
    int parts = 0;
    for (std::size_t at = 0; at <= l.host.size();) {
        const std::size_t dot = std::min(l.host.find('.', at), l.host.size());
        int part = -1;
        const auto [end, ec] = std::from_chars(l.host.data() + at, l.host.data() + dot, part);
        if (ec != std::errc() || end != l.host.data() + dot || dot == at || dot - at > 3 ||
            part > 255)
            throw refused();
        ++parts;
        at = dot + 1;
    }
    if (parts != 4) throw refused();
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, l.port);
    if (first == last || ec != std::errc() || end != last || l.port < 0 || l.port > 65535)
        throw refused();
    return l;
}

}  // namespace

int exporter(const Arguments& a) {
    // Every option is checked before the port is opened.
    const SiteOptions site = site_options_of(a);
    const Listen listen = listen_of(a.listen);
    const meter_connection::Settings settings = settings_at_first(a, site);

    // A signal from the moment the address is printed ends it after the round under way.
    const StopGuard stop;
    site_metrics::SiteMetrics metrics(a.with_health);
    CivetCallbacks callbacks;
    callbacks.begin_request = gate;
    std::unique_ptr<prometheus::Exposer> exposer;
    try {
        exposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{
                "listening_ports", listen.host + ":" + std::to_string(listen.port), "num_threads",
                threads, "max_request_size", max_request_size, "request_timeout_ms",
                request_timeout_ms, "enable_keep_alive", "no"},
            &callbacks);
    } catch (const std::exception& e) {
        throw Failure("не удалось открыть сервер на " + a.listen + ": " + e.what());
    }
    exposer->RegisterCollectable(metrics.registry());
    const std::vector<int> ports = exposer->GetListeningPorts();
    const int port = ports.empty() ? listen.port : ports.front();
    if (listen.host != "127.0.0.1")
        std::fprintf(stderr,
                     "gelt-cli exporter: внимание: /metrics доступен из сети по %s без "
                     "аутентификации; закройте его обратным прокси или межсетевым экраном\n",
                     listen.host.c_str());
    std::printf("http://%s:%d/metrics\n", listen.host.c_str(), port);
    std::fflush(stdout);

    load_link();
    const bool counting = count_exchanges();
    site_poll::SitePoll poll(settings, site.addresses, a.with_health);
    while (interrupted == 0) {
        const auto started = std::chrono::steady_clock::now();
        const std::int64_t started_ms = QDateTime::currentMSecsSinceEpoch();
        poll.round([&](const site_poll::Record& record) { metrics.record(record); });
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        metrics.round_done(started_ms, static_cast<double>(spent.count()) / 1000.0);
        if (counting) {
            const journal::Counters counted = counted_exchanges();
            metrics.exchanges(counted.transactions, counted.failures());
        }
        if (interrupted != 0) break;
        if (spent < site.interval) stop.pause(site.interval - spent);
    }
    close_link();
    return done;
}

}  // namespace cli
