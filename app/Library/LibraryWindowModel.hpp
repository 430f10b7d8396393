#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include "Library/ColumnLayout.hpp"
#include "Library/GameList.hpp"
#include "Library/LibraryNotices.hpp"
#include "Library/LibraryOptions.hpp"
#include "Library/MainThreadTimers.hpp"
#include "VantleLibrary/ClaimGate.hpp"
#include "VantleLibrary/Debounce.hpp"
#include "VantleController/SetupIssue.hpp"
#include "VantleModels/Records.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle {
class SessionCoordinator;
class DeviceLink;
}  // namespace vantle

namespace vantle::app {

// The address the connect sheet opens with; empty texts mean no address is known.
struct ConnectAddress {
    std::string host;
    std::string pairingPort;
    bool operator==(const ConnectAddress&) const = default;
};

// What the window's model is built with besides the coordinator and the preferences; tests hand in
// manual timers and a worker they run by hand.
struct LibraryWindowServices {
    // One-shot main-thread timers (the 0.2 s search debounce, the pill's 3 s and 5 s); Qt's when null.
    std::shared_ptr<MainThreadTimers> timers;
    // Runs the visible list's jobs off the main thread; the model's own worker thread when empty
    // (not the shared pool, whose threads a sync or artwork work may all hold for seconds).
    std::function<void(std::function<void()>)> runInBackground;
    // The device link, for the connect notice's handheld and its reconnect; may stay null.
    DeviceLink* deviceLink = nullptr;
    // Shows a folder in the desktop's file manager; whether one took it. The desktop's URL
    // handler when empty.
    std::function<bool(const std::filesystem::path&)> openFolder;
};

// The library window's state and decisions, without widgets: the seven stored settings, the
// sidebar selection, the column layout, the search and its debounce, the visible list (computed
// off the main thread as rows of the shared library, the newest request alone publishing), the notices with the front
// pill's timed dismissal, the sheet requests, the one launch action and the setup notices' actions.
// The widgets read it and call it; it reads the coordinator and calls only the coordinator's
// operations, and the desktop's clipboard and file manager for a setup action.
//
// Threads: the main thread only, except the visible list's worker, which gets copies and hands its
// result back with a queued call guarded by a QPointer.
class LibraryWindowModel final : public QObject {
    Q_OBJECT

public:
    LibraryWindowModel(SessionCoordinator& coordinator, std::shared_ptr<Preferences> preferences,
                       LibraryWindowServices services = {}, QObject* parent = nullptr);
    ~LibraryWindowModel() override;

    SessionCoordinator& coordinator() const { return coordinator_; }
    DeviceLink* deviceLink() const { return deviceLink_; }

    // MARK: Stored settings (read at construction; written at once)
    bool libraryExpanded() const { return libraryExpanded_; }
    void setLibraryExpanded(bool value);
    bool systemsExpanded() const { return systemsExpanded_; }
    void setSystemsExpanded(bool value);
    LibraryStyle libraryStyle() const { return style_; }
    void setLibraryStyle(LibraryStyle value);
    CoverGroup coverGroup() const { return group_; }
    void setCoverGroup(CoverGroup value);
    LibraryFilter libraryFilter() const { return filter_; }
    void setLibraryFilter(LibraryFilter value);
    LibrarySort librarySort() const { return sort_; }
    void setLibrarySort(LibrarySort value);

    // MARK: Columns
    const ColumnLayout& columns() const { return columns_; }
    // The split view's width changed.
    void setAvailableWidth(double width);
    // The user showed or hid the sidebar.
    void setSidebarVisibleByUser(bool visible);
    // The divider was dragged to give the inspector `width` (kept within 280…480 and stored).
    void setInspectorWidth(double width);
    void incrementInspector();
    void decrementInspector();

    // MARK: Selection and navigation
    const SidebarItem& sidebarSelection() const { return selection_; }
    void setSidebarSelection(const SidebarItem& item);
    // The "openDevice" request of the tray panel: shows that handheld's page.
    void openDevice(int64_t deviceID) { setSidebarSelection(SidebarItem::ofDevice(deviceID)); }
    // "Home", "All Games", "Needs Attention", "Devices", a system's name, a handheld's name or "Device".
    std::string detailTitle() const;
    // The first stored handheld with that id.
    std::optional<Device> storedDevice(int64_t id) const;
    std::string deviceName(const Device& device) const;

    // MARK: Search
    const std::string& searchText() const { return searchText_; }
    void setSearchText(const std::string& text);
    bool searchOpen() const { return searchOpen_; }
    // Closing empties the search text.
    void setSearchOpen(bool open);
    // The search submitted (Return in the field): the text is applied now, without the typing's
    // pause, so that the list the keyboard goes to is the one for the text.
    void submitSearch();
    const std::string& appliedSearch() const { return appliedSearch_; }
    // The search the visible list was last made for (it follows `appliedSearch` once the list for
    // it is ready).
    const std::string& visibleSearch() const { return visibleSearch_; }

    // MARK: Visible list
    // Rows of the coordinator's published library (or, for Needs Attention, a list of its own):
    // views keep it without copying a game.
    const GameList& visible() const { return visible_; }
    // Whether a list newer than `visible()` is being made: until it arrives, an empty `visible()`
    // does not mean the view is empty.
    bool visiblePending() const { return visiblePending_; }
    // The order `visible()` was made in (the stored sort once the list for it is ready).
    LibrarySort visibleSort() const { return visibleSort_; }
    // How many games of `visible()` miss their artwork.
    int64_t visibleMissingArt() const { return visibleMissingArt_; }
    int64_t visibleRevision() const { return visibleRevision_; }
    void recomputeVisible();
    // The sidebar's Needs Attention games (excluded systems left out).
    std::vector<Game> attentionGames() const;

    // MARK: Sheets
    const std::optional<ConnectAddress>& connectRequest() const { return connectRequest_; }
    void setConnectRequest(const std::optional<ConnectAddress>& value);
    const std::optional<Device>& scanDevice() const { return scanDevice_; }
    void setScanDevice(const std::optional<Device>& value);

    // MARK: Actions
    // The one launch action of the window's pages: asks the coordinator to play, and announces
    // "Launching <title> on <handheld>" only when the coordinator took the play (a refusal shows
    // as the error notice instead).
    void launch(const Game& game);
    const std::optional<std::string>& launchFlash() const { return launchFlash_; }
    // The start-up work: recovery, refresh, tool probes, the visible list, artwork of ready handhelds.
    void startUp();
    // The first ready stored handheld, else the first stored one.
    std::optional<Device> connectedDevice() const;
    // Ctrl+R: a library sync of the connected handheld; nothing unless adb lists one as ready.
    void syncConnectedDevice();

    // MARK: Setup actions
    // What a setup notice's action button does: "Start New Library" asks the coordinator to set
    // the unusable library aside (on the next turn of the event loop: the notice is made again
    // when its issue clears); "Copy Install Command" puts the command on the clipboard, for the
    // person to run (it is never run here); "Reveal Data Folder" makes the data folder if it is
    // missing and shows it in the file manager, and says in the error notice where it is and what
    // is in the way when it cannot; "Get the Stream Server" asks for its dialog
    // (`streamServerWanted`).
    void runSetupAction(const SetupIssue::RecoveryAction& action);

    // MARK: Notices and status line
    const std::vector<LibraryNotice>& notices() const { return notices_; }
    std::string statusCount() const;
    std::string statusMeta() const;

signals:
    void settingsChanged();
    void columnsChanged();
    void sidebarSelectionChanged();
    void searchTextChanged();
    void searchOpenChanged();
    // The search's pause ended and `appliedSearch()` took the text (or the emptied text was
    // applied at once); the list for it is on its way.
    void appliedSearchChanged();
    void visibleChanged();
    void visiblePendingChanged();
    void noticesChanged();
    void connectRequestChanged();
    void scanDeviceChanged();
    void statusChanged();
    // "Get the Stream Server" was chosen: the window opens its dialog.
    void streamServerWanted();

private:
    void revealDataFolder();
    // The status line follows the coordinator on the next turn of the event loop, as the pages
    // and the device dock do: a paint between two turns then finds all of them showing the
    // library they showed before, never the status line a turn ahead of the rest.
    void statusChangedSoon();
    void searchChanged(const std::string& text);
    void refreshNotices();
    void armFrontNoticeTimer();
    void setLaunchFlash(const std::optional<std::string>& value);
    void storeColumns();

    SessionCoordinator& coordinator_;
    std::shared_ptr<Preferences> preferences_;
    std::shared_ptr<MainThreadTimers> timers_;
    std::function<void(std::function<void()>)> runInBackground_;
    DeviceLink* deviceLink_ = nullptr;  // outlives the window (the application owns both)
    std::function<bool(const std::filesystem::path&)> openFolder_;

    bool libraryExpanded_ = true;
    bool systemsExpanded_ = true;
    LibraryStyle style_ = LibraryStyle::covers;
    CoverGroup group_ = CoverGroup::together;
    LibraryFilter filter_ = LibraryFilter::all;
    LibrarySort sort_ = LibrarySort::title;
    ColumnLayout columns_;

    SidebarItem selection_ = SidebarItem::home();
    std::string searchText_;
    bool searchOpen_ = false;
    std::optional<ConnectAddress> connectRequest_;
    std::optional<Device> scanDevice_;
    std::optional<std::string> launchFlash_;

    void setVisiblePending(bool pending);
    struct VisibleWork;

    GameList visible_;
    int64_t visibleMissingArt_ = 0;
    bool visiblePending_ = false;
    LibrarySort visibleSort_ = LibrarySort::title;
    // The missing-artwork ids as handed to the worker, made again only when the coordinator
    // publishes new ones.
    std::shared_ptr<const std::set<int64_t>> missingSnapshot_;
    // What the worker keeps between requests (its catalog of the library and its cached rows).
    std::shared_ptr<VisibleWork> work_;
    QThreadPool visiblePool_;
    std::string appliedSearch_;
    std::string visibleSearch_;
    ClaimGate visibleGate_;
    int64_t visibleRevision_ = 0;
    std::uint64_t searchGeneration_ = 0;
    std::optional<MainThreadTimers::Handle> searchTimer_;
    // The search field's debounce: only the last text of a burst of keys is applied, 0.2 s after it.
    Debounce searchDebounce_{std::chrono::milliseconds(200)};

    bool statusQueued_ = false;
    std::vector<LibraryNotice> notices_;
    std::string frontKey_;
    std::optional<MainThreadTimers::Handle> frontTimer_;
};

}  // namespace vantle::app
