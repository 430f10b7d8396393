#include "Design/KeyboardFocus.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Design/FocusRing.hpp"

namespace vantle::app {
namespace {

constexpr int haloMargin = static_cast<int>(FocusRing::outset);

// The halo's margins around its widget: the ring's outset on every side.
class HaloStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin) return haloMargin;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The accent ring around the focused button: a frame that follows its widget (moves, resizes,
// hides with it) and lets every click through.
class FocusHalo final : public QFocusFrame {
public:
    FocusHalo() {
        setObjectName(QStringLiteral("focusHalo"));
        setStyle(&haloStyle());
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    static HaloStyle& haloStyle() {
        static auto* style = new HaloStyle;  // lives as long as the application's widgets
        return *style;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!widget()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF element = QRectF(rect()).adjusted(haloMargin, haloMargin, -haloMargin, -haloMargin);
        FocusRing::paint(painter, element, widget()->palette(), haloMargin, 6 + haloMargin);
    }
};

// Whether the halo goes around `widget` when the keyboard brings the focus there: buttons other
// than check boxes and radio buttons (the style rings those itself), and widgets that ask for it.
bool wearsHalo(const QWidget* widget) {
    if (!widget) return false;
    if (widget->property("focusHalo").isValid()) return widget->property("focusHalo").toBool();
    return qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QCheckBox*>(widget) &&
           !qobject_cast<const QRadioButton*>(widget);
}

bool isAltKey(const QKeyEvent* key) { return key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta; }

// Alt (or Meta) pressed alone while an assistive technology listens.
//
// Alt pressed and released alone puts the keyboard on the menu bar: the menu bar arms on the
// announcement of the press (the shortcut override that Qt sends before a key press) reaching its
// window, and switches its keyboard mode on the release. While an assistive technology listens,
// Qt's AT-SPI bridge takes every key pressed or released on a window (the original) before it
// reaches a widget, asks the desktop's registry whether a listener wants it, and then posts a copy
// to the same window, in the order the keys came: when the registry answers, or after 100 ms
// without an answer. The original press was announced before the bridge took it, and Qt announces
// the copy once more as it delivers it to the widget that has the keyboard then.
// - The menu bar hears the original release (it listens ahead of the bridge while armed), so a copy
//   of the press announced after that release armed it again and the copy of the release switched
//   the keyboard mode off: Alt alone undone whenever the registry answers late (a loaded machine, a
//   screen reader that listens to keys). The window hears each press announced once: the copy's
//   announcement of a press whose original was announced to its window is kept from the window
//   that holds a menu bar.
// - Keys that make a shortcut act on their original at once (Alt+V opens the menu), so a late copy
//   of the Alt pressed before it reached the menu that had opened since, and Alt in an open menu
//   closes it. A copy of an Alt press is not delivered to a menu (a popup) that opened after its
//   original was announced.
// A press delivered as it came (no bridge holds it) has no copy; a copy of a press whose
// announcement was not heard is announced and delivered as usual.
class AltThroughTheBridge {
public:
    // Whether `event`, on its way to `watched`, is to be kept from it.
    bool filter(QObject* watched, QEvent* event) {
        const auto type = event->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        // The copy's announcement comes between the copy's arrival at its window and its delivery.
        if (type != QEvent::ShortcutOverride) copyAnnounced_ = false;
        if (!isAltKey(key)) return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (type == QEvent::ShortcutOverride) {
            if (event->spontaneous()) {
                if (window) pending_.push_back(Original{window, key->timestamp(), QApplication::activePopupWidget()});
                return false;
            }
            if (!copyAnnounced_) return false;
            const auto* widget = qobject_cast<const QWidget*>(watched);
            return widget && widget->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
        }
        if (type != QEvent::KeyPress) return false;
        if (!window && event->spontaneous()) {
            // The original reached a widget: no bridge holds it, no copy follows.
            std::erase_if(pending_, [key](const Original& original) { return original.timestamp == key->timestamp(); });
            return false;
        }
        if (!window || event->spontaneous()) return false;
        std::erase_if(pending_, [](const Original& original) { return !original.window; });
        const auto original = std::find_if(pending_.begin(), pending_.end(),
                                           [window](const Original& o) { return o.window == window; });
        if (original == pending_.end()) return false;
        const bool popupSince = QApplication::activePopupWidget() && QApplication::activePopupWidget() != original->popup;
        pending_.erase(original);
        copyAnnounced_ = !popupSince;
        return popupSince;
    }

private:
    // An original press announced to its window whose copy or delivery has not come yet.
    struct Original {
        QPointer<QWindow> window;
        quint64 timestamp;
        QPointer<QWidget> popup;  // the popup open then
    };
    std::vector<Original> pending_;  // in the order they came
    bool copyAnnounced_ = false;  // the copy being delivered is of a press announced already
};

class KeyboardHelper final : public QObject {
public:
    KeyboardHelper() : QObject(qApp) {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (alt_.filter(watched, event)) return true;
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget != QApplication::focusWidget() || !KeyboardFocus::returnPresses(widget)) return false;
        if (!key->isAutoRepeat()) static_cast<QAbstractButton*>(widget)->click();
        return true;
    }

private:
    void follow(QWidget* now) {
        const bool keyboard = now && now->window()->testAttribute(Qt::WA_KeyboardFocusChange);
        if (!keyboard || !wearsHalo(now)) {
            if (halo_) halo_->setWidget(nullptr);
            return;
        }
        if (!halo_) halo_ = new FocusHalo;
        halo_->setWidget(now);
        halo_->update();
    }

    QPointer<FocusHalo> halo_;
    AltThroughTheBridge alt_;
};

// Whether `widget` is an unchosen button of a group of exclusive choices that has a chosen one: the
// group is one Tab stop, its chosen button, and the arrows move within it.
bool unchosenInGroup(const QWidget* widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (!button || !button->isCheckable() || button->isChecked()) return false;
    if (const QButtonGroup* group = button->group(); group && group->exclusive()) return group->checkedButton() != nullptr;
    if (!button->autoExclusive() || !button->parentWidget()) return false;
    const auto siblings = button->parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
    return std::any_of(siblings.begin(), siblings.end(),
                       [](const QAbstractButton* other) { return other->autoExclusive() && other->isChecked(); });
}

bool isTabStop(const QWidget* widget, const QWidget* window) {
    return widget != window && widget->window() == window && (widget->focusPolicy() & Qt::TabFocus) &&
           widget->isEnabled() && widget->isVisibleTo(window) && !widget->focusProxy() && !unchosenInGroup(widget);
}

}  // namespace

namespace KeyboardFocus {

void install() {
    static QPointer<KeyboardHelper> helper;
    if (!helper && qApp) helper = new KeyboardHelper;
}

bool returnPresses(const QWidget* widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (!button || !button->isEnabled() || !button->isVisible()) return false;
    // A dialog gives Return to its default button.
    return !qobject_cast<const QDialog*>(button->window());
}

}  // namespace KeyboardFocus

namespace {

constexpr const char* markedPane = "vantleKeyboardPane";

// How many parents stand between `widget` and the top.
int depth(const QWidget* widget) {
    int levels = 0;
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) ++levels;
    return levels;
}

}  // namespace

PaneOrder::PaneOrder(QWidget* window, std::vector<Pane> panes)
    : QObject(window), window_(window), panes_(std::move(panes)) {
    auto* next = new QShortcut(QKeySequence(Qt::Key_F6), window);
    next->setContext(Qt::WindowShortcut);
    connect(next, &QShortcut::activated, this, [this] { focusPane(true); });
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), window);
    previous->setContext(Qt::WindowShortcut);
    connect(previous, &QShortcut::activated, this, [this] { focusPane(false); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || now->window() != window_) return;
        const auto all = this->panes();
        const std::size_t pane = paneOf(all, now);
        if (pane >= all.size()) return;
        const QWidget* first = all[pane].front();
        std::erase_if(lastFocused_, [](const auto& entry) { return !entry.first; });
        const auto known = std::find_if(lastFocused_.begin(), lastFocused_.end(),
                                        [first](const auto& entry) { return entry.first == first; });
        if (known != lastFocused_.end()) known->second = now;
        else lastFocused_.emplace_back(all[pane].front(), now);
    });
}

void PaneOrder::markPane(QWidget* widget) { widget->setProperty(markedPane, true); }

std::vector<PaneOrder::Pane> PaneOrder::panes() const {
    std::vector<Pane> out;
    for (const Pane& pane : panes_) {
        out.push_back(pane);
        std::vector<QWidget*> marked;
        for (const auto& part : pane) {
            if (!part) continue;
            for (QWidget* inside : part->findChildren<QWidget*>()) {
                if (inside->property(markedPane).toBool() && inside->isVisibleTo(window_)) marked.push_back(inside);
            }
        }
        std::stable_sort(marked.begin(), marked.end(), [this](QWidget* a, QWidget* b) {
            const QPoint at = a->mapTo(window_, QPoint(0, 0)), bt = b->mapTo(window_, QPoint(0, 0));
            return at.y() != bt.y() ? at.y() < bt.y() : at.x() < bt.x();
        });
        for (QWidget* widget : marked) out.push_back(Pane{widget});
    }
    return out;
}

std::size_t PaneOrder::paneOf(const std::vector<Pane>& panes, const QWidget* widget) {
    std::size_t found = panes.size();
    int nearest = -1;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        for (const auto& part : panes[i]) {
            if (!part || !(part == widget || part->isAncestorOf(widget))) continue;
            if (const int levels = depth(part); levels > nearest) {
                nearest = levels;
                found = i;
            }
        }
    }
    return found;
}

std::vector<QWidget*> PaneOrder::tabStops() const {
    std::vector<QWidget*> stops;
    for (QWidget* widget = window_->nextInFocusChain(); widget && widget != window_; widget = widget->nextInFocusChain()) {
        if (isTabStop(widget, window_)) stops.push_back(widget);
    }
    const auto all = panes();
    std::stable_sort(stops.begin(), stops.end(),
                     [&all](QWidget* a, QWidget* b) { return paneOf(all, a) < paneOf(all, b); });
    return stops;
}

QWidget* PaneOrder::lastFocusedIn(const Pane& pane) const {
    for (const auto& [first, last] : lastFocused_) {
        if (first && first == pane.front()) return last;
    }
    return nullptr;
}

void PaneOrder::focus(QWidget* target, Qt::FocusReason reason) {
    target->setFocus(reason);
    // A control inside a scrolled column comes into view, as Tab inside the column brings it.
    for (QWidget* up = target->parentWidget(); up && up != window_; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) scroll->ensureWidgetVisible(target);
    }
}

bool PaneOrder::focusNext(bool forward) {
    const auto stops = tabStops();
    if (stops.empty()) return false;
    QWidget* at = window_->focusWidget();
    auto here = std::find(stops.begin(), stops.end(), at);
    std::size_t next = 0;
    if (here != stops.end()) {
        const auto place = static_cast<std::size_t>(here - stops.begin());
        next = forward ? (place + 1) % stops.size() : (place + stops.size() - 1) % stops.size();
    } else if (!forward) {
        next = stops.size() - 1;
    }
    focus(stops[next], forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool PaneOrder::focusPane(bool forward) {
    const auto stops = tabStops();
    if (stops.empty()) return false;
    const auto all = panes();
    const std::size_t count = all.size() + 1;  // the panes and what lies in none
    const QWidget* at = window_->focusWidget();
    const std::size_t here = at ? paneOf(all, at) : count - 1;
    for (std::size_t step = 1; step <= count; ++step) {
        const std::size_t pane = forward ? (here + step) % count : (here + count * 2 - step) % count;
        QWidget* last = pane < all.size() ? lastFocusedIn(all[pane]) : nullptr;
        if (last && paneOf(all, last) == pane && std::find(stops.begin(), stops.end(), last) != stops.end()) {
            focus(last, Qt::ShortcutFocusReason);
            return true;
        }
        for (QWidget* stop : stops) {
            if (paneOf(all, stop) == pane) {
                focus(stop, Qt::ShortcutFocusReason);
                return true;
            }
        }
    }
    return false;
}

}  // namespace vantle::app
