// The automatic-resume review: the consent sheet for one RetroArch configuration on the handheld.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Design/InPlace.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "Devices/PageSheet.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

// Keeps one consent sheet in step with selectedResume_: opened when a setup is chosen, refreshed
// while it stays, closed when it is cleared. Applying runs three coordinator calls in sequence,
// then clears the choice and asks for a rebuild. updatingResume_ spans that whole sequence; it
// disables both buttons, rejects a second apply and makes the sheet's close check answer no.
// Callbacks that may outlive the page hold it through a QPointer and test it before use.
void DevicePage::presentReviewIfNeeded() {
    if (!selectedResume_) {
        if (reviewSheet_) reviewSheet_->close();
        return;
    }
    // Over the checklist while it is shown, else over the page.
    QWidget* host = showingSetup_ && setupSheet_ ? static_cast<QWidget*>(setupSheet_.data()) : window();
    // A sheet on the wrong host is replaced, not moved. Its closed callback is emptied before
    // close(), because the normal one would clear selectedResume_ and lose the review being
    // carried to the new host. deleteLater removes the old sheet even if the close check refuses
    // during an update.
    if (reviewSheet_ && reviewHost_ != host) {
        auto* old = reviewSheet_.data();
        reviewSheet_ = nullptr;
        static_cast<PageSheet*>(old)->setClosed({});
        old->close();
        old->deleteLater();
    }
    auto* sheet = static_cast<PageSheet*>(reviewSheet_.data());
    // Also true right after the host changed, since the pointer was cleared above.
    if (!sheet) {
        sheet = new PageSheet(host, QStringLiteral("resumeReview"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowTitle(QStringLiteral("Enable automatic resume"));
        sheet->setCanClose([guard = QPointer<DevicePage>(this)] { return guard && !guard->updatingResume_; });
        sheet->setClosed([guard = QPointer<DevicePage>(this)] {
            if (!guard) return;
            guard->reviewSheet_ = nullptr;
            // Only a close by the user still finds a choice here. After Cancel or a finished
            // update it is already empty, and no further rebuild is asked for.
            if (guard->selectedResume_ && !guard->updatingResume_) {
                guard->selectedResume_.reset();
                guard->scheduleRebuild();
            }
        });
        reviewSheet_ = sheet;
        reviewHost_ = host;
        auto* content = resumeReview(*selectedResume_);
        // Taken before the sheet gets the content, so a later build, also fingerprinted outside
        // the sheet, compares like with like.
        reviewPrint_ = renderFingerprint(content);
        sheet->setContent(content);
        sheet->open();
        return;
    }
    // The review that shows the same stays as it is (its open "Configuration", its focus).
    auto* content = resumeReview(*selectedResume_);
    // A full candidate is built just to be compared; it has no parent yet, so it must be deleted
    // here when it is not used.
    const QString print = renderFingerprint(content);
    if (print == reviewPrint_ && sheet->content()) {
        delete content;
        return;
    }
    // Must run before setContent, while the old content is still there to read from.
    if (sheet->content()) carryUserState(sheet->content(), content);
    reviewPrint_ = print;
    sheet->setContent(content);
}

// The result depends on updatingResume_ and online() as well as on the setup, so a change in
// either needs a new build.
QWidget* DevicePage::resumeReview(const ResumeSetup& setup) {
    auto* box = new QWidget;
    box->setFixedWidth(480);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(textLabel(QStringLiteral("Enable automatic resume"), 20, QFont::Bold));
    column->addWidget(textLabel(QStringLiteral("These changes apply to games opened directly on the handheld as well "
                                               "as in Vantle. Close RetroArch before applying them."),
                                13, QFont::Normal, false, 0));
    for (const auto& change : setup.plan.changes) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(new Dot(Tone::connected, 8));
        auto* text = textLabel(qs(change), 13);
        text->setObjectName(QStringLiteral("change"));
        line->addWidget(text, 1);
        column->addLayout(line);
    }
    column->addWidget(textLabel(QStringLiteral("Applies next launch. Game overrides can still change this behavior. "
                                               "Vantle keeps a backup of your original settings."),
                                12, QFont::Normal, true, 0));
    auto* toggle = new QToolButton;
    toggle->setText(QStringLiteral("Configuration"));
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setObjectName(QStringLiteral("configurationToggle"));
    toggle->setProperty("keepsUserState", true);
    makeAccessibleDisclosure(toggle);
    auto* path = textLabel(qs(setup.path), 11, QFont::Normal, false, 0);
    path->setObjectName(QStringLiteral("configurationPath"));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setVisible(false);
    // Bound to toggled, not clicked, so the path and arrow also follow when code sets the checked
    // state.
    connect(toggle, &QToolButton::toggled, path, [toggle, path](bool open) {
        path->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    column->addWidget(toggle, 0, Qt::AlignLeft);
    column->addWidget(path);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelReview"));
    cancel->setEnabled(!updatingResume_);
    connect(cancel, &QPushButton::clicked, this, [this] { setSelectedResume(std::nullopt); });
    buttons->addWidget(cancel);
    auto* apply = new QPushButton(updatingResume_ ? QStringLiteral("Applying…") : QStringLiteral("Enable Automatic Resume"));
    apply->setObjectName(QStringLiteral("applyResume"));
    apply->setEnabled(!updatingResume_ && online());
    apply->setDefault(true);
    apply->setAutoDefault(true);
    // Captures the setup by value: the parameter refers to selectedResume_, which can be reset
    // while this button still exists.
    connect(apply, &QPushButton::clicked, this, [this, setup] { applyResume(setup); });
    buttons->addWidget(apply);
    column->addLayout(buttons);
    return box;
}

void DevicePage::applyResume(const ResumeSetup& setup) {
    // Repeats the button's conditions, because the connection may have dropped since the button
    // was built.
    if (updatingResume_ || !coordinator_ || !online()) return;
    // Set before the rebuild is requested, so the next build shows "Applying…" with both buttons
    // disabled.
    updatingResume_ = true;
    scheduleRebuild();
    // A copy, because device_ may change while the calls run; all three must address the handheld
    // the user agreed to.
    const Device target = device_;
    QPointer<DevicePage> guard(this);
    // The outcome belongs to the handheld the rewrite was for: a page that has meanwhile turned to
    // another handheld only ends the sheet.
    const auto samePage = [guard, target] { return guard && guard->device_.id == target.id; };
    // Every path that still has a page finishes here once. Failures do too, so the sheet goes and
    // the reason stays in resumeMessage_.
    const auto end = [guard] {
        if (!guard) return;
        guard->updatingResume_ = false;
        guard->selectedResume_.reset();
        guard->scheduleRebuild();
    };
    coordinator_->applyAutomaticResume(
        setup, target,
        [guard, target, samePage, end](const std::optional<std::string>&, const std::optional<std::string>& failure) {
            if (!guard) return;
            // A failure leaves its text for the page; a coordinator that has gone ends the
            // sequence without a message.
            if (failure || !guard->coordinator_) {
                if (samePage() && failure) guard->resumeMessage_ = *failure;
                return end();
            }
            // The assessments are fetched again because those held by the page predate the
            // rewrite.
            guard->coordinator_->automaticResumeAssessments(
                target, [guard, target, samePage, end](const std::vector<ResumeAssessment>& rows,
                                                       const std::optional<std::string>& reloadFailure) {
                    if (!guard) return;
                    if (reloadFailure || !guard->coordinator_) {
                        if (samePage() && reloadFailure) guard->resumeMessage_ = *reloadFailure;
                        return end();
                    }
                    // If the page moved from device 3 to device 5, the rows for 3 are dropped, but
                    // the sequence still continues so that end() is reached.
                    if (samePage()) {
                        guard->resumeAssessments_ = rows;
                        guard->resumeMessage_ = DevicePageModel::resumeAppliedMessage;
                    }
                    // Last step: samePage and end both test the guard themselves, so no separate
                    // check is needed inside.
                    guard->coordinator_->retroArchSavingSummary(target, [guard, samePage, end](const std::string& text) {
                        if (samePage()) guard->savingSummary_ = text;
                        end();
                    });
                });
        });
}

}  // namespace vantle::app
