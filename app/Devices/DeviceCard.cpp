/*
 * Builds the card of one handheld in a single pass. facts() gathers what the coordinator and the
 * link know, DeviceCardView::make turns that into texts and flags, and the constructor lays out
 * widgets from the resulting view. An online card ends with chips and the library bar, any other
 * with a connection line. Nothing here updates a card once built, so new values reach the screen
 * through a new card.
 */
#include "Devices/DeviceCard.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "Design/LivePalette.hpp"

#include "Devices/DeviceLinkAccess.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

// `link` may be null: the vitals then stay unset and seenOnNetwork stays false. A serial the link
// has no vitals for also leaves them unset.
DeviceCardView::Facts DeviceCard::facts(const SessionCoordinator& coordinator, const DeviceLinkAccess* link,
                                        const Device& device, const Options& options) {
    DeviceCardView::Facts facts;
    facts.device = device;
    facts.match = coordinator.identifyDevice(device);
    facts.status = coordinator.adbStatus(device);
    if (link) {
        const auto vitals = link->vitals();
        if (const auto found = vitals.find(device.serial); found != vitals.end()) facts.vitals = found->second;
        facts.seenOnNetwork = link->seenOnNetwork(device);
    }
    // Counts are keyed by the stored id, so a handheld without one, or one absent from the map,
    // keeps the default counts.
    if (device.id) {
        const auto& counts = coordinator.libraryCountsByDevice();
        if (const auto found = counts.find(*device.id); found != counts.end()) facts.libraryCounts = found->second;
    }
    facts.focused = options.focused;
    facts.badge = options.badge;
    facts.ownershipLine = options.ownershipLine;
    facts.continuitySummary = options.continuitySummary;
    return facts;
}

DeviceCard::DeviceCard(SessionCoordinator* coordinator, DeviceLinkAccess* link, const Device& device, Options options,
                       std::function<void()> onOpen, QWidget* parent)
    : DeviceSurface(options.focused, 12, parent) {
    setObjectName(QStringLiteral("deviceCard"));
    DeviceCardView::Facts cardFacts;
    cardFacts.device = device;
    // Without a coordinator the facts hold just the device. The unset status makes the view an
    // offline one, and the badge and extra lines in `options` are not carried over.
    if (coordinator) cardFacts = facts(*coordinator, link, device, options);
    view_ = DeviceCardView::make(cardFacts);
    setOpenAction(std::move(onOpen));
    setToolTip(plainRichText(qs(view_.tooltip)));
    // One combined element: the texts of the card's open button.
    QStringList label{qs(view_.name)};
    if (!view_.description.empty()) label << qs(view_.description);
    for (const auto& line : view_.extraLines) label << qs(line);
    // What the card shows of the connection is read with it: a card made anew for a new battery
    // level (and given the keyboard back) is heard with that level.
    if (view_.online) {
        // A chip whose text ends in "%" is taken for the battery, since "80%" alone says little
        // when heard. It becomes "Battery 80%", or "Battery 80% charging" with the bolt icon;
        // other chips are read as they stand.
        for (const auto& chip : view_.chips) {
            QString text = qs(chip.text);
            if (text.endsWith(QLatin1Char('%'))) {
                text = QStringLiteral("Battery ") + text;
                if (chip.icon == "bolt.fill") text += QStringLiteral(" charging");
            }
            label << text;
        }
    } else if (!view_.connectionText.empty()) {
        label << qs(view_.connectionText);
    }
    // Name, description, extra lines and connection are joined in that order, for example "<name>,
    // <description>, Battery 80%". Empty descriptions and connection texts were left out above, so
    // they add no stray commas.
    setAccessibleName(label.join(QStringLiteral(", ")));
    setAccessibleDescription(QStringLiteral("Opens device settings"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* identity = new QHBoxLayout;
    identity->setSpacing(10);
    identity->addWidget(new DeviceMarkWidget(cardFacts.match, 36));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    auto* name = textLabel(qs(view_.name), 13, QFont::DemiBold);
    name->setObjectName(QStringLiteral("cardName"));
    // The stretch of 1 gives the name the spare width, which pushes the badge to the right edge.
    nameRow->addWidget(name, 1);
    if (view_.badge) nameRow->addWidget(new RoleBadge(*view_.badge));
    texts->addLayout(nameRow);
    auto* description = textLabel(qs(view_.description), 11);
    description->setObjectName(QStringLiteral("cardDescription"));
    // Softer than full text colour: white at 158 of 255 (about 62%) on a dark palette, black at
    // 184 of 255 (about 72%) on a light one.
    followPalette(description, QPalette::WindowText, [](const QPalette& inherited) {
        return isDarkPalette(inherited) ? QColor(255, 255, 255, 158) : QColor(0, 0, 0, 184);
    });
    texts->addWidget(description);
    for (const auto& line : view_.extraLines) texts->addWidget(textLabel(qs(line), 11, QFont::Normal, true, 2));
    identity->addLayout(texts, 1);
    column->addLayout(identity);

    if (view_.online) {
        column->addWidget(makeFactChips(view_.chips));
        column->addWidget(new LibraryMixBar(view_.counts, 6));
        // An online view has no connection text and no Reconnect, so the connection line below is
        // not built.
        return;
    }
    auto* connection = new QHBoxLayout;
    connection->setSpacing(6);
    connection->addWidget(new Dot(view_.connectionDot, 6));
    auto* line = textLabel(qs(view_.connectionText), 11, QFont::Normal, true, 2);
    line->setObjectName(QStringLiteral("connectionText"));
    connection->addWidget(line, 1);
    if (view_.showsReconnect) {
        auto* reconnect = new QPushButton(QStringLiteral("Reconnect"));
        reconnect->setObjectName(QStringLiteral("reconnect"));
        reconnect->setAccessibleName(qs(view_.reconnectLabel));
        reconnect->setFixedHeight(22);
        // The card does not own the link, which may be destroyed first; the QPointer then reads
        // null and a click does nothing. The device is captured by value because the constructor's
        // reference need not outlive this call.
        QPointer<DeviceLinkAccess> guard(link);
        connect(reconnect, &QPushButton::clicked, this, [guard, device] {
            if (guard) guard->reconnect(device);
        });
        connection->addWidget(reconnect);
    }
    column->addLayout(connection);
}


}  // namespace vantle::app
