/*
 * Fills a small frameless window with two rows, a handheld card or a prompt to add one, and below
 * it one game with a single button. A signal from the coordinator or the device link leads to
 * rebuild(), which snapshots the coordinator through facts(), lets TrayPanelView::make decide what
 * to show, and hands freshly built widgets to rows_. The decided view stays in view_, so that a
 * game button kept from an earlier rebuild still acts on current state. popUpAt() places and
 * activates the window and sets poppedUp_, which event() uses to dismiss it and clears once it is
 * hidden.
 */
#include "App/TrayPanel.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "Design/Glyphs.hpp"
#include "Design/LivePalette.hpp"
#include "Design/InPlace.hpp"
#include "Devices/DeviceCard.hpp"
#include "Devices/DeviceDockModel.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DeviceOpenRequests.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "Devices/ConnectSheetModel.hpp"

namespace vantle::app {
namespace {

// Returns a label without a parent, so the caller must put it in a layout whose widget then owns
// it.
QLabel* label(const QString& text, int pixels, QFont::Weight weight, bool secondary) {
    auto* l = new QLabel(text);
    QFont font = l->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    l->setFont(font);
    if (secondary) useSecondaryText(l);
    return l;
}

// The style sheet selects by object name because QLabel is itself a QFrame: a plain QFrame
// selector would also give the labels inside the box its background and rounded corners.
QFrame* roundedBox() {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("box"));
    box->setStyleSheet(QStringLiteral("QFrame#box { background: palette(base); border-radius: 12px; }"));
    return box;
}

}  // namespace

TrayPanel::TrayPanel(SessionCoordinator* coordinator, std::function<void(std::optional<int64_t>)> openMain,
                     DeviceLinkAccess* link, QWidget* parent, std::function<void()> addDevice)
    // A frameless tool window rather than a popup: Qt leaves popups out of the application's
    // accessible windows, so assistive technology would never find the panel. It goes away as a
    // popup does (see event()).
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), coordinator_(coordinator),
      openMain_(std::move(openMain)), link_(link), addDevice_(std::move(addDevice)) {
    setObjectName(QStringLiteral("trayPanel"));
    setWindowTitle(QStringLiteral("Vantle"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(300);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(10, 10, 10, 10);
    layout_->setSpacing(10);
    rows_ = std::make_unique<KeyedRows>(layout_);
    // Without a coordinator the panel is still usable: facts() then returns its defaults, which
    // lead to the no-device prompt and a disabled game button.
    if (coordinator_) {
        // A braced list compiles here only while its signals share one signature, so a signal with
        // other parameters needs a connect of its own. Nothing is taken from the signal itself,
        // since rebuild() reads the whole state again.
        for (auto signal : {&SessionCoordinator::devicesChanged, &SessionCoordinator::adbStatesChanged,
                            &SessionCoordinator::stateChanged, &SessionCoordinator::sessionGameChanged,
                            &SessionCoordinator::pendingGameChanged, &SessionCoordinator::hasArmedSessionChanged,
                            &SessionCoordinator::pickupStartingChanged, &SessionCoordinator::gamesChanged,
                            &SessionCoordinator::runningGameObservationsChanged,
                            &SessionCoordinator::libraryCountsByDeviceChanged,
                            &SessionCoordinator::identityPropsChanged, &SessionCoordinator::continueGameChanged,
                            &SessionCoordinator::probedHandheldsChanged, &SessionCoordinator::hardwareSerialsChanged,
                            &SessionCoordinator::issuesChanged}) {
            connect(coordinator_, signal, this, &TrayPanel::rebuild);
        }
    }
    if (link_) connect(link_, &DeviceLinkAccess::changed, this, &TrayPanel::rebuild);
    // Gives the panel its rows before the first signal arrives.
    rebuild();
}

// Defined here rather than in the header, which only forward-declares KeyedRows: the unique_ptr
// needs the complete type to delete it.
TrayPanel::~TrayPanel() = default;

TrayPanelFacts TrayPanel::facts() const {
    TrayPanelFacts facts;
    if (!coordinator_) return facts;
    facts.devices = coordinator_->devices();
    facts.adbStates = coordinator_->adbStates();
    if (const auto playing = coordinator_->handheldNowPlaying()) facts.nowPlaying = std::pair{playing->game, playing->device};
    facts.handheldsBeingChecked = coordinator_->handheldsBeingChecked();
    facts.state = coordinator_->state();
    facts.currentGame = coordinator_->currentGame();
    facts.continueGame = coordinator_->continueGame();
    facts.armed = coordinator_->hasArmedSession();
    facts.pickupStarting = coordinator_->pickupStarting();
    // This function and the next hold the plain pointer behind the QPointer, so the facts must not
    // outlive the coordinator. rebuild() keeps to that by using them up at once and storing only
    // the resulting view.
    facts.reachable = [coordinator = coordinator_.data()](const Game& game) { return coordinator->isReachable(game); };
    facts.resolvedName = [coordinator = coordinator_.data()](const Device& device) {
        return device.resolvedName(coordinator->identifyDevice(device));
    };
    return facts;
}

void TrayPanel::rebuild() {
    // Each row is built from the new state; the one on screen stays wherever the new one would look
    // the same, so a change that shows nothing new (a sync, a discovery cycle) leaves a press alone.
    view_ = TrayPanelView::make(facts());
    const TrayPanelView& view = view_;
    // Pairs a key with a widget made without a parent; ownership passes on in the show() call at
    // the end. The key says what a row is about, so moving from device 7 to device 9 changes
    // "device:7" to "device:9" and is not taken for the same row.
    std::vector<std::pair<QString, QWidget*>> rows;

    if (view.connectedDevice) {
        const auto id = view.connectedDevice->id;
        // The click handler captures the id by value, as the card can stay on screen after view_
        // has been replaced. For a device without an id a click does nothing, not even hide the
        // panel. Otherwise the main window is opened before the request is posted, so it is
        // already up when asked for the handheld's page.
        auto* card = new DeviceCard(coordinator_, link_, *view.connectedDevice, {}, [this, id] {
            if (!id) return;
            hide();
            if (openMain_) openMain_(id);
            DeviceOpenRequests::shared().post(*id);
        });
        rows.emplace_back(QStringLiteral("device:%1").arg(id.value_or(-1)), card);
    } else {
        auto* area = roundedBox();
        auto* areaLayout = new QVBoxLayout(area);
        areaLayout->setContentsMargins(12, 12, 12, 12);
        areaLayout->setSpacing(8);
        auto* top = new QHBoxLayout;
        top->setSpacing(10);
        auto* mark = new QLabel;
        mark->setPixmap(symbolIcon(QStringLiteral("questionmark.square"), palette().color(QPalette::WindowText), 36).pixmap(36, 36));
        top->addWidget(mark);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // A handheld plugged in that cannot be used yet is said as such, with what to do, never
        // "plug it in".
        std::optional<ADBDeviceStatus> blocked;
        if (coordinator_) {
            // Missing USB access wins over a pending permission whatever the order of the list:
            // noPermissions overwrites an earlier unauthorized, while unauthorized is taken only
            // when nothing was found before it.
            for (const auto& state : coordinator_->adbStates()) {
                if (state.status == ADBDeviceStatus::noPermissions) blocked = state.status;
                else if (state.status == ADBDeviceStatus::unauthorized && !blocked) blocked = state.status;
            }
        }
        // With no coordinator there are no issues to consult, and pairing is assumed to be
        // possible.
        const bool canPair = !coordinator_ || ConnectSheetModel::adbCanPairIn(coordinator_->issues());
        std::string title = "No handheld connected", prompt = ConnectSheetModel::addHandheldPrompt(canPair);
        if (blocked == ADBDeviceStatus::noPermissions) {
            title = "Handheld on USB \u2014 no access";
            prompt = std::string(DeviceDockView::noUSBAccessHint) + ". " + DeviceDockView::noUSBAccessAdvice;
        } else if (blocked == ADBDeviceStatus::unauthorized) {
            title = "Handheld waiting for permission";
            prompt = DeviceDockView::awaitingPermissionHint;
        }
        texts->addWidget(label(QString::fromStdString(title), 13, QFont::DemiBold, false));
        auto* hint = label(QString::fromStdString(prompt), 12, QFont::Normal, true);
        hint->setObjectName(QStringLiteral("noDeviceHint"));
        hint->setWordWrap(true);
        // The panel's height follows its rows' own, which do not ask a wrapped label for its height
        // at the width it gets: its lines are given room at that width (the panel's less the margins,
        // the mark and the space beside it).
        const int textWidth = width() - 2 * frameWidth() - layout_->contentsMargins().left() -
                              layout_->contentsMargins().right() - 2 * 12 - 36 - top->spacing();
        // With the fixed width of 300 this leaves 300 - 20 - 24 - 36 - 10 = 210 pixels, less twice
        // the frame width. The 12 and 36 in that sum repeat the box's side margins and the mark's
        // size, so they must change together or the hint gets the wrong number of lines.
        hint->setMinimumHeight(hint->heightForWidth(textWidth));
        texts->addWidget(hint);
        // A handheld this PC does not let Vantle open needs Android's USB rules, not another
        // handheld: the button copies their install command, as the main window's notice does.
        QPushButton* button = nullptr;
        if (blocked == ADBDeviceStatus::noPermissions) {
            const SetupIssue::RecoveryAction install =
                SetupIssue::handheldWithoutUSBPermission().recovery(false).action.value_or(SetupIssue::RecoveryAction{});
            // A copy of its own, because the click handler runs long after the local action is
            // gone.
            const std::string command = install.command;
            button = new QPushButton(QString::fromStdString(install.title()));
            button->setObjectName(QStringLiteral("copyInstallCommand"));
            button->setToolTip(QString::fromStdString("Copies \u201c" + command + "\u201d to run in a terminal."));
            connect(button, &QPushButton::clicked, this, [command] {
                // Copied for the person to run; never run here.
                QGuiApplication::clipboard()->setText(QString::fromStdString(command));
            });
        } else {
            button = new QPushButton(QStringLiteral("Add Device…"));
            button->setObjectName(QStringLiteral("addDevice"));
            // The panel gets out of the way first. The connect sheet's callback has precedence;
            // the main window, opened with no particular device, is the fallback.
            connect(button, &QPushButton::clicked, this, [this] {
                hide();
                if (addDevice_) {
                    addDevice_();
                } else if (openMain_) {
                    openMain_(std::nullopt);
                }
            });
        }
        top->addLayout(texts, 1);
        areaLayout->addLayout(top);
        // Both branches above have set the button by now, so it is not null here.
        button->setFixedHeight(24);
        areaLayout->addWidget(button, 0, Qt::AlignLeft);
        rows.emplace_back(QStringLiteral("noDevice"), area);
    }

    // This row is built even when there is no game to show; its title then says so in the
    // secondary colour.
    auto* game = new QWidget;
    auto* gameLayout = new QVBoxLayout(game);
    gameLayout->setContentsMargins(4, 0, 4, 0);
    gameLayout->setSpacing(4);
    auto* header = label(QString::fromStdString(view.header), 11, QFont::DemiBold, true);
    header->setObjectName(QStringLiteral("gameHeader"));
    gameLayout->addWidget(header);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* title = label(QString::fromStdString(view.title), 13, QFont::Normal, !view.hasGame);
    title->setObjectName(QStringLiteral("gameTitle"));
    // A QLabel otherwise guesses the format, and a game name that looks like markup would be
    // rendered as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setToolTip(title->text());
    row->addWidget(title, 1);
    auto* action = new QPushButton(QString::fromStdString(view.actionTitle));
    action->setObjectName(QStringLiteral("gameAction"));
    action->setEnabled(view.actionEnabled);
    // The visible text is as short as "Play Here"; assistive technology gets the longer name,
    // which includes the game when there is one.
    action->setAccessibleName(QString::fromStdString(view.accessibleName));
    if (!view.actionHelp.empty()) action->setToolTip(QString::fromStdString(view.actionHelp));
    // The button may have been kept from an earlier state that looked the same: it acts on the newest.
    connect(action, &QPushButton::clicked, this, [this] {
        if (!coordinator_) return;
        // A copy, not a reference: the calls below can make the coordinator signal a change, and
        // rebuild() would then replace view_ while its game or device id is still in use.
        const TrayPanelView view = view_;
        switch (view.action) {
        case TrayPanelView::Action::playOnPC:
            if (view.pickupDeviceID) coordinator_->playExistingGameOnMac(*view.pickupDeviceID);
            return;
        case TrayPanelView::Action::returnToHandheld: coordinator_->returnToHandheld(); return;
        case TrayPanelView::Action::playHere:
            if (view.game) coordinator_->play(*view.game);
            return;
        }
    });
    row->addWidget(action);
    gameLayout->addLayout(row);
    rows.emplace_back(QStringLiteral("game"), game);
    rows_->show(std::move(rows));
    // The width is fixed, so this only fits the height to the new rows.
    adjustSize();
}

void TrayPanel::popUpAt(const QRect& trayGeometry) {
    // The size must be settled first, as the placement below depends on width() and height().
    adjustSize();
    QPoint at = trayGeometry.isValid() ? trayGeometry.bottomLeft() : QCursor::pos();
    if (const auto* screen = QGuiApplication::screenAt(at)) {
        const QRect area = screen->availableGeometry();
        // No room below the icon puts the panel above it. With an icon from y 1044 to 1073, a work
        // area ending at 1039 and a panel 200 high, 1073 + 200 is too low, so the panel's top goes
        // to 1044 - 200 = 844.
        if (at.y() + height() > area.bottom()) at.setY(trayGeometry.top() - height());
        at.setX(std::clamp(at.x(), area.left(), area.right() - width()));
        // Applied last so that the top edge wins: a panel taller than the space above the icon
        // starts at the top of the work area.
        at.setY(std::max(at.y(), area.top()));
    }
    move(at);
    poppedUp_ = true;
    show();
    raise();
    // Dismissal depends on this: only a window that was active gets a WindowDeactivate, and Escape
    // reaches it only with the keyboard focus.
    activateWindow();
}

bool TrayPanel::event(QEvent* event) {
    // Popped up, it goes as a popup does: once another window is used, or on Escape.
    if (poppedUp_ && event->type() == QEvent::WindowDeactivate) hide();
    if (poppedUp_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        hide();
        // Escape is used up here and goes no further.
        return true;
    }
    // Catches hiding by whatever route, including the button handlers. A later plain show() then
    // leaves the panel up until it is hidden explicitly.
    if (event->type() == QEvent::Hide) poppedUp_ = false;
    return QFrame::event(event);
}

}  // namespace vantle::app
