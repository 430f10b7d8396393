#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "VantleNativeStream/PlayerSurface.hpp"
#include "VantlePlayer/QtMainThreadScheduler.hpp"

class QAction;
class QKeyEvent;
class QMenu;

namespace vantle {



class PlayerWindowWidget;
class VideoSurfaceWidget;
class PlayerOverlayWidget;

// The game window: a titled, resizable top-level window showing the stream's picture, with the overlay
// (toasts, playback strip, pause sheet, end panel) above it. It implements the PlayerSurface contract
// (see PlayerSurface.hpp) for the stream manager and has no logic about streams or input mapping:
// keys, close requests and the user's choices leave through onKey, onClose and the model's callbacks.
// Main thread only, except what PlayerSurface allows from any thread.
class NativePlayerWindow final : public PlayerSurface {
public:
    NativePlayerWindow(const std::string& title, Size size, Preferences& defaults,
                       std::shared_ptr<MainThreadScheduler> scheduler);
    ~NativePlayerWindow() override;

    void show() override;
    void close() override;
    std::shared_ptr<FramePresenter> presenter() override { return presenter_; }
    void flushVideo() override;
    void freezeFrame(std::optional<Image> still) override;
    void unfreeze() override;
    void setPoster(const Image& poster) override;
    void setPaused(bool paused) override;
    void beginTeardown() override;
    void presentEndState(const PlayerEndState& state) override;
    void restorePauseOverlay() override;
    void setTitle(const std::string& title) override;
    std::string title() const override;
    void syncTitle() override;
    void setGameAspectRatio(std::optional<double> ratio) override;
    void noteStreamSize(Size pixels) override;
    void setSize(Size size) override;
    Size contentAspectSize() const override { return contentAspectSize_; }
    PlayerSessionModel& model() override { return *model_; }

    // Debug builds check that a game window (and so every widget of it) is destroyed on the GUI
    // thread. A window destroyed elsewhere calls this handler; the default one writes a log line and
    // aborts. Returns the handler it replaces.
    using OffThreadHandler = std::function<void(const std::string& what)>;
    static OffThreadHandler setOffThreadDestructionHandler(OffThreadHandler handler);

    // For the application, tests and screenshots.
    QWidget* widget() const;
    VideoSurfaceWidget* videoSurface() const { return video_; }
    PlayerOverlayWidget* overlay() const { return overlay_; }
    std::optional<double> gameAspectRatio() const { return gameAspect_; }

    // Called after every paint that put a new picture on screen (diagnostics and measurements).
    void setOnPicturePainted(std::function<void()> callback);
    std::int64_t picturesPainted() const;

    // A key event of the window: auto-repeats are swallowed, modifiers alone and keys without a Mac
    // code pass on; the rest go to onKey when it is set. Outside play, F6 and Shift+F6 are the
    // window's: they move the keyboard between its two panes, the strip and the picture (where the
    // sheet or the end panel listens), back onto the strip's button last focused; in play every key
    // is the game's.
    void reportKey(QKeyEvent* event, bool down);
    // The picture lost the keyboard (focus moved away, the window was deactivated or hidden): every
    // key reported down and not yet up is reported up, since its release will never arrive here.
    void releaseHeldKeys();
    // The window's close button or shortcut: onClose decides when it is set.
    bool closeRequested();

    // Full screen: F11, a double-click on the picture and the window's menu (a right-click) switch
    // it; Escape keeps its game role (the pause menu), so F11 is the way out.
    bool isFullScreen() const;
    void setFullScreen(bool on);
    void toggleFullScreen();
    // The window's menu at a point of the window (what a right-click opens).
    QMenu* openWindowMenu(const QPoint& globalPos);

    // Where the game window opened last, under this key, so the next one opens there at that width.
    static constexpr const char* geometryKey = "vantle.player.windowGeometry";

private:
    friend class NativePlayerWindowFactory;
    // The preferences as the window and its model use them: those it was made with, until cut.
    class HeldPreferences;

    // Closes the window without telling anyone (its place remembered, as any close does), then cuts
    // it and its model from the preferences: nothing of the window reads or writes them afterwards.
    void retire();
    void layoutPicture();
    Size availableContentArea() const;
    void restoreGeometry(Size start);
    void saveGeometry();
    void syncFullScreenAction();
    // Moves the keyboard to the other pane for F6 outside play; answers whether the key was that.
    bool movePane(QKeyEvent* event, bool down);

    std::shared_ptr<MainThreadScheduler> scheduler_;
    std::unique_ptr<HeldPreferences> defaults_;  // before the model, which reads and writes it
    std::unique_ptr<PlayerSessionModel> model_;
    std::shared_ptr<FramePresenter> presenter_;
    std::unique_ptr<PlayerWindowWidget> window_;
    VideoSurfaceWidget* video_ = nullptr;      // owned by window_
    PlayerOverlayWidget* overlay_ = nullptr;   // owned by window_
    std::string gameTitle_;
    Size contentAspectSize_;
    std::optional<double> gameAspect_;
    Size streamPixelSize_;
    bool integerScale_ = false;
    int modelObserver_ = 0;
    std::set<std::uint16_t> heldKeys_;  // Mac codes reported down and not yet up
    std::function<void()> forget_;      // the factory that made the window forgets it
    QAction* fullScreenAction_ = nullptr;  // owned by window_
    QPointer<QWidget> stripFocus_;         // the strip's button the keyboard was last on
    bool placed_ = false;                  // a remembered place was restored: show() keeps it
    // The window's size before full screen, given back to it once it has left full screen where a
    // Wayland compositor would hand it another (Qt 6.4 on Weston takes its decoration off it).
    QSize windowedSize_;
    bool windowedSizeDue_ = false;
};

// Makes NativePlayerWindows on the Qt main thread: what the application hands the stream manager.
// It knows which of the windows it made still exist, wherever they are held.
class NativePlayerWindowFactory final : public PlayerSurfaceFactory {
public:
    NativePlayerWindowFactory();
    std::unique_ptr<PlayerSurface> create(const std::string& title, PlayerChromeLayout::Size size,
                                          Preferences& defaults) override;
    std::shared_ptr<MainThreadScheduler> mainThread() override { return scheduler_; }

    // Main thread. Closes every window made here that still exists, without telling its stream
    // (each remembers its place, as a close does), and cuts each from the preferences it was made
    // with. What owns those preferences calls it before they go, once the streams are gone: a
    // window still held by a stream that ends later never touches them again, and the tasks still
    // waiting for the main thread are dropped (their waiters told), so that the windows they hold
    // go here rather than in Qt's clean-up.
    void closeAll();

private:
    struct Made;
    std::shared_ptr<QtMainThreadScheduler> scheduler_;
    std::shared_ptr<Made> made_;
};

}  // namespace vantle
