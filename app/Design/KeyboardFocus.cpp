#include "Design/KeyboardFocus.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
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

// Whether `object` is a window widget with a menu bar of its own.
bool holdsMenuBar(const QObject* object) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget && widget->isWindow() && widget->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
}

// Alt (or Meta) pressed alone while an assistive technology listens.
//
// Alt pressed and released alone puts the keyboard on the menu bar: the menu bar arms on the
// announcement of the press (the shortcut override that Qt sends before a key press) reaching its
// window, and switches its keyboard mode on the release. While an assistive technology listens,
// Qt's AT-SPI bridge takes every key pressed or released on a window (the original) before it
// reaches a widget, asks the desktop's registry whether a listener wants it, and then posts a copy
// to the same window, in the order the keys came: when the registry answers, or after 100 ms
// without an answer; no copy comes of a key the registry keeps. The original press was announced
// before the bridge took it (a press that makes a shortcut goes no further: no bridge takes it),
// and Qt announces the copy once more as it delivers it to the widget that has the keyboard then.
// - The menu bar hears the original release (it listens ahead of the bridge while armed), so a copy
//   of the press announced after that release armed it again and the copy of the release switched
//   the keyboard mode off: Alt alone undone whenever the registry answers late (a loaded machine, a
//   screen reader that listens to keys). The window hears each press announced once: the copy's
//   announcement is kept from the window that holds a menu bar when that window heard the
//   original's. An original announced to an open menu was not heard there, so its copy, coming
//   after the menu has closed (Escape's copy closed it), arms the menu bar as the press would have.
// - Keys that make a shortcut act on their original at once (Alt+V opens the menu), so a late copy
//   of the Alt pressed before it reached the menu that had opened since, and Alt in an open menu
//   closes it. A copy of an Alt press is not delivered to a menu (a popup) shown after its
//   original was announced; menus are shown again and again, so each showing is counted.
// Every key a bridge may be holding is recorded in the order it came: each press as it is
// announced (a press that makes a shortcut goes no further and is never copied), each release as it
// comes to its window. A key that reaches a widget as it came (no bridge holds it) has no copy and
// leaves no record. A copy is paired with the first record of its window, type and key; the records
// before it had their copy or never get one (the registry kept the key, a shortcut took the press)
// and go with it, and records older than a few seconds are let go: no bridge holds a key that long.
// A copy with no record is announced and delivered as usual.
// Releases are seen only by a filter ahead of the bridge, which starts listening when an assistive
// technology does, after this filter was installed: a copy of a release that was never seen puts
// this filter ahead of the others, once the event being filtered now is done with. It keeps no
// original from anyone.
class AltThroughTheBridge final : public QObject {
public:
    AltThroughTheBridge() : QObject(qApp) {
        clock_.start();
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
            if (isPopup(watched)) {
                // A popup shown again is visible already while it is shown: its earlier count goes too.
                std::erase_if(popups_, [watched](const auto& shown) {
                    return !shown.first || shown.first == watched || !shown.first->isVisible();
                });
                popups_.emplace_back(static_cast<QWidget*>(watched), ++popupsShown_);
            }
            return false;
        case QEvent::ShortcutOverride:
            return announcement(watched, static_cast<const QKeyEvent*>(event), event->spontaneous());
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return key(watched, static_cast<const QKeyEvent*>(event), event->spontaneous());
        default:
            return false;
        }
    }

private:
    // A key pressed or released that a bridge may be holding.
    struct Held {
        QPointer<QWindow> window;
        QEvent::Type type;
        int key;
        quint64 timestamp;
        qint64 at;            // on `clock_`, when it came
        bool heard;           // a press whose announcement reached the window that holds a menu bar
        quint64 popupsShown;  // how many popups had been shown when it came
    };
    static constexpr qint64 heldAtMostMs = 5000;

    static bool isPopup(const QObject* object) {
        const auto* widget = qobject_cast<const QWidget*>(object);
        return widget && widget->isWindow() && widget->windowType() == Qt::Popup;
    }

    bool announcement(QObject* watched, const QKeyEvent* key, bool original) {
        auto* window = qobject_cast<QWindow*>(watched);
        if (window) {
            if (original) {
                record(window, QEvent::KeyPress, key);
                originalAnnounced_ = true;
            }
            return false;
        }
        if (!holdsMenuBar(watched)) return false;
        if (originalAnnounced_) {
            // The original's announcement goes on from its window to the widgets: the window that
            // holds the menu bar hears it.
            if (held_.empty()) return false;
            Held& press = held_.back();
            if (press.type == QEvent::KeyPress && press.key == key->key() && press.timestamp == key->timestamp() &&
                press.window == static_cast<const QWidget*>(watched)->windowHandle()) {
                press.heard = true;
            }
            return false;
        }
        // A copy's announcement: kept from the window that holds the menu bar when that window heard
        // the original's.
        if (!copyAnnounced_ || !isAltKey(key)) return false;
        copyAnnounced_ = false;
        return true;
    }

    bool key(QObject* watched, const QKeyEvent* key, bool original) {
        auto* window = qobject_cast<QWindow*>(watched);
        const auto type = key->type();
        // A new key comes, or the copy is delivered after its announcement.
        if (window || type == QEvent::KeyPress) copyAnnounced_ = false;
        originalAnnounced_ = false;
        if (original) {
            if (window && type == QEvent::KeyRelease) {
                record(window, type, key);
            } else if (!window && watched->isWidgetType()) {
                // The original reached a widget: no bridge holds it, no copy follows.
                const auto came = std::find_if(held_.rbegin(), held_.rend(), [&](const Held& held) {
                    return held.type == type && held.key == key->key() && held.timestamp == key->timestamp();
                });
                if (came != held_.rend()) held_.erase(std::next(came).base());
            }
            return false;
        }
        if (!window) return false;
        // A copy comes to its window.
        letGoOfOld();
        const auto paired = std::find_if(held_.begin(), held_.end(), [&](const Held& held) {
            return held.window == window && held.type == type && held.key == key->key();
        });
        if (paired == held_.end()) {
            if (type == QEvent::KeyRelease) goAhead();
            return false;
        }
        const Held copied = *paired;
        held_.erase(held_.begin(), std::next(paired));
        if (type != QEvent::KeyPress || !isAltKey(key)) return false;
        const bool popupSince = popupShownSince(copied.popupsShown);
        copyAnnounced_ = copied.heard && !popupSince;
        return popupSince;
    }

    void record(QWindow* window, QEvent::Type type, const QKeyEvent* key) {
        letGoOfOld();
        held_.push_back(Held{window, type, key->key(), key->timestamp(), clock_.elapsed(), false, popupsShown_});
    }

    // Whether the popup open now was shown after `count` popups had been.
    bool popupShownSince(quint64 count) const {
        const QWidget* popup = QApplication::activePopupWidget();
        if (!popup) return false;
        const auto shown =
            std::find_if(popups_.rbegin(), popups_.rend(), [popup](const auto& entry) { return entry.first == popup; });
        return shown != popups_.rend() && shown->second > count;
    }

    void letGoOfOld() {
        const qint64 now = clock_.elapsed();
        std::erase_if(held_, [now](const Held& held) { return !held.window || now - held.at > heldAtMostMs; });
    }

    // Puts this filter ahead of the application's others. Not while an event goes through them: the
    // list they are called from is being walked.
    void goAhead() {
        if (goingAhead_) return;
        goingAhead_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                goingAhead_ = false;
                qApp->installEventFilter(this);
            },
            Qt::QueuedConnection);
    }

    QElapsedTimer clock_;
    std::deque<Held> held_;  // in the order they came
    std::vector<std::pair<QPointer<QWidget>, quint64>> popups_;  // the popups shown, each with its count
    quint64 popupsShown_ = 0;
    bool originalAnnounced_ = false;  // an original press is being announced
    // The copy being delivered is of a press whose announcement the menu bar's window heard.
    bool copyAnnounced_ = false;
    bool goingAhead_ = false;
};

// Whether the keyboard may highlight `item` of `menu`, as Qt's own keys choose.
bool highlightable(const QMenu* menu, const QAction* item) {
    if (item->isSeparator() || !item->isVisible()) return false;
    return item->isEnabled() || menu->style()->styleHint(QStyle::SH_Menu_AllowActiveAndDisabled, nullptr, menu);
}

// The menu bar that has `menu` open (the bar's highlighted title is the menu's), if one has.
QMenuBar* barOpening(const QMenu* menu) {
    for (QObject* holder : menu->menuAction()->associatedObjects()) {
        auto* bar = qobject_cast<QMenuBar*>(holder);
        if (bar && bar->activeAction() == menu->menuAction()) return bar;
    }
    return nullptr;
}

// The title of `bar` after (`forward`) or before `from`, round the bar, as its arrows go: one it
// shows (hidden titles, separators and those folded into the bar's overflow are passed) and may
// highlight.
QAction* besideInBar(const QMenuBar* bar, const QAction* from, bool forward) {
    const auto titles = bar->actions();
    const auto count = titles.size();
    const auto at = titles.indexOf(from);
    if (at < 0) return nullptr;
    const bool disabledToo = bar->style()->styleHint(QStyle::SH_Menu_AllowActiveAndDisabled, nullptr, bar);
    for (qsizetype step = 1; step < count; ++step) {
        QAction* title = titles.at((at + (forward ? step : count - step)) % count);
        if (bar->actionGeometry(title).isValid() && (title->isEnabled() || disabledToo)) return title;
    }
    return nullptr;
}

// Right and Left in a menu opened from a menu bar go to the bar's next and previous menu. Qt goes
// there by handing the keyboard to the bar while the menus change and back to the window's focused
// control once the next menu is open: assistive technology is told that control has the focus and
// reads it over the open menu (the bar's own focus it is never told). While the bar has the
// keyboard itself (Alt alone, Alt with a menu's letter), nothing is handed back and Qt's move
// stands. Otherwise the open menu is closed and the bar opens the next one with its first item
// highlighted, as Qt's move does: the window's control keeps the keyboard throughout, and only the
// menus and their items are told. A submenu's own Right and Left are left to it.
class MenusAlongTheBar final : public QObject {
public:
    MenusAlongTheBar() : QObject(qApp) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Between the menu closed and the next one opened no menu is open, and Qt gives the
        // window's control its keyboard back for that moment (a list tells assistive technology
        // of itself and its cell then): the control kept the keyboard throughout, and is not told.
        if (event->type() == QEvent::FocusIn && switching_ &&
            static_cast<const QFocusEvent*>(event)->reason() == Qt::PopupFocusReason && !qobject_cast<QMenu*>(watched)) {
            return true;
        }
        if (event->type() != QEvent::KeyPress) return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || menu != QApplication::activePopupWidget()) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Right && key->key() != Qt::Key_Left) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        QMenuBar* bar = barOpening(menu);
        if (!bar || QApplication::focusWidget() == bar) return false;
        // Towards the highlighted item's submenu, which that key opens.
        const bool inward = (key->key() == Qt::Key_Right) != menu->isRightToLeft();
        const QAction* item = menu->activeAction();
        if (inward && item && item->isEnabled() && item->menu()) return false;
        QAction* next = besideInBar(bar, menu->menuAction(), (key->key() == Qt::Key_Right) != bar->isRightToLeft());
        if (!next || next == menu->menuAction()) return false;
        switching_ = true;
        menu->hide();
        KeyboardFocus::openFromMenuBar(bar, next);
        switching_ = false;
        return true;
    }

private:
    bool switching_ = false;  // one menu closed, the next not yet open
};

class KeyboardHelper final : public QObject {
public:
    KeyboardHelper() : QObject(qApp) {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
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
    if (!helper && qApp) {
        helper = new KeyboardHelper;
        new AltThroughTheBridge;  // the application's children, as the helper
        new MenusAlongTheBar;
    }
}

void openFromMenuBar(QMenuBar* bar, QAction* title) {
    bar->setActiveAction(title);
    QMenu* menu = title->menu();
    if (!menu || !menu->isVisible()) return;
    const auto items = menu->actions();
    const auto first =
        std::find_if(items.begin(), items.end(), [menu](const QAction* item) { return highlightable(menu, item); });
    if (first != items.end()) menu->setActiveAction(*first);
}

bool returnPresses(const QWidget* widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (!button || !button->isEnabled() || !button->isVisible()) return false;
    if (!qobject_cast<const QDialog*>(button->window())) return true;
    // In a dialog, a button that acts ("Done for now", "Back") takes Return as Space, whether or
    // not it is the default; the dialog's default button has Return where the keyboard is on no
    // such button (a field, a check box, a switch, a disclosure: a choice that Return confirms).
    return !button->isCheckable();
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
    } else if (const auto after = placeAmongStops(at); after) {
        // The keyboard is on a control that is no stop any more (it is being hidden: a notice that
        // went, a shelf that left the page): it goes on from that control's place.
        next = forward ? *after % stops.size() : (*after + stops.size() - 1) % stops.size();
    } else if (!forward) {
        next = stops.size() - 1;
    }
    focus(stops[next], forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

std::optional<std::size_t> PaneOrder::placeAmongStops(const QWidget* widget) const {
    if (!widget || widget == window_ || widget->window() != window_) return std::nullopt;
    // The window's Tab order with `widget` in the place it would have as a stop.
    std::vector<const QWidget*> order;
    bool met = false;
    for (QWidget* other = window_->nextInFocusChain(); other && other != window_; other = other->nextInFocusChain()) {
        if (other == widget) met = true;
        if (other == widget || isTabStop(other, window_)) order.push_back(other);
    }
    if (!met) return std::nullopt;
    const auto all = panes();
    std::stable_sort(order.begin(), order.end(),
                     [&all](const QWidget* a, const QWidget* b) { return paneOf(all, a) < paneOf(all, b); });
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), widget) - order.begin());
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
