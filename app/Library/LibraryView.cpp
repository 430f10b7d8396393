#include "Library/LibraryView.hpp"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "Library/GameInspector.hpp"
#include "Library/GamesPage.hpp"
#include "Library/HomePage.hpp"
#include "Library/InspectorWidthStrip.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/NoticePill.hpp"
#include "Library/OutcomeAnnouncer.hpp"
#include "Library/StandInPages.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "Design/LivePalette.hpp"
#include "VantlePlayer/Announcer.hpp"

namespace vantle::app {
namespace {

std::set<int64_t> plainSelection(const SessionCoordinator& c) {
    std::set<int64_t> out;
    for (const auto& id : c.selection()) {
        if (id) out.insert(*id);
    }
    return out;
}

SessionCoordinator::GameSelection storedSelection(const std::set<int64_t>& ids) {
    SessionCoordinator::GameSelection out;
    for (auto id : ids) out.insert(id);
    return out;
}

}  // namespace

LibraryView::LibraryView(LibraryWindowModel& model, LibraryPageHosts hosts, QWidget* parent)
    : QWidget(parent), model_(model), hosts_(std::move(hosts)) {
    setObjectName(QStringLiteral("libraryView"));
    auto& c = model_.coordinator();
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    outer->addWidget(splitter_);

    // Sidebar.
    sidebar_ = new LibrarySidebar(model_, splitter_);
    splitter_->addWidget(sidebar_);

    // Content column: the detail page over the status line, the notice pill over its top, in a band
    // the page leaves clear.
    content_ = new QWidget(splitter_);
    content_->setObjectName(QStringLiteral("contentColumn"));
    content_->setMinimumWidth(200);
    content_->installEventFilter(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    detail_ = new QStackedWidget(content_);
    column->addWidget(detail_, 1);

    HomePageHost homeHost;
    homeHost.onSeeAll = [this] { model_.setSidebarSelection(SidebarItem::allGames()); };
    homeHost.onAddDevice = [this] { model_.setConnectRequest(ConnectAddress{}); };
    homeHost.onAddForgottenAgain = [this](const std::string& serial) {
        if (DeviceLink* link = model_.deviceLink()) link->addForgottenAgain(serial);
    };
    homeHost.onScan = [this](const Device& device) { model_.setScanDevice(device); };
    homeHost.onLaunch = [this](const Game& game) { model_.launch(game); };
    homeHost.selection = [this] { return plainSelection(model_.coordinator()); };
    homeHost.select = [this](const std::set<int64_t>& ids) { model_.coordinator().setSelection(storedSelection(ids)); };
    home_ = new HomePage(&c, homeHost, nullptr, detail_);
    games_ = new GamesPage(model_, detail_);
    for (QWidget* page : {static_cast<QWidget*>(home_), static_cast<QWidget*>(games_)}) detail_->addWidget(page);
    // The devices list, a handheld's page and the page of a handheld gone are built when first
    // shown (see adopt()).

    auto* status = new QFrame(content_);
    statusLine_ = status;
    status->setObjectName(QStringLiteral("statusLine"));
    status->setFixedHeight(28);
    status->setFrameShape(QFrame::NoFrame);
    status->setAutoFillBackground(true);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(16, 0, 16, 0);
    statusCount_ = new QLabel(status);
    statusCount_->setObjectName(QStringLiteral("statusCount"));
    statusMeta_ = new QLabel(status);
    statusMeta_->setObjectName(QStringLiteral("statusMeta"));
    statusMeta_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusMeta_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* label : {statusCount_, statusMeta_}) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
        // The secondary colour of the palette in use, light or dark, also after a change.
        useSecondaryText(label);
    }
    statusRow->addWidget(statusCount_);
    statusRow->addSpacing(8);
    statusRow->addWidget(statusMeta_, 1);
    auto* divider = new QFrame(content_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    column->addWidget(status);
    pill_ = new NoticePill(model_, content_);
    new OutcomeAnnouncer(model_, this);
    // The pages start below the pill's band while a pill is shown.
    connect(pill_, &NoticePill::reservedHeightChanged, this,
            [column](int height) { column->setContentsMargins(0, height, 0, 0); });
    column->setContentsMargins(0, pill_->reservedHeight(), 0, 0);
    splitter_->addWidget(content_);

    // The inspector's width strip lies over the divider; made here, it comes just before the
    // inspector in the Tab chain.
    widthStrip_ = new InspectorWidthStrip(model_, this);

    // Inspector column: the game inspector over the dock.
    inspectorColumn_ = new QWidget(splitter_);
    inspectorColumn_->setObjectName(QStringLiteral("inspectorColumn"));
    inspectorColumn_->setAutoFillBackground(true);
    auto* inspectorLayout = new QVBoxLayout(inspectorColumn_);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    inspectorLayout->setSpacing(0);
    GameInspectorHost inspectorHost;
    inspectorHost.onLaunch = [this](const Game& game) { model_.launch(game); };
    inspectorHost.selection = [this] { return plainSelection(model_.coordinator()); };
    inspectorHost.reconnect = [this](const Device& device) {
        if (DeviceLink* link = model_.deviceLink()) link->reconnect(device, true);
    };
    inspector_ = new GameInspector(&c, inspectorHost, nullptr, inspectorColumn_);
    inspectorLayout->addWidget(inspector_, 1);
    auto* inspectorDivider = new QFrame(inspectorColumn_);
    inspectorDivider->setFrameShape(QFrame::HLine);
    inspectorDivider->setFrameShadow(QFrame::Plain);
    inspectorLayout->addWidget(inspectorDivider);
    LibraryPageHosts::DockCallbacks dockCallbacks{
        [this](int64_t id) {
            model_.openDevice(id);
            // The keyboard stays on the dock's card: what it opened is said, unless a sheet opens
            // over the page, which is heard as it opens.
            const auto device = model_.storedDevice(id);
            QWidget* page = currentPage();
            if (!device || page != devicePage_) return;
            if (hosts_.devicePageOpensSheet && hosts_.devicePageOpensSheet(page)) return;
            Announcer::say(this, QStringLiteral("Opened ") + QString::fromStdString(model_.deviceName(*device)));
        },
        [this] { model_.setSidebarSelection(SidebarItem::devices()); },
        [this](const Device& device) { model_.setScanDevice(device); },
        [this](const ConnectAddress& address) { model_.setConnectRequest(address); },
        [this](const Device& device) {
            if (importPlaylist_) importPlaylist_(device);
        }};
    dock_ = hosts_.dock ? hosts_.dock(inspectorColumn_, dockCallbacks) : StandInPages::dock(model_, inspectorColumn_, dockCallbacks);
    inspectorLayout->addWidget(dock_);
    splitter_->addWidget(inspectorColumn_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setStretchFactor(2, 0);
    connect(splitter_, &QSplitter::splitterMoved, this, [this](int, int index) {
        if (!applying_ && index == 2) model_.setInspectorWidth(splitter_->sizes().at(2));
        widthStrip_->follow(inspectorColumn_);
    });
    inspectorColumn_->installEventFilter(this);

    connect(&model_, &LibraryWindowModel::sidebarSelectionChanged, this, &LibraryView::route);
    connect(&c, &SessionCoordinator::devicesChanged, this, &LibraryView::route);
    connect(&c, &SessionCoordinator::selectionChanged, this, [this] {
        inspector_->selectionChanged();
        home_->selectionChanged();
    });
    connect(&model_, &LibraryWindowModel::columnsChanged, this, &LibraryView::applyColumns);
    connect(&model_, &LibraryWindowModel::statusChanged, this, &LibraryView::updateStatus);
    connect(&model_, &LibraryWindowModel::connectRequestChanged, this, &LibraryView::presentSheets);
    connect(&model_, &LibraryWindowModel::scanDeviceChanged, this, &LibraryView::presentSheets);
    route();
    applyColumns();
    updateStatus();
}

QWidget* LibraryView::currentPage() const { return detail_->currentWidget(); }

QWidget* LibraryView::devicesPage() {
    if (!devicesPage_) {
        LibraryPageHosts::DevicesListCallbacks callbacks{
            [this](const Device& device) {
                if (device.id) model_.openDevice(*device.id);
            },
            [this] { model_.setConnectRequest(ConnectAddress{}); }};
        devicesPage_ = adopt(hosts_.devicesList ? hosts_.devicesList(detail_, callbacks)
                                                : StandInPages::devicesList(model_, detail_, callbacks));
    }
    return devicesPage_;
}

QWidget* LibraryView::devicePage() {
    if (!devicePage_) {
        LibraryPageHosts::DevicePageCallbacks callbacks{[this](const Device& device) { model_.setScanDevice(device); },
                                                        [this] { model_.setSidebarSelection(SidebarItem::devices()); }};
        devicePage_ = adopt(hosts_.devicePage ? hosts_.devicePage(detail_, callbacks)
                                              : StandInPages::devicePage(model_, detail_, callbacks));
    }
    return devicePage_;
}

QWidget* LibraryView::deviceGonePage() {
    if (!deviceGone_) deviceGone_ = adopt(StandInPages::deviceGone(detail_));
    return deviceGone_;
}

QWidget* LibraryView::adopt(QWidget* page) {
    detail_->addWidget(page);
    // A new widget joins the end of the window's Tab order; the page takes the place it would have
    // had built with the window instead: after the pages built then, before the status line and
    // the columns right of it. Its focusable widgets follow the nearest focusable one before the
    // status line, in their own order (a widget that hands its focus to another is passed over by
    // Tab, so it stays where it is).
    const auto focusable = [](QWidget* widget) { return widget->focusPolicy() != Qt::NoFocus && !widget->focusProxy(); };
    QWidget* anchor = statusLine_->previousInFocusChain();
    while (anchor != statusLine_ && !focusable(anchor)) anchor = anchor->previousInFocusChain();
    if (anchor == statusLine_) return page;
    std::vector<QWidget*> own;
    for (QWidget* widget = anchor->nextInFocusChain(); widget != anchor; widget = widget->nextInFocusChain()) {
        if (page->isAncestorOf(widget) && focusable(widget)) own.push_back(widget);
    }
    for (QWidget* widget : own) {
        QWidget::setTabOrder(anchor, widget);
        anchor = widget;
    }
    return page;
}

void LibraryView::route() {
    const auto& selection = model_.sidebarSelection();
    inspector_->setHome(selection.kind == SidebarItem::Kind::home);
    const std::optional<int64_t> focused =
        selection.kind == SidebarItem::Kind::device ? std::optional<int64_t>(selection.deviceID) : std::nullopt;
    if (hosts_.setDockFocus) hosts_.setDockFocus(dock_, focused);
    switch (selection.kind) {
    case SidebarItem::Kind::home: detail_->setCurrentWidget(home_); break;
    case SidebarItem::Kind::allGames:
    case SidebarItem::Kind::needsAttention:
    case SidebarItem::Kind::system: detail_->setCurrentWidget(games_); break;
    case SidebarItem::Kind::devices: detail_->setCurrentWidget(devicesPage()); break;
    case SidebarItem::Kind::device: {
        const auto device = model_.storedDevice(selection.deviceID);
        if (!device) {
            // "Device gone" has nothing the keyboard can stand on. Left to the switch, the keyboard
            // on the page going would be put on the bare page (a nameless pane a screen reader is
            // told of) before it reaches the sidebar: it goes to the sidebar first.
            QWidget* had = window() ? window()->focusWidget() : nullptr;
            if (had && detail_->isAncestorOf(had) && sidebar_->isVisible()) sidebar_->setFocus(Qt::OtherFocusReason);
            detail_->setCurrentWidget(deviceGonePage());
            break;
        }
        QWidget* page = devicePage();
        if (hosts_.showDevice) hosts_.showDevice(page, *device);
        else StandInPages::showDevice(page, *device, model_.deviceName(*device));
        // The keyboard on the page before (a card of the devices page) goes to the handheld's
        // page's stop before the page is shown. Left to the switch, it would be taken off the
        // page going (a word of focus on a card that is then made anew and gone) and put on
        // whatever the handheld's page last had.
        QWidget* had = window() ? window()->focusWidget() : nullptr;
        if (had && detail_->isAncestorOf(had) && !page->isAncestorOf(had) && hosts_.devicePageStop) {
            if (QWidget* stop = hosts_.devicePageStop(page); stop && stop->isEnabled()) stop->setFocus(Qt::OtherFocusReason);
        }
        detail_->setCurrentWidget(page);
        break;
    }
    }
    if (window()) window()->setWindowTitle(QString::fromStdString(model_.detailTitle()));
    keepKeyboardOnAStop();
    updateStatus();
}

void LibraryView::keepKeyboardOnAStop() {
    QWidget* focused = window() ? window()->focusWidget() : nullptr;
    if (!focused || !(focused == detail_ || detail_->isAncestorOf(focused))) return;
    if ((focused->focusPolicy() & Qt::TabFocus) && focused->isVisible()) return;
    // The page that had the keyboard gave way to one with nothing to stand on (a forgotten
    // handheld's "Device gone"), and the keyboard was left on the bare page, which a screen reader
    // cannot name: it goes to the sidebar, where the window's keyboard starts.
    if (sidebar_->isVisible()) sidebar_->setFocus(Qt::OtherFocusReason);
}

void LibraryView::applyColumns() {
    applying_ = true;
    const auto& columns = model_.columns();
    sidebar_->setVisible(columns.sidebarVisible);
    // The sidebar the person showed in a window too narrow for three columns takes the inspector's
    // place: the page keeps the room its texts need.
    const bool inspectorShown = !columns.inspectorFolded();
    if (inspectorColumn_->isHidden() == inspectorShown) inspectorColumn_->setVisible(inspectorShown);
    const int inspector = inspectorShown ? static_cast<int>(columns.clampedInspectorWidth()) : 0;
    const int cap = static_cast<int>(std::min(ColumnLayout::maxInspector,
                                              std::max(ColumnLayout::minInspector,
                                                       columns.availableWidth - ColumnLayout::roomBesideInspector)));
    inspectorColumn_->setMinimumWidth(static_cast<int>(ColumnLayout::minInspector));
    inspectorColumn_->setMaximumWidth(cap);
    // A sidebar shown in a window too narrow for the three columns at their usual widths (the
    // person showed it there) gives up width, down to its narrowest, before the page goes below
    // the room its headings need: the three columns always fit the window.
    const int handles = (inspectorShown ? 2 : 1) * splitter_->handleWidth();
    const int room = std::max(0, width() - inspector - handles);  // for the sidebar and the page
    const int sidebarLeast = std::clamp(room - pageRoom, sidebarNarrowest, LibrarySidebar::usualMinimumWidth);
    sidebar_->setMinimumWidth(sidebarLeast);
    QList<int> sizes = splitter_->sizes();
    if (sizes.size() == 3) {
        const int total = sizes[0] + sizes[1] + (inspectorShown ? sizes[2] : 0);
        bool resized = inspectorShown && sizes[2] != inspector;
        if (inspectorShown) sizes[2] = inspector;
        if (columns.sidebarVisible && sizes[0] > sidebarLeast && total - inspector - sizes[0] < pageRoom) {
            sizes[0] = std::max(sidebarLeast, total - inspector - pageRoom);
            resized = true;
        }
        if (resized) {
            sizes[1] = std::max(0, total - sizes[0] - inspector);
            if (!inspectorShown) sizes[2] = 0;
            splitter_->setSizes(sizes);
        }
    }
    applying_ = false;
}

void LibraryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    model_.setAvailableWidth(width());
    applyColumns();
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) pill_->place();
    if (watched == inspectorColumn_ && widthStrip_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show ||
         event->type() == QEvent::Hide)) {
        widthStrip_->follow(inspectorColumn_);
    }
    return QWidget::eventFilter(watched, event);
}

void LibraryView::updateStatus() {
    const QString count = QString::fromStdString(model_.statusCount());
    statusCount_->setText(count);
    // The search's outcome is said once for each search, as its list is shown ("3 matches"),
    // wherever the keyboard is: typing goes on in the field while the count is heard.
    const QString search = QString::fromStdString(model_.visibleSearch());
    if (search.isEmpty() || search != QString::fromStdString(model_.appliedSearch())) {
        if (search.isEmpty()) saidSearch_.clear();
    } else if (search != saidSearch_) {
        saidSearch_ = search;
        Announcer::say(this, count);
    }
    const QString meta = QString::fromStdString(model_.statusMeta());
    statusMeta_->setText(statusMeta_->fontMetrics().elidedText(meta, Qt::ElideMiddle, std::max(40, statusMeta_->width())));
    statusMeta_->setToolTip(meta);
}

QString LibraryView::statusCountText() const { return statusCount_->text(); }
void LibraryView::presentSheets() {
    if (sheetOpen_) return;
    QPointer<LibraryView> guard(this);
    if (const auto request = model_.connectRequest()) {
        sheetOpen_ = true;
        auto closed = [guard] {
            if (!guard) return;
            guard->sheetOpen_ = false;
            guard->model_.setConnectRequest(std::nullopt);
        };
        if (hosts_.connectSheet) {
            hosts_.connectSheet(window(), *request, closed);
        } else {
            auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Connect a Handheld"),
                                        QStringLiteral("Pairing and connecting a handheld over Wi-Fi is not part of this "
                                                       "build yet. Connect it by USB with debugging allowed."),
                                        QMessageBox::Ok, window());
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            connect(box, &QMessageBox::finished, this, closed);
            box->open();
        }
        return;
    }
    if (const auto device = model_.scanDevice()) {
        sheetOpen_ = true;
        auto closed = [guard] {
            if (!guard) return;
            guard->sheetOpen_ = false;
            guard->model_.setScanDevice(std::nullopt);
        };
        if (hosts_.scanSheet) {
            hosts_.scanSheet(window(), *device, closed);
        } else {
            auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Scan a Folder"),
                                        QStringLiteral("Browsing the handheld's folders is not part of this build yet. "
                                                       "Use Sync Now to read its library."),
                                        QMessageBox::Ok, window());
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            connect(box, &QMessageBox::finished, this, closed);
            box->open();
        }
    }
}

}  // namespace vantle::app
