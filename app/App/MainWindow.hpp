#pragma once

#include <memory>

#include <QMainWindow>

#include "Library/LibraryPageHosts.hpp"

class QAction;
class QActionGroup;
class QLineEdit;
class QMenu;
class QTimer;
class QToolBar;
class QToolButton;

namespace vantle {
class DeviceLink;
class Preferences;
class SessionCoordinator;
}  // namespace vantle

namespace vantle::app {

class LibraryView;
class PaneOrder;
class LibraryWindowModel;

// The library window: the three-column library view, its toolbar (view style, grouping, filter,
// sort, search), the "/" key, Ctrl+F and Ctrl+R, the Emergency Stop confirmation, playlist import
// and the start-up work. The window's state and decisions are the model's; this shell wires them to
// Qt. Main thread.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 800;
    static constexpr int minimumContentWidth = 640;
    static constexpr int minimumContentHeight = 560;
    // Where the person left the window (its saved geometry), read when the next one opens.
    static constexpr const char* geometryKey = "app.vantle.mainWindow.geometry";

    // The size a window opens at the first time on a screen whose free area (in the screen's own
    // device-independent pixels, as Qt gives it) is `available`: the default size, made smaller to fit
    // with room for the window's frame.
    static QSize firstSize(const QRect& available);

    // Without a coordinator the window makes its own (nothing is read or written until asked);
    // without preferences it keeps its settings in memory.
    explicit MainWindow(SessionCoordinator* coordinator = nullptr, QWidget* parent = nullptr,
                        std::shared_ptr<Preferences> preferences = nullptr, DeviceLink* deviceLink = nullptr,
                        LibraryPageHosts hosts = {});
    ~MainWindow() override;

    LibraryWindowModel& model() const { return *model_; }
    LibraryView* libraryView() const { return view_; }
    QToolBar* libraryToolbar() const { return toolbar_; }
    QLineEdit* searchField() const { return searchField_; }
    QAction* action(const QString& name) const;
    // The window's own commands for its menu: "Search Games" (Ctrl+F, and "/" outside a text
    // field) and "Sync Now" (Ctrl+R). They work from the keyboard with or without a menu bar.
    QList<QAction*> libraryActions() const { return libraryActions_; }
    // "View": the sidebar (F9), covers (Ctrl+1) and list (Ctrl+2), the toolbar's own actions with
    // their shortcuts. The application places it in the menu bar.
    QMenu* viewMenu() const { return viewMenu_; }
    // The window's panes as Tab and F6 walk them: toolbar, sidebar, content, inspector, dock.
    PaneOrder* paneOrder() const { return panes_; }

    // Shows a stored handheld's page (the tray panel's open request).
    void openDevice(qint64 deviceID);
    // The dock's "Import Playlist…": a file dialog for one ".lpl" file, read off the main thread.
    void importPlaylist(const Device& device);
    // Reads and hands over a chosen playlist file (the dialog's second half).
    void importPlaylistFile(const QString& path, const Device& device);

    // Writes the window's place and size to the preferences now (it also happens on its own a
    // moment after every move or resize, and when the window closes).
    void saveGeometryNow();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placeWindow();
    void buildToolbar();
    void refreshToolbar();
    // Opens the search (the field takes the keyboard), or gives the open field the keyboard.
    void openSearch();
    void confirmEmergencyStop();

    std::unique_ptr<SessionCoordinator> ownCoordinator_;
    SessionCoordinator* coordinator_ = nullptr;
    std::shared_ptr<Preferences> preferences_;
    std::unique_ptr<LibraryWindowModel> model_;
    QTimer* saveGeometryTimer_ = nullptr;
    LibraryView* view_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QActionGroup* styleGroup_ = nullptr;
    QToolButton* groupButton_ = nullptr;
    QToolButton* filterButton_ = nullptr;
    QToolButton* sortButton_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QAction* searchFieldAction_ = nullptr;
    QAction* searchButton_ = nullptr;
    QList<QAction*> gameActions_;
    QList<QAction*> libraryActions_;
    QAction* groupAction_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    PaneOrder* panes_ = nullptr;
    bool startedUp_ = false;
    bool alertOpen_ = false;
};

}  // namespace vantle::app
