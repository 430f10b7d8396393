#include <gtest/gtest.h>

#include <QApplication>

// Qt widget tests need one QApplication that outlives every test and is gone before exit.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
