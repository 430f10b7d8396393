#include "Devices/ControlsSettingsView.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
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

constexpr double wideFrom = 940;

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
        const QColor c = colour_.isValid() ? colour_ : secondaryTextColour(palette());
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (kind_ == QLatin1String("keyboard")) {
            p.setPen(QPen(c, 1.2));
            p.drawRoundedRect(r.adjusted(0, 2, 0, -1), 2, 2);
            for (int i = 0; i < 4; ++i) p.drawPoint(QPointF(r.left() + 3 + i * 3, r.top() + 5));
            p.drawLine(QPointF(r.left() + 4, r.bottom() - 3), QPointF(r.right() - 4, r.bottom() - 3));
        } else if (kind_ == QLatin1String("controller")) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            QPainterPath body;
            body.addRoundedRect(r.adjusted(0, 2, 0, -2), 5, 5);
            p.drawPath(body);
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
            QPen pen(c, 1.4, Qt::DotLine, Qt::RoundCap);
            p.setPen(pen);
            p.drawEllipse(QRectF(r.center().x() - 6, r.center().y() - 6, 12, 12));
        }
    }

private:
    QString kind_;
    QColor colour_;
};

}  // namespace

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
    auto* handheldRow = new QWidget(card);
    auto* handheld = new QHBoxLayout(handheldRow);
    handheld->setContentsMargins(0, 0, 0, 0);
    handheld->setSpacing(8);
    const auto currentMatch = match();
    if (markFactory_) mark_ = markFactory_(currentMatch, 28, handheldRow);
    // The handheld's mark: its silhouette for a known handheld model, a symbol otherwise.
    if (!mark_) mark_ = new DeviceMarkWidget(currentMatch, 28, handheldRow);
    mark_->setObjectName(QStringLiteral("handheldMark"));
    handheld->addWidget(mark_);
    nameLabel_ = label(handheldRow, 13, QFont::Medium);
    handheld->addWidget(nameLabel_);
    handheld->addStretch(1);
    handheld->addSpacing(8);
    statusDot_ = new StatusDot(handheldRow);
    handheld->addWidget(statusDot_);
    statusLabel_ = label(handheldRow, 12, QFont::Normal, true);
    statusLabel_->setObjectName(QStringLiteral("handheldStatus"));
    handheld->addWidget(statusLabel_);
    card->add(makeSettingsFormRow(QStringLiteral("Handheld"), handheldRow, card));
    card->addHairline();

    auto* inputRow = new QWidget(card);
    auto* input = new QHBoxLayout(inputRow);
    input->setContentsMargins(0, 0, 0, 0);
    input->setSpacing(6);
    input->addWidget(new SymbolGlyph(QStringLiteral("keyboard"), inputRow));
    auto* keyboard = label(inputRow, 13, QFont::Medium);
    keyboard->setText(QStringLiteral("Keyboard"));
    input->addWidget(keyboard);
    keyboardPlus_ = label(inputRow, 13, QFont::Medium);
    keyboardPlus_->setText(QStringLiteral("+ controller"));
    input->addWidget(keyboardPlus_);
    input->addStretch(1);
    input->addSpacing(8);
    auto* controllerGlyph = new SymbolGlyph(QStringLiteral("controller"), inputRow);
    input->addWidget(controllerGlyph);
    controllerLabel_ = label(inputRow, 12, QFont::Normal, true);
    input->addWidget(controllerLabel_);
    card->add(makeSettingsFormRow(QStringLiteral("Input on PC"), inputRow, card));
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
    previewLayout->addWidget(titleLabel_);
    subtitleLabel_ = label(previewColumn_, 12, QFont::Normal, true);
    subtitleLabel_->setWordWrap(true);
    previewLayout->addWidget(subtitleLabel_);
    previewHolder_ = new QWidget(previewColumn_);
    auto* holder = new QHBoxLayout(previewHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    preview_ = new HandheldPreviewView(&keyBindings_, previewHolder_);
    preview_->onSelect = [this](HandheldControl control) { setSelected(control); };
    holder->addStretch(1);
    holder->addWidget(preview_);
    holder->addStretch(1);
    previewLayout->addWidget(previewHolder_);
    captionLabel_ = label(previewColumn_, 12, QFont::Medium);
    captionLabel_->setAlignment(Qt::AlignHCenter);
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

    rerender_ = [this, footerGlyph] {
        render();
        const bool connected = handheldConnected();
        const QColor green = themeColour(Theme::statusColour(Theme::Status::connected, isDarkScheme(this)));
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
    controllerGlyph->setVisible(!keyboardPlus_->isHidden());
    arrange();
}

void ControlsSettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The status colours are the light or the dark scheme's: a new palette takes them again.
    if (event->type() == QEvent::PaletteChange && rerender_) rerender_();
}

ControlsSettingsView::~ControlsSettingsView() { monitor_->stop(); }

void ControlsSettingsView::setColumnWidth(double width) {
    width = std::max(0.0, width);
    if (width == columnWidth_) return;
    columnWidth_ = width;
    arrange();
}

void ControlsSettingsView::setWiFiLookup(WiFiLookup lookup) {
    wifi_ = std::move(lookup);
    render();
}

void ControlsSettingsView::wifiChanged() { render(); }

void ControlsSettingsView::setSelected(std::optional<HandheldControl> control) {
    if (control == selected_) return;
    selected_ = control;
    render();
}

bool ControlsSettingsView::sideBySide() const { return columnWidth_ >= wideFrom; }

std::optional<DeviceManifestMatch> ControlsSettingsView::match() const { return coordinator_.identifyDevice(device_); }

bool ControlsSettingsView::handheldConnected() const {
    return coordinator_.adbStatus(device_) == ADBDeviceStatus::device;
}

QString ControlsSettingsView::handheldStatusText(std::optional<ADBDeviceStatus> status, std::optional<bool> wifi) {
    if (status != ADBDeviceStatus::device) return QStringLiteral("Not connected");
    if (wifi == true) return QStringLiteral("Connected via Wi-Fi");
    return QStringLiteral("Connected via USB");
}

QString ControlsSettingsView::handheldStatus() const {
    return handheldStatusText(coordinator_.adbStatus(device_), wifi_ ? wifi_(device_.serial) : std::nullopt);
}

QString ControlsSettingsView::caption() const {
    if (selected_) return qstring(bindingTitle(*selected_)) + QStringLiteral(" selected");
    if (const auto& event = monitor_->pressEvent()) return qstring(bindingTitle(event->control)) + QStringLiteral(" detected");
    return QStringLiteral("Select a control to find its PC key");
}

QString ControlsSettingsView::inputLine() const {
    for (const auto& controller : monitor_->devices()) {
        if (controller.hasFullGamepad) return QString::fromStdString(controller.name) + QStringLiteral(" connected");
    }
    return QStringLiteral("No controller connected");
}

QString ControlsSettingsView::footerText() const {
    return handheldConnected() ? QStringLiteral("Handheld connected") : QStringLiteral("Connect a handheld to play");
}

double ControlsSettingsView::previewScale(double columnWidth, double naturalWidth) {
    if (columnWidth >= naturalWidth) return 1;
    return std::min(std::max(columnWidth, 280.0) / std::max(naturalWidth, 1.0), 1.0);
}

void ControlsSettingsView::render() {
    const auto currentMatch = match();
    const bool connected = handheldConnected();
    const bool dark = isDarkScheme(this);
    const QString name = QString::fromStdString(device_.resolvedName(currentMatch));
    nameLabel_->setText(name);
    static_cast<StatusDot*>(statusDot_)
        ->setColour(themeColour(Theme::statusColour(connected ? Theme::Status::connected : Theme::Status::offline, dark)));
    statusLabel_->setText(handheldStatus());

    bool fullGamepad = false;
    for (const auto& controller : monitor_->devices()) fullGamepad = fullGamepad || controller.hasFullGamepad;
    keyboardPlus_->setVisible(fullGamepad);
    controllerLabel_->setText(inputLine());

    const bool rg405v = currentMatch && currentMatch->entry.id == "anbernic-rg405v";
    titleLabel_->setText(name);
    subtitleLabel_->setText(rg405v ? QStringLiteral("RG405V shape and printed face-button layout")
                                   : QStringLiteral("Form-factor preview · button labels vary by device"));
    footnoteLabel_->setText(rg405v ? QStringLiteral("Printed labels shown. Handheld button mode may swap signals.")
                                   : QStringLiteral("Preview shows form factor; physical buttons vary by model."));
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
    followPalette(footerLabel_, QPalette::WindowText, [connected](const QPalette& inherited) {
        return connected ? themeColour(Theme::statusColour(Theme::Status::connected, isDarkPalette(inherited)))
                         : secondaryTextColour(inherited);
    });
    if (auto* blockout = dynamic_cast<HandheldBlockout*>(mark_)) blockout->setProfile(profile);
    if (auto* deviceMark = dynamic_cast<DeviceMarkWidget*>(mark_)) deviceMark->setMatch(currentMatch);
    arrange();
}

void ControlsSettingsView::arrange() {
    const double natural = preview_->layout().width;
    preview_->setScale(previewScale(columnWidth_, natural));
    if (sideBySide()) {
        columns_->setDirection(QBoxLayout::LeftToRight);
        previewColumn_->setFixedWidth(int(std::ceil(std::max(560.0, natural))));
    } else {
        columns_->setDirection(QBoxLayout::TopToBottom);
        previewColumn_->setMinimumWidth(0);
        previewColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void ControlsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    monitor_->start();
}

void ControlsSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    monitor_->stop();
}

}  // namespace vantle::app
