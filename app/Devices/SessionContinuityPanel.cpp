/*
 * Builds the warning card from an ownership picture and the last command's receipt. The
 * constructor first has ContinuityPanelView::make work out the texts and button states, then lays
 * them out from top to bottom: conflict line, buttons with their reasons, answer. Nothing is
 * rebuilt afterwards, so a changed picture needs a new panel.
 */
#include "Devices/SessionContinuityPanel.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Devices/FlowLayout.hpp"

namespace vantle::app {

SessionContinuityPanel::SessionContinuityPanel(const DeviceOwnership::Picture& picture,
                                               const std::optional<ContinuityCommandReceipt>& receipt,
                                               std::function<void(ContinuityCommand, int64_t)> onCommand,
                                               QWidget* parent)
    : DeviceSurface(false, 10, parent), view_(ContinuityPanelView::make(picture, receipt)) {
    setObjectName(QStringLiteral("continuityPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* warning = new QHBoxLayout;
    warning->setSpacing(6);
    warning->addWidget(new Dot(Tone::orange, 8), 0, Qt::AlignTop);
    auto* conflict = textLabel(qs(view_.conflictLine), 12, QFont::Normal, false, 0);
    conflict->setObjectName(QStringLiteral("conflictLine"));
    warning->addWidget(conflict, 1);
    column->addLayout(warning);

    // The reason lines belong to this branch too: without buttons there are no reasons, and no
    // empty grid takes up column spacing.
    if (!view_.buttons.empty()) {
        auto* grid = new QWidget;
        auto* flow = new FlowLayout(grid, 6, 6, 112);
        for (const auto& button : view_.buttons) {
            auto* b = new QPushButton(qs(button.title));
            b->setObjectName(QStringLiteral("continuity-%1").arg(static_cast<int>(button.command)));
            b->setEnabled(button.enabled);
            b->setToolTip(plainRichText(qs(button.tooltip)));
            // Command and subject are copied for each button, because the loop's reference is gone
            // by the time a click arrives. With no subject or no callback a click does nothing.
            const auto command = button.command;
            const auto subject = view_.subjectDeviceID;
            connect(b, &QPushButton::clicked, this, [onCommand, command, subject] {
                if (subject && onCommand) onCommand(command, *subject);
            });
            flow->addWidget(b);
        }
        column->addWidget(grid);
        for (const auto& reason : view_.reasonLines) column->addWidget(textLabel(qs(reason), 11, QFont::Normal, true, 0));
    }
    if (view_.receipt) {
        // An accepted answer gets the same style flag as the reason lines, a refused one that of
        // the conflict line.
        auto* answer = textLabel(qs(view_.receipt->message), 11, QFont::Normal, view_.receipt->accepted, 0);
        answer->setObjectName(QStringLiteral("receipt"));
        column->addWidget(answer);
    }
}

}  // namespace vantle::app
