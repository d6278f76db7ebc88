// Every program of this folder: core logic against the virtual meter through the real link,
// with no widget and no display; the link library that came with the build, loaded the way the
// monitor loads it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>

#include "config.h"
#include "device_link.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);

    std::string error;
    const device_link::LinkTable* link =
        device_link::load(device_link::default_library_path(), error);
    if (link == nullptr) {
        std::fprintf(stderr, "cannot load the link library: %s\n", error.c_str());
        return 1;
    }
    config::c_program = link;
    return RUN_ALL_TESTS();
}
