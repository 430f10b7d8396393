/*
 * Runs the desktop shell around the main window: menu bar, tray icon with its panel, settings
 * window, appearance and quitting. The constructor prepares the appearance, the tray mark and the
 * quit parts; start() then builds the menus and tray from them and connects closing and signals to
 * quitting. Requests to open the main window meet in openMain, which keeps a device ID until
 * takePendingDeviceID collects it. A tray that isn't available or a missing main window leaves its
 * pointer null, and the methods test for that.
 */
#include "App/AppShell.hpp"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "App/AboutDialog.hpp"
#include "App/AfterFirstPaint.hpp"
#include "App/AlertPresenter.hpp"
#include "App/CoordinatorQuitEngine.hpp"
#include "App/MainWindow.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "App/QuitController.hpp"
#include "App/SessionMenu.hpp"
#include "App/SettingsWindow.hpp"
#include "App/TrayPanel.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "App/Updater.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Design/Glyphs.hpp"
#include "Design/PortalColorScheme.hpp"
#include "Design/QtDesign.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Paths.hpp"

namespace vantle::app {
namespace {

// The tray mark: our drawing in resources/icons, in the panel's text colour (18 × 16.43 at 1×);
// the application's glyph when the drawing is missing.
QIcon menuMark(const QColor& colour) {
    QFile file(QString::fromStdString((paths::resourcesFolder() / "icons" / "menu-mark.svg").string()));
    if (!file.open(QIODevice::ReadOnly)) return symbolIcon(QStringLiteral("vantle.mark"), colour, 22);
    QByteArray svg = file.readAll();
    // A plain text replacement: only strokes and fills written exactly as #000000 take the colour,
    // so the drawing must spell its black that way. HexRgb leaves out alpha.
    svg.replace("#000000", colour.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return symbolIcon(QStringLiteral("vantle.mark"), colour, 22);
    QIcon icon;
    for (const int scale : {1, 2}) {
        QImage image(22 * scale, 22 * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centred in the square: at scale 1 the 18 × 16.43 mark leaves 2 pixels at the left and
        // right and about 2.79 above and below; at scale 2 everything doubles.
        const double width = 18.0 * scale, height = 16.428108578365386 * scale;
        renderer.render(&painter, QRectF((image.width() - width) / 2, (image.height() - height) / 2, width, height));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace

// The one portal object fills two roles of the preferences and is also handed back, so the shell
// shares it. The preferences are already started on return; holdIcon makes the window icon wait
// for releaseIcon().
ShellAppearance AppShell::makeAppearance(const std::shared_ptr<NotifyingPreferences>& preferences, bool holdIcon) {
    ShellAppearance made;
    made.portal = std::make_shared<PortalColorScheme>();
    auto catalog = AppIconCatalog::loadBundled(paths::resourcesFolder(), std::make_shared<QtRasterDecoder>());
    made.preferences = std::make_unique<AppearancePreferences>(preferences, std::move(catalog), made.portal, made.portal,
                                                               std::make_shared<QtAppearanceApplier>(), IconLogSink{},
                                                               holdIcon);
    made.preferences->start();
    return made;
}

// The empty ShellAppearance makes the other constructor build one itself.
AppShell::AppShell(SessionCoordinator* coordinator, std::shared_ptr<NotifyingPreferences> preferences,
                   MainWindow* mainWindow, QObject* parent)
    : AppShell(coordinator, std::move(preferences), mainWindow, ShellAppearance{}, parent) {}

AppShell::AppShell(SessionCoordinator* coordinator, std::shared_ptr<NotifyingPreferences> preferences,
                   MainWindow* mainWindow, ShellAppearance appearance, QObject* parent)
    : QObject(parent), coordinator_(coordinator), preferences_(std::move(preferences)), mainWindow_(mainWindow),
      portal_(std::move(appearance.portal)), appearance_(std::move(appearance.preferences)) {
    if (!appearance_) {
        // With a main window the window icon waits until that window has been painted.
        auto made = makeAppearance(preferences_, mainWindow_ != nullptr);
        portal_ = std::move(made.portal);
        appearance_ = std::move(made.preferences);
    }
    // Forced, because no mark has been drawn yet: an unforced call could find trayMarkLight_
    // unchanged and return, leaving buildTray with an empty icon.
    tintTrayMark(true);
    appearance_->addObserver([this] { tintTrayMark(false); });
    updater_ = std::make_unique<PackageManagedUpdater>();
    // The window is looked up each time the function is called, so a main window deleted meanwhile
    // gives null instead of a dangling pointer.
    alerts_ = std::make_unique<MessageBoxAlertPresenter>([this]() -> QWidget* { return mainWindow_.data(); });
    quitEngine_ = std::make_unique<CoordinatorQuitEngine>(coordinator);
    // The controller gets raw pointers to the engine and the presenter, so both are made before it
    // and must outlive it.
    quit_ = std::make_unique<QuitController>(quitEngine_.get(), alerts_.get(), [] { QCoreApplication::quit(); });
}

// Both windows hold pointers into the shell (the panel's callback captures it, the settings use
// appearance_), so they go here, before the members are destroyed. If one is already gone, its
// pointer is null and the delete does nothing.
AppShell::~AppShell() {
    delete trayPanel_.data();
    delete settings_.data();
}

void AppShell::start() {
    // With a tray the application lives on without windows, so closing the last one must not end
    // it; quitting goes through quit_.
    QApplication::setQuitOnLastWindowClosed(false);
    buildMenus();
    buildTray();
    quit_->installSignalHandlers();
    // The function reads tray_ when it is called: it answers true when buildTray found no system
    // tray.
    if (mainWindow_) quit_->interceptClose(mainWindow_, [this] { return tray_ == nullptr; });
    // Preferences from makeAppearance were started there already, so start() has to bear a second
    // call.
    appearance_->start();
    if (mainWindow_) {
        // Releases the icon held back since construction. The guarded pointer covers a shell
        // destroyed before the first paint.
        new AfterFirstPaint(mainWindow_, [self = QPointer<AppShell>(this)] {
            if (self) self->appearance_->releaseIcon();
        });
    } else {
        appearance_->releaseIcon();
    }
}

// Without a main window nothing is built: quitAction_ stays null and the event filter is not
// installed.
void AppShell::buildMenus() {
    if (!mainWindow_) return;
    auto* bar = mainWindow_->menuBar();
    // Each menu has its mnemonic (Alt and the letter opens it).
    auto* app = bar->addMenu(QStringLiteral("&Vantle"));
    app->setObjectName(QStringLiteral("applicationMenu"));
    // QMenu hides its actions' tooltips by default; this lets the updater's explanation show on
    // the update entry.
    app->setToolTipsVisible(true);
    app->addAction(QStringLiteral("About Vantle"), this, &AppShell::showAbout);
    auto* update = app->addAction(QStringLiteral("Check for Updates…"));
    update->setEnabled(updater_->canCheckForUpdates());
    update->setToolTip(QString::fromStdString(updater_->explanation()));
    connect(update, &QAction::triggered, this, [this] { updater_->checkForUpdates(); });
    app->addSeparator();
    auto* settings = app->addAction(QStringLiteral("Settings…"), this, [this] { showSettings(); });
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    app->addSeparator();
    auto* quit = app->addAction(QStringLiteral("Quit Vantle"), quit_.get(), &QuitController::requestQuit);
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quitAction_ = quit;
    // On the application object the filter sees the events of every widget, which is how
    // eventFilter learns of modal windows as they open.
    qApp->installEventFilter(this);
    if (QMenu* view = mainWindow_->viewMenu()) bar->addMenu(view);
    auto* library = bar->addMenu(QStringLiteral("&Library"));
    library->setObjectName(QStringLiteral("libraryMenu"));
    library->addActions(mainWindow_->libraryActions());
    auto* session = new SessionMenu(coordinator_, mainWindow_);
    bar->addMenu(session);
    sessionMenu_ = session;
}

// A modal window blocks the shortcuts of the windows behind it, Ctrl+Q included, so the quit
// action is added to the modal window itself when it shows. The contains() test keeps a dialog
// shown again from getting it twice. The event is not consumed.
bool AppShell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && quitAction_) {
        if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow() && window->isModal() &&
                                                               !window->actions().contains(quitAction_.data())) {
            window->addAction(quitAction_);
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppShell::buildTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = new QSystemTrayIcon(trayMark_, this);
    tray_->setToolTip(QStringLiteral("Vantle"));
    // setContextMenu does not take ownership, so the menu has no parent and is deleted once the
    // tray icon is destroyed.
    auto* menu = new QMenu;
    menu->addAction(QStringLiteral("Open Vantle"), this, [this] { openMain(std::nullopt); });
    menu->addAction(QStringLiteral("Quit Vantle"), quit_.get(), &QuitController::requestQuit);
    tray_->setContextMenu(menu);
    connect(tray_, &QObject::destroyed, menu, &QObject::deleteLater);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens the panel; the context menu request and the other reasons are
        // left alone. The panel is made at the first click and reused while it lives.
        if (reason != QSystemTrayIcon::Trigger) return;
        if (!trayPanel_) trayPanel_ = makeTrayPanel();
        trayPanel_->popUpAt(tray_->geometry());
    });
    tray_->show();
}

void AppShell::tintTrayMark(bool force) {
    // The panel the mark sits on follows the desktop's scheme, not the application's appearance.
    const bool light = appearance_->systemIsDark();
    // Observers also run for changes that leave the desktop's scheme as it was; then the SVG is
    // not rendered again.
    if (!force && light == trayMarkLight_) return;
    trayMarkLight_ = light;
    // A dark desktop gets the light mark (235, 235, 240), a light one the dark mark (28, 28, 30).
    // Before buildTray the result just waits in trayMark_.
    trayMark_ = menuMark(light ? QColor(235, 235, 240) : QColor(28, 28, 30));
    if (tray_) tray_->setIcon(trayMark_);
}

TrayPanel* AppShell::makeTrayPanel() {
    return new TrayPanel(coordinator_, [this](std::optional<int64_t> id) { openMain(id); }, deviceLink_, nullptr,
                         addDevice_);
}

// The ID is stored before the window is tested, so it stays pending even without a main window. A
// call without an ID keeps an earlier one; a new ID replaces it.
void AppShell::openMain(std::optional<int64_t> deviceID, bool activate) {
    if (deviceID) pendingDeviceID_ = deviceID;
    if (!mainWindow_) return;
    mainWindow_->show();
    mainWindow_->raise();
    if (activate) mainWindow_->activateWindow();
}

// Hands the ID out once: the next call returns nothing until openMain stores another.
std::optional<int64_t> AppShell::takePendingDeviceID() {
    auto id = pendingDeviceID_;
    pendingDeviceID_.reset();
    return id;
}

SettingsWindow* AppShell::showSettings() {
    // Placement happens only when the window is created; later calls raise the existing one where
    // it stands.
    if (!settings_) {
        settings_ = new SettingsWindow(preferences_, appearance_.get(), coordinator_);
        // It opens over the main window (centred on it, inside that screen's free area), not where
        // the window system puts a new window. A Wayland compositor heeds no move() and tells no
        // window where it is: there the window asks for its size only, and names the main window
        // its parent, over which the compositor places it.
        if (mainWindow_ && mainWindow_->isVisible() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            // windowHandle() is null until the native window exists, and the parent must be set
            // before show().
            settings_->createWinId();
            if (settings_->windowHandle() && mainWindow_->windowHandle())
                settings_->windowHandle()->setTransientParent(mainWindow_->windowHandle());
        } else if (mainWindow_ && mainWindow_->isVisible()) {
            if (settings_->layout()) settings_->layout()->activate();  // the size it opens at
            const QRect over = mainWindow_->frameGeometry();
            // Its frame will be as wide as the main window's.
            QRect frame(QPoint(0, 0), settings_->size() + (over.size() - mainWindow_->size()));
            frame.moveCenter(over.center());
            if (const QScreen* screen = mainWindow_->screen()) {
                const QRect free = screen->availableGeometry();
                // QRect::right() is the last pixel inside, hence the + 1. On an area from 0 to
                // 1919 a frame 600 wide may start at 1320 at most. For one 2000 wide the limit
                // would be -80; max() raises it to 0, which keeps the left edge visible and
                // clamp's bounds in order.
                frame.moveLeft(std::clamp(frame.left(), free.left(), std::max(free.left(), free.right() + 1 - frame.width())));
                frame.moveTop(std::clamp(frame.top(), free.top(), std::max(free.top(), free.bottom() + 1 - frame.height())));
            }
            settings_->move(frame.topLeft());
        }
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
    return settings_;
}

void AppShell::showAbout() { AboutDialog::showShared(); }

// The tray panel receives the link when it is made, so set it before the first tray click.
void AppShell::setDeviceLink(DeviceLinkAccess* link) { deviceLink_ = link; }

DeviceLinkAccess* AppShell::deviceLink() const { return deviceLink_; }

}  // namespace vantle::app
