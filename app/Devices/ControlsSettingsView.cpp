/*
 * Builds the controls settings page once, in the constructor: a device card, a drawn handheld with
 * its key editor, and a footer. Afterwards render writes the current state into those widgets,
 * prompted by coordinator and monitor signals, a new selection, a Wi-Fi change or a new palette.
 * It ends in arrange, which chooses between wide and narrow forms from columnWidth_, a width the
 * owner passes to setColumnWidth. The virtual gamepad's verdict has its own path,
 * refreshGamepadVerdict. The controller monitor is started when the page is shown and stopped when
 * it is hidden or destroyed.
 */
#include "Devices/ControlsSettingsView.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <algorithm>

#include "Design/LivePalette.hpp"
#include "Design/QtDesign.hpp"
#include "Design/SettingsKit.hpp"
#include "Design/Theme.hpp"
#include "Devices/ControllerMonitor.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "Devices/HandheldBlockout.hpp"
#include "Devices/HandheldPreviewView.hpp"
#include "Devices/KeyBindingEditor.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

namespace {

// Column width from which preview and editor stand side by side: at 939 they are stacked, at 940
// they share a row.
constexpr double wideFrom = 940;

// Works on a copy of the widget's own font, so family and style stay and only size and weight
// change.
QFont sized(const QFont& base, int px, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

QLabel* label(QWidget* parent, int px, QFont::Weight weight = QFont::Normal, bool secondary = false) {
    auto* l = new QLabel(parent);
    l->setFont(sized(l->font(), px, weight));
    if (secondary) useSecondaryText(l);
    return l;
}

// The length is passed along because a string_view need not end in a null character.
QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), int(text.size())); }

// A filled circle 8 across in a colour that can change.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(rect());
    }

private:
    QColor colour_;
};

// A small drawn symbol: "keyboard", "controller", "check" (filled circle with a tick) or "dotted".
class SymbolGlyph final : public QWidget {
public:
    SymbolGlyph(QString kind, QWidget* parent) : QWidget(parent), kind_(std::move(kind)) { setFixedSize(16, 14); }
    void setKind(const QString& kind, const QColor& colour) {
        kind_ = kind;
        colour_ = colour;
        update();
    }
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Without a colour of its own the glyph takes the palette's secondary text colour at each
        // paint and so follows a scheme change; a colour given through setKind stays until it is
        // given again.
        const QColor c = colour_.isValid() ? colour_ : secondaryTextColour(palette());
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (kind_ == QLatin1String("keyboard")) {
            p.setPen(QPen(c, 1.2));
            p.drawRoundedRect(r.adjusted(0, 2, 0, -1), 2, 2);
            // The widget is 16 by 14, so r runs from 1 to 15 across and the four keys land at x =
            // 4, 7, 10 and 13.
            for (int i = 0; i < 4; ++i) p.drawPoint(QPointF(r.left() + 3 + i * 3, r.top() + 5));
            p.drawLine(QPointF(r.left() + 4, r.bottom() - 3), QPointF(r.right() - 4, r.bottom() - 3));
        } else if (kind_ == QLatin1String("controller")) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            QPainterPath body;
            body.addRoundedRect(r.adjusted(0, 2, 0, -2), 5, 5);
            p.drawPath(body);
            // The d-pad cross and the button are painted over the body in the window colour, so
            // they look cut out of it. Both bars of the cross are centred 5 from the left edge of
            // r.
            p.setBrush(palette().color(QPalette::Window));
            p.drawRect(QRectF(r.left() + 3, r.center().y() - 0.5, 4, 1.2));
            p.drawRect(QRectF(r.left() + 4.4, r.center().y() - 2, 1.2, 4));
            p.drawEllipse(QPointF(r.right() - 4, r.center().y()), 1, 1);
        } else if (kind_ == QLatin1String("check")) {
            const QRectF circle(r.center().x() - 6, r.center().y() - 6, 12, 12);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(circle);
            p.setPen(QPen(palette().color(QPalette::Window), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath tick;
            tick.moveTo(circle.left() + 3.2, circle.center().y());
            tick.lineTo(circle.center().x() - 0.5, circle.bottom() - 3.4);
            tick.lineTo(circle.right() - 3, circle.top() + 3.6);
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        } else {
            // Every kind not named above ends here, so a misspelt kind draws the dotted circle
            // instead of failing.
            QPen pen(c, 1.4, Qt::DotLine, Qt::RoundCap);
            p.setPen(pen);
            p.drawEllipse(QRectF(r.center().x() - 6, r.center().y() - 6, 12, 12));
        }
    }

private:
    QString kind_;
    QColor colour_;
};

// One line of text that ends in "…" when it is given less room than it needs; its tooltip then
// holds the whole text (its accessible name is the whole text at every width).
class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // A minimum width of 0 lets a layout squeeze the label below its text's width; the inherited
    // hint would hold the row open and nothing would ever be elided. The size hint is left alone
    // and still asks for the full text.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    // Text must be changed through this and not through setText alone: if the label keeps its size
    // no resize event follows, and the tooltip would still belong to the old text.
    void setWhole(const QString& text) {
        if (text == this->text()) return;
        setText(text);
        followWidth();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        followWidth();
    }
    void paintEvent(QPaintEvent* event) override {
        const QRect room = contentsRect();
        if (!elided()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        // Only the painted copy is shortened. text() keeps the whole string, which the size hint
        // and the elision test go on measuring.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        // Drawn with the label's own palette, role and enabled state, so a cut line has the same
        // colour as one that fits.
        style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                              isEnabled(), shown, foregroundRole());
    }

private:
    // Painting and tooltip share this test, so the full text is offered as tooltip exactly when
    // the line is drawn cut.
    bool elided() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }
    void followWidth() { setToolTip(elided() ? text() : QString()); }
};

}  // namespace

// A row of the device card: its title in the form's label column and its value in two halves,
// side by side on one line; where that line does not fit, the title keeps only its own width and
// the second half goes under the first.
struct ControlsSettingsView::FormLine {
    // These pointers own nothing: the widgets and layouts belong to their Qt parents, so a
    // FormLine can be copied freely. formLine sets all of them, and the arranging code uses them
    // without null checks.
    QLabel* title = nullptr;
    QWidget* value = nullptr;
    QBoxLayout* row = nullptr;
    QBoxLayout* halves = nullptr;
    QWidget* first = nullptr;
    QWidget* second = nullptr;
};

namespace {

constexpr int formLabelWidth = 120;  // the label column of the settings forms
constexpr int formInset = 14;
constexpr int formGap = 12;
constexpr int halvesGap = 16;

// Returns the widget and hands its layout back through the reference. The margins are zero so that
// the half's size hint is its content alone; cardLineWidth adds the row's insets and gaps itself.
QWidget* halfRow(QWidget* parent, int spacing, QHBoxLayout*& layout) {
    auto* half = new QWidget(parent);
    layout = new QHBoxLayout(half);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return half;
}

}  // namespace

// The widgets are built first, then the signals are connected, then the page is rendered. render
// uses the labels, the preview and the editor without null checks, so nothing may call it before
// all of them exist.
ControlsSettingsView::ControlsSettingsView(SessionCoordinator& coordinator, Preferences& keyBindings,
                                           ControllerHub& controllers, Device device, QWidget* parent,
                                           std::vector<Keymap::Action> faceActions,
                                           std::vector<Keymap::Action> dpadActions, MarkFactory markFactory)
    : QWidget(parent),
      coordinator_(coordinator),
      keyBindings_(keyBindings),
      device_(std::move(device)),
      faceActions_(std::move(faceActions)),
      dpadActions_(std::move(dpadActions)),
      markFactory_(std::move(markFactory)),
      monitor_(new ControllerMonitor(controllers, this)) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* upper = new QVBoxLayout();
    upper->setContentsMargins(0, 0, 0, 18);
    upper->setSpacing(16);
    page->addLayout(upper);

    // The device card: "Handheld" and "Input on PC".
    auto* card = new SettingsCard(this);
    QHBoxLayout* handheldName = nullptr;
    auto* handheldFirst = halfRow(card, 8, handheldName);
    const auto currentMatch = match();
    // The factory is optional and may also return null; either way the default mark below takes
    // its place, with the same parent and size.
    if (markFactory_) mark_ = markFactory_(currentMatch, 28, handheldFirst);
    // The handheld's mark: its silhouette for a known handheld model, a symbol otherwise.
    if (!mark_) mark_ = new DeviceMarkWidget(currentMatch, 28, handheldFirst);
    mark_->setObjectName(QStringLiteral("handheldMark"));
    handheldName->addWidget(mark_);
    auto* name = new ElidingLabel(handheldFirst);
    name->setFont(sized(name->font(), 13, QFont::Medium));
    // render casts this member back to ElidingLabel with static_cast, so the object made here must
    // keep that type. The same holds for statusLabel_ and controllerLabel_, and for statusDot_
    // with StatusDot.
    nameLabel_ = name;
    handheldName->addWidget(nameLabel_, 1);
    QHBoxLayout* handheldState = nullptr;
    auto* handheldSecond = halfRow(card, 8, handheldState);
    statusDot_ = new StatusDot(handheldSecond);
    handheldState->addWidget(statusDot_);
    auto* status = new ElidingLabel(handheldSecond);
    status->setFont(sized(status->font(), 12));
    useSecondaryText(status);
    statusLabel_ = status;
    statusLabel_->setObjectName(QStringLiteral("handheldStatus"));
    handheldState->addWidget(statusLabel_, 1);
    card->add(formLine(QStringLiteral("Handheld"), handheldFirst, handheldSecond, card));
    card->addHairline();

    QHBoxLayout* input = nullptr;
    auto* inputFirst = halfRow(card, 6, input);
    input->addWidget(new SymbolGlyph(QStringLiteral("keyboard"), inputFirst));
    auto* keyboard = label(inputFirst, 13, QFont::Medium);
    keyboard->setText(QStringLiteral("Keyboard"));
    input->addWidget(keyboard);
    keyboardPlus_ = label(inputFirst, 13, QFont::Medium);
    keyboardPlus_->setText(QStringLiteral("+ controller"));
    input->addWidget(keyboardPlus_);
    input->addStretch(1);
    QHBoxLayout* controller = nullptr;
    auto* inputSecond = halfRow(card, 6, controller);
    auto* controllerGlyph = new SymbolGlyph(QStringLiteral("controller"), inputSecond);
    controller->addWidget(controllerGlyph);
    auto* controllerName = new ElidingLabel(inputSecond);
    controllerName->setFont(sized(controllerName->font(), 12));
    useSecondaryText(controllerName);
    controllerLabel_ = controllerName;
    controller->addWidget(controllerLabel_, 1);
    card->add(formLine(QStringLiteral("Input on PC"), inputFirst, inputSecond, card));
    card->addHairline();

    // What the handheld did with the stream's virtual gamepad, and a way to have it tried again.
    QHBoxLayout* gamepad = nullptr;
    auto* gamepadFirst = halfRow(card, 6, gamepad);
    // A sentence that wraps: it says what to do, so none of it may be cut at a narrow width.
    gamepadLabel_ = new QLabel(gamepadFirst);
    gamepadLabel_->setWordWrap(true);
    gamepadLabel_->setFont(sized(gamepadLabel_->font(), 12));
    gamepadLabel_->setObjectName(QStringLiteral("gamepadStatus"));
    gamepad->addWidget(gamepadLabel_, 1);
    QHBoxLayout* retry = nullptr;
    auto* gamepadSecond = halfRow(card, 6, retry);
    gamepadRetry_ = new QPushButton(QStringLiteral("Try Again"), gamepadSecond);
    gamepadRetry_->setObjectName(QStringLiteral("gamepadRetry"));
    gamepadRetry_->setToolTip(QStringLiteral("Offer the virtual gamepad again at this handheld's next Play"));
    retry->addWidget(gamepadRetry_);
    card->add(formLine(QStringLiteral("Virtual gamepad"), gamepadFirst, gamepadSecond, card));
    connect(gamepadRetry_, &QPushButton::clicked, this, [this] {
        if (!coordinator_.tryGamepadAgain(device_)) {
            // This message stands in the place of the verdict until refreshGamepadVerdict runs
            // again, for instance when the page is next shown. The button stays enabled, so the
            // user can repeat the attempt.
            gamepadLabel_->setText(
                QStringLiteral("Vantle couldn't change its library. Try again once the library's notice is resolved."));
            return;
        }
        refreshGamepadVerdict();
    });
    refreshGamepadVerdict();
    connect(monitor_, &ControllerMonitor::devicesChanged, controllerGlyph, [this, controllerGlyph] {
        controllerGlyph->setVisible(!keyboardPlus_->isHidden());
    });
    upper->addWidget(card);

    // The two columns.
    columns_ = new QBoxLayout(QBoxLayout::LeftToRight);
    columns_->setContentsMargins(0, 0, 0, 0);
    columns_->setSpacing(22);
    upper->addLayout(columns_);

    previewColumn_ = new QWidget(this);
    auto* previewLayout = new QVBoxLayout(previewColumn_);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->setSpacing(6);
    titleLabel_ = label(previewColumn_, 15, QFont::DemiBold);
    titleLabel_->setWordWrap(true);  // a long handheld name never widens the column
    previewLayout->addWidget(titleLabel_);
    subtitleLabel_ = label(previewColumn_, 12, QFont::Normal, true);
    subtitleLabel_->setWordWrap(true);
    previewLayout->addWidget(subtitleLabel_);
    previewHolder_ = new QWidget(previewColumn_);
    auto* holder = new QHBoxLayout(previewHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    preview_ = new HandheldPreviewView(&keyBindings_, previewHolder_);
    // Preview and editor both report a click to setSelected and are both given the result by
    // render, so neither can show a selection the other lacks.
    preview_->onSelect = [this](HandheldControl control) { setSelected(control); };
    holder->addStretch(1);
    holder->addWidget(preview_);
    holder->addStretch(1);
    previewLayout->addWidget(previewHolder_);
    // The controller's guide (home) button, which no drawn handheld has: it reaches the handheld as
    // its mode button, and is shown held here while a controller is attached.
    guideLabel_ = label(previewColumn_, 11, QFont::DemiBold);
    guideLabel_->setText(QStringLiteral("Guide"));
    guideLabel_->setAlignment(Qt::AlignCenter);
    // Twice the 12px corner radius that render sets in the style sheet, which makes the ends half
    // circles.
    guideLabel_->setFixedHeight(24);
    guideLabel_->setMinimumWidth(66);
    guideLabel_->setAccessibleDescription(
        QStringLiteral("The controller's guide button. It reaches the handheld as its mode button."));
    previewLayout->addWidget(guideLabel_, 0, Qt::AlignHCenter);
    captionLabel_ = label(previewColumn_, 12, QFont::Medium);
    captionLabel_->setAlignment(Qt::AlignHCenter);
    captionLabel_->setWordWrap(true);
    previewLayout->addWidget(captionLabel_);
    footnoteLabel_ = label(previewColumn_, 12, QFont::Normal, true);
    footnoteLabel_->setAlignment(Qt::AlignHCenter);
    footnoteLabel_->setWordWrap(true);
    previewLayout->addWidget(footnoteLabel_);
    previewLayout->addStretch(1);

    editor_ = new KeyBindingEditor(keyBindings_, this);
    editor_->setFaceActions(faceActions_);
    editor_->setDpadActions(dpadActions_);
    editor_->onSelect = [this](HandheldControl control) { setSelected(control); };
    // The preview's screen face reads the keys when it paints: a new key paints it again.
    editor_->onBindingsChanged = [this] { preview_->update(); };

    // With stretch 0 the preview keeps its own width and the editor, with stretch 1, takes
    // whatever is left over.
    columns_->addWidget(previewColumn_, 0, Qt::AlignTop);
    columns_->addWidget(editor_, 1, Qt::AlignTop);

    page->addWidget(new SettingsHairline(this));
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(0, 4, 0, 4);
    footer->setSpacing(6);
    auto* footerGlyph = new SymbolGlyph(QStringLiteral("dotted"), this);
    footer->addWidget(footerGlyph);
    footerLabel_ = label(this, 12, QFont::Medium);
    footer->addWidget(footerLabel_);
    footer->addStretch(1);
    page->addLayout(footer);
    page->addStretch(1);

    // The footer glyph is known only to this closure, not to render. Whatever can change the
    // connection or the colour scheme must therefore come through rerender_; a new selection or
    // Wi-Fi answer changes neither and calls render directly.
    rerender_ = [this, footerGlyph] {
        render();
        const bool connected = handheldConnected();
        const QColor green = themeColour(Theme::statusTextColour(Theme::Status::connected, isDarkScheme(this)));
        footerGlyph->setKind(connected ? QStringLiteral("check") : QStringLiteral("dotted"),
                             connected ? green : secondaryTextColour(palette()));
    };
    const auto rerender = [this] { rerender_(); };
    connect(&coordinator_, &SessionCoordinator::devicesChanged, this, rerender);
    connect(&coordinator_, &SessionCoordinator::adbStatesChanged, this, rerender);
    connect(&coordinator_, &SessionCoordinator::identityPropsChanged, this, rerender);
    connect(monitor_, &ControllerMonitor::devicesChanged, this, rerender);
    connect(monitor_, &ControllerMonitor::pressedChanged, this, rerender);
    connect(monitor_, &ControllerMonitor::pressEventChanged, this, rerender);
    rerender_();
    // Asks isHidden, the flag set on the label itself, because isVisible is false for every child
    // until the page is on screen.
    controllerGlyph->setVisible(!keyboardPlus_->isHidden());
    arrange();
}

// Builds one row of the card and records it in formLines_, where cardLineWidth and arrangeCard
// find it; a row made in another way would not be measured or rearranged. The two halves are moved
// from the card into a value widget that carries the title as its accessible name.
QWidget* ControlsSettingsView::formLine(const QString& title, QWidget* first, QWidget* second, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setMinimumHeight(44);
    FormLine line;
    line.row = new QBoxLayout(QBoxLayout::LeftToRight, row);
    line.row->setContentsMargins(formInset, 0, formInset, 0);
    line.row->setSpacing(formGap);
    line.title = new QLabel(title, row);
    line.title->setFont(sized(line.title->font(), 13, QFont::Medium));
    line.row->addWidget(line.title);
    line.value = new QWidget(row);
    line.value->setAccessibleName(title);
    line.title->setBuddy(line.value);
    line.halves = new QBoxLayout(QBoxLayout::LeftToRight, line.value);
    line.halves->setContentsMargins(0, 0, 0, 0);
    line.halves->setSpacing(halvesGap);
    first->setParent(line.value);
    second->setParent(line.value);
    line.first = first;
    line.second = second;
    // The first half takes the spare width, while the second keeps to its own hint at the right
    // end.
    line.halves->addWidget(first, 1);
    line.halves->addWidget(second, 0);
    line.row->addWidget(line.value, 1);
    formLines_.push_back(line);
    return row;
}

// Width the widest row needs with nothing cut, since the eliding labels still hint at their full
// text. Halves of 200 and 150 need 14 + 120 + 12 + (200 + 16 + 150) + 14 = 526. The fixed label
// column is counted even while the rows are broken, so the answer does not depend on the present
// arrangement and cannot flip back and forth.
int ControlsSettingsView::cardLineWidth() const {
    int widest = 0;
    for (const FormLine& line : formLines_) {
        const int value = line.first->sizeHint().width() + halvesGap + line.second->sizeHint().width();
        widest = std::max(widest, formInset + formLabelWidth + formGap + value + formInset);
    }
    return widest;
}

// One answer for the whole card: if a single row does not fit, all rows break, and the titles and
// values stay aligned.
bool ControlsSettingsView::cardOnOneLine() const { return columnWidth_ >= cardLineWidth(); }

void ControlsSettingsView::arrangeCard() {
    const bool oneLine = cardOnOneLine();
    // The widest title decides the width for all rows, so the values still begin at one common
    // edge in the narrow form.
    int titles = 0;
    for (const FormLine& line : formLines_)
        titles = std::max(titles, line.title->fontMetrics().horizontalAdvance(line.title->text()) + 1);
    for (const FormLine& line : formLines_) {
        line.title->setFixedWidth(oneLine ? formLabelWidth : titles);
        // Under one another, the title stands level with the first line of its value.
        if (oneLine) {
            // The narrow form fixes the title's height, which sets both minimum and maximum. Both
            // have to be released, or the title would keep that height after the card has grown
            // wide again.
            line.title->setMinimumHeight(0);
            line.title->setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            line.title->setFixedHeight(std::max(line.title->fontMetrics().height(), line.first->sizeHint().height()));
        }
        line.halves->setDirection(oneLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        line.halves->setSpacing(oneLine ? halvesGap : 2);
        line.row->setContentsMargins(formInset, oneLine ? 0 : 6, formInset, oneLine ? 0 : 6);
        // An empty alignment lets the title fill the height of its row again.
        line.row->setAlignment(line.title, oneLine ? Qt::Alignment() : Qt::AlignTop);
    }
}

void ControlsSettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The status colours are the light or the dark scheme's: a new palette takes them again.
    if (event->type() == QEvent::PaletteChange && rerender_) rerender_();
}

// The monitor is a child object, deleted only after this class's own members are gone. Stopping it
// here ends the watching while rerender_ and the labels still exist, which matters because stop
// can emit pressedChanged and so cause one more render.
ControlsSettingsView::~ControlsSettingsView() { monitor_->stop(); }

void ControlsSettingsView::setColumnWidth(double width) {
    // A negative width counts as 0, and an unchanged one returns early, so repeated reports of the
    // same width lay nothing out again.
    width = std::max(0.0, width);
    if (width == columnWidth_) return;
    columnWidth_ = width;
    arrange();
}

// Takes effect at once, since the status line is worked out from the lookup at each render.
void ControlsSettingsView::setWiFiLookup(WiFiLookup lookup) {
    wifi_ = std::move(lookup);
    render();
}

// The lookup is only asked while rendering, so its owner has to call this when an answer changes.
void ControlsSettingsView::wifiChanged() { render(); }

void ControlsSettingsView::setSelected(std::optional<HandheldControl> control) {
    // An unchanged selection ends here, so a widget that reported its selection back while being
    // rendered would not start a loop.
    if (control == selected_) return;
    selected_ = control;
    render();
}

bool ControlsSettingsView::sideBySide() const { return columnWidth_ >= wideFrom; }

std::optional<DeviceManifestMatch> ControlsSettingsView::match() const { return coordinator_.identifyDevice(device_); }

bool ControlsSettingsView::handheldConnected() const {
    // Only the status device counts as connected. Any other status, or none at all, compares
    // unequal.
    return coordinator_.adbStatus(device_) == ADBDeviceStatus::device;
}

// The connection is tested first, so a Wi-Fi answer never makes an absent handheld look connected.
// Only a definite true gives the Wi-Fi text: both false and unknown read as USB.
QString ControlsSettingsView::handheldStatusText(std::optional<ADBDeviceStatus> status, std::optional<bool> wifi) {
    if (status != ADBDeviceStatus::device) return QStringLiteral("Not connected");
    if (wifi == true) return QStringLiteral("Connected via Wi-Fi");
    return QStringLiteral("Connected via USB");
}

QString ControlsSettingsView::handheldStatus() const {
    // Without a lookup the answer is unknown, which handheldStatusText shows as USB.
    return handheldStatusText(coordinator_.adbStatus(device_), wifi_ ? wifi_(device_.serial) : std::nullopt);
}

QString ControlsSettingsView::caption() const {
    // A selection takes precedence over presses. Without one, the last press stays in the caption
    // after its release, because the monitor keeps that event.
    if (selected_) return qstring(bindingTitle(*selected_)) + QStringLiteral(" selected");
    if (const auto& event = monitor_->pressEvent())
        return (event->control ? qstring(bindingTitle(*event->control)) : QStringLiteral("Guide")) + QStringLiteral(" detected");
    return QStringLiteral("Select a control to find its PC key");
}

QString ControlsSettingsView::inputLine() const {
    for (const auto& controller : monitor_->devices()) {
        // The first controller with a full gamepad is named, in the monitor's order and whether or
        // not it is the current one. Those without the layout are passed over, as they are for the
        // "+ controller" label.
        if (controller.hasFullGamepad) return QString::fromStdString(controller.name) + QStringLiteral(" connected");
    }
    return QStringLiteral("No controller connected");
}

QString ControlsSettingsView::footerText() const {
    return handheldConnected() ? QStringLiteral("Handheld connected") : QStringLiteral("Connect a handheld to play");
}

// Shrinks the drawing to its column but never enlarges it. For a natural width of 560, a column of
// 420 gives 0.75, one of 200 counts as 280 and gives 0.5, and 600 gives 1. The outer minimum is
// for drawings narrower than 280: natural 250 in a column of 200 would otherwise give 1.12.
double ControlsSettingsView::previewScale(double columnWidth, double naturalWidth) {
    if (columnWidth >= naturalWidth) return 1;
    return std::min(std::max(columnWidth, 280.0) / std::max(naturalWidth, 1.0), 1.0);
}

// Reads all its sources anew and keeps nothing between calls, so callers need not say what has
// changed. The gamepad verdict is not among those sources.
void ControlsSettingsView::render() {
    const auto currentMatch = match();
    const bool connected = handheldConnected();
    const bool dark = isDarkScheme(this);
    const QString name = QString::fromStdString(device_.resolvedName(currentMatch));
    static_cast<ElidingLabel*>(nameLabel_)->setWhole(name);
    static_cast<StatusDot*>(statusDot_)
        ->setColour(themeColour(Theme::statusColour(connected ? Theme::Status::connected : Theme::Status::offline, dark)));
    static_cast<ElidingLabel*>(statusLabel_)->setWhole(handheldStatus());

    bool fullGamepad = false;
    for (const auto& controller : monitor_->devices()) fullGamepad = fullGamepad || controller.hasFullGamepad;
    keyboardPlus_->setVisible(fullGamepad);
    guideLabel_->setVisible(fullGamepad);
    const bool guide = monitor_->guideHeld();
    const QString guideName = guide ? QStringLiteral("Guide, pressed") : QStringLiteral("Guide");
    // The accessible name also records which state is drawn, so the style sheet is set only when
    // that state changes. At the first render the name is still empty and differs from both, which
    // gives the label its first border.
    if (guideLabel_->accessibleName() != guideName) {
        guideLabel_->setAccessibleName(guideName);
        // Drawn as the preview draws a held control: the accent around it.
        guideLabel_->setStyleSheet(guide ? QStringLiteral("border: 2px solid palette(highlight); border-radius: 12px;")
                                         : QStringLiteral("border: 1px solid palette(mid); border-radius: 12px;"));
    }
    static_cast<ElidingLabel*>(controllerLabel_)->setWhole(inputLine());

    // Only this entry gets texts that promise its real shape and labels. Every other handheld, and
    // one that was not identified, gets the general wording.
    const bool rg405v = currentMatch && currentMatch->entry.id == "anbernic-rg405v";
    titleLabel_->setText(name);
    subtitleLabel_->setText(rg405v ? QStringLiteral("RG405V shape and printed face-button layout")
                                   : QStringLiteral("Form-factor preview · button labels vary by device"));
    footnoteLabel_->setText(rg405v ? QStringLiteral("Printed labels shown. Handheld button mode may swap signals.")
                                   : QStringLiteral("Preview shows form factor; physical buttons vary by model."));
    // One profile goes to the preview, the editor and a blockout mark, so they agree on the
    // handheld's shape. Without a match forDevice is given an empty id.
    const auto profile = HandheldLayoutProfile::forDevice(
        currentMatch ? std::optional<std::string_view>(currentMatch->entry.id) : std::nullopt);
    preview_->setProfile(profile);
    preview_->setLit(monitor_->pressed());
    preview_->setSelected(selected_);
    preview_->update();  // the screen face reads the bindings afresh
    captionLabel_->setText(caption());
    editor_->setProfile(profile);
    editor_->setSelected(selected_);

    footerLabel_->setText(footerText());
    // The colour is given as a function of the inherited palette, not as a fixed value. It
    // captures connected by value, so it has to be set again at each render.
    followPalette(footerLabel_, QPalette::WindowText, [connected](const QPalette& inherited) {
        return connected ? themeColour(Theme::statusTextColour(Theme::Status::connected, isDarkPalette(inherited)))
                         : secondaryTextColour(inherited);
    });
    // The mark may be any widget the factory made. Each cast finds the kind it can update, and a
    // mark of another kind is left as it is.
    if (auto* blockout = dynamic_cast<HandheldBlockout*>(mark_)) blockout->setProfile(profile);
    if (auto* deviceMark = dynamic_cast<DeviceMarkWidget*>(mark_)) deviceMark->setMatch(currentMatch);
    // New texts can change the width the card needs, and a new profile the natural width of the
    // preview, so the layout is worked out again.
    arrange();
}

void ControlsSettingsView::arrange() {
    arrangeCard();
    const double natural = preview_->layout().width;
    preview_->setScale(previewScale(columnWidth_, natural));
    if (sideBySide()) {
        columns_->setDirection(QBoxLayout::LeftToRight);
        // The preview gets at least 560, and the full natural width when that is more, rounded up
        // so that no fraction is cut off. At a page width of 940 this leaves the editor 940 - 560
        // - 22 = 358.
        previewColumn_->setFixedWidth(int(std::ceil(std::max(560.0, natural))));
    } else {
        columns_->setDirection(QBoxLayout::TopToBottom);
        // setFixedWidth sets both limits, so both are released here; otherwise the stacked column
        // would keep the width it had in the wide form.
        previewColumn_->setMinimumWidth(0);
        previewColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void ControlsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Being shown repeatedly does no harm: start returns at once while the monitor is already
    // watching.
    monitor_->start();
    // The verdict may have changed while the page was hidden, and none of the signals connected
    // here refreshes it.
    refreshGamepadVerdict();
}

QString ControlsSettingsView::gamepadStatusText(std::optional<bool> refused) {
    // Tests whether there is a verdict at all, not whether it is false: no value means untried,
    // while a stored false means the gamepad was taken.
    if (!refused) return QStringLiteral("Not tried yet — offered at the next Play");
    if (*refused) return QStringLiteral("Refused — your keys reach the game as keyboard keys");
    return QStringLiteral("Taken");
}

void ControlsSettingsView::refreshGamepadVerdict() {
    gamepadRefused_ = coordinator_.knownGamepadVerdict(device_);
    const QString status = gamepadStatusText(gamepadRefused_);
    // Comparing with the label's text, not with the former verdict, also replaces the message of a
    // failed retry when the verdict itself is unchanged.
    if (gamepadLabel_->text() != status) gamepadLabel_->setText(status);
    // Without a verdict the gamepad is offered at the next Play anyway, so there is nothing to try
    // again.
    gamepadRetry_->setEnabled(gamepadRefused_.has_value());
}

void ControlsSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Stopping also releases all held controls, so a button held while the page closes is not
    // drawn as pressed when it opens again.
    monitor_->stop();
}

}  // namespace vantle::app
