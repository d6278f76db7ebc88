// What the benchmarks that drive the monitor's own code set up first.
#pragma once

#include <stdexcept>
#include <string>

#include "config.h"
#include "device_link.h"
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

// Opens the link to `meter` at `baud`: a 1 s response wait and a 20 ms byte time-out.
inline void connect(const device_link::LinkTable* link, const gelt::sim::Meter& meter, int baud) {
    if (link->build_server(1, meter.port().c_str(), baud, 'N', 1, 0, 0, 20000) != 0)
        throw std::runtime_error("build_server failed on " + meter.port());
}

}  // namespace bench
