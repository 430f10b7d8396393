// The device page's setup checklist: four steps in a sheet, the position kept per handheld.
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Design/NotifyingPreferences.hpp"
#include "Design/InPlace.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "Devices/PageSheet.hpp"
#include "VantlePlayer/Announcer.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"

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

namespace {

const char* const stepTitles[] = {"Connect your handheld", "Discover your library", "Protect your progress", "Make it yours"};

// The first of `root`'s Tab stops, in the order Tab visits them (the sheet's focus chain), or null.
QWidget* firstTabStop(QWidget* root) {
    for (QWidget* widget = root->nextInFocusChain(); widget && widget != root; widget = widget->nextInFocusChain()) {
        if (root->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
            widget->isVisibleTo(root->window()) && !widget->focusProxy())
            return widget;
    }
    return nullptr;
}

template <class T>
void setTextIfChanged(T* widget, const QString& text) {
    if (widget && widget->text() != text) widget->setText(text);
}

}  // namespace

void DevicePage::presentSetupIfNeeded() {
    if (!showingSetup_) {
        if (setupSheet_) setupSheet_->close();
        return;
    }
    if (!setupSheet_) {
        auto* sheet = new PageSheet(window(), QStringLiteral("setupChecklist"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setFixedSize(640, 620);
        sheet->setClosed([guard = QPointer<DevicePage>(this)] {
            if (!guard) return;
            guard->setupSheet_ = nullptr;
            // Closed by Escape or the window: the page saves the position as for any closing.
            if (guard->showingSetup_) guard->setShowingSetup(false);
        });
        setupSheet_ = sheet;
        setupStep_ = nullptr;
        setupPrint_.clear();
        setupShownStep_ = -1;
        sheet->setContent(setupFrame());
        fillSetupSheet();
        sheet->open();
        // The keyboard starts on the step's first control, now that the sheet is on screen.
        focusSetupStep();
        return;
    }
    fillSetupSheet();
}

// The sheet's frame, made once: the title, the step line and progress, the step (its content
// replaced as the step changes), and Back, Continue and "Done for now", which keep the keyboard
// across steps.
QWidget* DevicePage::setupFrame() {
    auto* flow = new QWidget;
    auto* column = new QVBoxLayout(flow);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = textLabel(QString(), 22, QFont::Bold);
    title->setObjectName(QStringLiteral("setupTitle"));
    titles->addWidget(title);
    auto* stepLine = textLabel(QString(), 12, QFont::Normal, true);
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
    progress->setObjectName(QStringLiteral("setupProgress"));
    progress->setRange(0, DeviceSetupProgress::lastStep + 1);
    progress->setTextVisible(false);
    progress->setMaximumHeight(6);
    // A picture of the step line for the eye: a screen reader hears the step from the step's
    // group as the keyboard lands in it, and would otherwise say the bar's percentage before it.
    setAccessibleRole(progress, QAccessible::Graphic);
    progress->setAccessibleName(QStringLiteral("Setup progress"));
    column->addWidget(progress);

    // The scroll area keeps its content widget; the steps come and go inside it.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("setupScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("setupStepHolder"));
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* footer = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("Back"));
    back->setObjectName(QStringLiteral("setupBack"));
    back->setAutoDefault(false);
    connect(back, &QPushButton::clicked, this, [this] {
        if (setup_.shownStep() == 0) return;
        setup_.step = setup_.shownStep() - 1;
        persistSetup();
        scheduleRebuild();
    });
    footer->addWidget(back);
    footer->addStretch(1);
    auto* forward = new QPushButton(QStringLiteral("Continue"));
    forward->setObjectName(QStringLiteral("setupForward"));
    forward->setDefault(true);
    connect(forward, &QPushButton::clicked, this, [this] {
        if (setup_.shownStep() == DeviceSetupProgress::lastStep) {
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
    return flow;
}

void DevicePage::fillSetupSheet() {
    auto* sheet = static_cast<PageSheet*>(setupSheet_.data());
    QWidget* frame = sheet ? sheet->content() : nullptr;
    if (!frame) return;
    const int step = setup_.shownStep();
    const bool last = step == DeviceSetupProgress::lastStep;
    const QString title = QStringLiteral("Set up ") + qs(name());
    if (sheet->windowTitle() != title) sheet->setWindowTitle(title);
    setTextIfChanged(frame->findChild<QLabel*>(QStringLiteral("setupTitle")), title);
    setTextIfChanged(frame->findChild<QLabel*>(QStringLiteral("stepLine")), qs(setup_.stepLine()));
    if (auto* progress = frame->findChild<QProgressBar*>(QStringLiteral("setupProgress")); progress && progress->value() != step + 1)
        progress->setValue(step + 1);
    auto* back = frame->findChild<QPushButton*>(QStringLiteral("setupBack"));
    auto* forward = frame->findChild<QPushButton*>(QStringLiteral("setupForward"));
    auto* holder = frame->findChild<QWidget*>(QStringLiteral("setupStepHolder"));
    auto* scroll = frame->findChild<QScrollArea*>(QStringLiteral("setupScroll"));
    setTextIfChanged(forward, last ? QStringLiteral("Finish") : QStringLiteral("Continue"));

    // The step that shows the same stays, with its scroll position, focus and open controls.
    QWidget* fresh = setupStepContent(step);
    const QString print = renderFingerprint(fresh);
    const bool newStep = step != setupShownStep_;
    QWidget* held = setupStep_;
    if (held && !newStep && print == setupPrint_) {
        delete fresh;
    } else {
        holder->layout()->addWidget(fresh);
        fresh->show();
        setupStep_ = fresh;
        setupPrint_ = print;
        setupShownStep_ = step;
        // The keyboard goes over before the step it was in goes: hiding the focused widget would
        // send it along the Tab chain first, and a screen reader would tell that stop on the way.
        if (newStep) {
            scroll->verticalScrollBar()->setValue(0);
            focusSetupStep();
        } else {
            carryUserState(held, fresh);
            carryFocus(held, fresh);
        }
        if (held) retireWidget(held);
    }
    // Back turns off on the first step once the keyboard has left it for the step's control.
    back->setEnabled(step > 0);
}

void DevicePage::focusSetupStep() {
    QWidget* step = setupStep_;
    if (!step || !setupSheet_) return;
    // The keyboard lands in the step's group, which a screen reader names as it tells the control.
    if (QWidget* first = firstTabStop(step)) {
        first->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A step with nothing to stand on keeps the keyboard on Continue, and its title is said.
    if (auto* forward = setupSheet_->findChild<QPushButton*>(QStringLiteral("setupForward"))) forward->setFocus(Qt::OtherFocusReason);
    Announcer::say(setupSheet_, step->accessibleName());
}

QWidget* DevicePage::setupStepContent(int step) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("setupStep%1").arg(step));
    // A group named by the step: a screen reader says it as the keyboard lands in the step.
    setAccessibleRole(content, QAccessible::Grouping);
    content->setAccessibleName(qs(setup_.stepLine()) + QStringLiteral(": ") + QString::fromLatin1(stepTitles[step]));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(20);
    const auto title = [](const QString& text) { return textLabel(text, 17, QFont::Bold); };
    switch (step) {
    case 0:
        column->addWidget(title(QString::fromLatin1(stepTitles[0])));
        column->addWidget(textLabel(QStringLiteral("Set up Vantle Companion to reconnect wirelessly and send games "
                                                   "between your handheld and PC."),
                                    13, QFont::Normal, true, 0));
        column->addWidget(companionSection());
        break;
    case 1:
        column->addWidget(title(QString::fromLatin1(stepTitles[1])));
        column->addWidget(libraryTab());
        column->addWidget(systemsGrid(580));
        break;
    case 2: {
        column->addWidget(title(QString::fromLatin1(stepTitles[2])));
        auto* box = new QGroupBox(QStringLiteral("Save && resume"));
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->addWidget(saveSettings());
        column->addWidget(box);
        break;
    }
    default: {
        column->addWidget(title(QString::fromLatin1(stepTitles[3])));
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
