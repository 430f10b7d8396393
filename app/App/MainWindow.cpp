#include "App/MainWindow.hpp"

#include "Design/KeyboardFocus.hpp"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHideEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>

#include "Design/QtDesign.hpp"
#include "VantlePlayer/Announcer.hpp"
#include "VantlePlayer/KeyboardMenus.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"
#include "Devices/ConnectSheet.hpp"
#include "Devices/DeviceSheets.hpp"
#include "Devices/ScanPromptSheet.hpp"
#include "Library/GameInspector.hpp"
#include "Library/GamesPage.hpp"
#include "Library/InspectorWidthStrip.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/PlaylistFile.hpp"
#include "Library/SlashKeyFilter.hpp"
#include "Library/VisibleList.hpp"
#include "Library/WindowSymbols.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

namespace {

// The symbol a toolbar action or button was drawn from, to draw it again in a new palette.
constexpr const char* glyphProperty = "vantleGlyph";

}  // namespace

MainWindow::MainWindow(SessionCoordinator* coordinator, QWidget* parent, std::shared_ptr<Preferences> preferences,
                       DeviceLink* deviceLink, LibraryPageHosts hosts)
    : QMainWindow(parent), coordinator_(coordinator) {
    setObjectName(QStringLiteral("main"));
    if (!coordinator_) {
        ownCoordinator_ = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>());
        coordinator_ = ownCoordinator_.get();
    }
    LibraryWindowServices services;
    services.deviceLink = deviceLink;
    // The device sheets, where the application has them.
    if (deviceLink && !hosts.connectSheet) {
        hosts.connectSheet = [deviceLink](QWidget* window, const ConnectAddress& address, std::function<void()> closed) {
            ConnectSheet* sheet = openConnectSheet(*deviceLink, ConnectRequest{address.host, address.pairingPort}, window);
            QObject::connect(sheet, &QDialog::finished, sheet, [closed] { closed(); });
        };
    }
    if (!hosts.scanSheet) {
        hosts.scanSheet = [this](QWidget* window, const Device& device, std::function<void()> closed) {
            ScanPromptSheet* sheet = openScanSheet(*coordinator_, device, window);
            QObject::connect(sheet, &QDialog::finished, sheet, [closed] { closed(); });
        };
    }
    preferences_ = preferences ? std::move(preferences) : std::make_shared<InMemoryPreferences>();
    model_ = std::make_unique<LibraryWindowModel>(*coordinator_, preferences_, services);
    view_ = new LibraryView(*model_, std::move(hosts), this);
    view_->setMinimumSize(minimumContentWidth, minimumContentHeight);
    view_->setImportPlaylist([this](const Device& device) { importPlaylist(device); });
    setCentralWidget(view_);
    KeyboardFocus::install();
    buildToolbar();
    using Pane = PaneOrder::Pane;
    panes_ = new PaneOrder(this, {Pane{toolbar_}, Pane{view_->sidebar()}, Pane{view_->contentColumn()},
                                  Pane{view_->inspectorWidthStrip(), view_->inspector()}, Pane{view_->dock()}});
    // The keyboard starts in the sidebar, as the window's first column.
    view_->sidebar()->setFocus(Qt::OtherFocusReason);
    setWindowTitle(QString::fromStdString(model_->detailTitle()));
    placeWindow();
    saveGeometryTimer_ = new QTimer(this);
    saveGeometryTimer_->setSingleShot(true);
    saveGeometryTimer_->setInterval(400);
    connect(saveGeometryTimer_, &QTimer::timeout, this, &MainWindow::saveGeometryNow);

    // Keyboard: Ctrl+F and "/" open the search, Ctrl+R syncs the connected handheld. The commands
    // are the window's actions, shown in its menu with their keys written after a tab: the keys are
    // then part of the item's accessible name, the only place the desktop's bridge carries them.
    auto* find = new QAction(QStringLiteral("&Search Games\tCtrl+F, /"), this);
    find->setObjectName(QStringLiteral("searchGames"));
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, &MainWindow::openSearch);
    auto* sync = new QAction(QStringLiteral("Sync &Now\tCtrl+R"), this);
    sync->setObjectName(QStringLiteral("syncNow"));
    sync->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(sync, &QAction::triggered, this, [this] { model_->syncConnectedDevice(); });
    libraryActions_ = {find, sync};
    addActions(libraryActions_);
    qApp->installEventFilter(new SlashKeyFilter(this, [this] { openSearch(); }, this));
    // F10 opens the menu bar's first menu with its first item highlighted, as on the desktop.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        const auto menus = menuBar()->actions();
        if (menus.isEmpty() || !menus.first()->menu()) return;
        KeyboardFocus::openFromMenuBar(menuBar(), menus.first());
    });

    connect(coordinator_, &SessionCoordinator::confirmEmergencyStopChanged, this, &MainWindow::confirmEmergencyStop);
    // The coordinator brings the window forward when a quit asks to return to the library; the
    // window is raised and asks for activation, nothing more.
    QPointer<MainWindow> guard(this);
    coordinator_->setShowMainWindow([guard] {
        if (!guard) return;
        guard->show();
        guard->raise();
        guard->activateWindow();
    });
}

MainWindow::~MainWindow() {
    if (isVisible()) saveGeometryNow();
    if (coordinator_) coordinator_->setShowMainWindow({});
    delete view_;  // before the model it reads
    view_ = nullptr;
}

QAction* MainWindow::action(const QString& name) const { return findChild<QAction*>(name); }

bool MainWindow::focusNextPrevChild(bool next) {
    return (panes_ && panes_->focusNext(next)) || QMainWindow::focusNextPrevChild(next);
}

QSize MainWindow::firstSize(const QRect& available) {
    // Room for a usual title bar and border, which are not known before the window is shown.
    constexpr int frameWidth = 16, frameHeight = 48;
    if (available.width() <= frameWidth || available.height() <= frameHeight) return {defaultWidth, defaultHeight};
    return {std::min(defaultWidth, available.width() - frameWidth), std::min(defaultHeight, available.height() - frameHeight)};
}

void MainWindow::placeWindow() {
    if (const auto stored = preferences_->data(geometryKey); stored && !stored->empty()) {
        const QByteArray bytes(reinterpret_cast<const char*>(stored->data()), static_cast<qsizetype>(stored->size()));
        if (restoreGeometry(bytes)) return;
    }
    QScreen* here = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!here) {
        resize(defaultWidth, defaultHeight);
        return;
    }
    const QRect available = here->availableGeometry();
    const QSize size = firstSize(available);
    // A screen smaller than the smallest library window: the window still fits on it.
    const int chrome = toolbar_ ? toolbar_->sizeHint().height() : 0;
    view_->setMinimumSize(std::min(minimumContentWidth, size.width()),
                          std::min(minimumContentHeight, std::max(1, size.height() - chrome)));
    resize(size);
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void MainWindow::saveGeometryNow() {
    if (saveGeometryTimer_) saveGeometryTimer_->stop();
    const QByteArray bytes = saveGeometry();
    preferences_->setData(geometryKey, PreferenceData(bytes.begin(), bytes.end()));
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !toolbar_) return;
    // The toolbar's symbols take the new text colour at once (a change of appearance).
    const QColor ink = palette().color(QPalette::WindowText);
    for (QAction* action : findChildren<QAction*>()) {
        const QString glyph = action->property(glyphProperty).toString();
        if (!glyph.isEmpty()) action->setIcon(windowSymbol(glyph, ink));
    }
    for (QToolButton* button : toolbar_->findChildren<QToolButton*>()) {
        const QString glyph = button->property(glyphProperty).toString();
        if (!glyph.isEmpty()) button->setIcon(windowSymbol(glyph, ink));
    }
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (!event->spontaneous()) saveGeometryNow();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible() && saveGeometryTimer_) saveGeometryTimer_->start();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible() && saveGeometryTimer_) saveGeometryTimer_->start();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (startedUp_) return;
    startedUp_ = true;
    model_->startUp();
}

void MainWindow::buildToolbar() {
    toolbar_ = addToolBar(QStringLiteral("Library"));
    toolbar_->setObjectName(QStringLiteral("libraryToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setIconSize(QSize(18, 18));
    const QColor ink = palette().color(QPalette::WindowText);
    // The overflow button's chevrons (the application's style draws them) take a new palette's
    // text colour with the toolbar's other symbols.
    if (auto* overflow = toolbar_->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
        overflow->setProperty(glyphProperty, ControlStyle::overflowSymbol(QStyle::SP_ToolBarHorizontalExtensionButton,
                                                                          overflow->layoutDirection()));
    }

    auto* sidebarToggle = toolbar_->addAction(windowSymbol(QStringLiteral("sidebar.left"), ink), QStringLiteral("Sidebar"));
    sidebarToggle->setProperty(glyphProperty, QStringLiteral("sidebar.left"));
    sidebarToggle->setObjectName(QStringLiteral("toggleSidebar"));
    sidebarToggle->setToolTip(QStringLiteral("Show or hide the sidebar"));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    sidebarToggle->setShortcut(QKeySequence(Qt::Key_F9));
    connect(sidebarToggle, &QAction::triggered, this, [this] {
        model_->setSidebarVisibleByUser(!model_->columns().sidebarVisible);
        // Nothing else tells it where the keyboard stays (the content, the toolbar).
        Announcer::say(this, model_->columns().sidebarVisible ? QStringLiteral("Sidebar shown") : QStringLiteral("Sidebar hidden"));
    });
    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);

    // View style: an exclusive pair.
    styleGroup_ = new QActionGroup(this);
    styleGroup_->setExclusive(true);
    auto* covers = new QAction(windowSymbol(QStringLiteral("square.grid.2x2"), ink), QStringLiteral("Covers"), styleGroup_);
    auto* list = new QAction(windowSymbol(QStringLiteral("list.bullet"), ink), QStringLiteral("List"), styleGroup_);
    covers->setProperty(glyphProperty, QStringLiteral("square.grid.2x2"));
    list->setProperty(glyphProperty, QStringLiteral("list.bullet"));
    covers->setObjectName(QStringLiteral("styleCovers"));
    list->setObjectName(QStringLiteral("styleList"));
    for (QAction* a : {covers, list}) {
        a->setCheckable(true);
        a->setToolTip(QStringLiteral("Show the library as covers or a list"));
        toolbar_->addAction(a);
        gameActions_ << a;
    }
    covers->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    list->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
    // Checked by a click, a shortcut or assistive technology's toggle alike.
    connect(covers, &QAction::toggled, this, [this](bool on) {
        if (on) model_->setLibraryStyle(LibraryStyle::covers);
    });
    connect(list, &QAction::toggled, this, [this](bool on) {
        if (on) model_->setLibraryStyle(LibraryStyle::list);
    });
    // Alt+I: the application's own menu, "Vantle", has the V.
    viewMenu_ = new QMenu(QStringLiteral("V&iew"), this);
    viewMenu_->setObjectName(QStringLiteral("viewMenu"));
    viewMenu_->addAction(sidebarToggle);
    viewMenu_->addSeparator();
    viewMenu_->addAction(covers);
    viewMenu_->addAction(list);
    // The toolbar's own buttons are Tab stops too (a click leaves the focus where it was).
    for (QAction* a : {sidebarToggle, covers, list}) {
        auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(a));
        if (!button) continue;
        button->setFocusPolicy(Qt::TabFocus);
        // Covers and List are one choice of two, as every other picker: radio buttons.
        if (a != sidebarToggle) makeAccessibleRadio(button);
        button->setAccessibleName(a->text());
        // Assistive technology's Toggle checks the button alone: the action follows it (and one
        // style stays checked).
        connect(button, &QToolButton::toggled, a, [a, button](bool on) {
            if (on) a->setChecked(true);
            else if (a->isChecked()) button->setChecked(true);
        });
    }

    auto menuButton = [&](const QString& name, const QString& symbol, const QString& label) {
        auto* button = new QToolButton(toolbar_);
        button->setObjectName(name);
        button->setIcon(windowSymbol(symbol, ink));
        button->setProperty(glyphProperty, symbol);
        button->setAccessibleName(label);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setMenu(new QMenu(button));
        // Opened from the keyboard, the choice in force is current: the person hears where they
        // are, and Return keeps it.
        readyWhenOpenedByKey(button->menu(), true);
        tellsItsButtonWhenClosed(button->menu(), button);
        QAction* placed = toolbar_->addWidget(button);
        gameActions_ << placed;
        return std::make_pair(button, placed);
    };
    // Grouping (All Games only).
    auto [group, groupPlaced] = menuButton(QStringLiteral("groupMenu"), QStringLiteral("rectangle.3.group"), QStringLiteral("Group"));
    groupButton_ = group;
    groupAction_ = groupPlaced;
    auto* groupChoices = new QActionGroup(group);
    for (auto [value, title] : {std::pair{CoverGroup::together, QStringLiteral("Everything")},
                                std::pair{CoverGroup::system, QStringLiteral("By System")}}) {
        QAction* a = group->menu()->addAction(title);
        a->setCheckable(true);
        a->setActionGroup(groupChoices);
        a->setData(static_cast<int>(value));
        const CoverGroup chosen = value;
        connect(a, &QAction::triggered, this, [this, chosen] { model_->setCoverGroup(chosen); });
    }
    // Filter and sort: one checked item each, always.
    auto [filter, filterPlaced] = menuButton(QStringLiteral("filterMenu"), QStringLiteral("line.3.horizontal.decrease"),
                                             QStringLiteral("Filter games"));
    filterButton_ = filter;
    auto* filterChoices = new QActionGroup(filter);
    for (LibraryFilter value : allLibraryFilters) {
        QAction* a = filter->menu()->addAction(QString::fromStdString(std::string(title(value))));
        a->setCheckable(true);
        a->setActionGroup(filterChoices);
        a->setData(static_cast<int>(value));
        connect(a, &QAction::triggered, this, [this, value] { model_->setLibraryFilter(value); });
    }
    auto [sort, sortPlaced] = menuButton(QStringLiteral("sortMenu"), QStringLiteral("arrow.up.arrow.down"), QStringLiteral("Sort games"));
    sortButton_ = sort;
    auto* sortChoices = new QActionGroup(sort);
    for (LibrarySort value : allLibrarySorts) {
        QAction* a = sort->menu()->addAction(QString::fromStdString(std::string(title(value))));
        a->setCheckable(true);
        a->setActionGroup(sortChoices);
        a->setData(static_cast<int>(value));
        // The list is drawn again in its new order with nothing else said: the choice is confirmed
        // to a screen reader, once.
        connect(a, &QAction::triggered, this, [this, value] {
            model_->setLibrarySort(value);
            Announcer::say(this, QStringLiteral("Sorted by ") + QString::fromStdString(std::string(title(value))).toLower());
        });
    }
    Q_UNUSED(filterPlaced);
    Q_UNUSED(sortPlaced);

    // Search: the field while open, the button while closed.
    searchField_ = new QLineEdit(toolbar_);
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setPlaceholderText(QStringLiteral("Search games"));
    searchField_->setAccessibleName(QStringLiteral("Search games"));
    // Its clear button comes when the field is first shown (refreshToolbar()): the button's picture
    // is the first file image read, which loads every image format's plugin.
    searchField_->setFixedWidth(220);
    searchFieldAction_ = toolbar_->addWidget(searchField_);
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setSearchText(text.toStdString()); });
    // Return takes the keyboard from the field to the games it found.
    connect(searchField_, &QLineEdit::returnPressed, this, [this] {
        if (VisibleList::trimmedSearch(model_->searchText()).empty()) return;
        model_->submitSearch();
        if (view_ && view_->gamesPage()) view_->gamesPage()->takeKeyboard();
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), searchField_);
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, [this] { model_->setSearchOpen(false); });
    searchButton_ = toolbar_->addAction(windowSymbol(QStringLiteral("magnifyingglass"), ink), QStringLiteral("Search"));
    searchButton_->setProperty(glyphProperty, QStringLiteral("magnifyingglass"));
    searchButton_->setObjectName(QStringLiteral("searchButton"));
    searchButton_->setToolTip(QStringLiteral("Search games (/)"));
    connect(searchButton_, &QAction::triggered, this, &MainWindow::openSearch);

    connect(model_.get(), &LibraryWindowModel::settingsChanged, this, &MainWindow::refreshToolbar);
    connect(model_.get(), &LibraryWindowModel::sidebarSelectionChanged, this, &MainWindow::refreshToolbar);
    // The field takes the keyboard when the search opens, never on a later update of the window:
    // the sidebar, a page or a sheet's opener keeps it while the search stays open.
    connect(model_.get(), &LibraryWindowModel::searchOpenChanged, this, [this] {
        refreshToolbar();
        if (!model_->searchOpen()) return;
        // The toolbar shows the field on its next layout: laid out now, the field takes the
        // keyboard at once, not later from whatever the person has moved to meanwhile.
        if (toolbar_->isVisible() && toolbar_->layout()) toolbar_->layout()->activate();
        searchField_->setFocus(Qt::ShortcutFocusReason);
    });
    connect(model_.get(), &LibraryWindowModel::searchTextChanged, this, [this] {
        const QString text = QString::fromStdString(model_->searchText());
        if (searchField_->text() != text) searchField_->setText(text);
    });
    refreshToolbar();
}

void MainWindow::refreshToolbar() {
    const auto& selection = model_->sidebarSelection();
    const bool games = selection.showsGames();
    for (QAction* a : gameActions_) a->setVisible(games);
    groupAction_->setVisible(games && selection.kind == SidebarItem::Kind::allGames);
    styleGroup_->actions().at(model_->libraryStyle() == LibraryStyle::covers ? 0 : 1)->setChecked(true);
    for (QAction* a : groupButton_->menu()->actions()) a->setChecked(a->data().toInt() == static_cast<int>(model_->coverGroup()));
    for (QAction* a : filterButton_->menu()->actions()) a->setChecked(a->data().toInt() == static_cast<int>(model_->libraryFilter()));
    for (QAction* a : sortButton_->menu()->actions()) a->setChecked(a->data().toInt() == static_cast<int>(model_->librarySort()));
    const bool bySystem = model_->coverGroup() == CoverGroup::system;
    groupButton_->setToolTip(bySystem ? QStringLiteral("Grouped by system") : QStringLiteral("Group games"));
    groupButton_->setAccessibleDescription(bySystem ? QStringLiteral("By system") : QStringLiteral("Everything"));
    const QString filterTitle = QString::fromStdString(std::string(title(model_->libraryFilter())));
    filterButton_->setToolTip(QStringLiteral("Filter: ") + filterTitle);
    filterButton_->setAccessibleDescription(filterTitle);
    const QString sortTitle = QString::fromStdString(std::string(title(model_->librarySort())));
    sortButton_->setToolTip(QStringLiteral("Sort by ") + sortTitle.toLower());
    sortButton_->setAccessibleDescription(sortTitle);
    const bool open = model_->searchOpen();
    if (open) searchField_->setClearButtonEnabled(true);
    searchFieldAction_->setVisible(open);
    searchButton_->setVisible(!open);
    setWindowTitle(QString::fromStdString(model_->detailTitle()));
}

void MainWindow::openSearch() {
    if (model_->searchOpen()) {
        // Already open: the key takes the keyboard back to the field.
        searchField_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    model_->setSearchOpen(true);
}

void MainWindow::openDevice(qint64 deviceID) { model_->openDevice(deviceID); }

void MainWindow::confirmEmergencyStop() {
    if (!coordinator_->confirmEmergencyStop() || alertOpen_) return;
    alertOpen_ = true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Emergency Stop"),
                    QStringLiteral("Force-stops the emulator on the handheld immediately. A save mid-write can be "
                                   "corrupted — use Quit Session normally. Only for a hung emulator."),
                    QMessageBox::NoButton, this);
    QPushButton* force = box.addButton(QStringLiteral("Force Stop"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // The safe choice is the default and the Escape answer.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    alertOpen_ = false;
    coordinator_->setConfirmEmergencyStop(false);
    if (box.clickedButton() == force) coordinator_->emergencyStop();
}

void MainWindow::importPlaylist(const Device& device) {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Import Playlist"), QString(),
                                                      QStringLiteral("RetroArch playlists (*.lpl)"));
    if (path.isEmpty()) return;
    importPlaylistFile(path, device);
}

void MainWindow::importPlaylistFile(const QString& path, const Device& device) {
    QPointer<MainWindow> guard(this);
    const std::string file = path.toStdString();
    const std::string name = QFileInfo(path).fileName().toStdString();
    QThreadPool::globalInstance()->start([guard, file, name, device] {
        auto read = PlaylistFile::read(file);
        // The window may be going away on the main thread meanwhile: the guard is looked at only
        // there, by a call queued on the application itself.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, read = std::move(read), name, device]() mutable {
            if (!guard) return;
            auto* c = guard->coordinator_;
            if (read.error) {
                c->setErrorMessage(*read.error);
                return;
            }
            if (!read.contents) return;  // unreadable: ignored, as a cancelled choice
            c->importPlaylist(std::move(*read.contents), name, device,
                              [guard](std::optional<int>, const std::optional<std::string>& failure) {
                                  if (guard && failure) guard->coordinator_->setErrorMessage(*failure);
                              });
        }, Qt::QueuedConnection);
    });
}

}  // namespace vantle::app
