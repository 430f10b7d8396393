/*
 * Builds the window in which a handheld is paired or connected, and keeps it in step with a
 * ConnectSheetModel. The constructor lays out all widgets, and render() then shows, hides, fills
 * and enables them from the model's present state. Input flows the other way: buttons call the
 * model's slots directly, text fields write into it and render again, and the segments go through
 * setMethod(). The model answers with two signals, changed, which leads through modelChanged()
 * back to render(), and succeeded, which schedules the closing. Accepting and rejecting both end
 * in done(), which closes the model before the window.
 */
#include "Devices/ConnectSheet.hpp"
#include "Devices/DeviceSheets.hpp"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Design/LivePalette.hpp"

#include "Design/QtDesign.hpp"
#include "Design/SettingsKit.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "Devices/PairingQRView.hpp"
#include "VantlePlayer/Announcer.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"
#include "Devices/SheetSymbols.hpp"

namespace vantle::app {

namespace {

using Kind = ConnectSheetModel::Stage::Kind;

// The green of "found" and "connected" in the sheet's appearance, as the symbol beside their words.
QColor greenRule(const QPalette& palette) {
    // Takes the palette as a parameter so that the function itself can be handed over as a colour
    // rule, as buildCodePane() does for the hint's check mark. render() calls it with the sheet's
    // current palette instead.
    return themeColour(Theme::statusTextColour(Theme::Status::connected, isDarkPalette(palette)));
}
// One fixed colour for light and dark appearance, so unlike greenRule() it needs no palette.
QColor red() { return QColor(0xE0, 0x3B, 0x3B); }

// A disclosure control: a flat arrow button whose check state shows or hides `content`.
QToolButton* disclosure(const QString& title, QWidget* content) {
    // Created without a parent: the caller has to add the button to a layout, which then gives it
    // one.
    auto* toggle = new QToolButton;
    toggle->setText(title);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // Hidden to match the button's unchecked start, since toggled is emitted on a change of state
    // and not for the initial one.
    content->setVisible(false);
    makeAccessibleDisclosure(toggle);
    // Tied to toggled rather than clicked, so a setChecked() from code opens the content too;
    // render() relies on this when it opens the address fields. With `content` as the context, the
    // connection ends when that widget is destroyed.
    QObject::connect(toggle, &QToolButton::toggled, content, [toggle, content](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(open);
    });
    return toggle;
}

}  // namespace

// The model is built from the request before any widget exists, because the build functions read
// their first texts and the QR payload from it. The signals of the model are connected last, when
// every widget that render() touches has been made.
ConnectSheet::ConnectSheet(DeviceLink& link, const ConnectRequest& request, QWidget* parent,
                           ConnectSheetOptions options)
    : QDialog(parent, sheetWindowFlags), options_(std::move(options)), model_(link, request) {
    // The sheet is deleted after closing, so it must be created with new, and a caller that keeps
    // a pointer to it needs one that notices the deletion.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Connect a Handheld"));
    if (parent) setWindowModality(Qt::WindowModal);

    // 460 wide; as high as the shown pane needs.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    // The layout sets the window to its size hint, again after each change of what is visible.
    // Switching panes or opening a disclosure therefore grows or shrinks the sheet, and the user
    // cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(QStringLiteral("Connect a Handheld"), this);
    title->setObjectName(QStringLiteral("title"));
    QFont headline = title->font();
    headline.setPixelSize(15);
    headline.setBold(true);
    title->setFont(headline);
    // With a margin of 20 on either side this gives 20 + 420 + 20 = 460, and it holds the sheet at
    // that width even when the shown pane is narrower.
    title->setFixedWidth(420);  // the column's width, margins aside
    column->addWidget(title);

    // With an adb that cannot pair, the sheet leads with that and the way out.
    noPairing_ = new QWidget(this);
    noPairing_->setObjectName(QStringLiteral("noPairing"));
    auto* noPairingRow = new QHBoxLayout(noPairing_);
    noPairingRow->setContentsMargins(0, 0, 0, 0);
    noPairingRow->setSpacing(8);
    noPairingRow->addWidget(sheetSymbolLabel(QStringLiteral("exclamationmark.triangle"), red(), 16), 0, Qt::AlignTop);
    noPairingText_ = new QLabel(noPairing_);
    noPairingText_->setObjectName(QStringLiteral("noPairingText"));
    noPairingText_->setTextFormat(Qt::RichText);
    noPairingText_->setWordWrap(true);
    noPairingText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noPairingRow->addWidget(noPairingText_, 1);
    column->addWidget(noPairing_);
    column->addWidget(buildInstructions());

    // The method picker: two segments, one checked.
    picker_ = new QWidget(this);
    picker_->setObjectName(QStringLiteral("methodPicker"));
    picker_->setAccessibleName(QStringLiteral("Pair using"));
    auto* segments = new QHBoxLayout(picker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // A button group is exclusive by default: checking one segment unchecks the other, so one
    // choice emits toggled twice, once with true and once with false.
    auto* group = new QButtonGroup(picker_);
    codeSegment_ = new QPushButton(QStringLiteral("Pairing code"), picker_);
    codeSegment_->setObjectName(QStringLiteral("codeSegment"));
    qrSegment_ = new QPushButton(QStringLiteral("QR code"), picker_);
    qrSegment_->setObjectName(QStringLiteral("qrSegment"));
    for (auto* segment : {codeSegment_, qrSegment_}) {
        segment->setCheckable(true);
        // Push buttons in a dialog are auto-default unless told otherwise and would take over the
        // Enter key when focused. It is turned off here and on the sheet's other push buttons, so
        // that Enter stays with "Pair".
        segment->setAutoDefault(false);
        group->addButton(segment);
        segments->addWidget(segment, 1);
    }
    // Checked before the toggled handlers below are connected, so the starting choice does not
    // count as one made by the user.
    codeSegment_->setChecked(true);
    makeSegmentedPicker(picker_, QStringLiteral("Pair using"));
    // Chosen by a click, an arrow or assistive technology's toggle alike (a segment checked to
    // show the way already chosen asks for nothing).
    for (const auto& choice : {std::pair{codeSegment_, ConnectSheetModel::Method::code},
                               std::pair{qrSegment_, ConnectSheetModel::Method::qr}}) {
        const auto method = choice.second;
        connect(choice.first, &QPushButton::toggled, this, [this, method](bool on) {
            // The false half of a switch is ignored. The comparison with the model also stops a
            // loop: render() checks the segment of the method already in force, which arrives here
            // as toggled(true) and must not choose it anew.
            if (on && model_.method() != method) setMethod(method);
        });
    }
    column->addWidget(picker_);

    codePane_ = buildCodePane();
    qrPane_ = buildQRPane();
    column->addWidget(codePane_);
    column->addWidget(qrPane_);

    // The status line.
    statusRow_ = new QWidget(this);
    statusRow_->setObjectName(QStringLiteral("statusRow"));
    auto* status = new QHBoxLayout(statusRow_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    statusIcon_ = new QLabel(statusRow_);
    // A fixed size keeps the status text in the same place whichever symbol is drawn.
    statusIcon_->setFixedSize(16, 16);
    status->addWidget(statusIcon_, 0, Qt::AlignTop);
    statusText_ = sheetTextLabel(QString(), 13, false, statusRow_);
    statusText_->setObjectName(QStringLiteral("status"));
    status->addWidget(statusText_, 1);
    tryAgain_ = new QPushButton(QStringLiteral("Try Again"), statusRow_);
    tryAgain_->setObjectName(QStringLiteral("tryAgain"));
    tryAgain_->setAutoDefault(false);
    connect(tryAgain_, &QPushButton::clicked, &model_, &ConnectSheetModel::retry);
    status->addWidget(tryAgain_, 0, Qt::AlignTop);
    column->addWidget(statusRow_);

    // The button row.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    busySpinner_ = new Spinner(16, this);
    busySpinner_->setObjectName(QStringLiteral("busySpinner"));
    buttons->addWidget(busySpinner_);
    buttons->addStretch(1);
    dismissButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    dismissButton_->setObjectName(QStringLiteral("dismiss"));
    dismissButton_->setAutoDefault(false);
    connect(dismissButton_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(dismissButton_);
    pairButton_ = new QPushButton(QStringLiteral("Pair"), this);
    pairButton_->setObjectName(QStringLiteral("pair"));
    // The default button: Enter in one of the text fields clicks it, as long as it is visible and
    // enabled.
    pairButton_->setDefault(true);
    connect(pairButton_, &QPushButton::clicked, &model_, &ConnectSheetModel::pair);
    buttons->addWidget(pairButton_);
    column->addLayout(buttons);

    connect(&model_, &ConnectSheetModel::changed, this, &ConnectSheet::modelChanged);
    connect(&model_, &ConnectSheetModel::succeeded, this, &ConnectSheet::scheduleDismiss);
    render();
    // The code field is hidden when adb cannot pair, so the keyboard starts in the address field,
    // which render() has just shown.
    if (model_.pairingUnavailable()) hostField_->setFocus();
    else codeField_->setFocus();
}

ConnectSheet::~ConnectSheet() = default;

// Makes the two numbered steps and the folded help. The step labels start empty because their
// wording depends on the model; render() fills them through the pointers kept here.
QWidget* ConnectSheet::buildInstructions() {
    auto* box = new QWidget(this);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    auto step = [box, rows](const QString& symbol, const QString& html) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(sheetSymbolLabel(symbol, sheetSecondaryRule, 16), 0, Qt::AlignTop);
        auto* text = new QLabel(html, box);
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        rows->addLayout(row);
        return text;
    };
    stepOne_ = step(QStringLiteral("1.circle.fill"), QString());
    stepOne_->setObjectName(QStringLiteral("stepOne"));
    stepTwo_ = step(QStringLiteral("2.circle.fill"), QString());
    stepTwo_->setObjectName(QStringLiteral("stepTwo"));

    auto* help = new QLabel(QStringLiteral("Settings → About → tap <b>Build number</b> seven times — the menu "
                                           "appears under System. You only do this once."),
                            box);
    help->setTextFormat(Qt::RichText);
    help->setWordWrap(true);
    followPalette(help, QPalette::WindowText, sheetSecondaryRule);
    // The help label must exist before its toggle, which hides it at once and later shows it. The
    // layout order is the reverse, so the button stands above the text it opens.
    auto* toggle = disclosure(QStringLiteral("Don't see Developer Options?"), help);
    toggle->setObjectName(QStringLiteral("developerOptionsHelp"));
    rows->addWidget(toggle);
    rows->addWidget(help);
    return box;
}

// Holds the widgets for both situations, with and without pairing: code field and discovery hint
// for the one, USB row and "meanwhile" text for the other, and the address grid for both. render()
// picks among them, so a new widget here needs its visibility set there as well.
QWidget* ConnectSheet::buildCodePane() {
    auto* pane = new QWidget(this);
    auto* rows = new QVBoxLayout(pane);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    codePrompt_ = sheetTextLabel(QStringLiteral("The dialog shows a 6-digit code — enter it:"), 13, true, pane);
    rows->addWidget(codePrompt_);

    codeField_ = new QLineEdit(pane);
    // The field has no length limit or validator of its own. codeEdited() passes each edit to the
    // model and writes back what the model kept.
    codeField_->setObjectName(QStringLiteral("code"));
    codeField_->setPlaceholderText(QStringLiteral("000000"));
    codeField_->setAccessibleName(QStringLiteral("Six-digit pairing code"));
    codeField_->setAlignment(Qt::AlignCenter);
    codeField_->setMaximumWidth(180);
    QFont mono(QStringLiteral("monospace"));
    // The hint lets Qt choose another fixed-width font where no family of that name is installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(22);
    mono.setWeight(QFont::Medium);
    codeField_->setFont(mono);
    connect(codeField_, &QLineEdit::textChanged, this, &ConnectSheet::codeEdited);
    rows->addWidget(codeField_, 0, Qt::AlignHCenter);

    hintRow_ = new QWidget(pane);
    auto* hint = new QHBoxLayout(hintRow_);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(6);
    hint->addStretch(1);
    hintIcon_ = sheetSymbolLabel(QStringLiteral("checkmark.circle.fill"), greenRule, 14);
    hint->addWidget(hintIcon_);
    hintSpinner_ = new Spinner(12, pane);
    hint->addWidget(hintSpinner_);
    hintText_ = sheetTextLabel(QString(), 11, true, pane);
    hintText_->setObjectName(QStringLiteral("discoveryHint"));
    hintText_->setWordWrap(false);
    hint->addWidget(hintText_);
    hint->addStretch(1);
    rows->addWidget(hintRow_);
    discoveryOff_ = sheetTextLabel(QString(), 11, false, pane);
    discoveryOff_->setObjectName(QStringLiteral("discoveryOff"));
    discoveryOff_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(discoveryOff_);
    // Without pairing: the handheld on USB and the switch that takes it onto Wi-Fi.
    usbRow_ = new QWidget(pane);
    usbRow_->setObjectName(QStringLiteral("usbRow"));
    auto* usb = new QHBoxLayout(usbRow_);
    usb->setContentsMargins(0, 0, 0, 0);
    usb->setSpacing(8);
    usb->addWidget(sheetSymbolLabel(QStringLiteral("link"), sheetSecondaryRule, 16), 0, Qt::AlignVCenter);
    usbText_ = sheetTextLabel(QString(), 13, false, usbRow_);
    usbText_->setObjectName(QStringLiteral("usbHandheld"));
    usb->addWidget(usbText_, 1);
    moveToWiFi_ = new QPushButton(qs(std::string(ConnectSheetModel::moveToWiFiTitle)), usbRow_);
    moveToWiFi_->setObjectName(QStringLiteral("moveToWiFi"));
    moveToWiFi_->setAutoDefault(false);
    connect(moveToWiFi_, &QPushButton::clicked, &model_, &ConnectSheetModel::moveToWiFi);
    usb->addWidget(moveToWiFi_, 0, Qt::AlignVCenter);
    rows->addWidget(usbRow_);
    // Passed with its length, so the conversion does not depend on a terminating zero.
    meanwhile_ = sheetTextLabel(QString::fromUtf8(ConnectSheetModel::meanwhileText.data(),
                                                  static_cast<qsizetype>(ConnectSheetModel::meanwhileText.size())),
                                13, true, pane);
    meanwhile_->setObjectName(QStringLiteral("meanwhile"));
    rows->addWidget(meanwhile_);

    manualGrid_ = new QWidget(pane);
    manualGrid_->setObjectName(QStringLiteral("manualGrid"));
    auto* grid = new QGridLayout(manualGrid_);
    grid->setContentsMargins(0, 6, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    // Adds one row, label in column 0 and field in column 1, and returns the field. The initial
    // text is given to the constructor, before any textChanged handler is connected, so prefilling
    // does not call render() while some widgets are still null.
    auto field = [this, grid](int row, const QString& label, const QString& placeholder, const QString& name,
                              const std::string& initial) {
        grid->addWidget(sheetTextLabel(label, 13, true, manualGrid_), row, 0);
        auto* edit = new QLineEdit(qs(initial), manualGrid_);
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        edit->setAccessibleName(label);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    hostField_ = field(0, QStringLiteral("IP address"), QStringLiteral("192.168.1.50"), QStringLiteral("host"),
                       model_.manualHost);
    pairingPortField_ = field(1, QStringLiteral("Pairing port"), QStringLiteral("From the pairing dialog"),
                              QStringLiteral("pairingPort"), model_.manualPairingPort);
    // field() returns the edit alone, so the label is fetched back from its cell, row 1 and column
    // 0. render() hides label and field together; if the row moves, this position has to move with
    // it.
    pairingPortLabel_ = qobject_cast<QLabel*>(grid->itemAtPosition(1, 0)->widget());
    connectPortField_ = field(2, QStringLiteral("Connect port"), QStringLiteral("Already paired only"),
                              QStringLiteral("connectPort"), model_.manualConnectPort);
    connectButton_ = new QPushButton(QStringLiteral("Connect"), manualGrid_);
    connectButton_->setObjectName(QStringLiteral("connect"));
    connectButton_->setAutoDefault(false);
    connect(connectButton_, &QPushButton::clicked, &model_, &ConnectSheetModel::connectOnly);
    grid->addWidget(connectButton_, 2, 2);
    addressProblem_ = sheetTextLabel(QString(), 11, true, manualGrid_);
    addressProblem_->setObjectName(QStringLiteral("addressProblem"));
    // Row 3 spans all three columns: labels, fields and the one with the "Connect" button.
    grid->addWidget(addressProblem_, 3, 0, 1, 3);
    // Writing to the model's member emits no signal, so this handler and the two below render
    // themselves. That updates the "Connect" and "Pair" buttons and the address problem with each
    // keystroke.
    connect(hostField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.manualHost = text.toStdString();
        render();
    });
    connect(pairingPortField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.manualPairingPort = text.toStdString();
        render();
    });
    connect(connectPortField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.manualConnectPort = text.toStdString();
        render();
    });

    manualToggle_ = disclosure(QStringLiteral("Can't find it? Enter the address manually"), manualGrid_);
    manualToggle_->setObjectName(QStringLiteral("manualToggle"));
    // Runs after the handler made in disclosure(), and keeps the model informed whether the user
    // or render() opened the fields.
    connect(manualToggle_, &QToolButton::toggled, this, [this](bool open) { model_.showManual = open; });
    rows->addWidget(manualToggle_);
    rows->addWidget(manualGrid_);
    return pane;
}

QWidget* ConnectSheet::buildQRPane() {
    auto* pane = new QWidget(this);
    auto* rows = new QVBoxLayout(pane);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    qrView_ = new PairingQRView(pane);
    qrView_->setObjectName(QStringLiteral("qrCode"));
    rows->addWidget(qrView_, 0, Qt::AlignHCenter);
    qrProblem_ = sheetTextLabel(QString(), 13, false, pane);
    qrProblem_->setObjectName(QStringLiteral("qrProblem"));
    qrProblem_->setWordWrap(true);
    qrProblem_->setFixedWidth(300);
    qrProblem_->setAlignment(Qt::AlignHCenter);
    rows->addWidget(qrProblem_, 0, Qt::AlignHCenter);
    auto* point = sheetTextLabel(QStringLiteral("Point the handheld's camera at this code."), 13, true, pane);
    point->setAlignment(Qt::AlignHCenter);
    rows->addWidget(point);
    // Needs both qrView_ and qrProblem_, so it can run only after the two have been created above.
    showQRCode();
    auto* needs = sheetTextLabel(QStringLiteral("Needs the “Pair device with QR code” option — most handhelds have no camera, "
                                           "so the pairing code is usually the way."),
                            11, true, pane);
    needs->setFixedWidth(300);
    // Reserves the height that the wrapped text takes at the fixed width of 300, so its last lines
    // are not cut off by the layout.
    needs->setMinimumHeight(needs->heightForWidth(300));
    needs->setAlignment(Qt::AlignHCenter);
    rows->addWidget(needs, 0, Qt::AlignHCenter);
    return pane;
}

void ConnectSheet::showQRCode() {
    // Remembered so that modelChanged() can tell a new code from any other change and leaves the
    // card alone in between.
    shownPayload_ = model_.qr().payload();
    qrView_->setPayload(shownPayload_);
    // Without a code the pane also says why. Its texts stay and the wait runs as always: it ends in
    // the no-scan failure, from which "Try Again" makes a new code.
    const bool shown = qrView_->hasCode();
    qrProblem_->setVisible(!shown);
    qrProblem_->setText(shown ? QString()
                              : QString::fromStdString(qrView_->problem()) +
                                    QStringLiteral(" Pair with a pairing code instead."));
    // Measured after setText(), because the height depends on the text, and at 300 because that is
    // the label's fixed width.
    if (!shown) qrProblem_->setMinimumHeight(qrProblem_->heightForWidth(300));
}

void ConnectSheet::modelChanged() {
    if (model_.qr().payload() != shownPayload_) showQRCode();
    // The model fills the connect port once, when it learns that adb cannot pair.
    if (connectPortField_->text() != qs(model_.manualConnectPort)) connectPortField_->setText(qs(model_.manualConnectPort));
    render();
}

// Derives the whole appearance from the model and the state of the address toggle, with no memory
// of earlier calls except saidStatus_ and ledToAddress_. It runs on keystrokes, model changes and
// palette changes alike, so whatever must happen once needs such a guard.
void ConnectSheet::render() {
    const bool locked = model_.controlsLocked();
    const bool noPairing = model_.pairingUnavailable();
    const bool codeMode = model_.method() == ConnectSheetModel::Method::code;
    noPairing_->setVisible(noPairing);
    // The two texts go into one arg() call, which replaces both markers in a single pass; a
    // percent sign followed by a digit in the title would not be taken for a marker.
    noPairingText_->setText(noPairing ? QStringLiteral("<b>%1</b><br>%2").arg(qs(model_.noPairingTitle()),
                                                                              qs(model_.noPairingText()))
                                      : QString());
    noPairing_->setAccessibleName(noPairing ? qs(model_.noPairingTitle()) : QString());
    stepOne_->setText(qs(model_.stepOneText()));
    stepTwo_->setText(qs(model_.stepTwoText()));
    usbRow_->setVisible(noPairing);
    usbText_->setText(qs(model_.usbText()));
    moveToWiFi_->setEnabled(noPairing && model_.usbHandheld.has_value() && !locked);
    moveToWiFi_->setAccessibleName(model_.usbHandheld ? qs(std::string(ConnectSheetModel::moveToWiFiTitle) + ": " +
                                                            model_.usbHandheld->name)
                                                      : qs(std::string(ConnectSheetModel::moveToWiFiTitle)));
    picker_->setVisible(!noPairing);
    picker_->setEnabled(!locked);
    // The checked button of an exclusive group cannot be unchecked directly. On a switch from code
    // to QR, the first call therefore has no effect, and the second checks the QR segment, which
    // unchecks the code segment.
    codeSegment_->setChecked(codeMode);
    qrSegment_->setChecked(!codeMode);
    codePane_->setVisible(codeMode);
    qrPane_->setVisible(!codeMode);

    codePrompt_->setVisible(!noPairing);
    codeField_->setVisible(!noPairing);
    codeField_->setEnabled(!locked);
    meanwhile_->setVisible(noPairing);
    // The hint has three looks: a target found gives the check mark, none found yet gives the
    // spinner, and discovery off replaces the whole row with discoveryOff_.
    const bool found = model_.pairTarget().has_value();
    const bool off = model_.discoveryOffShown();
    hintRow_->setVisible(!noPairing && !off);
    hintIcon_->setVisible(found);
    hintSpinner_->setVisible(!found && !off && !noPairing);
    hintText_->setText(qs(model_.discoveryHint()));
    discoveryOff_->setVisible(off);
    discoveryOff_->setText(off ? qs(model_.discoveryHint()) : QString());
    // Nothing can be heard: the address fields open, once, for the address the dialog shows.
    if (off && !ledToAddress_ && !locked) {
        // Without this flag the next render would open the fields again after the user had folded
        // them. While the controls are locked the flag stays false, so the opening is only put off
        // until a render after the lock.
        ledToAddress_ = true;
        manualToggle_->setChecked(true);
    }
    // Without pairing, the address fields are the way: shown open, the pairing port left out.
    manualToggle_->setVisible(!noPairing);
    // Must follow the block above, which may just have checked the toggle. Without pairing the
    // grid is shown whatever the toggle says, and the toggle's own state is left as it was.
    manualGrid_->setVisible(noPairing || manualToggle_->isChecked());
    pairingPortLabel_->setVisible(!noPairing);
    pairingPortField_->setVisible(!noPairing);
    connectPortField_->setPlaceholderText(noPairing ? QStringLiteral("5555") : QStringLiteral("Already paired only"));
    manualGrid_->setEnabled(!locked);
    connectButton_->setEnabled(model_.canConnectOnly() && !locked);
    const auto problem = model_.addressProblem();
    addressProblem_->setVisible(problem.has_value());
    addressProblem_->setText(problem ? qs(*problem) : QString());

    const auto& stage = model_.stage();
    const QString text = qs(model_.statusText());
    statusRow_->setVisible(stage.kind != Kind::idle);
    statusText_->setText(text);
    // Each new status ("Pairing…", "Paired — connecting…", a failure) is said once, wherever the
    // keyboard is in the sheet. The last, "Connected — <handheld>", is not: the sheet closes a
    // moment later and its words would go with it unread; the main window says "<handheld>
    // connected" once the sheet has closed. The steps are said by the window the sheet opened over,
    // which outlives the sheet: a screen reader asks for a step's words when it gets round to it,
    // possibly after the sheet has closed, and a step said by the sheet itself is then read as an
    // empty notification.
    if (text != saidStatus_) {
        // Recorded even when the words are not spoken, and compared by text, so the many renders
        // during one status do not repeat it.
        saidStatus_ = text;
        // A success without a name does not meet the exception and is said like the other steps.
        if (!(stage.kind == Kind::succeeded && stage.name)) Announcer::say(parentWidget() ? parentWidget() : this, text);
    }
    QString symbol;
    QColor colour = sheetSecondaryColour(this);
    switch (stage.kind) {
        case Kind::idle: break;
        case Kind::waiting: symbol = QStringLiteral("qrcode.viewfinder"); break;
        case Kind::pairing:
        case Kind::connecting: symbol = QStringLiteral("link"); break;
        case Kind::succeeded:
            symbol = QStringLiteral("checkmark.circle.fill");
            colour = greenRule(palette());
            break;
        case Kind::failed:
            symbol = QStringLiteral("exclamationmark.triangle");
            colour = red();
            break;
    }
    statusIcon_->setPixmap(sheetSymbol(symbol, colour, 16, 2.0));
    // An outcome is written in the normal text colour, progress in the quieter secondary one. The
    // rule depends on the stage, so it is set again at each render.
    const bool primary = stage.kind == Kind::succeeded || stage.kind == Kind::failed;
    followPalette(statusText_, QPalette::WindowText, [primary](const QPalette& inherited) {
        return primary ? inherited.color(QPalette::WindowText) : sheetSecondaryRule(inherited);
    });
    // Offered in QR mode alone; in code mode the "Pair" button is there to start another attempt.
    tryAgain_->setVisible(stage.kind == Kind::failed && !codeMode);

    const auto spinner = model_.spinnerLabel();
    busySpinner_->setVisible(spinner.has_value());
    busySpinner_->setAccessibleName(spinner ? qs(*spinner) : QString());
    dismissButton_->setText(qs(model_.dismissTitle()));
    pairButton_->setVisible(codeMode && !noPairing);
    pairButton_->setEnabled(model_.canPair() && !locked && !noPairing);
}

// The model decides which part of the typed text is kept. If that differs, the field is corrected
// with its signals blocked, since setText() would otherwise call this method again from within
// itself.
void ConnectSheet::codeEdited(const QString& text) {
    const std::string typed = text.toStdString();
    const std::string& kept = model_.setCode(typed);
    if (kept != typed) {
        const QSignalBlocker quiet(codeField_);
        codeField_->setText(qs(kept));
    }
    render();
}

void ConnectSheet::setMethod(ConnectSheetModel::Method method) {
    // The keyboard moves to the code field only when the model accepted the switch. The panes are
    // not touched here; render() shows the one that fits the model's method.
    if (model_.chooseMethod(method) && method == ConnectSheetModel::Method::code) codeField_->setFocus();
}

// A scheduler from the options knows nothing of the sheet's lifetime and may run the action after
// the user has closed it, hence the guarded pointer. The timer in the other branch has the sheet
// as its context and is dropped with it.
void ConnectSheet::scheduleDismiss() {
    QPointer<ConnectSheet> self(this);
    auto close = [self] {
        if (self) self->accept();
    };
    if (options_.schedule) {
        options_.schedule(ConnectSheetModel::delayedCloseMs, close);
    } else {
        QTimer::singleShot(ConnectSheetModel::delayedCloseMs, this, close);
    }
}

// Rendering again repeats no announcement, because the status text still equals saidStatus_.
void ConnectSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The status symbol is a picture in the colours of the palette it was drawn with: a new palette
    // (a live switch between light and dark) draws it again, once every child has that palette too.
    if (event->type() == QEvent::PaletteChange) QTimer::singleShot(0, this, [this] { render(); });
}

// accept(), reject(), Escape and the window's close button all arrive here, so the model is closed
// whichever way the sheet ends. Its closing words are fetched first and kept in a local string.
// The deletion requested by WA_DeleteOnClose is deferred, which is why parentWidget() can still be
// asked after QDialog::done().
void ConnectSheet::done(int result) {
    const QString sayOnClose = qs(model_.close());
    QDialog::done(result);
    // Said once the sheet is gone, in the window it belongs to, where the words stay to be read.
    if (!sayOnClose.isEmpty() && parentWidget()) Announcer::say(parentWidget(), sayOnClose);
}

}  // namespace vantle::app
