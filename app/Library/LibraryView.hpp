#pragma once

#include <QWidget>

#include <functional>

#include "Library/LibraryPageHosts.hpp"

class QSplitter;
class QStackedWidget;
class QLabel;

namespace vantle::app {

class GameInspector;
class InspectorWidthStrip;
class GamesPage;
class HomePage;
class LibrarySidebar;
class LibraryWindowModel;
class NoticePill;

// The library window's three columns: the sidebar, the content column (the detail page chosen by
// the selection, the status line under it and the notice pill over its top) and the inspector
// column (the game inspector over the device dock). Routes the selection to its page, keeps the
// column widths with the model's rules, and presents the sheets the model asks for. Main thread.
class LibraryView final : public QWidget {
    Q_OBJECT

public:
    LibraryView(LibraryWindowModel& model, LibraryPageHosts hosts = {}, QWidget* parent = nullptr);

    LibraryWindowModel& model() const { return model_; }
    LibrarySidebar* sidebar() const { return sidebar_; }
    GamesPage* gamesPage() const { return games_; }
    HomePage* homePage() const { return home_; }
    GameInspector* inspector() const { return inspector_; }
    NoticePill* noticePill() const { return pill_; }
    QWidget* currentPage() const;
    QWidget* inspectorColumn() const { return inspectorColumn_; }
    // The middle column (notices, the page, the status bar) and the device dock under the inspector.
    QWidget* contentColumn() const { return content_; }
    QWidget* dock() const { return dock_; }
    // The inspector's width for the keyboard and assistive technology ("Game details width").
    InspectorWidthStrip* inspectorWidthStrip() const { return widthStrip_; }
    QSplitter* splitter() const { return splitter_; }
    QString statusCountText() const;
    // The dock's "Import Playlist…" (the window runs the file dialog).
    void setImportPlaylist(std::function<void(const Device&)> action) { importPlaylist_ = std::move(action); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void route();
    // Moves the keyboard off a page that cannot hold it (the bare page a switch left it on).
    void keepKeyboardOnAStop();
    // The pages built when first shown.
    QWidget* devicesPage();
    QWidget* devicePage();
    QWidget* deviceGonePage();
    QWidget* adopt(QWidget* page);
    void applyColumns();
    void updateStatus();
    void presentSheets();

    LibraryWindowModel& model_;
    LibraryPageHosts hosts_;
    QSplitter* splitter_ = nullptr;
    LibrarySidebar* sidebar_ = nullptr;
    QWidget* content_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    HomePage* home_ = nullptr;
    GamesPage* games_ = nullptr;
    QWidget* devicesPage_ = nullptr;
    QWidget* devicePage_ = nullptr;
    QWidget* deviceGone_ = nullptr;
    QWidget* statusLine_ = nullptr;
    QWidget* inspectorColumn_ = nullptr;
    GameInspector* inspector_ = nullptr;
    QWidget* dock_ = nullptr;
    InspectorWidthStrip* widthStrip_ = nullptr;
    NoticePill* pill_ = nullptr;
    QLabel* statusCount_ = nullptr;
    QLabel* statusMeta_ = nullptr;
    QString saidSearch_;  // the search whose count was last said
    bool applying_ = false;
    // The page's room beside a sidebar shown in a narrow window (its headings on one line), and
    // the narrowest the sidebar goes for it (its rows' titles shortened with "…").
    static constexpr int pageRoom = 240;
    static constexpr int sidebarNarrowest = 120;
    bool sheetOpen_ = false;
    std::function<void(const Device&)> importPlaylist_;
};

}  // namespace vantle::app
