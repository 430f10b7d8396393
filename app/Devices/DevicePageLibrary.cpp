// The device page's library summary bar and Library tab.
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Design/QtDesign.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

// Builds two widget trees for the device's catalog: a compact summary bar and the full tab with
// sync state and buttons. The sentences and counts come from DevicePageModel; this code decides
// which lines exist and what the buttons allow. Values are read once while the widgets are built,
// and nothing here subscribes to later changes, so a new state shows only after another build.
// Clicks travel outwards: a sync goes to the coordinator, a folder scan leaves as a signal.
QWidget* DevicePage::libraryBar() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("libraryBar"));
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* caption = textLabel(QStringLiteral("LIBRARY"), 11, QFont::DemiBold, true);
    QFont font = caption->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    caption->setFont(font);
    caption->setAccessibleName(QStringLiteral("Library"));
    column->addWidget(caption);
    const auto counts = catalogCounts();
    // The bar prints plain digits, while the tab's sentences pass a group separator to the model.
    auto* count = textLabel(qs(DevicePageModel::libraryBarCount(DevicePageModel::catalogTitleCount(counts))), 11,
                            QFont::Normal, true);
    count->setFont(themeFont(Theme::TypeStyles::digits, count->font()));
    count->setObjectName(QStringLiteral("libraryBarCount"));
    column->addWidget(count);
    column->addWidget(new LibraryMixBar(counts, 10));
    return bar;
}

QWidget* DevicePage::libraryTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("libraryTab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    const auto titles = DevicePageModel::catalogTitleCount(catalogCounts());
    // Without a coordinator there is no list of games to count, so missing becomes 0, and
    // everSynced below is false as well.
    const auto missing = coordinator_ ? DevicePageModel::missingArt(device_, coordinator_->gamesMissingArtwork()) : 0;
    // Stays empty while no sync runs. A sync of another handheld, say id 7 while the page shows id
    // 3, leaves this tab idle.
    std::optional<std::int64_t> progressDevice;
    if (coordinator_ && coordinator_->syncProgress()) progressDevice = coordinator_->syncProgress()->deviceID;
    const bool isSyncing = DevicePageModel::syncing(device_, progressDevice);

    auto* status = new QVBoxLayout;
    status->setSpacing(4);
    // This decides the headline only when no artwork is missing: 12 titles and 0 missing read
    // "Library is up to date" if true, else "Every indexed title has artwork".
    const bool everSynced = coordinator_ && device_.id && coordinator_->lastSyncedAt().contains(*device_.id);
    auto* headline =
        textLabel(qs(DevicePageModel::artworkLine(titles, missing, groupSeparator(), everSynced)), 17, QFont::DemiBold);
    headline->setObjectName(QStringLiteral("artworkLine"));
    status->addWidget(headline);
    auto* detail = textLabel(qs(DevicePageModel::syncDetail(titles, missing, groupSeparator())), 12, QFont::Normal, true, 0);
    detail->setObjectName(QStringLiteral("syncDetail"));
    status->addWidget(detail);
    if (coordinator_) {
        auto* last = textLabel(qs(coordinator_->lastSyncedHelp(device_)), 11, QFont::Normal, true);
        last->setObjectName(QStringLiteral("lastSynced"));
        status->addWidget(last);
    }
    column->addLayout(status);

    // isSyncing can be true only if the coordinator and its progress both exist, so the message is
    // read without testing them again.
    if (isSyncing) {
        auto* progress = new QVBoxLayout;
        progress->setSpacing(6);
        auto* message = textLabel(qs(coordinator_->syncProgress()->message), 11, QFont::Normal, true);
        message->setObjectName(QStringLiteral("syncMessage"));
        progress->addWidget(message);
        auto* spinner = new QProgressBar;
        // An equal minimum and maximum of 0 turns a QProgressBar into a busy indicator with no
        // percentage.
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(160);
        spinner->setMaximumHeight(8);
        spinner->setTextVisible(false);
        progress->addWidget(spinner);
        column->addLayout(progress);
    }
    // The notice names its own handheld, so one left by a sync of another device is not shown
    // here.
    if (coordinator_ && device_.id && coordinator_->syncNotice() && coordinator_->syncNotice()->deviceID == *device_.id) {
        const auto& notice = *coordinator_->syncNotice();
        auto* line = textLabel(qs(notice.message), 11, QFont::Normal, !notice.failed, 0);
        line->setObjectName(QStringLiteral("syncNotice"));
        column->addWidget(line);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const bool isOnline = online();
    auto* sync = new QPushButton(isSyncing ? QStringLiteral("Syncing…") : QStringLiteral("Sync Now"));
    sync->setObjectName(QStringLiteral("syncNow"));
    // Sync needs the handheld online and no sync of it running; Scan Folder below needs only the
    // first.
    sync->setEnabled(isOnline && !isSyncing);
    // device_ is read at the click, not when the button was made, and the coordinator is tested
    // again then.
    connect(sync, &QPushButton::clicked, this, [this] {
        if (coordinator_) coordinator_->syncNow(device_);
    });
    buttons->addWidget(sync);
    auto* scan = new QPushButton(QStringLiteral("Scan Folder…"));
    scan->setObjectName(QStringLiteral("scanFolder"));
    scan->setEnabled(isOnline);
    connect(scan, &QPushButton::clicked, this, [this] { emit scanFolderRequested(device_); });
    buttons->addWidget(scan);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return tab;
}

}  // namespace vantle::app
