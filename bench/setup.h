// What the benchmarks that drive the monitor's own code set up first.
#pragma once

#include <stdexcept>
#include <string>

#include "config.h"
#include "device_link.h"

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

}  // namespace bench
