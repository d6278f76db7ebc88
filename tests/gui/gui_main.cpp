// Every GUI test program: one QApplication on the offscreen platform, and the link library
// that came with the build, loaded the way the monitor loads it.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "config.h"
#include "device_link.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);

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
