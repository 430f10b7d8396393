#include <gtest/gtest.h>

#include <QCoreApplication>

// Tests of Qt Core objects need one QCoreApplication (an event loop, no display) that outlives
// every test and is gone before exit.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
