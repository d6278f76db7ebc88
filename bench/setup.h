// What the benchmarks that drive the monitor's own code set up first.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "config.h"
#include "device_link.h"
#include "figures.h"
#include "gelt_sim.h"

namespace bench {

// The link library beside the benchmark (c_files/main.so), loaded as the monitor loads it and
// made the link in use.
inline const device_link::LinkTable* load_link() {
    std::string error;
    const device_link::LinkTable* link =
        device_link::load(device_link::default_library_path(), error);
    if (link == nullptr) throw std::runtime_error(error);
    config::c_program = link;
    return link;
}

// The port the link opens for `meter`: the pty's path, or its TCP address as a tcp:// or
// mbtcp:// port.
inline std::string link_port(const gelt::sim::Meter& meter) {
    switch (meter.transport()) {
        case gelt::sim::Transport::tcp:
            return "tcp://" + meter.port();
        case gelt::sim::Transport::mbtcp:
            return "mbtcp://" + meter.port();
        case gelt::sim::Transport::pty:
            break;
    }
    return meter.port();
}

// Opens the link to `meter` at `baud`: a 1 s response wait and a 20 ms byte time-out.
inline void connect(const device_link::LinkTable* link, const gelt::sim::Meter& meter, int baud) {
    const std::string port = link_port(meter);
    if (link->build_server(1, port.c_str(), baud, 'N', 1, 0, 0, 20000) != 0)
        throw std::runtime_error("build_server failed on " + port);
}

// What `read` gives with the link's block read taken away (every value read on its own, as
// for a meter that refuses blocks); the link in use is `link` again afterwards.
template <typename Read>
auto value_by_value(const device_link::LinkTable* link, Read&& read) {
    device_link::LinkTable without_blocks = *link;
    without_blocks.read_block = nullptr;
    config::c_program = &without_blocks;
    auto result = read();
    config::c_program = link;
    return result;
}

// The register reads (functions 3 and 4) in the meter's request log: how many, and the time
// they take on a line at `baud`.
struct WireTime {
    std::size_t reads = 0;
    double seconds = 0;
};
inline WireTime read_wire_time(const gelt::sim::Meter& meter, int baud) {
    WireTime w;
    for (const gelt::sim::RequestEntry& r : meter.request_log()) {
        if (r.function != 3 && r.function != 4) continue;
        w.seconds += exchange_seconds(8, 5 + 2.0 * r.count, baud);
        ++w.reads;
    }
    return w;
}

}  // namespace bench
