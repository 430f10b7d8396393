/*
 * Runs one game window: a top-level widget whose picture widget and overlay both fill it, around a
 * session model that holds phase and settings. Frames come through a presenter whose nudge is
 * queued onto the GUI thread, while keys go from the picture widget through reportKey to the onKey
 * callback. Changes of phase or title end in syncTitle, changes of size or scaling in
 * layoutPicture. Preferences are reached through a wrapper that retire() cuts once the window has
 * closed and saved its place. The factory keeps a set of its living windows so that closeAll can
 * retire them.
 */
#include "VantlePlayer/NativePlayerWindow.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "PlaybackStripWidget.hpp"
#include "PlayerOverlayWidget.hpp"
#include "PlayerStyle.hpp"
#include "PlayerWindowWidget.hpp"
#include "PopoverPlacement.hpp"
#include "VantleNativeStream/LinuxKeyCodes.hpp"
#include "VantleNativeStream/PlayerPresentation.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"
#include "VantlePlayer/QtMainThreadScheduler.hpp"
#include "VantleSupport/Log.hpp"
#include "VideoSurfaceWidget.hpp"

namespace vantle {

using namespace PlayerChromeLayout;

namespace {

// QImage only wraps the pixel buffer it is given, so copy() is what lets the result outlive the
// image. Rows are taken as tightly packed, four bytes to a pixel; an empty image gives a null
// QImage.
QImage toQImage(const Image& image) {
    if (image.isEmpty()) return {};
    return QImage(image.rgba().data(), image.width(), image.height(), image.width() * 4, QImage::Format_RGBA8888).copy();
}

// reportKey ignores the events of these keys, so a modifier pressed alone is neither reported nor
// kept among the held keys.
bool isModifierOnly(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

// Guards the handler below, which one thread may replace while a destructor on another reads it.
// As a function-local static it is made on first use, which C++ does once even with several
// threads asking.
std::mutex& offThreadMutex() {
    static std::mutex m;
    return m;
}

// Returns a reference so that the setter can swap the handler in place; callers hold
// offThreadMutex() while they use it. Until one is set, the handler logs the message and aborts.
NativePlayerWindow::OffThreadHandler& offThreadHandler() {
    static NativePlayerWindow::OffThreadHandler handler = [](const std::string& what) {
        logLine(logtag::stream, what);
        std::abort();
    };
    return handler;
}

// Widgets belong to the GUI thread: one destroyed elsewhere races the event loop that paints it.
void checkGuiThread() {
#ifndef NDEBUG
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no GUI thread to compare with, so the check passes.
    if (!app || QThread::currentThread() == app->thread()) return;
    NativePlayerWindow::OffThreadHandler handler;
    {
        // The handler is copied under the lock and called after it is released: the mutex is not
        // recursive, and a handler that sets another one would otherwise deadlock.
        std::lock_guard lock(offThreadMutex());
        handler = offThreadHandler();
    }
    if (handler) handler("game window destroyed off the GUI thread");
#endif
}

}  // namespace

// Hands back the previous handler so that a caller can put it back later.
NativePlayerWindow::OffThreadHandler NativePlayerWindow::setOffThreadDestructionHandler(OffThreadHandler handler) {
    std::lock_guard lock(offThreadMutex());
    return std::exchange(offThreadHandler(), std::move(handler));
}

void PlayerWindowWidget::closeEvent(QCloseEvent* e) {
    // The tests run from left to right: a close made by the program skips the question, and so
    // does a window with nobody to ask. onCloseRequest is called only for the closes that remain,
    // and its false keeps the window open.
    if (closingByCaller || !onCloseRequest || onCloseRequest()) {
        // Runs while the window is still shown, which is when its geometry can be saved.
        if (onClosing) onClosing();
        e->accept();
    } else {
        e->ignore();
    }
}

void PlayerWindowWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (onDoubleClick) onDoubleClick(e);
    else QWidget::mouseDoubleClickEvent(e);
}

void PlayerWindowWidget::contextMenuEvent(QContextMenuEvent* e) {
    if (onContextMenu) onContextMenu(e);
    else QWidget::contextMenuEvent(e);
}

void PlayerWindowWidget::resizeEvent(QResizeEvent*) {
    if (onResized) onResized();
}

// Passes everything to the preferences the window was made with until it is cut from them; after
// that it reads as empty and keeps nothing.
class NativePlayerWindow::HeldPreferences final : public Preferences {
public:
    // Keeps a pointer and owns nothing: the preferences must live until cut() is called or this
    // object is gone.
    explicit HeldPreferences(Preferences& held) : held_(&held) {}
    std::optional<PreferenceValue> value(const std::string& key) const override {
        // The lock is held through the forwarded call, not just while the pointer is tested, so
        // cut() cannot return in the middle of one.
        std::lock_guard lock(mutex_);
        return held_ ? held_->value(key) : std::nullopt;
    }
    void set(const std::string& key, const PreferenceValue& value) override {
        std::lock_guard lock(mutex_);
        if (held_) held_->set(key, value);
    }
    void remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        if (held_) held_->remove(key);
    }
    std::vector<std::string> keys() const override {
        std::lock_guard lock(mutex_);
        return held_ ? held_->keys() : std::vector<std::string>{};
    }
    // Waits for a call in progress; after it returns, nothing reaches the old preferences through
    // this object.
    void cut() {
        std::lock_guard lock(mutex_);
        held_ = nullptr;
    }

private:
    mutable std::mutex mutex_;
    Preferences* held_;
};

// The model gets the wrapper and not the caller's preferences, so one cut() ends its access too.
// Members are initialised in the order of their declaration, so scheduler_ and defaults_ have to
// be declared before model_, which uses both.
NativePlayerWindow::NativePlayerWindow(const std::string& title, Size size, Preferences& defaults,
                                       std::shared_ptr<MainThreadScheduler> scheduler)
    : scheduler_(std::move(scheduler)),
      defaults_(std::make_unique<HeldPreferences>(defaults)),
      model_(std::make_unique<PlayerSessionModel>(*defaults_, scheduler_)),
      window_(std::make_unique<PlayerWindowWidget>()),
      gameTitle_(title),
      contentAspectSize_(size) {
    // The presenter's nudge comes from its conversion thread: a queued call, dropped once the
    // picture widget is gone.
    auto videoGuard = std::make_shared<QPointer<VideoSurfaceWidget>>();
    // The widget needs the presenter to be made and the presenter's callback needs the widget, so
    // the callback shares a guard that is still empty here and is filled once video_ exists. The
    // guard's pointer is read only inside the queued call, on the GUI thread.
    presenter_ = std::make_shared<FramePresenter>([videoGuard] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(app, [videoGuard] {
            if (VideoSurfaceWidget* video = videoGuard->data()) video->pictureReady();
        }, Qt::QueuedConnection);
    });

    // window_ is owned by a unique_ptr; if Qt deleted the widget on close, it would be deleted
    // twice.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    window_->setAutoFillBackground(true);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Qt::black);
    window_->setPalette(palette);

    setAccessibleRole(window_.get(), QAccessible::Window);
    video_ = new VideoSurfaceWidget(presenter_, window_.get());
    *videoGuard = video_;
    setAccessibleRole(video_, QAccessible::Graphic);
    video_->setAccessibleName(QStringLiteral("Game picture"));
    // Made after the picture widget, so it is stacked above it.
    overlay_ = new PlayerOverlayWidget(*model_, this, window_.get());

    const Size start = fitWithin(size, availableContentArea());
    window_->resize(qMax(1, qRound(start.width)), qMax(1, qRound(start.height)));
    const Size minimum = fitWithin(contentMinimumSize(size), availableContentArea());
    window_->setMinimumSize(qRound(minimum.width), qRound(minimum.height));
    // Comes after the default size is set, because that size is what it goes back to when the
    // stored bytes are refused.
    restoreGeometry(size);

    fullScreenAction_ = new QAction(window_.get());
    fullScreenAction_->setObjectName(QStringLiteral("fullScreen"));
    fullScreenAction_->setShortcut(QKeySequence(Qt::Key_F11));
    fullScreenAction_->setShortcutContext(Qt::WindowShortcut);
    window_->addAction(fullScreenAction_);
    QObject::connect(fullScreenAction_, &QAction::triggered, window_.get(), [this] { toggleFullScreen(); });
    syncFullScreenAction();
    // The window's callbacks capture a bare this, so the destructor clears them before it destroys
    // the window.
    window_->onClosing = [this] { saveGeometry(); };
    window_->onDoubleClick = [this](QMouseEvent* e) {
        // On the picture (or the dimmed picture around a card), not on the strip or a card.
        QWidget* under = window_->childAt(e->position().toPoint());
        // The overlay fills the window from the same origin (see layoutPicture), so the position
        // in the window can be compared with cardRect() as it is.
        const bool onPicture = under == video_ || (under == overlay_ && !overlay_->cardRect().contains(e->position()));
        if (e->button() != Qt::LeftButton || !onPicture) {
            e->ignore();
            return;
        }
        e->accept();
        toggleFullScreen();
    };
    window_->onContextMenu = [this](QContextMenuEvent* e) {
        e->accept();
        openWindowMenu(e->globalPos());
    };

    window_->onResized = [this] {
        // The first size after leaving full screen is the compositor's: the windowed one is asked back.
        if (windowedSizeDue_ && !window_->isFullScreen()) {
            // Cleared before the resize, which leads back into this callback; the second pass then
            // only lays out the picture.
            windowedSizeDue_ = false;
            if (window_->size() != windowedSize_) window_->resize(windowedSize_);
        }
        layoutPicture();
    };
    window_->onCloseRequest = [this] { return closeRequested(); };
    video_->onKey = [this](QKeyEvent* e, bool down) { reportKey(e, down); };
    video_->onMouseActivity = [this] { model_->noteActivity(); };
    video_->onFocusLost = [this] { releaseHeldKeys(); };
    video_->keepsTab = [this] { return model_->phase() == PlayerSessionModel::Phase::playing; };

    // The current values are read once here, and the callbacks set below carry later changes.
    integerScale_ = model_->integerScale();
    video_->setIntegerScale(integerScale_);
    video_->setLCDShader(model_->lcdShader());
    model_->onIntegerScale = [this](bool on) {
        integerScale_ = on;
        if (video_) video_->setIntegerScale(on);
        layoutPicture();
    };
    model_->onLCDShader = [this](bool on) {
        if (video_) video_->setLCDShader(on);
    };
    modelObserver_ = model_->addObserver([this] { syncTitle(); });
    // Keyboard focus entering the overlay (the strip's buttons) counts as activity once.
    QObject::connect(qApp, &QApplication::focusChanged, window_.get(), [this](QWidget*, QWidget* now) {
        // focusChanged reports focus moves in the whole application, so the ancestor test picks
        // out those into this window's overlay.
        model_->noteStripFocus(now && overlay_ && overlay_->isAncestorOf(now));
        // Remembered so that F6 in movePane can go back to the strip widget that had the focus
        // last.
        if (now && overlay_ && overlay_->strip()->isAncestorOf(now)) stripFocus_ = now;
    });
    layoutPicture();
    syncTitle();
}

NativePlayerWindow::~NativePlayerWindow() {
    checkGuiThread();
    // A window that has been closed is hidden and saved its place in closeEvent already.
    if (window_->isVisible()) saveGeometry();
    window_->onClosing = nullptr;
    window_->onDoubleClick = nullptr;
    window_->onContextMenu = nullptr;
    model_->removeObserver(modelObserver_);
    model_->onIntegerScale = nullptr;
    model_->onLCDShader = nullptr;
    window_->onCloseRequest = nullptr;
    window_->onResized = nullptr;
    video_->onFocusLost = nullptr;  // the focus leaving widgets that go is no user's doing
    window_.reset();  // the widgets go before the model they read
    // Last step: takes the window out of its factory's set. It is empty for a window that no
    // factory made.
    if (forget_) forget_();
}

// The order matters. The callbacks go first, so that key releases caused by the closing no longer
// reach the caller; the preferences are cut last, so that the close can still save the geometry.
// The object itself stays alive with its owner.
void NativePlayerWindow::retire() {
    onClose = nullptr;
    onKey = nullptr;
    close();
    defaults_->cut();
}

QWidget* NativePlayerWindow::widget() const { return window_.get(); }

void NativePlayerWindow::setOnPicturePainted(std::function<void()> callback) { video_->onPainted = std::move(callback); }

std::int64_t NativePlayerWindow::picturesPainted() const { return video_->picturesPainted(); }

PlayerChromeLayout::Size NativePlayerWindow::availableContentArea() const {
    QScreen* screen = window_ && window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QRect available = screen->availableGeometry();
    // The frame around the content: known once the window is shown, else a usual title bar.
    QMargins frame(0, 0, 0, 0);
    if (window_ && window_->isVisible()) {
        const QRect outer = window_->frameGeometry(), inner = window_->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    }
    // This also covers a shown window whose frame adds nothing at the top. With no frame known, a
    // desktop area of 1920 by 1040 leaves 1920 by 1000 for the content.
    if (frame.top() <= 0) frame.setTop(40);
    return {double(available.width() - frame.left() - frame.right()),
            double(available.height() - frame.top() - frame.bottom())};
}

void NativePlayerWindow::show() {
    // A Wayland compositor places a new window itself and heeds no move(): the window asks only for
    // its size there.
    if (QScreen* screen = window_->screen(); screen && !placed_ && !compositorPlacesWindows()) {
        // Only a window without a restored place is centred. For an area of 1920 by 1080 at the
        // origin, QRect's centre is (959, 539), so a window of 800 by 600 goes to (559, 239).
        const QRect available = screen->availableGeometry();
        window_->move(available.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    // The picture widget is where keys are read, so without the focus it would report none.
    video_->setFocus(Qt::OtherFocusReason);
}

void NativePlayerWindow::close() {
    // close() delivers the close event before it returns, so the flag covers just this one close,
    // and a later click on the close button asks again.
    window_->closingByCaller = true;
    window_->close();
    window_->closingByCaller = false;
}

// Applies the stored place and size, then gives the window this game's shape. With nothing stored,
// or bytes that Qt refuses, the window keeps the default size and show() centres it where windows
// can be moved.
void NativePlayerWindow::restoreGeometry(Size start) {
    const auto stored = defaults_->data(geometryKey);
    if (!stored || stored->empty()) return;
    const QSize before = window_->size();
    const QByteArray bytes(reinterpret_cast<const char*>(stored->data()), static_cast<qsizetype>(stored->size()));
    if (!window_->restoreGeometry(bytes)) {
        window_->resize(before);
        return;
    }
    // Only the place and the width are the person's: the shape is this game's, the window opens
    // windowed, and all of it fits the screen it lands on.
    if (window_->windowState() != Qt::WindowNoState) window_->setWindowState(Qt::WindowNoState);
    // Measured after the restore, which may have put the window on another screen.
    const Size available = availableContentArea();
    const Size minimum = fitWithin(contentMinimumSize(start), available);
    const Size remembered{double(window_->width()), double(window_->height())};
    if (auto next = reshapedContent(remembered, start, available, minimum)) {
        window_->resize(qMax(1, qRound(next->width)), qMax(1, qRound(next->height)));
    }
    // Reached only when the stored bytes were accepted; it keeps show() from centring the window
    // over the restored place.
    placed_ = true;
}

// Full-screen, maximized and minimized windows are passed over, so the last windowed geometry
// stays stored.
void NativePlayerWindow::saveGeometry() {
    if (!window_ || window_->isFullScreen() || window_->isMaximized() || window_->isMinimized()) return;
    const QByteArray bytes = window_->saveGeometry();
    defaults_->setData(geometryKey, PreferenceData(bytes.begin(), bytes.end()));
}

bool NativePlayerWindow::isFullScreen() const { return window_->isFullScreen(); }

void NativePlayerWindow::setFullScreen(bool on) {
    if (on == window_->isFullScreen()) return;
    if (on) {
        saveGeometry();  // the place to remember is the windowed one
        windowedSize_ = window_->size();
        window_->showFullScreen();
    } else {
        window_->showNormal();
        // Set after showNormal(), so that a resize delivered inside that call does not use it up;
        // the first one afterwards does, in onResized. windowedSize_ is invalid until full screen
        // has been entered through this method.
        windowedSizeDue_ = compositorPlacesWindows() && windowedSize_.isValid();
    }
    syncFullScreenAction();
}

void NativePlayerWindow::toggleFullScreen() { setFullScreen(!window_->isFullScreen()); }

// Also called before the menu opens, because the window system can change the state without going
// through setFullScreen.
void NativePlayerWindow::syncFullScreenAction() {
    fullScreenAction_->setText(window_->isFullScreen() ? QStringLiteral("Exit Full Screen")
                                                       : QStringLiteral("Enter Full Screen"));
}

QMenu* NativePlayerWindow::openWindowMenu(const QPoint& globalPos) {
    syncFullScreenAction();
    QMenu* menu = PlayerStyle::darkMenu(QString(), window_.get());
    menu->setObjectName(QStringLiteral("windowMenu"));
    // The item names the key; the key itself stays the window's (F11 works with the menu closed).
    QAction* item = menu->addAction(fullScreenAction_->text() + QLatin1Char('\t') +
                                    fullScreenAction_->shortcut().toString(QKeySequence::NativeText));
    item->setObjectName(QStringLiteral("fullScreen"));
    QObject::connect(item, &QAction::triggered, window_.get(), [this] { toggleFullScreen(); });
    // popup() returns without waiting for a choice, so the caller gets a menu that is still open.
    menu->popup(globalPos);
    return menu;
}

// With onClose set, the window never closes by itself: the callback is told, the close event is
// refused, and it is up to the callback's side to call close(). The callback is copied first
// because it may clear onClose while it runs, for example through retire() or presentEndState().
bool NativePlayerWindow::closeRequested() {
    if (!onClose) return true;
    auto callback = onClose;
    callback();
    return false;
}

// The order of the tests matters: F6 is offered to movePane before anything else, and repeats,
// bare modifiers and F11 are sorted out before the key is translated. Only what is left reaches
// heldKeys_ and onKey.
void NativePlayerWindow::reportKey(QKeyEvent* e, bool down) {
    if (movePane(e, down)) return;
    if (e->isAutoRepeat()) {
        e->accept();  // a held key reports one down and one up
        return;
    }
    if (isModifierOnly(e->key())) {
        e->ignore();
        return;
    }
    if (e->key() == Qt::Key_F11 && fullScreenAction_ && fullScreenAction_->isEnabled()) {
        e->accept();  // the window's full-screen key (its press went to the window): no game key
        return;
    }
    const auto code = LinuxKeyCodes::macKeyCode(e->nativeScanCode(), e->key());
    // A key without a code, or one with nobody listening, is ignored so that Qt can offer it to
    // the parent widget; it is not recorded as held.
    if (!code || !onKey) {
        e->ignore();
        return;
    }
    e->accept();
    // Recorded before the callback runs, so that if the callback makes the focus leave,
    // releaseHeldKeys already knows this key.
    if (down) heldKeys_.insert(*code);
    else heldKeys_.erase(*code);
    auto callback = onKey;
    callback(*code, down);
}

// Moves the focus between picture and strip on F6, with or without Shift. True means the event is
// used up; false leaves it to reportKey, which is how F6 stays a game key while playing.
bool NativePlayerWindow::movePane(QKeyEvent* e, bool down) {
    if (e->key() != Qt::Key_F6 || (e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != Qt::NoModifier) return false;
    if (model_->phase() == PlayerSessionModel::Phase::playing) return false;
    e->accept();
    // Releases and repeats are used up without effect, so one press moves the focus once.
    if (!down || e->isAutoRepeat()) return true;
    QWidget* strip = overlay_->strip();
    if (strip->isAncestorOf(QApplication::focusWidget())) {
        video_->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    const auto reachable = [this, strip](QWidget* w) {
        return w && strip->isAncestorOf(w) && w->isVisibleTo(window_.get()) && w->isEnabled() &&
               (w->focusPolicy() & Qt::TabFocus);
    };
    QWidget* target = reachable(stripFocus_) ? stripFocus_.data() : nullptr;
    // Used only when the remembered widget cannot take the focus. The focus chain is a ring, so
    // the walk ends on coming back to the window; if nothing is reachable, the focus stays where
    // it is.
    for (QWidget* w = window_->nextInFocusChain(); !target && w && w != window_.get(); w = w->nextInFocusChain()) {
        if (reachable(w)) target = w;
    }
    if (target) target->setFocus(Qt::ShortcutFocusReason);
    return true;
}

// Reports an up for each key still held when the focus leaves, since their real releases may go to
// another window. The set is emptied before the callbacks, so a callback that leads back here
// finds nothing to release twice.
void NativePlayerWindow::releaseHeldKeys() {
    const auto held = std::exchange(heldKeys_, {});
    if (!onKey) return;
    auto callback = onKey;
    for (const auto code : held) callback(code, false);
}

void NativePlayerWindow::flushVideo() {
    presenter_->flush();
    video_->clearPicture();
}

// Takes the first still there is: the given image cropped to the game's aspect, the poster already
// set, the model's artwork, and last a single black pixel, so there is a picture to set in each
// case.
void NativePlayerWindow::freezeFrame(std::optional<Image> still) {
    presenter_->setFrozen(true);
    QImage picture;
    if (still && !still->isEmpty()) {
        const Rect crop = gameCrop({double(still->width()), double(still->height())}, gameAspect_);
        picture = toQImage(*still).copy(QRect(qRound(crop.x), qRound(crop.y), qRound(crop.width), qRound(crop.height)));
    } else if (video_->hasPoster()) {
        picture = *video_->poster();
    } else if (model_->artwork()) {
        picture = toQImage(*model_->artwork());
    } else {
        picture = QImage(1, 1, QImage::Format_RGB32);
        picture.fill(Qt::black);
    }
    video_->setPoster(picture);
    video_->clearPicture();
}

void NativePlayerWindow::unfreeze() {
    presenter_->flush();
    presenter_->setFrozen(false);
    // The still stays until the next picture arrives.
}

void NativePlayerWindow::setPoster(const Image& poster) { video_->setPoster(toQImage(poster)); }

void NativePlayerWindow::setPaused(bool paused) {
    model_->setPaused(paused);
    if (paused) {
        // A late pause of a handed or ended window changes nothing there.
        if (model_->phase() == PlayerSessionModel::Phase::paused) video_->setPaused(true);
    } else {
        // Resuming is passed on whatever the phase, and the focus returns to the picture so that
        // keys are reported again after the strip had it.
        video_->setPaused(false);
        video_->setFocus(Qt::OtherFocusReason);
    }
    syncTitle();
}

void NativePlayerWindow::beginTeardown() {
    model_->beginTeardown();
    syncTitle();
}

void NativePlayerWindow::presentEndState(const PlayerEndState& state) {
    // With no callback left, closeRequested() answers true and the window's own close button
    // closes it at once.
    onClose = nullptr;
    if (state.kind == PlayerEndState::Kind::handed) model_->presentHanded();
    else model_->presentEnded(state.copy());
    syncTitle();
}

void NativePlayerWindow::restorePauseOverlay() {
    model_->restorePaused();
    syncTitle();
}

void NativePlayerWindow::setTitle(const std::string& title) {
    gameTitle_ = title;
    syncTitle();
}

std::string NativePlayerWindow::title() const { return gameTitle_; }

// Runs on each notice from the model, many of which leave the title as it was, so the window is
// touched only when the text differs.
void NativePlayerWindow::syncTitle() {
    const QString text = QString::fromStdString(
        PlayerPresentation::windowTitle(gameTitle_, model_->phase(), model_->deviceName()));
    if (window_->windowTitle() != text) window_->setWindowTitle(text);
}

void NativePlayerWindow::setGameAspectRatio(std::optional<double> ratio) {
    gameAspect_ = validAspect(ratio);
    video_->setGameAspect(gameAspect_);
    // A ratio of 1.5 gives a content size of 720 by 480. If validAspect yields no ratio, the
    // window keeps its present shape and only the picture is laid out again.
    if (gameAspect_) setSize({*gameAspect_ * 480, 480});
    layoutPicture();
}

// Keeps the size of the game's part of the stream, which layoutPicture uses for the scale readout.
// With no aspect set, or a size that is not positive, the pixels are kept as they come.
void NativePlayerWindow::noteStreamSize(Size pixels) {
    Size size = pixels;
    if (gameAspect_ && size.positive()) size = gameCrop(size, gameAspect_).size();
    streamPixelSize_ = size;
    video_->setStreamPixelSize(size);
    layoutPicture();
}

void NativePlayerWindow::setSize(Size size) {
    if (!size.positive()) return;
    contentAspectSize_ = size;
    const Size available = availableContentArea();
    const Size minimum = fitWithin(contentMinimumSize(size), available);
    // Set before the resize, because Qt holds a resize to the minimum in force and the old one
    // could be too large for the new shape.
    window_->setMinimumSize(qRound(minimum.width), qRound(minimum.height));
    // A full-screen window keeps its size and takes only the new minimum.
    if (!window_->isFullScreen()) {
        if (auto next = reshapedContent({double(window_->width()), double(window_->height())}, size, available, minimum)) {
            window_->resize(qMax(1, qRound(next->width)), qMax(1, qRound(next->height)));
        }
    }
    layoutPicture();
}

// To be called after a change of window size, stream size or integer scaling, since the readout
// given to the model depends on all three.
void NativePlayerWindow::layoutPicture() {
    if (!window_) return;
    const QRect bounds = window_->rect();
    if (video_ && video_->geometry() != bounds) video_->setGeometry(bounds);
    if (overlay_ && overlay_->geometry() != bounds) overlay_->setGeometry(bounds);
    const Size content{double(bounds.width()), double(bounds.height())};
    model_->setPictureScaleText(pictureReadout(streamPixelSize_, content, integerScale_));
}

// The windows made here that still exist (main thread).
struct NativePlayerWindowFactory::Made {
    // These pointers own nothing; each window takes its own out through forget_ at the end of its
    // destructor.
    std::set<NativePlayerWindow*> windows;
};

NativePlayerWindowFactory::NativePlayerWindowFactory()
    : scheduler_(std::make_shared<QtMainThreadScheduler>()), made_(std::make_shared<Made>()) {}

std::unique_ptr<PlayerSurface> NativePlayerWindowFactory::create(const std::string& title, PlayerChromeLayout::Size size,
                                                                 Preferences& defaults) {
    auto window = std::make_unique<NativePlayerWindow>(title.empty() ? "Vantle" : title, size, defaults, scheduler_);
    made_->windows.insert(window.get());
    // The weak pointer lets a window outlive the factory: the set is then gone and nothing is
    // done. The raw pointer serves only as the key to erase, as the window is being destroyed by
    // then.
    window->forget_ = [made = std::weak_ptr<Made>(made_), raw = window.get()] {
        if (auto windows = made.lock()) windows->windows.erase(raw);
    };
    return window;
}

void NativePlayerWindowFactory::closeAll() {
    // The loop runs over a copy because erasing from the set being walked would invalidate the
    // iterator.
    const auto windows = made_->windows;  // a close may end a window, which then leaves the set
    for (NativePlayerWindow* window : windows) {
        // An earlier retire() may have led to this window's destruction, so its pointer is used
        // only while it is still in the live set.
        if (made_->windows.contains(window)) window->retire();
    }
    // Comes last, so that work the closes have put on the shared scheduler is covered too.
    scheduler_->dropPending();
}

}  // namespace vantle
