// The device page's General tab: the setup entry, the companion section, the save-and-resume
// block with its readiness check, and the game window's close action.
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Design/SettingsKit.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "Devices/CompanionSetupSection.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {
namespace {

// The layout makes the content a child of the box, so whoever takes the box takes both. Content
// that brings its own margins passes a padding of 0. The title follows Qt's mnemonic rule, so a
// literal ampersand has to be written twice.
QGroupBox* group(const QString& title, QWidget* content, int padding = 8) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
    return box;
}

// A collapsed-at-first disclosure: a toggle line and the content below it.
QWidget* disclosure(const QString& label, QWidget* content, const QString& objectName) {
    auto* box = new QWidget;
    box->setObjectName(objectName);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* toggle = new QToolButton;
    toggle->setText(label);
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setObjectName(objectName + QStringLiteral("Toggle"));
    toggle->setProperty("keepsUserState", true);  // open or closed stays when the page renders anew
    makeAccessibleDisclosure(toggle);
    column->addWidget(toggle);
    // Hidden by hand, because the toggle starts unchecked and sends no signal for that first
    // state.
    content->setVisible(false);
    column->addWidget(content);
    // The signal fires for a check set by code as well as for a click, so content and arrow follow
    // the toggle either way. With the content as context object, the connection ends when the
    // content is destroyed.
    QObject::connect(toggle, &QToolButton::toggled, content, [toggle, content](bool open) {
        content->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    return box;
}

}  // namespace

QWidget* DevicePage::companionSection() {
    if (services_.companion) return new CompanionSetupSection(device_, *services_.companion);
    return textLabel(QStringLiteral("Companion setup is not available in this build."), 13, QFont::Normal, true, 0);
}

// Builds the whole tab afresh from the page's current state; rebuild() reaches it through
// tabBody() and hands the result to the keyed rows. The width decides just two things here: how
// the setup entry is arranged and whether the close-action picker sits beside its label.
QWidget* DevicePage::generalTab(double width) {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("generalTab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    // The setup entry.
    auto* entry = new QWidget;
    entry->setObjectName(QStringLiteral("setupEntry"));
    // At 459 px the button goes under the texts with 12 px between them; at 460 px it stands
    // beside them with 16 px. The casts give both branches one pointer type, which the conditional
    // operator needs.
    QBoxLayout* entryLayout = width < 460 ? static_cast<QBoxLayout*>(new QVBoxLayout(entry))
                                          : static_cast<QBoxLayout*>(new QHBoxLayout(entry));
    entryLayout->setContentsMargins(0, 0, 0, 0);
    entryLayout->setSpacing(width < 460 ? 12 : 16);
    auto* entryTexts = new QVBoxLayout;
    entryTexts->setSpacing(4);
    entryTexts->addWidget(textLabel(QStringLiteral("Set up your handheld"), 13, QFont::DemiBold));
    entryTexts->addWidget(textLabel(QStringLiteral("Connect, discover your library, and review how you play."), 12,
                                    QFont::Normal, true, 0));
    entryLayout->addLayout(entryTexts, 1);
    auto* open = new QPushButton(setup_.completed ? QStringLiteral("Review Setup…") : QStringLiteral("Continue Setup…"));
    open->setObjectName(QStringLiteral("openSetup"));
    open->setDefault(true);
    // This sets the flag and queues a rebuild, which ends in presentSetupIfNeeded(). While the
    // checklist is already showing, setShowingSetup() returns early and a click changes nothing.
    connect(open, &QPushButton::clicked, this, [this] { setShowingSetup(true); });
    entryLayout->addWidget(open, 0, Qt::AlignTop | Qt::AlignLeft);
    auto* entryBox = new QGroupBox;
    auto* entryBoxLayout = new QVBoxLayout(entryBox);
    entryBoxLayout->setContentsMargins(8, 8, 8, 8);
    entryBoxLayout->addWidget(entry);
    column->addWidget(entryBox);

    column->addWidget(group(QStringLiteral("Connection"), companionSection()));
    // The padding is 0 because saveSettings() sets 8 px margins itself; the default would inset
    // the block by 16 px.
    column->addWidget(group(QStringLiteral("Save && resume"), saveSettings(), 0));

    // The game window's close action, shared by every handheld.
    auto* playing = new QWidget;
    auto* playingColumn = new QVBoxLayout(playing);
    playingColumn->setContentsMargins(0, 0, 0, 0);
    playingColumn->setSpacing(8);
    // Starts side by side and may be turned below, once the picker has its items and its size hint
    // counts them. With a 180 px label and a 150 px picker the sum is 180 + 6 + 150 + 32 = 368: a
    // width of 368 keeps them side by side, 367 stacks them.
    auto* pickerRow = new QBoxLayout(QBoxLayout::LeftToRight);
    // The label keeps its whole width (a one-line label would otherwise give way to the stretch and
    // be drawn 0 px wide) and names the picker.
    auto* pickerLabel = textLabel(QStringLiteral("When closing a game window"), 13);
    pickerLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    pickerRow->addWidget(pickerLabel);
    auto* picker = new QComboBox;
    picker->setObjectName(QStringLiteral("closeAction"));
    // Named by its choice, as Qt names a combo box, and labelled by its label (the buddy): a
    // screen reader says both. A name of its own would hide the choice.
    pickerLabel->setBuddy(picker);
    // The second argument is the value that gets stored, so the visible wording can change without
    // touching saved preferences. The order matters too: the stored choice is selected by index
    // below.
    picker->addItem(QStringLiteral("Return to handheld"), QStringLiteral("handheld"));
    picker->addItem(QStringLiteral("Quit Game"), QStringLiteral("quit"));
    // Without preferences, without a stored value, or with one other than "quit", the picker shows
    // the first item.
    const auto stored = services_.preferences ? services_.preferences->text("vantle.gameWindowCloseAction") : std::nullopt;
    picker->setCurrentIndex(stored == std::optional<std::string>("quit") ? 1 : 0);
    tellChoice(picker);
    // Qt sends activated for a user's choice and not for setCurrentIndex(), so showing the stored
    // value never writes it back.
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
        if (services_.preferences) {
            services_.preferences->setText("vantle.gameWindowCloseAction", picker->itemData(index).toString().toStdString());
        }
    });
    pickerRow->addWidget(picker);
    pickerRow->addStretch(1);
    // Side by side where the group has room for both, else the picker under its label.
    if (pickerLabel->sizeHint().width() + 6 + picker->sizeHint().width() + 2 * 16 > width)
        pickerRow->setDirection(QBoxLayout::TopToBottom);
    playingColumn->addLayout(pickerRow);
    playingColumn->addWidget(textLabel(
        QStringLiteral("Applies to all handhelds on this PC. Returning keeps the game running on the handheld."), 11,
        QFont::Normal, true, 0));
    column->addWidget(group(QStringLiteral("Playing on this PC"), playing));
    return tab;
}

// Renders what refreshSaveReadiness() left in the page's fields and changes none of them. Summary,
// assessments and message are shown independently, so after a failed check the failure message can
// stand below the rows of an earlier successful one.
QWidget* DevicePage::saveSettings() {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("saveSettings"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    column->addWidget(textLabel(
        QStringLiteral("Check the handheld\u2019s settings for games opened in Vantle or directly on the device."), 12,
        QFont::Normal, true, 0));
    if (savingSummary_) {
        auto* summary = textLabel(qs(*savingSummary_), 11, QFont::Normal, false, 0);
        summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(disclosure(QStringLiteral("Settings checked"), summary, QStringLiteral("settingsChecked")));
    }
    for (const auto& assessment : resumeAssessments_) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("assessment"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(textLabel(qs(assessment.name), 12, QFont::DemiBold));
        texts->addWidget(textLabel(qs(assessment.status), 12));
        texts->addWidget(textLabel(qs(assessment.detail), 11, QFont::Normal, true, 0));
        line->addLayout(texts, 1);
        line->addSpacing(8);
        if (assessment.option) {
            auto* review = new QPushButton(QStringLiteral("Review Changes…"));
            review->setObjectName(QStringLiteral("reviewChanges"));
            // Copied into the click handler because a later check replaces resumeAssessments_, and
            // a reference into that list would then dangle.
            const auto option = *assessment.option;
            connect(review, &QPushButton::clicked, this, [this, option] { setSelectedResume(option); });
            line->addWidget(review, 0, Qt::AlignTop);
        }
        column->addWidget(row);
    }
    if (resumeMessage_) {
        auto* message = textLabel(qs(*resumeMessage_), 12, QFont::Normal, true, 0);
        message->setObjectName(QStringLiteral("resumeMessage"));
        column->addWidget(message);
    }
    auto* check = new QPushButton(checkingSaves_ ? QStringLiteral("Checking…") : QStringLiteral("Check Again"));
    check->setObjectName(QStringLiteral("checkAgain"));
    // Both the text and the enabled state are fixed when the button is built. They stay right
    // because a check queues a rebuild when it starts and again when it finishes.
    check->setEnabled(online() && !checkingSaves_);
    connect(check, &QPushButton::clicked, this, [this] { refreshSaveReadiness(false); });
    column->addWidget(check, 0, Qt::AlignLeft);
    column->addWidget(textLabel(
        QStringLiteral("Currently checks RetroArch defaults. Game overrides and other emulators still need verification."),
        11, QFont::Normal, true, 0));
    column->addWidget(disclosure(
        QStringLiteral("Set up in RetroArch"),
        textLabel(QStringLiteral("With no game open, go to Settings → Saving. Enable Auto Save State and Load State "
                                 "Automatically, and set a SaveRAM Autosave Interval. Then choose Main Menu → "
                                 "Configuration File → Save Current Configuration."),
                  12, QFont::Normal, true, 0),
        QStringLiteral("setUpInRetroArch")));
    return block;
}

// Runs two requests in turn, first the assessments and then the saving summary, and keeps
// checkingSaves_ set until the chain ends. Claiming a token makes any earlier check stale, so
// calling this during a check is allowed and the newest one wins.
void DevicePage::refreshSaveReadiness(bool fromLifecycle) {
    const auto token = saveCheck_.claim();
    const auto run = lifecycleRun_;
    // Remembered so that runLifecycle() and hideEvent() can clear checkingSaves_ for their own
    // check alone. If a manual check has claimed the gate since, this token is no longer current
    // and they leave the flag as it is.
    if (fromLifecycle) lifecycleCheck_ = token;
    checkingSaves_ = true;
    scheduleRebuild();
    // The rebuild queued above runs later from the event loop, so it already sees the flag
    // cleared.
    if (!coordinator_) {
        checkingSaves_ = false;
        return;
    }
    // A copy, since device_ may be replaced before the answers arrive and both requests must
    // concern the same handheld.
    const Device target = device_;
    QPointer<DevicePage> guard(this);
    // A lifecycle check is cancelled when the run that started it ends; any check is overtaken
    // by a newer one (or by the page turning to another handheld).
    const auto live = [guard, token, run, fromLifecycle] {
        return guard && guard->saveCheck_.isCurrent(token) && (!fromLifecycle || guard->lifecycleRun_ == run);
    };
    // Every way out of the callbacks goes through here, stale answers included. The flag is
    // cleared only for the current token, because otherwise an overtaken check would re-enable the
    // button while the newer one is still running.
    const auto finish = [guard, token] {
        if (!guard) return;
        if (guard->saveCheck_.isCurrent(token)) guard->checkingSaves_ = false;
        guard->scheduleRebuild();
    };
    coordinator_->automaticResumeAssessments(
        target, [guard, target, live, finish](const std::vector<ResumeAssessment>& rows,
                                              const std::optional<std::string>& failure) {
            // Past this test the guard is known to be non-null, so the lines below may use it
            // directly.
            if (!live()) return finish();
            // A failure replaces only the message: earlier assessments and summary stay, and the
            // summary is not requested.
            if (failure) {
                guard->resumeMessage_ = DevicePageModel::checkFailedMessage;
                return finish();
            }
            guard->resumeAssessments_ = rows;
            // An empty list is a valid answer with its own message, and the summary is still
            // requested after it.
            if (rows.empty()) guard->resumeMessage_ = DevicePageModel::noEmulatorMessage;
            else guard->resumeMessage_.reset();
            if (!guard->coordinator_) return finish();
            // The page may have moved on between the two answers, so live() is asked again before
            // the text is stored. finish() runs regardless of the outcome.
            guard->coordinator_->retroArchSavingSummary(target, [guard, live, finish](const std::string& text) {
                if (live()) guard->savingSummary_ = text;
                finish();
            });
        });
}

}  // namespace vantle::app
