// The link library that came with the build, loaded the way the monitor loads it, for a test
// program's main: false (and a line on standard error) when it cannot be loaded.
#pragma once

#include <cstdio>
#include <string>

#include "config.h"
#include "device_link.h"

namespace test_support {

inline bool load_link() {
    std::string error;
    const device_link::LinkTable* link =
        device_link::load(device_link::default_library_path(), error);
    if (link == nullptr) {
        std::fprintf(stderr, "cannot load the link library: %s\n", error.c_str());
        return false;
    }
    config::c_program = link;
    return true;
}

}  // namespace test_support
