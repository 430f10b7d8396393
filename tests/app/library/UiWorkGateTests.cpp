#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <future>
#include <thread>

#include "Library/UiWorkGate.hpp"

using namespace vantle::app;

namespace {

// Painting off the UI thread stops at the application's end: work already running is waited for,
// work that comes later is dropped.
TEST(UiWorkGate, TheEndWaitsForRunningWorkAndDropsWhatComesLater) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    UiWorkGate::install();
    int ran = 0;
    EXPECT_TRUE(UiWorkGate::run([&] { ++ran; }));
    EXPECT_EQ(ran, 1);

    std::promise<void> entered, release;
    std::atomic<int> order{0};
    int workEnded = 0, closeReturned = 0;
    std::thread worker([&] {
        UiWorkGate::run([&] {
            entered.set_value();
            release.get_future().wait();
            workEnded = ++order;
        });
    });
    entered.get_future().wait();
    std::thread closer([&] {
        UiWorkGate::close();
        closeReturned = ++order;
    });
    release.set_value();
    worker.join();
    closer.join();
    EXPECT_EQ(workEnded, 1);
    EXPECT_EQ(closeReturned, 2);  // the close returned only after the running work had ended

    EXPECT_FALSE(UiWorkGate::run([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    // Installing again for the same application does not reopen it.
    UiWorkGate::install();
    EXPECT_FALSE(UiWorkGate::run([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

}  // namespace
