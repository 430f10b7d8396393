#pragma once

#include <QTabBar>
#include <QTabWidget>

#include "VantlePlayer/PaintedAccessibility.hpp"

namespace vantle::app {

// A tab bar read by assistive technology as a page tab list named by its current tab, with one
// page tab per tab. The current tab is selected, and focused only while the bar has the keyboard
// (Qt's own reading keeps it focused after the keyboard has moved on, beside the control that has
// it). Pressing a tab shows its page. Main thread.
class PageTabBar final : public QTabBar, public PaintedElements {
    Q_OBJECT
public:
    explicit PageTabBar(QWidget* parent = nullptr);

    quint64 paintedGeneration() const override { return generation_; }
    int paintedCount() const override { return count(); }
    PaintedElement paintedElement(int index) const override;
    void paintedAction(int index, const QString& action) override;
    QAccessible::Role paintedViewRole() const override { return QAccessible::PageTabList; }
    QString paintedViewName() const override;

protected:
    void tabInserted(int index) override;
    void tabRemoved(int index) override;

private:
    quint64 generation_ = 1;
};

// A tab widget whose tab bar is a PageTabBar.
class PageTabs final : public QTabWidget {
    Q_OBJECT
public:
    explicit PageTabs(QWidget* parent = nullptr);
};

}  // namespace vantle::app
