#pragma once

#include <QStringList>

#include "VantlePlayer/Announcer.hpp"

// The announcements made while it lives, in order: what a screen reader is told as a notification
// (the screen reader's road hears the same on the AT-SPI bus).
class ShownNotifications final {
public:
    ShownNotifications() {
        vantle::Announcer::listen([this](QWidget*, const QString& text) { names << text; });
    }
    ~ShownNotifications() { vantle::Announcer::listen({}); }
    ShownNotifications(const ShownNotifications&) = delete;
    ShownNotifications& operator=(const ShownNotifications&) = delete;
    QStringList names;
};
