#pragma once

#include <QAccessible>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <vector>

// The accessibility events told while it lives (each with its object and the child of it the event
// is about), as the desktop's bridge would be told them: the test's process has no bridge, so
// accessibility is switched on for its life and the events are taken here instead.
class ToldAccessibility final {
public:
    ToldAccessibility() {
        wasActive_ = QAccessible::isActive();
        current() = this;
        previous_ = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            if (current()) current()->told.push_back({event->type(), event->object(), event->child()});
        });
        QAccessible::setActive(true);
    }
    ~ToldAccessibility() {
        QAccessible::installUpdateHandler(previous_);
        QAccessible::setActive(wasActive_);
        current() = nullptr;
    }
    ToldAccessibility(const ToldAccessibility&) = delete;
    ToldAccessibility& operator=(const ToldAccessibility&) = delete;

    struct Told {
        QAccessible::Event type;
        QPointer<QObject> object;
        int child;
    };
    std::vector<Told> told;

    // How many events of `type` were told of `object` (any object: null).
    long count(QAccessible::Event type, const QObject* object = nullptr) const {
        return std::count_if(told.begin(), told.end(),
                             [&](const Told& t) { return t.type == type && (!object || t.object == object); });
    }

private:
    static ToldAccessibility*& current() {
        static ToldAccessibility* instance = nullptr;
        return instance;
    }
    QAccessible::UpdateHandler previous_ = nullptr;
    bool wasActive_ = false;
};
