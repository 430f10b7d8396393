// The device page's setup checklist: four steps in a sheet, the position kept per handheld.
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Design/NotifyingPreferences.hpp"
#include "Design/InPlace.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "Devices/PageSheet.hpp"

namespace vantle::app {

void DevicePage::restoreSetup() {
    if (!services_.preferences) return;
    const bool wasShowing = showingSetup_;
    setup_.showing = showingSetup_;
    setup_.restore(*services_.preferences, device_, online());
    showingSetup_ = setup_.showing;
    if (showingSetup_ != wasShowing) scheduleRebuild();
}

void DevicePage::persistSetup() {
    if (services_.preferences) setup_.persist(*services_.preferences, device_);
}

void DevicePage::presentSetupIfNeeded() {
    if (!showingSetup_) {
        if (setupSheet_) setupSheet_->close();
        return;
    }
    if (!setupSheet_) {
        auto* sheet = new PageSheet(window(), QStringLiteral("setupChecklist"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowTitle(QStringLiteral("Set up ") + qs(name()));
        sheet->setFixedSize(640, 620);
        sheet->setClosed([guard = QPointer<DevicePage>(this)] {
            if (!guard) return;
            guard->setupSheet_ = nullptr;
            // Closed by Escape or the window: the page saves the position as for any closing.
            if (guard->showingSetup_) guard->setShowingSetup(false);
        });
        setupSheet_ = sheet;
        setupPrint_.clear();
        fillSetupSheet();
        sheet->open();
        return;
    }
    fillSetupSheet();
}

void DevicePage::fillSetupSheet() {
    auto* sheet = static_cast<PageSheet*>(setupSheet_.data());
    if (!sheet) return;
    auto* flow = new QWidget;
    auto* column = new QVBoxLayout(flow);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(textLabel(QStringLiteral("Set up ") + qs(name()), 22, QFont::Bold));
    auto* stepLine = textLabel(qs(setup_.stepLine()), 12, QFont::Normal, true);
    stepLine->setObjectName(QStringLiteral("stepLine"));
    titles->addWidget(stepLine);
    header->addLayout(titles, 1);
    auto* done = new QPushButton(QStringLiteral("Done for now"));
    done->setObjectName(QStringLiteral("doneForNow"));
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, [this] {
        persistSetup();
        setShowingSetup(false);
    });
    header->addWidget(done, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* progress = new QProgressBar;
    progress->setRange(0, 4);
    progress->setValue(setup_.shownStep() + 1);
    progress->setTextVisible(false);
    progress->setMaximumHeight(6);
    column->addWidget(progress);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(setupStepContent(setup_.shownStep()));
    column->addWidget(scroll, 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* footer = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("Back"));
    back->setObjectName(QStringLiteral("setupBack"));
    back->setAutoDefault(false);
    back->setEnabled(setup_.step > 0);
    connect(back, &QPushButton::clicked, this, [this] {
        setup_.step = std::max(0, setup_.shownStep() - 1);
        persistSetup();
        scheduleRebuild();
    });
    footer->addWidget(back);
    footer->addStretch(1);
    const bool last = setup_.shownStep() == DeviceSetupProgress::lastStep;
    auto* forward = new QPushButton(last ? QStringLiteral("Finish") : QStringLiteral("Continue"));
    forward->setObjectName(QStringLiteral("setupForward"));
    forward->setDefault(true);
    connect(forward, &QPushButton::clicked, this, [this, last] {
        if (last) {
            setup_.completed = true;
            persistSetup();
            setShowingSetup(false);
            return;
        }
        setup_.step = setup_.shownStep() + 1;
        persistSetup();
        scheduleRebuild();
    });
    footer->addWidget(forward);
    column->addLayout(footer);
    // The checklist that shows the same stays, with its scroll position, focus and open controls.
    const QString print = renderFingerprint(flow);
    if (sheet->content() && print == setupPrint_) {
        delete flow;
        return;
    }
    if (sheet->content()) carryUserState(sheet->content(), flow);
    setupPrint_ = print;
    sheet->setContent(flow);
}

QWidget* DevicePage::setupStepContent(int step) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("setupStep%1").arg(step));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(20);
    const auto title = [](const QString& text) { return textLabel(text, 17, QFont::Bold); };
    switch (step) {
    case 0:
        column->addWidget(title(QStringLiteral("Connect your handheld")));
        column->addWidget(textLabel(QStringLiteral("Set up Vantle Companion to reconnect wirelessly and send games "
                                                   "between your handheld and PC."),
                                    13, QFont::Normal, true, 0));
        column->addWidget(companionSection());
        break;
    case 1:
        column->addWidget(title(QStringLiteral("Discover your library")));
        column->addWidget(libraryTab());
        column->addWidget(systemsGrid(580));
        break;
    case 2: {
        column->addWidget(title(QStringLiteral("Protect your progress")));
        auto* box = new QGroupBox(QStringLiteral("Save && resume"));
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->addWidget(saveSettings());
        column->addWidget(box);
        break;
    }
    default: {
        column->addWidget(title(QStringLiteral("Make it yours")));
        column->addWidget(textLabel(QStringLiteral("Review your buttons, then try a game and return it to the handheld. "
                                                   "You can revisit every setup option on this device page."),
                                    13, QFont::Normal, true, 0));
        auto* review = new QPushButton(QStringLiteral("Review Controls"));
        review->setObjectName(QStringLiteral("reviewControls"));
        review->setAutoDefault(false);
        connect(review, &QPushButton::clicked, this, [this] {
            setShowingSetup(false);
            setTab(DevicePageTab::controls);
        });
        column->addWidget(review, 0, Qt::AlignLeft);
        column->addWidget(textLabel(QStringLiteral("For DS and 3DS, keep your existing handheld layout until a compatible "
                                                   "two-screen setup has been verified."),
                                    12, QFont::Normal, true, 0));
        break;
    }
    }
    column->addStretch(1);
    return content;
}

}  // namespace vantle::app
