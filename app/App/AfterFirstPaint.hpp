#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace vantle::app {

// Runs a task once, on the event loop's next turn after the widget's first paint: what the first
// window need not wait for. Goes with the widget; a task not yet run is dropped with it.
class AfterFirstPaint final : public QObject {
public:
    AfterFirstPaint(QWidget* widget, std::function<void()> task) : QObject(widget), task_(std::move(task)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && task_) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                auto task = std::exchange(task_, nullptr);
                if (task) task();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> task_;
};

}  // namespace vantle::app
