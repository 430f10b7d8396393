// A thread a test starts that ends with the scope it was started in, however the scope is left. A
// failed ASSERT returns early: a joinable std::thread would then abort the whole test program and
// hide every later result. On such an early end this one first calls its let-go (what the test
// would have done to let the thread finish: open a gate, stop the play) and then joins it.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace vantle::testsupport {

class TestThread {
public:
    TestThread() = default;
    template <class Body>
    explicit TestThread(Body&& body, std::function<void()> letGo = {})
        : letGo_(std::move(letGo)), thread_(std::forward<Body>(body)) {}
    TestThread(TestThread&&) = delete;
    TestThread& operator=(TestThread&&) = delete;
    ~TestThread() {
        if (!thread_.joinable()) return;
        if (letGo_) letGo_();
        thread_.join();
    }

    // The test's own end of the thread, once it has let it go.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::function<void()> letGo_;
    std::thread thread_;
};

}  // namespace vantle::testsupport
