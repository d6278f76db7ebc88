// gelt-cli exporter run as a process for the tests: started on a loopback port of the system's
// choice, its /metrics read and its samples looked up by name and labels.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_process.h"
#include "http_client.h"

namespace cli_test {

// The value of the first sample of `name` whose labels hold every one of `labels`
// (`address="5"`, ...) in a text of Prometheus's exposition format.
inline std::optional<double> sample(const std::string& text, const std::string& name,
                                    const std::vector<std::string>& labels = {}) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) != 0) continue;
        const char after = line.size() > name.size() ? line[name.size()] : '\0';
        if (after != '{' && after != ' ') continue;
        bool all = true;
        for (const std::string& l : labels) all = all && line.find(l) != std::string::npos;
        if (!all) continue;
        return std::stod(line.substr(line.rfind(' ') + 1));
    }
    return std::nullopt;
}

class Exporter {
  public:
    // `args` after the connection: the command and its options, "--listen `listen`" added.
    Exporter(const std::string& port, std::vector<std::string> args,
             const std::string& listen = "127.0.0.1:0")
        : process_(make(port, std::move(args), listen)) {
        if (!process_.wait_for_output("/metrics\n", 1, std::chrono::seconds(30))) return;
        const std::string& out = process_.output();
        const std::size_t colon = out.rfind(':', out.find("/metrics"));
        port_ = std::stoi(out.substr(colon + 1));
    }
    int port() const { return port_; }
    Process& process() { return process_; }

    // Scrapes /metrics until `done` holds for its text, or 60 s are up; the last text.
    template <class Done>
    std::string scrape_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            const Answer a = http(port_, "GET", "/metrics");
            text = a.body;
            if (a.status == 200 && done(text)) return text;
            ::poll(nullptr, 0, 20);  // a short pause between scrapes
        }
        return text;
    }

  private:
    static Process make(const std::string& port, std::vector<std::string> args,
                        const std::string& listen) {
        args.insert(args.begin(), {"--port", port});
        args.insert(args.end(), {"--listen", listen});
        return Process(args);
    }
    Process process_;
    int port_ = -1;
};

}  // namespace cli_test
