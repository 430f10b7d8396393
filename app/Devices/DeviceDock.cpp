/*
 * Shows the handhelds as a column between a fixed header and a "View all devices" link. Change
 * signals from the coordinator and the link meet in scheduleRebuild(), which folds a burst into
 * one queued rebuild(). That reads the state afresh through facts(), has DeviceDockView::make
 * decide what to show, builds a widget for each entry and hands them to `rows_` under stable keys.
 * The Tab chain is laid again after each such pass. Clicks leave as signals for the owner, while
 * Sync Now and Reconnect in the context menu go straight to the coordinator and the link.
 */
#include "Devices/DeviceDock.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Design/InPlace.hpp"
#include "Design/LivePalette.hpp"
#include "Devices/DeviceCard.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "Devices/SessionContinuityPanel.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Clock.hpp"
#include "Devices/ConnectSheetModel.hpp"

namespace vantle::app {

namespace {

// How soon a rebuild held back by a pressed mouse button looks again.
constexpr int pressedRetryMs = 50;

// A compact row: a surface that runs `open` when clicked or, with the keyboard, on Return or Space.
class DockRow final : public DeviceSurface {
public:
    // An empty `open` installs no action; the pending rows are made this way.
    DockRow(std::function<void()> open, QWidget* parent = nullptr) : DeviceSurface(false, 10, parent) {
        if (open) setOpenAction(std::move(open));
    }
};

// Shared by the title and the add button, so both change together between light and dark palettes.
QColor headerColour(const QPalette& inherited) {
    return isDarkPalette(inherited) ? QColor(255, 255, 255, 158) : QColor(0, 0, 0, 184);
}

}  // namespace

// Builds the frame once; later changes touch just the rows in `content_`. Both `coordinator` and
// `link` may be null. `rows_`, `addButton_` and `viewAll_` must be set before the rebuild() at the
// end, because it fills the first and orderTabStops() starts and ends the Tab chain at the other
// two.
DeviceDock::DeviceDock(SessionCoordinator* coordinator, DeviceLinkAccess* link, QWidget* parent)
    : QWidget(parent), coordinator_(coordinator), link_(link) {
    setObjectName(QStringLiteral("deviceDock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* title = textLabel(QStringLiteral("Devices"), 13, QFont::DemiBold);
    followPalette(title, QPalette::WindowText, headerColour);
    header->addWidget(title, 1);
    auto* plus = new QToolButton;
    plus->setObjectName(QStringLiteral("addDevice"));
    plus->setText(QStringLiteral("+"));
    plus->setAutoRaise(true);
    plus->setFixedSize(26, 26);
    plus->setToolTip(QStringLiteral("Add Device"));
    plus->setAccessibleName(QStringLiteral("Add Device"));
    QFont plusFont = plus->font();
    plusFont.setPixelSize(16);
    plus->setFont(plusFont);
    // Both text roles get the header colour, so the plus sign matches the title whichever of the
    // two the style draws with.
    followPalette(plus, QPalette::WindowText, headerColour);
    followPalette(plus, QPalette::ButtonText, headerColour);
    connect(plus, &QToolButton::clicked, this, [this] { emit connectRequested(ConnectRequest{}); });
    header->addWidget(plus);
    column->addLayout(header);
    addButton_ = plus;

    content_ = new QVBoxLayout;
    content_->setSpacing(8);
    column->addLayout(content_);
    rows_ = std::make_unique<KeyedRows>(content_);

    auto* viewAll = new QPushButton(QStringLiteral("View all devices"));
    viewAll->setObjectName(QStringLiteral("viewAllDevices"));
    viewAll->setFlat(true);
    viewAll->setCursor(Qt::PointingHandCursor);
    viewAll->setAccessibleDescription(QStringLiteral("Opens the devices page"));
    viewAll->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); text-align: left; padding: 2px; border: none; }"));
    connect(viewAll, &QPushButton::clicked, this, &DeviceDock::viewAllDevices);
    column->addWidget(viewAll, 0, Qt::AlignLeft);
    // Takes up spare height below the link, so a short list stays at the top.
    column->addStretch(1);
    viewAll_ = viewAll;

    if (coordinator_) {
        // The braced list needs one common pointer type, so a signal with a different signature
        // does not compile here and needs a connect of its own.
        for (auto signal : {&SessionCoordinator::devicesChanged, &SessionCoordinator::adbStatesChanged,
                            &SessionCoordinator::syncProgressChanged, &SessionCoordinator::continuityReceiptChanged,
                            &SessionCoordinator::libraryCountsByDeviceChanged, &SessionCoordinator::identityPropsChanged,
                            &SessionCoordinator::stateChanged, &SessionCoordinator::sessionGameChanged,
                            &SessionCoordinator::hasArmedSessionChanged, &SessionCoordinator::continuitySnapshotsChanged,
                            &SessionCoordinator::runningGameObservationsChanged, &SessionCoordinator::issuesChanged,
                            &SessionCoordinator::hardwareSerialsChanged, &SessionCoordinator::unansweredSerialsChanged,
                            &SessionCoordinator::forgottenSerialsChanged}) {
            connect(coordinator_, signal, this, &DeviceDock::scheduleRebuild);
        }
    }
    if (link_) connect(link_, &DeviceLinkAccess::changed, this, &DeviceDock::scheduleRebuild);
    // Called directly, so the dock has its rows before the event loop runs.
    rebuild();
}

// The same id again costs nothing. A new one rebuilds at once instead of through the queue, though
// a mouse button pressed over the dock still delays it.
void DeviceDock::setFocusedID(std::optional<int64_t> id) {
    if (focusedID_ == id) return;
    focusedID_ = id;
    rebuild();
}

// A snapshot for one rebuild. Without a coordinator just the focused id and the time are set.
// `identify` holds a plain pointer to the coordinator, so these facts are for use right away and
// must not be kept beyond its life.
DeviceDockView::Facts DeviceDock::facts() const {
    DeviceDockView::Facts facts;
    facts.focusedID = focusedID_;
    facts.now = SystemClock::shared().now();
    if (!coordinator_) return facts;
    const auto* coordinator = coordinator_.data();
    facts.devices = coordinator->devices();
    facts.adbStates = coordinator->adbStates();
    for (const auto& issue : coordinator->issues()) {
        if (issue.kind == SetupIssue::Kind::databaseUnavailable) facts.libraryUnavailable = true;
    }
    facts.hardwareSerials = coordinator->hardwareSerialByADBSerial();
    facts.unanswered = coordinator->unansweredSerials();
    facts.forgotten = coordinator->forgottenSerials();
    facts.announced = coordinator->announcedIdentities();
    if (link_) facts.vitals = link_->vitals();
    // No sync under way leaves syncingDeviceID unset.
    if (const auto& progress = coordinator->syncProgress()) facts.syncingDeviceID = progress->deviceID;
    facts.picture = coordinator->continuityPicture(focusedID_);
    facts.receipt = coordinator->continuityReceipt();
    facts.identify = [coordinator](const Device& device) { return coordinator->identifyDevice(device); };
    // For a serial with no Device record to go by: the serial is the sole evidence given to the
    // manifest, and no coordinator is involved.
    facts.identifySerial = [](const std::string& serial) {
        DeviceManifestEvidence evidence;
        evidence.adbSerial = serial;
        return DeviceManifest::shared().match(evidence);
    };
    return facts;
}

// The first signal sets the flag and queues a rebuild, and later ones return until rebuild()
// clears it: three signals in one turn of the event loop give one rebuild. Queuing also lets the
// emitter finish before rows are replaced. With the dock as context, a call still queued when the
// dock is destroyed is dropped.
void DeviceDock::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

// The handler keeps its own copy of the device, so the menu acts on the handheld as it was when
// the row was built. The plain `widget` pointer is valid inside it, since the connection ends with
// the widget that sends the signal.
void DeviceDock::attachMenu(QWidget* widget, const Device& device) {
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this, [this, widget, device](const QPoint& at) {
        // The menu belongs to the dock, not to the row: a row made anew while it is open leaves it
        // open, and nothing waits on it (popup, no nested event loop).
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("deviceMenu"));
        // Without this each closed menu would stay on as a child of the dock until the dock itself
        // goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Sync Now"), this, [this, device] {
            // The menu can stay open while the coordinator or the link goes away, hence the checks
            // at the time of the click.
            if (coordinator_) coordinator_->syncNow(device);
        });
        menu->addAction(QStringLiteral("Reconnect"), this, [this, device] {
            if (link_) link_->reconnect(device);
        });
        menu->addAction(QStringLiteral("Scan Folder…"), this, [this, device] { emit scanRequested(device); });
        menu->addAction(QStringLiteral("Import Playlist…"), this, [this, device] { emit importPlaylistRequested(device); });
        menu->popup(widget->mapToGlobal(at));
    });
}

// Fills the list in the order it appears: continuity panel, card, compact rows, pending serials.
// An empty view gives one prompt row instead and returns early.
void DeviceDock::rebuild() {
    // A click on a card or row is under way: a row made anew now would take its release away from
    // the one pressed, and the click would be lost. The rebuild waits for the button to come up.
    if (QGuiApplication::mouseButtons() != Qt::NoButton && underMouse()) {
        // The flag stays set during the wait, so signals arriving meanwhile queue nothing beside
        // the timer. The retry comes through this same check every 50 ms until the button is up or
        // the pointer has left the dock. A button held elsewhere does not delay anything.
        rebuildQueued_ = true;
        QTimer::singleShot(pressedRetryMs, this, [this] { rebuild(); });
        return;
    }
    // Cleared before the state is read, so a change signalled during the reading queues another
    // rebuild and is not lost.
    rebuildQueued_ = false;
    view_ = DeviceDockView::make(facts());
    // Each row is built from the new state and keyed by identity; the dock keeps the row it shows
    // whenever the new one would look the same.
    std::vector<std::pair<QString, QWidget*>> rows;

    if (view_.empty) {
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("dockEmpty"));
        auto* row = new QHBoxLayout(empty);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(8);
        row->addWidget(new Dot(Tone::offline, 7));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(textLabel(QStringLiteral("No handhelds"), 12, QFont::DemiBold));
        // As many lines as the dock's width needs: the prompt is never cut short.
        const bool canPair = !coordinator_ || ConnectSheetModel::adbCanPairIn(coordinator_->issues());
        // The wording depends on whether adb can pair on this PC, judged from the coordinator's
        // issues; with no coordinator, pairing is assumed to be possible.
        auto* prompt = textLabel(QString::fromStdString(ConnectSheetModel::addHandheldPrompt(canPair)), 11, QFont::Normal,
                                 true, 0);
        prompt->setObjectName(QStringLiteral("dockEmptyPrompt"));
        texts->addWidget(prompt);
        row->addLayout(texts, 1);
        auto* add = new QPushButton(QStringLiteral("Add Device"));
        add->setObjectName(QStringLiteral("emptyAddDevice"));
        connect(add, &QPushButton::clicked, this, [this] { emit connectRequested(ConnectRequest{}); });
        row->addWidget(add);
        rows.emplace_back(QStringLiteral("empty"), empty);
        rows_->show(std::move(rows));
        orderTabStops();
        return;
    }
    if (view_.showsPanel && coordinator_) {
        // The panel's callback holds a QPointer, so a command given after the coordinator is gone
        // does nothing.
        QPointer<SessionCoordinator> coordinator = coordinator_;
        rows.emplace_back(QStringLiteral("panel"),
                          new SessionContinuityPanel(view_.picture, view_.receipt,
                                                     [coordinator](ContinuityCommand command, int64_t id) {
                                                         if (coordinator) coordinator->requestContinuity(command, id);
                                                     }));
    }
    if (view_.card) {
        // continuitySummary is left unset, so a card in the dock has at most one extra line, the
        // ownership line.
        DeviceCard::Options options;
        options.focused = view_.card->focused;
        options.badge = view_.card->badge;
        options.ownershipLine = view_.card->ownershipLine;
        const auto id = view_.card->device.id;
        // The id is captured by value and checked on the click: a handheld without one has no page
        // to open, and its card emits nothing.
        auto* card = new DeviceCard(coordinator_, link_, view_.card->device, options, [this, id] {
            if (id) emit openDevice(*id);
        });
        attachMenu(card, view_.card->device);
        // Id 7 gives "card:7", no id gives "card:-1". The prefix differs from that of the compact
        // rows, so a handheld that moves between card and row gets a new key along with its new
        // shape.
        rows.emplace_back(QStringLiteral("card:%1").arg(id.value_or(-1)), card);
    }
    for (const auto& row : view_.rows) {
        const auto id = row.device.id;
        auto* surface = new DockRow([this, id] {
            if (id) emit openDevice(*id);
        });
        surface->setObjectName(QStringLiteral("dockRow"));
        surface->setAccessibleName(qs(row.accessibleName));
        surface->setAccessibleDescription(QStringLiteral("Opens device settings"));
        auto* line = new QHBoxLayout(surface);
        line->setContentsMargins(10, 8, 10, 8);
        line->setSpacing(8);
        line->addWidget(new Dot(row.dot, 7));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(6);
        nameRow->addWidget(textLabel(qs(row.name), 12, QFont::DemiBold), 1);
        if (row.badge) nameRow->addWidget(new RoleBadge(*row.badge));
        texts->addLayout(nameRow);
        if (row.line2) texts->addWidget(textLabel(qs(*row.line2), 11, QFont::Normal, true));
        // The last argument is the line limit: the third text gets one line below a second text,
        // but two when that is missing, which keeps row heights close to each other.
        if (row.line3) texts->addWidget(textLabel(qs(*row.line3), 11, QFont::Normal, true, row.line2 ? 1 : 2));
        line->addLayout(texts, 1);
        attachMenu(surface, row.device);
        // The serial is part of the key because handhelds without an id all share -1: serials A
        // and B give "row:-1:A" and "row:-1:B", which stay apart.
        rows.emplace_back(QStringLiteral("row:%1:%2").arg(id.value_or(-1)).arg(qs(row.device.serial)), surface);
    }
    for (const auto& pending : view_.pending) {
        // No open action and no context menu: these entries carry a serial, a name and a hint, but
        // no Device to act on.
        auto* surface = new DockRow({});
        surface->setObjectName(QStringLiteral("pendingRow"));
        auto* line = new QHBoxLayout(surface);
        line->setContentsMargins(10, 8, 10, 8);
        line->setSpacing(8);
        line->addWidget(new Dot(pending.dot, 7));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(textLabel(qs(pending.name), 12, QFont::DemiBold));
        // What keeps it from being used is never cut short: as many lines as the dock's width needs.
        texts->addWidget(textLabel(qs(pending.hint), 11, QFont::Normal, true, 0));
        if (pending.advice) {
            auto* advice = textLabel(qs(*pending.advice), 11, QFont::Normal, true, 0);
            // Lets the user select the advice and copy it.
            advice->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(advice);
        }
        // Name and hint are what is read first; the longer advice goes into the description.
        surface->setAccessibleName(qs(pending.name + ", " + pending.hint));
        if (pending.advice) surface->setAccessibleDescription(qs(*pending.advice));
        line->addLayout(texts, 1);
        rows.emplace_back(QStringLiteral("pending:") + qs(pending.serial), surface);
    }
    rows_->show(std::move(rows));
    // Must follow show(), because it walks the widgets `rows_` really holds, which may be kept
    // ones and not those built above.
    orderTabStops();
}

// Links the stops pairwise from the add button down, each set to follow the one before. With one
// card that shows Reconnect the chain is: add button, card, Reconnect, "View all devices". Widgets
// that do not accept Tab, or that pass their focus on to a proxy, are left out.
void DeviceDock::orderTabStops() {
    // A row made anew joins the end of the window's Tab chain, after "View all devices" drawn
    // below it: the chain is laid again in the order on screen.
    const auto takesTab = [](const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy(); };
    QWidget* previous = addButton_;
    for (const QString& key : rows_->keys()) {
        QWidget* row = rows_->widget(key);
        // `previous` is untouched by a skipped key, so the chain closes over the gap.
        if (!row) continue;
        std::vector<QWidget*> stops;
        if (takesTab(row)) stops.push_back(row);
        // The search goes through all levels of the row and follows the child lists, not positions
        // on screen. The row itself was added first, so it comes before the buttons inside it.
        for (QWidget* inside : row->findChildren<QWidget*>()) {
            if (takesTab(inside)) stops.push_back(inside);
        }
        for (QWidget* stop : stops) {
            QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
    // With no stops in between, the link directly follows the add button.
    QWidget::setTabOrder(previous, viewAll_);
}

}  // namespace vantle::app
