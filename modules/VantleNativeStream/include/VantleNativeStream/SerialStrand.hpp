#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vantle {

// One worker thread running posted tasks in the order they were posted. Any thread may post; a task
// posted after shutdown is dropped. The thread holds the strand (start hands it a shared owner), so
// the strand outlives its owner when the owner lets go on the strand's own thread.
class SerialStrand {
public:
    SerialStrand() = default;
    SerialStrand(const SerialStrand&) = delete;
    SerialStrand& operator=(const SerialStrand&) = delete;

    // Starts the thread; `self` is this strand's own shared owner.
    void start(const std::shared_ptr<SerialStrand>& self) {
        thread_ = std::thread([self] { self->run(); });
        id_ = thread_.get_id();
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    // Ends the thread after the queued tasks; waits for it unless called on it.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_one();
        if (!thread_.joinable()) return;
        if (std::this_thread::get_id() == id_) thread_.detach();
        else thread_.join();
    }

    // Whether the caller runs on the strand's thread.
    bool isCurrent() const { return std::this_thread::get_id() == id_; }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool closed_ = false;
    std::thread thread_;
    std::thread::id id_;
};

}  // namespace vantle
