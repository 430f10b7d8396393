/*
 * Builds simple widget pages whose buttons call back into the window. The list page and the dock
 * keep themselves current: a rebuild function runs once at the start and again at each signal that
 * can change a row, replacing all rows each time. The single-handheld page follows no signals; it
 * keeps its handheld in properties of the page widget, which showDevice() fills and the scan
 * button reads. Widgets belong to their parent, so destroying a page also ends its connections.
 */
#include "Library/StandInPages.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Library/LibraryLook.hpp"
#include "Library/WindowSymbols.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app::StandInPages {
namespace {

QLabel* title(const QString& text, QWidget* parent, double scale = 1.5) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    return label;
}

void clearLayout(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        // Taking an item out hands it to the caller, and deleting it does not delete its widget,
        // so both are deleted here. An item without a widget gives null, which delete accepts.
        delete item->widget();
        delete item;
    }
}

}  // namespace

QWidget* devicesList(LibraryWindowModel& model, QWidget* parent, LibraryPageHosts::DevicesListCallbacks callbacks) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("devicesPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 20, 28, 20);
    // The rows have a layout of their own, so a rebuild can empty it without touching the title or
    // the button below.
    auto* rows = new QVBoxLayout();
    layout->addWidget(title(QStringLiteral("Devices"), page));
    layout->addLayout(rows);
    auto* add = new QPushButton(QStringLiteral("Add Device"), page);
    QObject::connect(add, &QPushButton::clicked, page, [callbacks] { callbacks.add(); });
    layout->addWidget(add, 0, Qt::AlignLeft);
    layout->addStretch(1);
    // The model is held by reference and must outlive the page; the callbacks are copied, as this
    // function's parameter is gone by the time a button is clicked.
    auto rebuild = [&model, page, rows, callbacks] {
        clearLayout(rows);
        auto& c = model.coordinator();
        for (const auto& device : c.devices()) {
            const bool online = c.adbStatus(device) == ADBDeviceStatus::device;
            auto* button = new QPushButton(QString::fromStdString(model.deviceName(device)) +
                                               (online ? QStringLiteral("  ·  Connected") : QStringLiteral("  ·  Offline")),
                                           page);
            button->setFlat(true);
            // The handheld is copied into the handler, because the loop variable refers to the
            // coordinator's list, which may have changed by the time of the click.
            QObject::connect(button, &QPushButton::clicked, page, [callbacks, device] { callbacks.open(device); });
            rows->addWidget(button, 0, Qt::AlignLeft);
        }
    };
    // The list decides which rows exist and the adb states decide their wording, so both signals
    // rebuild. With the page as context, neither reaches a page that is gone.
    QObject::connect(&model.coordinator(), &SessionCoordinator::devicesChanged, page, rebuild);
    QObject::connect(&model.coordinator(), &SessionCoordinator::adbStatesChanged, page, rebuild);
    // The signals tell only of later changes, so the first rows are made here.
    rebuild();
    return page;
}

// Makes the page without a handheld; showDevice() has to be called before the name is shown and
// the scan button does anything.
QWidget* devicePage(LibraryWindowModel&, QWidget* parent, LibraryPageHosts::DevicePageCallbacks callbacks) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("devicePage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 20, 28, 20);
    auto* name = title(QString(), page);
    // The name is the key by which both the scan handler and showDevice() find this label, so it
    // has to be the same in all three places.
    name->setObjectName(QStringLiteral("deviceName"));
    layout->addWidget(name);
    auto* scan = new QPushButton(QStringLiteral("Scan Folder…"), page);
    auto* back = new QPushButton(QStringLiteral("Devices"), page);
    layout->addWidget(scan, 0, Qt::AlignLeft);
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addStretch(1);
    QObject::connect(scan, &QPushButton::clicked, page, [page, callbacks] {
        const QVariant stored = page->property("deviceID");
        // No property means that showDevice() has not run yet, so there is nothing to scan.
        if (!stored.isValid()) return;
        // Only the id, the serial and the name are put back together; the other fields keep their
        // defaults, so the callback must not rely on them. The name is the one shown on the page.
        Device device;
        device.id = stored.toLongLong();
        device.serial = page->property("serial").toString().toStdString();
        device.displayName = page->findChild<QLabel*>(QStringLiteral("deviceName"))->text().toStdString();
        callbacks.scanFolder(device);
    });
    QObject::connect(back, &QPushButton::clicked, page, [callbacks] { callbacks.showDevices(); });
    return page;
}

// Can be called again to point the same page at another handheld. The scan handler reads the
// properties at the time of the click, so it needs no new connection.
void showDevice(QWidget* page, const Device& device, const std::string& name) {
    page->setProperty("deviceID", static_cast<qlonglong>(device.id.value_or(0)));
    page->setProperty("serial", QString::fromStdString(device.serial));
    if (auto* label = page->findChild<QLabel*>(QStringLiteral("deviceName"))) label->setText(QString::fromStdString(name));
}

QWidget* dock(LibraryWindowModel& model, QWidget* parent, LibraryPageHosts::DockCallbacks callbacks) {
    auto* dock = new QWidget(parent);
    dock->setObjectName(QStringLiteral("deviceDock"));
    auto* layout = new QVBoxLayout(dock);
    layout->setContentsMargins(14, 10, 14, 12);
    auto* header = new QHBoxLayout();
    header->addWidget(title(QStringLiteral("Devices"), dock, 1.0));
    header->addStretch(1);
    auto* all = new QPushButton(QStringLiteral("View All"), dock);
    all->setFlat(true);
    QObject::connect(all, &QPushButton::clicked, dock, [callbacks] { callbacks.viewAll(); });
    header->addWidget(all);
    layout->addLayout(header);
    auto* rows = new QVBoxLayout();
    layout->addLayout(rows);
    auto* connect = new QPushButton(QStringLiteral("Connect a Handheld…"), dock);
    // There is no address to suggest from here, so a default one is passed.
    QObject::connect(connect, &QPushButton::clicked, dock, [callbacks] { callbacks.connect(ConnectAddress{}); });
    layout->addWidget(connect, 0, Qt::AlignLeft);
    auto rebuild = [&model, dock, rows, callbacks] {
        clearLayout(rows);
        auto& c = model.coordinator();
        const auto& selection = model.sidebarSelection();
        // The id in the selection is used only when the selection is a handheld; on other routes
        // no row is checked.
        const bool focusing = selection.kind == SidebarItem::Kind::device;
        const int64_t focused = selection.deviceID;
        for (const auto& device : c.devices()) {
            const bool online = c.adbStatus(device) == ADBDeviceStatus::device;
            auto* row = new QPushButton(QString::fromStdString(model.deviceName(device)) +
                                            (online ? QStringLiteral(" — Connected") : QStringLiteral(" — Offline")),
                                        dock);
            row->setFlat(true);
            row->setCheckable(true);
            // A handheld without an id is never checked, even when the focused id is 0.
            row->setChecked(focusing && device.id && *device.id == focused);
            const int64_t id = device.id.value_or(0);
            QObject::connect(row, &QPushButton::clicked, dock, [callbacks, id] { callbacks.openDevice(id); });
            rows->addWidget(row, 0, Qt::AlignLeft);
        }
        // The label goes into the rows layout, so the next rebuild clears it like any row.
        if (c.devices().empty()) rows->addWidget(new QLabel(QStringLiteral("No handhelds yet."), dock));
    };
    QObject::connect(&model.coordinator(), &SessionCoordinator::devicesChanged, dock, rebuild);
    QObject::connect(&model.coordinator(), &SessionCoordinator::adbStatesChanged, dock, rebuild);
    // The checked row depends on the selection too, so the dock follows a third signal that the
    // list page does not need.
    QObject::connect(&model, &LibraryWindowModel::sidebarSelectionChanged, dock, rebuild);
    rebuild();
    return dock;
}

QWidget* deviceGone(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("deviceGone"));
    auto* layout = new QVBoxLayout(page);
    // This stretch and the equal one at the end share the spare height, which keeps the content in
    // the middle.
    layout->addStretch(1);
    auto* symbol = new QLabel(page);
    // The colour is taken from the palette once, when the page is made.
    symbol->setPixmap(windowSymbol(QStringLiteral("cable.connector.slash"), LibraryLook::secondary(page->palette()), 48).pixmap(48, 48));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    auto* heading = title(QStringLiteral("Device gone"), page, 1.4);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto* text = new QLabel(QStringLiteral("This handheld was forgotten or failed to load."), page);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->addStretch(1);
    return page;
}

}  // namespace vantle::app::StandInPages
