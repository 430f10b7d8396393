#include "Library/LibraryWindowModel.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QLocale>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <mutex>
#include <utility>
#include <QMetaObject>
#include <QThreadPool>

#include "Devices/AttachedHandheld.hpp"
#include "Library/StatusLine.hpp"
#include "Library/VisibleList.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleSupport/DiskTrouble.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Paths.hpp"

namespace vantle::app {
namespace {


const std::string libraryExpandedKey = "app.vantle.sidebar.libraryExpanded";
const std::string systemsExpandedKey = "app.vantle.sidebar.systemsExpanded";
const std::string inspectorWidthKey = "inspectorWidth";
const std::string styleKey = "libraryStyle";
const std::string groupKey = "coverGroup";
const std::string filterKey = "libraryFilter";
const std::string sortKey = "librarySort";

std::string localeNumber(int64_t n) { return QLocale().toString(static_cast<qlonglong>(n)).toStdString(); }

}  // namespace

// The worker's side of the visible list: requests run one at a time, and one that a newer request
// overtook before it began is skipped.
struct LibraryWindowModel::VisibleWork {
    std::mutex mu;
    std::atomic<std::uint64_t> latest{0};
    std::shared_ptr<const std::vector<Game>> catalogSource;
    std::shared_ptr<const VisibleList::Catalog> catalog;
    VisibleList::RowCache rows;
};

LibraryWindowModel::LibraryWindowModel(SessionCoordinator& coordinator, std::shared_ptr<Preferences> preferences,
                                       LibraryWindowServices services, QObject* parent)
    : QObject(parent),
      coordinator_(coordinator),
      preferences_(preferences ? std::move(preferences) : std::make_shared<InMemoryPreferences>()),
      timers_(services.timers ? std::move(services.timers) : std::shared_ptr<MainThreadTimers>(MainThreadTimers::qt(this))),
      runInBackground_(std::move(services.runInBackground)),
      deviceLink_(services.deviceLink),
      openFolder_(std::move(services.openFolder)) {
    if (!openFolder_) {
        openFolder_ = [](const std::filesystem::path& folder) {
            return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
        };
    }
    work_ = std::make_shared<VisibleWork>();
    if (!runInBackground_) {
        visiblePool_.setMaxThreadCount(1);
        runInBackground_ = [this](std::function<void()> job) { visiblePool_.start(std::move(job)); };
        // The worker learns each published library's sort and search keys at once, while Home
        // shows, so that the first list of the library (All Games, a system) does not wait for
        // them. (A worker handed in runs only the list's own jobs.)
        connect(&coordinator_, &SessionCoordinator::libraryGamesChanged, this, [this] {
            runInBackground_([work = work_, library = coordinator_.sharedLibraryGames()] {
                std::lock_guard lk(work->mu);
                if (work->catalogSource == library) return;
                work->catalog = VisibleList::makeCatalog(library, work->catalog);
                work->catalogSource = library;
            });
        });
    }
    // Settings: a value of another type or naming no case reads as the default.
    libraryExpanded_ = preferences_->boolValue(libraryExpandedKey).value_or(true);
    systemsExpanded_ = preferences_->boolValue(systemsExpandedKey).value_or(true);
    columns_.inspectorWidth = ColumnLayout::validInspectorWidth(
        preferences_->doubleValue(inspectorWidthKey).value_or(ColumnLayout::defaultInspector));
    style_ = libraryStyleFrom(preferences_->text(styleKey).value_or("")).value_or(LibraryStyle::covers);
    group_ = coverGroupFrom(preferences_->text(groupKey).value_or("")).value_or(CoverGroup::together);
    filter_ = libraryFilterFrom(preferences_->text(filterKey).value_or("")).value_or(LibraryFilter::all);
    sort_ = librarySortFrom(preferences_->text(sortKey).value_or("")).value_or(LibrarySort::title);
    visibleSort_ = sort_;

    // The coordinator's lists recompute the visible list; its notices rebuild the notice list.
    connect(&coordinator_, &SessionCoordinator::gamesMissingArtworkChanged, this, [this] { missingSnapshot_.reset(); });
    for (auto signal : {&SessionCoordinator::gamesChanged, &SessionCoordinator::excludedEnginesChanged,
                        &SessionCoordinator::needsAttentionChanged, &SessionCoordinator::gamesMissingArtworkChanged,
                        &SessionCoordinator::libraryGamesChanged}) {
        connect(&coordinator_, signal, this, &LibraryWindowModel::recomputeVisible);
    }
    for (auto signal : {&SessionCoordinator::stateChanged, &SessionCoordinator::quitAskedChanged,
                        &SessionCoordinator::hasArmedSessionChanged, &SessionCoordinator::quitNoticeChanged, &SessionCoordinator::sessionGameChanged,
                        &SessionCoordinator::pendingGameChanged, &SessionCoordinator::errorMessageChanged,
                        &SessionCoordinator::launchWhereaboutsChanged, &SessionCoordinator::issuesChanged, &SessionCoordinator::connectNoticeChanged,
                        &SessionCoordinator::syncProgressChanged, &SessionCoordinator::syncNoticeChanged,
                        &SessionCoordinator::recoveryNoticeChanged, &SessionCoordinator::continuitySnapshotsChanged}) {
        connect(&coordinator_, signal, this, &LibraryWindowModel::refreshNotices);
    }
    for (auto signal : {&SessionCoordinator::devicesChanged, &SessionCoordinator::adbStatesChanged,
                        &SessionCoordinator::libraryGamesChanged, &SessionCoordinator::libraryCountsByDeviceChanged,
                        &SessionCoordinator::hardwareSerialsChanged, &SessionCoordinator::issuesChanged}) {
        connect(&coordinator_, signal, this, &LibraryWindowModel::statusChangedSoon);
    }
    if (deviceLink_) {
        connect(deviceLink_, &DeviceLink::reconnectingDevicesChanged, this, &LibraryWindowModel::noticesChanged);
        connect(deviceLink_, &DeviceLink::connectNoticeDeviceIDChanged, this, &LibraryWindowModel::noticesChanged);
    }
    refreshNotices();
}

LibraryWindowModel::~LibraryWindowModel() {
    work_->latest = 0;  // the jobs still queued skip their work
    if (searchTimer_) timers_->cancel(*searchTimer_);
    if (frontTimer_) timers_->cancel(*frontTimer_);
}

// MARK: Settings

void LibraryWindowModel::setLibraryExpanded(bool value) {
    if (value == libraryExpanded_) return;
    libraryExpanded_ = value;
    preferences_->setBool(libraryExpandedKey, value);
    emit settingsChanged();
}

void LibraryWindowModel::setSystemsExpanded(bool value) {
    if (value == systemsExpanded_) return;
    systemsExpanded_ = value;
    preferences_->setBool(systemsExpandedKey, value);
    emit settingsChanged();
}

void LibraryWindowModel::setLibraryStyle(LibraryStyle value) {
    if (value == style_) return;
    style_ = value;
    preferences_->setText(styleKey, std::string(rawValue(value)));
    emit settingsChanged();
}

void LibraryWindowModel::setCoverGroup(CoverGroup value) {
    if (value == group_) return;
    group_ = value;
    preferences_->setText(groupKey, std::string(rawValue(value)));
    emit settingsChanged();
}

void LibraryWindowModel::setLibraryFilter(LibraryFilter value) {
    if (value == filter_) return;
    filter_ = value;
    preferences_->setText(filterKey, std::string(rawValue(value)));
    // The list is asked for first: the views that follow the setting see it on its way.
    recomputeVisible();
    emit settingsChanged();
}

void LibraryWindowModel::setLibrarySort(LibrarySort value) {
    if (value == sort_) return;
    sort_ = value;
    preferences_->setText(sortKey, std::string(rawValue(value)));
    recomputeVisible();
    emit settingsChanged();
}

// MARK: Columns

void LibraryWindowModel::storeColumns() {
    preferences_->setDouble(inspectorWidthKey, columns_.inspectorWidth);
    columns_.fitSidebar(columns_.availableWidth);
    emit columnsChanged();
}

void LibraryWindowModel::setAvailableWidth(double width) {
    const ColumnLayout before = columns_;
    columns_.fitSidebar(width);
    if (before.availableWidth != columns_.availableWidth || before.sidebarVisible != columns_.sidebarVisible) {
        emit columnsChanged();
    }
}

void LibraryWindowModel::setSidebarVisibleByUser(bool visible) {
    if (visible == columns_.sidebarVisible) return;
    columns_.setSidebarVisibleByUser(visible);
    emit columnsChanged();
}

void LibraryWindowModel::setInspectorWidth(double width) {
    const double clamped = std::clamp(ColumnLayout::validInspectorWidth(width), ColumnLayout::minInspector, ColumnLayout::maxInspector);
    if (clamped == columns_.inspectorWidth) return;
    columns_.inspectorWidth = clamped;
    storeColumns();
}

void LibraryWindowModel::incrementInspector() {
    const double before = columns_.inspectorWidth;
    columns_.increment();
    if (columns_.inspectorWidth != before) storeColumns();
}

void LibraryWindowModel::decrementInspector() {
    const double before = columns_.inspectorWidth;
    columns_.decrement();
    if (columns_.inspectorWidth != before) storeColumns();
}

// MARK: Selection

void LibraryWindowModel::setSidebarSelection(const SidebarItem& item) {
    if (item == selection_) return;
    selection_ = item;
    // The list is asked for first: the pages that follow the selection see it on its way, never
    // the list of the selection before as this one's.
    recomputeVisible();
    emit sidebarSelectionChanged();
    emit statusChanged();
}

std::optional<Device> LibraryWindowModel::storedDevice(int64_t id) const {
    for (const auto& device : coordinator_.devices()) {
        if (device.id && *device.id == id) return device;
    }
    return std::nullopt;
}

std::string LibraryWindowModel::deviceName(const Device& device) const {
    return device.resolvedName(coordinator_.identifyDevice(device));
}

std::string LibraryWindowModel::detailTitle() const {
    switch (selection_.kind) {
    case SidebarItem::Kind::system: return std::string(displayName(selection_.system));
    case SidebarItem::Kind::device: {
        const auto device = storedDevice(selection_.deviceID);
        return device ? deviceName(*device) : "Device";
    }
    case SidebarItem::Kind::home: return "Home";
    case SidebarItem::Kind::allGames: return "All Games";
    case SidebarItem::Kind::needsAttention: return "Needs Attention";
    case SidebarItem::Kind::devices: return "Devices";
    }
    return "Home";
}

// MARK: Search

void LibraryWindowModel::setSearchText(const std::string& text) {
    if (text == searchText_) return;
    searchText_ = text;
    emit searchTextChanged();
    searchChanged(text);
}

void LibraryWindowModel::setSearchOpen(bool open) {
    if (open == searchOpen_) return;
    searchOpen_ = open;
    emit searchOpenChanged();
    if (!open) setSearchText("");
}

void LibraryWindowModel::searchChanged(const std::string& text) {
    const std::string query = VisibleList::trimmedSearch(text);
    // A search looks for games: typed on a page that lists none (Home, a handheld's page, the
    // devices), it leaves that page for All Games, where its matches are listed and counted.
    if (!selection_.showsGames() && !query.empty()) setSidebarSelection(SidebarItem::allGames());
    if (searchTimer_) {
        timers_->cancel(*searchTimer_);
        searchTimer_.reset();
    }
    const std::uint64_t mine = searchDebounce_.mark();
    if (!query.empty()) {
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(searchDebounce_.delay());
        searchTimer_ = timers_->start(delay, [this, query, mine] {
            searchTimer_.reset();
            if (!searchDebounce_.isLatest(mine) || query == appliedSearch_) return;
            appliedSearch_ = query;
            recomputeVisible();
            emit appliedSearchChanged();
        });
        return;
    }
    if (!appliedSearch_.empty()) {
        appliedSearch_.clear();
        recomputeVisible();
        emit appliedSearchChanged();
    }
}

void LibraryWindowModel::submitSearch() {
    const std::string query = VisibleList::trimmedSearch(searchText_);
    if (!query.empty() && !selection_.showsGames()) setSidebarSelection(SidebarItem::allGames());
    if (searchTimer_) {
        timers_->cancel(*searchTimer_);
        searchTimer_.reset();
    }
    searchDebounce_.mark();  // a pause still waiting answers nothing
    if (query == appliedSearch_) return;
    appliedSearch_ = query;
    recomputeVisible();
    emit appliedSearchChanged();
}

// MARK: Visible list

std::vector<Game> LibraryWindowModel::attentionGames() const {
    return VisibleList::attentionGames(coordinator_.needsAttention(), coordinator_.excludedEngines());
}

void LibraryWindowModel::recomputeVisible() {
    const std::uint64_t token = visibleGate_.claim();
    work_->latest = token;
    if (!missingSnapshot_) {
        auto missing = std::make_shared<std::set<int64_t>>();
        for (const auto& game : coordinator_.gamesMissingArtwork()) {
            if (game.id) missing->insert(*game.id);
        }
        missingSnapshot_ = std::move(missing);
    }
    const SidebarItem selection = selection_;
    const LibraryFilter filter = filter_;
    const LibrarySort sort = sort_;
    const std::string query = appliedSearch_;
    auto missing = missingSnapshot_;
    // The library's games are the coordinator's own shared list (never copied), and the worker
    // keeps their keys and its ordered rows between requests. The attention list is small and
    // taken as it is.
    std::shared_ptr<const std::vector<Game>> library;
    std::vector<Game> base;
    const bool fromLibrary =
        selection.kind == SidebarItem::Kind::allGames || selection.kind == SidebarItem::Kind::system;
    if (fromLibrary) {
        library = coordinator_.sharedLibraryGames();
    } else {
        base = VisibleList::baseGames(selection, coordinator_.libraryGames(), coordinator_.needsAttention(),
                                      coordinator_.excludedEngines());
    }
    setVisiblePending(true);
    QPointer<LibraryWindowModel> guard(this);
    runInBackground_([guard, token, work = work_, library = std::move(library), base = std::move(base), selection,
                      filter, sort, query, missing = std::move(missing)]() mutable {
        VisibleList::RowCache::Result result;
        {
            std::lock_guard lk(work->mu);
            if (work->latest != token) return;  // a newer request publishes
            if (library) {
                if (work->catalogSource != library) {
                    work->catalog = VisibleList::makeCatalog(library, work->catalog);
                    work->catalogSource = library;
                }
                result = work->rows.visible(work->catalog, selection, filter, sort, query, missing);
            } else {
                result.games = GameList(VisibleList::visibleResult(base, filter, query, sort, *missing));
                for (const auto& game : result.games) {
                    if (game.id && missing->contains(*game.id)) ++result.missingArt;
                }
            }
        }
        // The guard is looked at only on the main thread, by a call queued on the application.
        QMetaObject::invokeMethod(QCoreApplication::instance(),
            [guard, token, query, sort, games = std::move(result.games), missingArt = result.missingArt]() mutable {
                if (!guard || !guard->visibleGate_.isCurrent(token)) return;  // a newer request began
                guard->visibleSearch_ = query;
                guard->visibleSort_ = sort;
                guard->visibleMissingArt_ = missingArt;
                guard->visible_ = std::move(games);
                guard->visiblePending_ = false;
                ++guard->visibleRevision_;
                emit guard->visibleChanged();
                emit guard->visiblePendingChanged();
                emit guard->statusChanged();
            },
            Qt::QueuedConnection);
    });
}

void LibraryWindowModel::setVisiblePending(bool pending) {
    if (pending == visiblePending_) return;
    visiblePending_ = pending;
    emit visiblePendingChanged();
    emit statusChanged();
}

// MARK: Sheets

void LibraryWindowModel::setConnectRequest(const std::optional<ConnectAddress>& value) {
    connectRequest_ = value;
    emit connectRequestChanged();
}

void LibraryWindowModel::setScanDevice(const std::optional<Device>& value) {
    scanDevice_ = value;
    emit scanDeviceChanged();
}

// MARK: Actions

void LibraryWindowModel::launch(const Game& game) {
    std::string text = "Launching " + game.displayName;
    if (const auto device = coordinator_.device(game)) text += " on " + deviceName(*device);
    coordinator_.play(game);
    // The coordinator clears its error when it takes the play and sets it when it refuses: only a
    // taken play is announced, so the refusal is the notice the person sees.
    if (!coordinator_.errorMessage()) setLaunchFlash(text);
}

void LibraryWindowModel::setLaunchFlash(const std::optional<std::string>& value) {
    if (value == launchFlash_) return;
    launchFlash_ = value;
    refreshNotices();
}

void LibraryWindowModel::startUp() {
    coordinator_.recoverInterruptedSessions();
    coordinator_.sayMissedBackups();
    coordinator_.refresh();
    coordinator_.probeTools();
    recomputeVisible();
    for (const auto& device : coordinator_.devices()) {
        if (coordinator_.adbStatus(device) == ADBDeviceStatus::device) emit coordinator_.artworkRequested(device.id.value_or(0));
    }
}

std::optional<Device> LibraryWindowModel::connectedDevice() const {
    const auto& devices = coordinator_.devices();
    std::vector<bool> ready;
    for (const auto& device : devices) ready.push_back(coordinator_.adbStatus(device) == ADBDeviceStatus::device);
    const auto index = StatusLine::connectedDeviceIndex(ready);
    if (!index) return std::nullopt;
    return devices[*index];
}

void LibraryWindowModel::syncConnectedDevice() {
    const auto device = connectedDevice();
    if (!device || coordinator_.adbStatus(*device) != ADBDeviceStatus::device) return;
    coordinator_.syncNow(*device);
}

// MARK: Notices

void LibraryWindowModel::refreshNotices() {
    LibraryNotices::Inputs in;
    in.hasArmedSession = coordinator_.hasArmedSession();
    in.sessionActive = coordinator_.state().isActive();
    in.quitNotice = coordinator_.quitNotice();
    // A play refused or failed after it was taken (a game found running on the handheld): the
    // launch it announced is over, and the failure is what the person is to see and hear now. An
    // error while the play still goes on (another play refused, a failed refresh) leaves it be.
    if (coordinator_.errorMessage() && coordinator_.playInFlight() == 0 && !coordinator_.state().isActive())
        launchFlash_.reset();
    // A quit chosen since the launch was asked: the launch is no longer what is under way.
    if (!coordinator_.quitAsked()) in.launchFlash = launchFlash_;
    in.sessionPillText = coordinator_.sessionPillText();
    // After the quit's last frame, while the saves settle and are backed up, the session has no
    // pill text of its own; the game window is gone by then, and the person waits on this window:
    // it says the quit is still under way, in the Session menu's words, until the session ends.
    // The engine says the game closed while its stream still ends (`exiting`): the quit goes on then too.
    const auto kind = coordinator_.state().kind;
    in.quitUnderWay = kind == SessionState::Kind::exiting || kind == SessionState::Kind::backingUp;
    if (!in.sessionPillText && in.quitUnderWay) in.sessionPillText = coordinator_.menuStatusLine();
    in.errorMessage = coordinator_.errorMessage();
    in.errorWantsStreamServer = coordinator_.errorWantsStreamServer();
    if (const auto& where = coordinator_.launchWhereabouts(); where && where->failure == in.errorMessage) {
        in.errorWhereabouts = where->text;
        if (where->where == SessionCoordinator::LaunchWhereabouts::Where::running) {
            in.errorRunningGame = LibraryNotice::RunningGame{where->deviceID, where->handheldName};
        }
    }
    in.issues = coordinator_.issues();
    in.connectNotice = coordinator_.connectNotice();
    if (const auto& progress = coordinator_.syncProgress()) in.syncProgressMessage = progress->message;
    if (const auto& notice = coordinator_.syncNotice()) {
        in.syncNotice = LibraryNotice::SyncIssue{notice->deviceID, notice->failed, notice->message};
    }
    in.recoveryNotice = coordinator_.recoveryNotice();
    if (coordinator_.state().awaitingHandheld) in.quitWaitingText = coordinator_.state().message;
    auto notices = LibraryNotices::build(in);
    if (notices == notices_) return;
    notices_ = std::move(notices);
    armFrontNoticeTimer();
    emit noticesChanged();
}

void LibraryWindowModel::armFrontNoticeTimer() {
    const std::string key = notices_.empty() ? std::string() : notices_.front().key();
    if (key == frontKey_) return;  // the same pill: its wait goes on
    frontKey_ = key;
    if (frontTimer_) {
        timers_->cancel(*frontTimer_);
        frontTimer_.reset();
    }
    if (notices_.empty()) return;
    const auto front = notices_.front();
    const auto lifetime = front.lifetime();
    if (!lifetime) return;
    frontTimer_ = timers_->start(*lifetime, [this, front] {
        frontTimer_.reset();
        if (front.kind == LibraryNotice::Kind::launch) setLaunchFlash(std::nullopt);
        else coordinator_.setQuitNotice(std::nullopt);
    });
}

// MARK: Status line

namespace {

StatusLine::Inputs statusInputs(const LibraryWindowModel& model) {
    const auto& c = model.coordinator();
    StatusLine::Inputs in;
    in.selection = model.sidebarSelection();
    in.visibleCount = static_cast<int64_t>(model.visible().size());
    in.visiblePending = model.visiblePending();
    in.visibleMissingArt = model.visibleMissingArt();
    in.appliedSearch = model.appliedSearch();
    in.filter = model.libraryFilter();
    in.deviceCount = static_cast<int64_t>(c.devices().size());
    for (const auto& device : c.devices()) {
        if (c.adbStatus(device) == ADBDeviceStatus::device) ++in.connectedCount;
    }
    // Without a library the devices page shows each ready handheld as adb sees it: so does the count.
    if (AttachedHandheld::libraryUnavailable(c)) {
        for (const auto& handheld : AttachedHandheld::list(AttachedHandheld::factsOf(c))) {
            if (handheld.status != ADBDeviceStatus::device) continue;
            ++in.deviceCount;
            ++in.connectedCount;
        }
    }
    in.libraryGameCount = static_cast<int64_t>(c.libraryGames().size());
    if (in.selection.kind == SidebarItem::Kind::device) {
        if (auto it = c.libraryCountsByDevice().find(in.selection.deviceID); it != c.libraryCountsByDevice().end()) {
            for (const auto& [system, count] : it->second) in.selectedDeviceGames += count;
        }
        if (const auto device = model.storedDevice(in.selection.deviceID)) in.deviceName = model.deviceName(*device);
    } else if (in.selection.kind == SidebarItem::Kind::home) {
        if (const auto device = model.connectedDevice()) in.deviceName = model.deviceName(*device);
    }
    return in;
}

}  // namespace

void LibraryWindowModel::statusChangedSoon() {
    if (statusQueued_) return;
    statusQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            statusQueued_ = false;
            emit statusChanged();
        },
        Qt::QueuedConnection);
}

std::string LibraryWindowModel::statusCount() const { return StatusLine::count(statusInputs(*this), localeNumber); }
std::string LibraryWindowModel::statusMeta() const { return StatusLine::meta(statusInputs(*this), localeNumber); }

void LibraryWindowModel::runSetupAction(const SetupIssue::RecoveryAction& action) {
    using Kind = SetupIssue::RecoveryAction::Kind;
    switch (action.kind) {
    case Kind::startNewLibrary:
        // Queued: the notice is made again when the issue clears, and the press that asked for this
        // is still being handled.
        QMetaObject::invokeMethod(this, [this] { coordinator_.startNewLibrary(); }, Qt::QueuedConnection);
        return;
    case Kind::getStreamServer:
        emit streamServerWanted();
        return;
    case Kind::copyInstallCommand:
        // Copied for the person to run; never run here.
        QGuiApplication::clipboard()->setText(QString::fromStdString(action.command));
        return;
    case Kind::revealDataFolder:
        revealDataFolder();
        return;
    }
}

void LibraryWindowModel::revealDataFolder() {
    const std::filesystem::path folder = paths::dataFolder();
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (!made) {
        if (openFolder_(folder)) return;
        coordinator_.setErrorMessage("No file manager opened Vantle's data folder. Open " + folder.string() +
                                     " from your file manager or a terminal.");
        return;
    }
    // A folder that is not there is not shown: the person is told why it could not be made.
    logLine("[app] ", "the data folder " + folder.string() + " could not be made: " + made.message());
    // The trouble is told about the nearest folder that is there, where the new one was to be made;
    // a file where a folder of the way is needed is named.
    std::filesystem::path existing, blocker, walked;
    for (const auto& part : folder) {
        walked /= part;
        std::error_code looked;
        const auto status = std::filesystem::status(walked, looked);
        if (!std::filesystem::exists(status)) break;
        if (!std::filesystem::is_directory(status)) {
            blocker = walked;
            break;
        }
        existing = walked;
    }
    const std::string failed = "Vantle's data folder " + folder.string() + " couldn't be made. ";
    const std::string again = ", then choose Reveal Data Folder again.";
    if (!blocker.empty()) {
        coordinator_.setErrorMessage(failed + blocker.string() + " is a file where a folder is needed. Move it aside" + again);
    } else if (const auto trouble = disk::troubleFor(made.value(), existing)) {
        std::string reason = trouble->reason;
        if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
        coordinator_.setErrorMessage(failed + reason + ". " + trouble->advice + again);
    } else {
        coordinator_.setErrorMessage(failed + "Check that " + existing.string() + " can be written" + again);
    }
}

}  // namespace vantle::app
