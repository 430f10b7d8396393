#include "Devices/DevicePage.hpp"

#include <QButtonGroup>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Design/NotifyingPreferences.hpp"
#include "Design/InPlace.hpp"
#include "Design/KeyboardFocus.hpp"
#include "Design/QtDesign.hpp"
#include "Design/SettingsKit.hpp"
#include "Devices/ControlsSettingsView.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleNativeStream/SDLControllerHub.hpp"
#include "VantlePlayer/KeyboardMenus.hpp"

namespace vantle::app {

DevicePage::DevicePage(Services services, const Device& device, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), coordinator_(services_.coordinator), device_(device) {
    setObjectName(QStringLiteral("devicePage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No Tab stop of its own (a screen reader would hear a nameless pane): Tab goes to the page's
    // controls, and the area scrolls to each as it gets the focus.
    scroll_->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll_);
    // The body stays for the page's life; its rows are rendered in place (see rebuild()).
    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("devicePageBody"));
    column_ = new QVBoxLayout(body_);
    column_->addStretch(1);
    rows_ = std::make_unique<KeyedRows>(column_);
    headerHost_ = new QWidget;
    headerHost_->setObjectName(QStringLiteral("deviceHeaderHost"));
    auto* headerLine = new QHBoxLayout(headerHost_);
    headerLine->setContentsMargins(0, 0, 0, 0);
    headerLine->setSpacing(8);
    headerRows_ = std::make_unique<KeyedRows>(headerLine);
    headerLine->addWidget(actionsButton(), 0, Qt::AlignTop);
    tabPicker_ = tabPicker();
    scroll_->setWidget(body_);
    if (coordinator_) {
        for (auto signal : {&SessionCoordinator::devicesChanged, &SessionCoordinator::adbStatesChanged,
                            &SessionCoordinator::catalogCountsByDeviceChanged, &SessionCoordinator::syncProgressChanged,
                            &SessionCoordinator::syncNoticeChanged, &SessionCoordinator::gamesMissingArtworkChanged,
                            &SessionCoordinator::excludedEnginesChanged, &SessionCoordinator::recipesChanged,
                            &SessionCoordinator::identityPropsChanged, &SessionCoordinator::lastSyncedAtChanged,
                            &SessionCoordinator::gamesChanged}) {
            connect(coordinator_, signal, this, &DevicePage::scheduleRebuild);
        }
    }
    if (services_.link) connect(services_.link, &DeviceLinkAccess::changed, this, &DevicePage::scheduleRebuild);
    if (services_.preferences) {
        connect(services_.preferences.get(), &NotifyingPreferences::changed, this, [this](const QString& key) {
            if (key == QLatin1String("vantle.gameWindowCloseAction")) scheduleRebuild();
        });
    }
    rebuild();
}

DevicePage::~DevicePage() {
    if (setupSheet_) delete setupSheet_.data();
    if (reviewSheet_) delete reviewSheet_.data();
}

bool DevicePage::online() const {
    return coordinator_ && coordinator_->adbStatus(device_) == ADBDeviceStatus::device;
}

std::optional<DeviceManifestMatch> DevicePage::match() const {
    return coordinator_ ? coordinator_->identifyDevice(device_) : std::nullopt;
}

std::string DevicePage::name() const { return device_.resolvedName(match()); }

SystemCounts DevicePage::catalogCounts() const {
    if (!coordinator_) return {};
    std::map<std::int64_t, SystemCounts> byDevice;
    for (const auto& [id, counts] : coordinator_->catalogCountsByDevice()) byDevice.emplace(id, counts);
    return DevicePageModel::catalogCounts(device_, byDevice);
}

void DevicePage::setDevice(const Device& device) {
    if (device.id == device_.id) {
        if (!(device == device_)) {
            device_ = device;
            scheduleRebuild();
        }
        return;
    }
    // Closing the checklist saves the progress of the handheld it was about.
    if (showingSetup_) persistSetup();
    device_ = device;
    openSystem_.reset();
    saveCheck_.claim();  // answers still under way for the previous handheld are dropped
    ++lifecycleRun_;
    checkingSaves_ = false;
    selectedResume_.reset();
    savingSummary_.reset();
    resumeAssessments_.clear();
    resumeMessage_.reset();
    tab_ = DevicePageTab::general;
    showingSetup_ = false;
    if (reviewSheet_) reviewSheet_->close();
    if (setupSheet_) setupSheet_->close();
    restoreSetup();
    rebuild();
}

void DevicePage::setTab(DevicePageTab tab) {
    if (tab_ == tab) return;
    tab_ = tab;
    scheduleRebuild();
}

void DevicePage::setOpenSystem(std::optional<GameSystem> system) {
    openSystem_ = system;
    scheduleRebuild();
}

void DevicePage::setShowingSetup(bool showing) {
    if (showingSetup_ == showing) return;
    showingSetup_ = showing;
    if (!showing) {
        persistSetup();
        if (setupSheet_) setupSheet_->close();
    }
    scheduleRebuild();
}

void DevicePage::setSelectedResume(const std::optional<ResumeSetup>& setup) {
    selectedResume_ = setup;
    if (!setup && reviewSheet_) reviewSheet_->close();
    scheduleRebuild();
}

void DevicePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    appeared_ = true;
    restoreSetup();
    lifecycleKey_.reset();
    runLifecycle();
    scheduleRebuild();
}

void DevicePage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // The page went away: its lifecycle run ends and that run's check is dropped.
    lifecycleKey_.reset();
    ++lifecycleRun_;
    if (lifecycleCheck_ && saveCheck_.isCurrent(*lifecycleCheck_)) checkingSaves_ = false;
    lifecycleCheck_.reset();
}

void DevicePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != event->size().width()) scheduleRebuild();
}

void DevicePage::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void DevicePage::runLifecycle() {
    const auto key = DevicePageModel::taskKey(device_, online());
    if (lifecycleKey_ == key) return;
    lifecycleKey_ = key;
    ++lifecycleRun_;  // the previous run's check is dropped
    if (lifecycleCheck_ && saveCheck_.isCurrent(*lifecycleCheck_)) checkingSaves_ = false;
    lifecycleCheck_.reset();
    if (online()) refreshSaveReadiness(true);
}

void DevicePage::rebuild() {
    rebuildQueued_ = false;
    if (coordinator_ && device_.id) {
        for (const auto& stored : coordinator_->devices()) {
            if (stored.id == device_.id) {
                device_ = stored;
                break;
            }
        }
    }
    if (appeared_ && isVisible()) runLifecycle();

    // Every row is built from the new state and keyed by what it shows; a row that would look the
    // same as the one on screen is not replaced, so an open menu, disclosure, combo box, focus and
    // text selection in it survive a discovery cycle, and the scroll position stays with the body.
    // The column is as wide as the scroll area's viewport (the page less its scroll bar): rows
    // laid out for the page's whole width would reach under the bar and scroll sideways.
    const int viewport = scroll_->viewport()->width();
    const auto layout = DevicePageModel::layout(viewport > 0 ? std::min(viewport, width()) : width());
    compact_ = layout.compact;
    column_->setContentsMargins(layout.inset, layout.inset, layout.inset, layout.inset);
    column_->setSpacing(layout.spacing);
    // Keys: the handheld, and the arrangement the width gives (a narrower page lays rows out anew).
    const QString id = QString::number(device_.id.value_or(-1)) + (compact_ ? QStringLiteral(":compact") : QString());
    headerRows_->show({{QStringLiteral("header:") + id, header(layout)}});
    const bool isOnline = online();
    if (syncAction_) syncAction_->setEnabled(isOnline);
    if (scanAction_) scanAction_->setEnabled(isOnline);

    std::vector<std::pair<QString, QWidget*>> rows;
    rows.emplace_back(QStringLiteral("breadcrumb:") + id, breadcrumb());
    rows.emplace_back(QStringLiteral("header"), rows_->widget(QStringLiteral("header")) ? nullptr : headerHost_.data());
    rows.emplace_back(QStringLiteral("libraryBar:") + id, libraryBar());
    showTab();
    rows.emplace_back(QStringLiteral("tabPicker"), rows_->widget(QStringLiteral("tabPicker")) ? nullptr : tabPicker_.data());
    const QString tabKey = tab_ == DevicePageTab::controls
                               ? QStringLiteral("tab:controls:") + QString::number(device_.id.value_or(-1))
                               : QStringLiteral("tab:%1:%2:%3").arg(static_cast<int>(tab_)).arg(id).arg(static_cast<int>(layout.bodyWidth));
    if (tab_ == DevicePageTab::controls && controlsPane_ && rows_->widget(tabKey) == controlsPane_) {
        // The Controls pane keeps its controller monitor running: it only takes the new width.
        if (auto* pane = qobject_cast<ControlsSettingsView*>(controlsPane_.data())) pane->setColumnWidth(layout.bodyWidth);
        rows.emplace_back(tabKey, nullptr);
    } else {
        QWidget* body = tabBody(layout.bodyWidth);
        PaneOrder::markPane(body);
        rows.emplace_back(tabKey, body);
    }
    rows_->show(std::move(rows));
    // The keyboard reads the page's top as the eye does: the way back to Devices, then the actions.
    if (QWidget* crumb = rows_->widget(QStringLiteral("breadcrumb:") + id)) {
        auto* devices = crumb->findChild<QPushButton*>(QStringLiteral("breadcrumbDevices"));
        auto* actions = headerHost_->findChild<QToolButton*>(QStringLiteral("deviceActions"));
        if (devices && actions) QWidget::setTabOrder(devices, actions);
    }

    presentSetupIfNeeded();
    presentReviewIfNeeded();
}

QWidget* DevicePage::breadcrumb() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("breadcrumb"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* devices = new QPushButton(QStringLiteral("Devices"));
    devices->setObjectName(QStringLiteral("breadcrumbDevices"));
    devices->setFlat(true);
    devices->setCursor(Qt::PointingHandCursor);
    devices->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(placeholder-text); font-size: 12px; }"));
    connect(devices, &QPushButton::clicked, this, &DevicePage::showDevicesRequested);
    line->addWidget(devices);
    auto* chevron = textLabel(QStringLiteral("\u203A"), 13, QFont::Normal, true);
    chevron->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    line->addWidget(chevron);
    auto* current = textLabel(qs(name()), 12);
    current->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    line->addWidget(current);
    line->addStretch(1);
    row->setAccessibleName(QStringLiteral("Devices, ") + qs(name()));
    return row;
}

QWidget* DevicePage::header(const DevicePageModel::Layout& layout) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("deviceHeader"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(layout.headerSpacing);
    const auto m = match();
    line->addWidget(new DeviceMarkWidget(m, layout.markSize), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* title = textLabel(qs(name()), 22, QFont::DemiBold, false, layout.titleLines);
    if (!layout.compact) title->setFont(themeFont(Theme::TypeStyles::heroTitle, title->font()));
    title->setObjectName(QStringLiteral("deviceTitle"));
    texts->addWidget(title);
    auto* spec = textLabel(qs(device_.specLine(m)), 13, QFont::Normal, true, 2);
    spec->setObjectName(QStringLiteral("deviceSpec"));
    texts->addWidget(spec);
    std::optional<DeviceVitals> vitals;
    if (services_.link) {
        const auto all = services_.link->vitals();
        if (const auto found = all.find(device_.serial); found != all.end()) vitals = found->second;
    }
    const auto status = coordinator_ ? coordinator_->adbStatus(device_) : std::nullopt;
    texts->addWidget(makeFactChips(DeviceVisuals::factChips(device_, status, vitals)));
    line->addLayout(texts, 1);

    return row;
}

QToolButton* DevicePage::actionsButton() {
    // One button and menu for the page's life: the menu stays open across the page's updates.
    auto* actions = new QToolButton;
    actions->setObjectName(QStringLiteral("deviceActions"));
    actions->setText(QStringLiteral("⋯"));
    actions->setToolTip(QStringLiteral("Device actions"));
    actions->setAccessibleName(QStringLiteral("Device actions"));
    actions->setPopupMode(QToolButton::InstantPopup);
    actions->setAutoRaise(true);
    auto* menu = new QMenu(actions);
    menu->setObjectName(QStringLiteral("deviceActionsMenu"));
    syncAction_ = menu->addAction(QStringLiteral("Sync Now"), this, [this] {
        if (coordinator_) coordinator_->syncNow(device_);
    });
    scanAction_ = menu->addAction(QStringLiteral("Scan Folder…"), this, [this] { emit scanFolderRequested(device_); });
    menu->addAction(QStringLiteral("Reconnect"), this, [this] {
        if (services_.link) services_.link->reconnect(device_);
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Forget Device…"), this, [this] { confirmForget(); });
    actions->setMenu(menu);
    // The button opens its menu as it goes down: a pointer's press holds a mouse button then, a
    // key's (Space, Return) holds none, and a menu opened by key opens with its first item current.
    readyWhenOpenedByKey(menu, false);
    tellsItsButtonWhenClosed(menu, actions);
    return actions;
}

QWidget* DevicePage::tabPicker() {
    // One picker for the page's life, its check following `tab_` (showTab()): the segment under
    // the keyboard is the one a screen reader heard, never one made anew under it.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("tabPicker"));
    row->setAccessibleName(QStringLiteral("Device section"));
    row->setMaximumWidth(420);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* group = new QButtonGroup(row);
    for (const auto tab : DevicePageModel::tabs()) {
        auto* segment = new QPushButton(qs(DevicePageModel::tabTitle(tab)));
        segment->setObjectName(QStringLiteral("tab-") + qs(DevicePageModel::tabTitle(tab)));
        segment->setCheckable(true);
        segment->setChecked(tab == tab_);
        // As narrow as its title and a little room, not the style's wide button: the four fit a
        // narrow window side by side.
        segment->setMinimumWidth(segment->fontMetrics().horizontalAdvance(segment->text()) + 16);
        group->addButton(segment);
        // Checked by a click, an arrow or assistive technology's toggle alike.
        connect(segment, &QPushButton::toggled, this, [this, tab](bool on) {
            if (on) setTab(tab);
        });
        line->addWidget(segment, 1);
        tabSegments_.emplace_back(tab, segment);
    }
    makeSegmentedPicker(row, QStringLiteral("Device section"));
    // F6 goes from the page's top (the way back, its actions) to the section picker, then into the
    // section, on its way round the window's panes.
    PaneOrder::markPane(row);
    return row;
}

QWidget* DevicePage::sectionStop() const {
    for (const auto& [tab, segment] : tabSegments_) {
        if (tab == tab_) return segment.data();
    }
    return nullptr;
}

void DevicePage::showTab() {
    for (const auto& [tab, segment] : tabSegments_) {
        if (tab == tab_ && segment && !segment->isChecked()) segment->setChecked(true);
    }
}

QWidget* DevicePage::tabBody(double width) {
    switch (tab_) {
    case DevicePageTab::general: return generalTab(width);
    case DevicePageTab::controls: {
        // Built anew for another handheld or another visit of the tab, with a fresh controller monitor.
        QWidget* pane = nullptr;
        if (services_.controlsPane) {
            pane = services_.controlsPane(device_, width);
        } else if (coordinator_ && services_.preferences) {
            auto* view = new ControlsSettingsView(*coordinator_, *services_.preferences, SDLControllerHub::shared(), device_);
            view->setColumnWidth(width);
            if (services_.link) {
                // The handheld row says USB or Wi-Fi from the link's last vitals of this handheld.
                QPointer<DeviceLinkAccess> link = services_.link;
                view->setWiFiLookup([link](const std::string& serial) -> std::optional<bool> {
                    if (!link) return std::nullopt;
                    const auto all = link->vitals();
                    const auto found = all.find(serial);
                    if (found == all.end()) return std::nullopt;
                    return found->second.transport == DeviceVitals::Transport::wifi;
                });
                connect(services_.link, &DeviceLinkAccess::changed, view, &ControlsSettingsView::wifiChanged);
            }
            pane = view;
        }
        if (!pane) pane = new QWidget;
        controlsPane_ = pane;
        return pane;
    }
    case DevicePageTab::systems: return systemsTab(width);
    case DevicePageTab::library: return libraryTab();
    }
    return new QWidget;
}

void DevicePage::confirmForget() {
    confirmForget_ = true;
    const QString shown = qs(name());
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("forgetConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Forget ") + shown + QStringLiteral("?"));
    box->setInformativeText(plainRichText(QStringLiteral("Removes ") + shown +
                                          QStringLiteral(" and its library from this PC. ROMs and saves on the handheld "
                                                         "stay there. Unpair on the handheld to stop it coming back.")));
    auto* forget = box->addButton(QStringLiteral("Forget Device"), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    const Device target = device_;
    QPointer<DevicePage> guard(this);
    connect(box, &QMessageBox::finished, this, [guard, box, forget, target](int) {
        if (!guard) return;
        guard->confirmForget_ = false;
        if (box->clickedButton() == forget && guard->services_.link) guard->services_.link->forget(target);
    });
    box->open();
}

}  // namespace vantle::app
