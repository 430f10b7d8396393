#pragma once

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "VantleNativeStream/MainThreadScheduler.hpp"
#include "VantlePlayer/Announcer.hpp"

// The announcements made while it lives, in order: what a screen reader is told as a notification
// (the screen reader's road hears the same on the AT-SPI bus). An announcement waits until its
// words have settled; here they settle as the event loop turns again (words changed within one
// turn are one burst, said once with its last words), unless the test holds them and settles
// them by hand.
class ShownNotifications final {
public:
    ShownNotifications() {
        vantle::Announcer::listen([this](QWidget* window, const QString& text) {
            names << text;
            windows << window;
        });
        vantle::Announcer::useScheduler(&settling_);
    }
    ~ShownNotifications() {
        vantle::Announcer::useScheduler(nullptr);
        vantle::Announcer::listen({});
    }
    ShownNotifications(const ShownNotifications&) = delete;
    ShownNotifications& operator=(const ShownNotifications&) = delete;

    // Words asked for from now on wait until release() or settle().
    void hold() { settling_.held = true; }
    // Lets every word waiting settle and be said now; the moment after their saying lasts until
    // the event loop turns again.
    void release() {
        settling_.held = false;
        settling_.runHeld();
    }
    // As release(), and lets the moment after each saying pass (the same words may be said again
    // from then on).
    void settle() {
        release();
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }

    QStringList names;
    // The window each was said in, in the same order (for comparison only: it may be gone).
    QList<const QWidget*> windows;

private:
    class Settling final : public vantle::MainThreadScheduler {
    public:
        struct Task final : Pending {
            std::function<void()> run;
            bool cancelled = false;
            void cancel() override { cancelled = true; }
        };
        std::shared_ptr<Pending> after(vantle::Duration, std::function<void()> task) override {
            auto pending = std::make_shared<Task>();
            pending->run = std::move(task);
            if (held) {
                waiting_.push_back(pending);
            } else {
                QTimer::singleShot(0, QCoreApplication::instance(), [pending] {
                    if (!pending->cancelled) pending->run();
                });
            }
            return pending;
        }
        void post(std::function<void()> task) override { QTimer::singleShot(0, QCoreApplication::instance(), std::move(task)); }
        void runHeld() {
            // In the order asked: a burst's settling first, then its longest wait (found cancelled).
            while (!waiting_.empty()) {
                auto next = waiting_.front();
                waiting_.erase(waiting_.begin());
                if (!next->cancelled) next->run();
            }
        }
        bool held = false;

    private:
        std::vector<std::shared_ptr<Task>> waiting_;
    };
    Settling settling_;
};
