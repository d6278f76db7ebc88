// Every program of this folder: core logic against the virtual meter through the real link,
// with no widget and no display; the link library that came with the build, loaded the way the
// monitor loads it.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "link_loaded.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);

    if (!test_support::load_link()) return 1;
    return RUN_ALL_TESTS();
}
