// The main of the tests that mount small file systems: the process's mounts are made its own
// first, while it has one thread, so that nothing it mounts is seen outside it or outlives it.

#include "support/SmallDisk.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    vk::test::makeMountsPrivate();
    qputenv("LC_ALL", "C");
    std::setlocale(LC_ALL, "C");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
