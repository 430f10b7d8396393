/*
 * Shows one handheld's companion status, its set-up and remove buttons and the last outcome, and
 * opens the sheet that asks for a network name and consent. The section keeps no operation state:
 * render() reads it from the control, once at construction and again on either of the control's
 * change signals. A click goes the other way, through startOperation, whose operationsChanged
 * brings the section up to date. The control and the device's id can both be missing, so reads of
 * the control check for them first.
 */
#include "Devices/CompanionSetupSection.hpp"
#include "Devices/DeviceSheets.hpp"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Devices/CompanionControl.hpp"
#include "Devices/SheetSymbols.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::app {

namespace {

// No status is known: the handheld may be offline, or connected with no companion that answers.
constexpr const char* unknownText =
    "Companion status unknown — the companion has not answered from this handheld. Existing setup is retained.";
// The handheld says the companion is not installed: there is no setup to retain.
constexpr const char* absentText = "Not set up — the companion is not installed on this handheld.";

}  // namespace

// Returns the name without the blanks around it, or none when it is empty, too long or holds a
// control character. The sheet asks here both to enable its install button and to get the name to
// install with.
std::optional<std::string> CompanionSetupSection::usableNetwork(const QString& typed) {
    const std::string name = text::trimmed(typed.toStdString());
    // The limit counts UTF-8 bytes, not characters: 17 times "é" is 34 bytes, too long for the 32
    // the sheet's text names.
    if (name.empty() || name.size() > static_cast<std::size_t>(maximumNetworkBytes)) return std::nullopt;
    // Unsigned, since the bytes of a multi-byte character are 0x80 and up: where char is signed
    // they would be negative, count as less than 0x20 and turn down a name such as "Café".
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    return name;
}

CompanionSetupSection::CompanionSetupSection(const Device& device, CompanionControl& control, QWidget* parent)
    : QWidget(parent), device_(device), control_(&control) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(sheetSymbolLabel(QStringLiteral("antenna.radiowaves.left.and.right"),
                                       palette().color(QPalette::WindowText), 16));
    auto* title = sheetTextLabel(QStringLiteral("Vantle Companion"), 13, false, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    column->addLayout(header);

    status_ = sheetTextLabel(QString(), 12, true, this);
    status_->setObjectName(QStringLiteral("companionStatus"));
    column->addWidget(status_);

    actions_ = new QBoxLayout(QBoxLayout::LeftToRight);
    actions_->setSpacing(8);
    setUp_ = new QPushButton(QStringLiteral("Set Up or Update…"), this);
    setUp_->setObjectName(QStringLiteral("setUpCompanion"));
    setUp_->setAutoDefault(false);
    connect(setUp_, &QPushButton::clicked, this, [this] { openSetup(); });
    actions_->addWidget(setUp_, 0, Qt::AlignLeft);
    remove_ = new QPushButton(QStringLiteral("Remove Companion"), this);
    remove_->setObjectName(QStringLiteral("removeCompanion"));
    remove_->setAutoDefault(false);
    QPalette destructive = remove_->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xE0, 0x3B, 0x3B));
    remove_->setPalette(destructive);
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (!control_ || !device_.id) return;
        // Copied rather than read through `this`: startOperation emits operationsChanged before it
        // calls the lambda, so the lambda must not depend on the section still being there.
        const Device device = device_;
        QPointer<CompanionControl> control = control_;
        // No success text is given, so a removal that works leaves the message line hidden, while
        // a failure shows its own text there. If an operation is already under way, startOperation
        // returns false and the click changes nothing.
        control_->startOperation(
            *device_.id,
            [device, control](CompanionControl::Done done) {
                if (!control) return done(std::string("The companion service is gone."));
                control->removeCompanion(device, std::move(done));
            },
            std::nullopt);
    });
    actions_->addWidget(remove_, 0, Qt::AlignLeft);
    spinner_ = new Spinner(16, this);
    spinner_->setAccessibleName(QStringLiteral("Updating Vantle Companion"));
    spinner_->setObjectName(QStringLiteral("companionSpinner"));
    actions_->addWidget(spinner_, 0, Qt::AlignLeft);
    actions_->addStretch(1);
    column->addLayout(actions_);

    messageLabel_ = sheetTextLabel(QString(), 11, true, this);
    messageLabel_->setObjectName(QStringLiteral("companionMessage"));
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(messageLabel_);

    // The section follows the control on its own (an enclosing view leaves it out of its comparison).
    setProperty("rendersItself", true);
    // The signals name no handheld, so a change on another one renders this section too; render()
    // reads its own device's state and then shows the same again.
    connect(&control, &CompanionControl::companionStatusesChanged, this, &CompanionSetupSection::render);
    connect(&control, &CompanionControl::operationsChanged, this, &CompanionSetupSection::render);
    render();
}

// A reported status wins over companionAbsent(), which is asked only when there is none. A device
// without an id cannot be looked up and reads as unknown.
QString CompanionSetupSection::statusText() const {
    if (!device_.id || !control_) return QString::fromUtf8(unknownText);
    if (const auto status = control_->companionStatus(*device_.id)) return QString::fromStdString(status->status);
    return QString::fromUtf8(control_->companionAbsent(*device_.id) ? absentText : unknownText);
}

bool CompanionSetupSection::busy() const { return device_.id && control_ && control_->operation(*device_.id).running; }

// None while an operation runs, as startOperation begins with an entry that has no message: the
// last outcome disappears when the next operation starts.
std::optional<QString> CompanionSetupSection::message() const {
    if (!device_.id || !control_) return std::nullopt;
    const auto message = control_->operation(*device_.id).message;
    return message ? std::optional<QString>(QString::fromStdString(*message)) : std::nullopt;
}

void CompanionSetupSection::render() {
    const bool running = busy();
    const auto outcome = message();
    status_->setText(statusText());
    // Removal is offered only once a status has been reported, not when the companion is absent or
    // has not answered.
    const bool known = device_.id && control_ && control_->companionStatus(*device_.id).has_value();
    setUp_->setEnabled(!running);
    remove_->setVisible(known);
    remove_->setEnabled(!running);
    spinner_->setVisible(running);
    messageLabel_->setVisible(outcome.has_value());
    messageLabel_->setText(outcome.value_or(QString()));
}

// With buttons 140 and 150 wide and the spinner showing, the row needs 140 + (150 + 8) + 24 = 322,
// where 24 is the 16-px spinner and its 8-px gap. A width of 322 keeps the row, 321 stacks the
// buttons. Hidden widgets take no room and are left out of the sum.
void CompanionSetupSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A row when the buttons fit side by side, else a column.
    const int needed = setUp_->sizeHint().width() + (remove_->isVisible() ? remove_->sizeHint().width() + 8 : 0) +
                       (spinner_->isVisible() ? 24 : 0);
    const auto direction = width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (actions_->direction() != direction) actions_->setDirection(direction);
}

// Returns null while an operation runs on this handheld, else the sheet, already open: open() does
// not wait for the user's answer.
QDialog* CompanionSetupSection::openSetup() {
    if (busy()) return nullptr;
    const auto status = device_.id && control_ ? control_->companionStatus(*device_.id) : std::nullopt;
    // The field starts with the network the companion reported, if there is one; consent starts
    // unticked at each opening, so it is given anew for each set-up.
    network_ = status ? QString::fromStdString(status->network) : QString();
    consent_ = false;

    // A child of the window, not of the section, so that deleting the section does not take the
    // sheet along; WA_DeleteOnClose frees it once it is closed.
    auto* sheet = new QDialog(window(), sheetWindowFlags);
    sheet_ = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setObjectName(QStringLiteral("companionSetupSheet"));
    sheet->setWindowTitle(QStringLiteral("Connect your handheld"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedWidth(440);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* title = sheetTextLabel(QStringLiteral("Connect your handheld"), 20, false, sheet);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    column->addWidget(sheetTextLabel(QStringLiteral("Connect it by USB and enter its Wi-Fi network name. Vantle installs its "
                                                "signed Android companion and enables connection recovery for this "
                                                "network."),
                                 13, false, sheet));
    auto* network = new QLineEdit(network_, sheet);
    network->setObjectName(QStringLiteral("network"));
    network->setPlaceholderText(QStringLiteral("Wi-Fi network name"));
    network->setAccessibleName(QStringLiteral("Wi-Fi network name"));
    column->addWidget(network);
    auto* tooLong = sheetTextLabel(QStringLiteral("A Wi-Fi network name is at most 32 bytes, without control characters."),
                               11, true, sheet);
    tooLong->setObjectName(QStringLiteral("networkProblem"));
    column->addWidget(tooLong);
    column->addWidget(sheetTextLabel(QStringLiteral("Setup grants Android’s broad settings permission, used to restore "
                                                "wireless debugging, and Location permission, used to identify Wi-Fi. "
                                                "Android’s Location switch must also be on. Vantle does not collect "
                                                "location. Games stay in their existing emulators; root is not needed."),
                                 13, true, sheet));
    auto* consent = new QCheckBox(QStringLiteral("Allow these permissions on this handheld"), sheet);
    consent->setObjectName(QStringLiteral("consent"));
    column->addWidget(consent);
    column->addWidget(sheetTextLabel(QStringLiteral("To send a game to your PC, add Play on PC to Android’s Quick Settings. "
                                                "Removing the companion revokes its permissions."),
                                 13, false, sheet));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* install = new QPushButton(QStringLiteral("Install && Set Up"), sheet);  // "&&": a literal "&"
    install->setObjectName(QStringLiteral("install"));
    install->setAccessibleName(QStringLiteral("Install & Set Up"));
    // Enter in the name field presses this button, and does nothing while refresh keeps it
    // disabled. Cancel has autoDefault off so that it does not take Enter over.
    install->setDefault(true);
    buttons->addWidget(install);
    column->addLayout(buttons);

    // The sheet may outlive this section (its page renders anew while the user types): what the
    // sheet does reads its own fields and the control, and reaches the section only through a guard
    // that is also the connection's context.
    const QPointer<CompanionSetupSection> self(this);
    // A blank field only disables the install button, while a name of 40 letters also shows the
    // problem line. The captures are by value, since this still runs after openSetup() has
    // returned.
    const auto refresh = [network, consent, install, tooLong] {
        const bool blank = text::isBlank(network->text().toStdString());
        const auto usable = usableNetwork(network->text());
        tooLong->setVisible(!blank && !usable);
        install->setEnabled(consent->isChecked() && usable.has_value());
    };
    const auto update = [self, network, consent, refresh] {
        if (!self) return;
        self->network_ = network->text();
        self->consent_ = consent->isChecked();
        refresh();
    };
    // The first two connections live as long as the sheet; the two with `this` as context, which
    // copy the fields into the section, end with the section.
    connect(network, &QLineEdit::textChanged, sheet, refresh);
    connect(consent, &QCheckBox::toggled, sheet, refresh);
    connect(network, &QLineEdit::textChanged, this, update);
    connect(consent, &QCheckBox::toggled, this, update);
    // The field got its text before the connections were made, so no signal has set the button and
    // the problem line yet.
    refresh();
    const Device device = device_;
    const QPointer<CompanionControl> control = control_;
    connect(install, &QPushButton::clicked, sheet, [sheet, network, consent, device, control] {
        // Checks again what enabled the button, and also that the control still exists and the
        // device has an id. The name is a copy taken before accept() closes the sheet, as the
        // operation goes on without its fields.
        const auto name = usableNetwork(network->text());
        if (!consent->isChecked() || !name || !control || !device.id) return;
        sheet->accept();
        control->startOperation(
            *device.id,
            [device, control, name](CompanionControl::Done done) {
                if (!control) return done(std::string("The companion service is gone."));
                control->installCompanion(device, *name, std::move(done));
            },
            std::string("Companion installed. Open it on the handheld to add the Play on PC tile."));
    });
    sheet->open();
    network->setFocus();
    return sheet;
}

}  // namespace vantle::app
