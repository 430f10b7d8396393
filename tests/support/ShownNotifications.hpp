#pragma once

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QStringList>

// The notifications of assistive technology shown while it lives, by the name each had then: Qt
// tells the desktop's bridge of every showing of a widget, and a screen reader speaks a
// notification as it is shown (what the screen reader's road hears on the AT-SPI bus).
class ShownNotifications final : public QObject {
public:
    ShownNotifications() { qApp->installEventFilter(this); }
    ~ShownNotifications() override { qApp->removeEventFilter(this); }
    QStringList names;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(watched);
            if (iface && iface->role() == QAccessible::Notification) names << iface->text(QAccessible::Name);
        }
        return false;
    }
};
