#pragma once

// A game window without a screen for the stream manager's tests: a real FramePresenter and a real
// PlayerSessionModel behind the window's interface, a log of the calls it received, and a main
// thread of its own that runs posted work in order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <atomic>
#include <vector>

#include "VantleNativeStream/PlayerSurface.hpp"
#include "VantleNativeStream/SerialStrand.hpp"

namespace vantle::testing {

// A main thread: one thread running posted tasks in order. Delayed tasks run after their delay on
// the same thread (the model's toasts and strip timers); nothing in the tests waits for them.
class ThreadMainScheduler final : public MainThreadScheduler, public std::enable_shared_from_this<ThreadMainScheduler> {
public:
    struct Timer final : Pending {
        std::atomic<bool> cancelled{false};
        void cancel() override { cancelled = true; }
    };

    ThreadMainScheduler() : strand_(std::make_shared<SerialStrand>()) { strand_->start(strand_); }
    ~ThreadMainScheduler() override { shutdown(); }

    void shutdown() { strand_->shutdown(); }

    std::shared_ptr<Pending> after(Duration, std::function<void()>) override {
        // Timers of the model (toasts, hiding the strip) are not part of what these tests look at.
        return std::make_shared<Timer>();
    }

    void post(std::function<void()> task) override {
        ++posted_;
        strand_->post(std::move(task));
    }
    // Tasks handed to this main thread so far.
    int posted() const { return posted_.load(); }

    // Runs `task` on the main thread and waits for it.
    void sync(std::function<void()> task) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        post([&] {
            task();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }

    bool isMainThread() const { return strand_->isCurrent(); }

private:
    const std::shared_ptr<SerialStrand> strand_;
    std::atomic<int> posted_{0};
};

struct SurfaceRecord {
    std::mutex mutex;
    std::vector<std::string> calls;  // in order, e.g. "create Title 960x640", "show", "close"
    std::atomic<bool> offMainThread{false};  // a member other than presenter() was called off the main thread
    std::set<const void*> alive;             // surfaces not yet destroyed
    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
    int count(const std::string& call) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
};

class RecordingPlayerSurface final : public PlayerSurface {
public:
    RecordingPlayerSurface(std::shared_ptr<ThreadMainScheduler> main, std::shared_ptr<SurfaceRecord> record,
                           Preferences& defaults, std::string title, Size size)
        : main_(std::move(main)),
          record_(std::move(record)),
          presenter_(std::make_shared<FramePresenter>([] {})),
          model_(defaults, main_),
          title_(std::move(title)),
          size_(size) {
        FrameScaler::Target target;
        target.width = 64;
        target.height = 36;
        presenter_->setTarget(target);
        std::lock_guard lock(record_->mutex);
        record_->alive.insert(this);
    }
    ~RecordingPlayerSurface() override {
        check();
        std::lock_guard lock(record_->mutex);
        record_->alive.erase(this);
    }

    void show() override { note("show"); }
    void close() override { note("close"); }
    std::shared_ptr<FramePresenter> presenter() override { return presenter_; }
    void flushVideo() override {
        note("flushVideo");
        presenter_->flush();
    }
    void freezeFrame(std::optional<Image> still) override {
        note(still ? "freezeFrame still" : "freezeFrame");
        presenter_->setFrozen(true);
    }
    void unfreeze() override {
        note("unfreeze");
        presenter_->setFrozen(false);
    }
    void setPoster(const Image&) override { note("setPoster"); }
    void setPaused(bool paused) override {
        note(paused ? "setPaused true" : "setPaused false");
        model_.setPaused(paused);
    }
    void beginTeardown() override {
        note("beginTeardown");
        model_.beginTeardown();
    }
    void presentEndState(const PlayerEndState&) override {
        note("presentEndState");
        onClose = nullptr;
        model_.presentHanded();
    }
    void restorePauseOverlay() override {
        note("restorePauseOverlay");
        model_.restorePaused();
    }
    void setTitle(const std::string& title) override {
        note("setTitle " + title);
        title_ = title;
    }
    std::string title() const override { return title_; }
    void syncTitle() override { note("syncTitle"); }
    void setGameAspectRatio(std::optional<double>) override { note("setGameAspectRatio"); }
    void noteStreamSize(Size pixels) override { note("noteStreamSize " + text(pixels)); }
    void setSize(Size size) override {
        note("setSize " + text(size));
        size_ = size;
    }
    Size contentAspectSize() const override { return size_; }
    PlayerSessionModel& model() override {
        check();
        return model_;
    }

private:
    static std::string text(Size size) {
        return std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height));
    }
    void check() const {
        if (!main_->isMainThread()) record_->offMainThread = true;
    }
    void note(std::string call) {
        check();
        record_->note(std::move(call));
    }

    std::shared_ptr<ThreadMainScheduler> main_;
    std::shared_ptr<SurfaceRecord> record_;
    std::shared_ptr<FramePresenter> presenter_;
    PlayerSessionModel model_;
    std::string title_;
    Size size_;
};

class RecordingSurfaceFactory final : public PlayerSurfaceFactory {
public:
    std::unique_ptr<PlayerSurface> create(const std::string& title, PlayerChromeLayout::Size size,
                                          Preferences& defaults) override {
        if (!main->isMainThread()) record->offMainThread = true;
        record->note("create " + title + " " + std::to_string(static_cast<int>(size.width)) + "x" +
                     std::to_string(static_cast<int>(size.height)));
        auto surface = std::make_unique<RecordingPlayerSurface>(main, record, defaults, title, size);
        std::lock_guard lock(mutex);
        last = surface.get();
        ++created;
        return surface;
    }
    std::shared_ptr<MainThreadScheduler> mainThread() override { return main; }

    // Runs `task` on the main thread with the newest surface, when it still exists.
    bool withNewest(const std::function<void(RecordingPlayerSurface&)>& task) {
        bool ran = false;
        main->sync([&] {
            RecordingPlayerSurface* surface = nullptr;
            {
                std::lock_guard lock(mutex);
                surface = last;
            }
            {
                std::lock_guard lock(record->mutex);
                if (!surface || !record->alive.count(surface)) return;
            }
            task(*surface);
            ran = true;
        });
        return ran;
    }
    std::size_t aliveCount() {
        std::lock_guard lock(record->mutex);
        return record->alive.size();
    }

    std::shared_ptr<ThreadMainScheduler> main = std::make_shared<ThreadMainScheduler>();
    std::shared_ptr<SurfaceRecord> record = std::make_shared<SurfaceRecord>();
    std::mutex mutex;
    RecordingPlayerSurface* last = nullptr;
    int created = 0;
};

}  // namespace vantle::testing
