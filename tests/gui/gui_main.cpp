// Every GUI test program: one QApplication on the offscreen platform, and the link library
// that came with the build, loaded the way the monitor loads it.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "link_loaded.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);

    if (!test_support::load_link()) return 1;
    return RUN_ALL_TESTS();
}
