#include "Design/PageTabs.hpp"

#include <QAccessibleWidget>
#include <QApplication>

namespace vantle::app {
namespace {

// A tab's text as it is read: without the mnemonic's ampersand ("&&" is a plain one).
QString spokenTabText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

// The tab widget around the bar and the pages. Its focus proxy is the bar, so Qt reads it as focused
// whenever the bar has the keyboard: a second focused object beside the bar. It is focused only
// while it has the keyboard itself.
class PageTabsAccessible final : public QAccessibleWidget {
public:
    explicit PageTabsAccessible(QWidget* tabs) : QAccessibleWidget(tabs) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = QApplication::focusWidget() == widget();
        return s;
    }
};

QAccessibleInterface* pageTabsFactory(const QString&, QObject* object) {
    if (auto* tabs = qobject_cast<PageTabs*>(object)) return new PageTabsAccessible(tabs);
    return nullptr;
}

}  // namespace

PageTabBar::PageTabBar(QWidget* parent) : QTabBar(parent) {
    installPaintedAccessibility();  // before anything can ask for this bar's interface
    setObjectName(QStringLiteral("pageTabBar"));
}

PaintedElement PageTabBar::paintedElement(int index) const {
    PaintedElement e;
    if (index < 0 || index >= count()) return e;
    e.role = QAccessible::PageTab;
    const QString given = accessibleTabName(index);
    e.name = given.isEmpty() ? spokenTabText(tabText(index)) : given;
    e.description = tabToolTip(index);
    e.rect = tabRect(index);
    e.selectable = true;
    e.selected = index == currentIndex();
    e.focused = e.selected;  // read as focused only while the bar has the keyboard
    e.disabled = !isTabEnabled(index);
    e.offscreen = !isTabVisible(index) || !e.rect.intersects(rect());
    e.actions = {QAccessibleActionInterface::pressAction()};
    return e;
}

void PageTabBar::paintedAction(int index, const QString& action) {
    if (action == QAccessibleActionInterface::pressAction() && isTabEnabled(index)) setCurrentIndex(index);
}

QString PageTabBar::paintedViewName() const {
    return currentIndex() >= 0 ? paintedElement(currentIndex()).name : QString();
}

void PageTabBar::tabInserted(int index) {
    ++generation_;
    QTabBar::tabInserted(index);
}

void PageTabBar::tabRemoved(int index) {
    ++generation_;
    QTabBar::tabRemoved(index);
}

PageTabs::PageTabs(QWidget* parent) : QTabWidget(parent) {
    static const bool installed = (QAccessible::installFactory(pageTabsFactory), true);
    (void)installed;
    setTabBar(new PageTabBar(this));
}

}  // namespace vantle::app
