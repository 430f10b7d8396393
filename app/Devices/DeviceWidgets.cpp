/*
 * Draws the small widgets the device views share: handheld picture, chips, mix bar, role badge,
 * card surface, switch and dot. DeviceVisuals decides what to show (mark kind, segment widths,
 * badge tone) and the code here does the drawing. Colours are looked up inside the paint events,
 * from the palette or through toneColour, so a repaint follows the current theme. The handheld
 * picture also depends on one process-wide painter that setBlockoutPainter can replace. An
 * openable DeviceSurface sends mouse, keyboard and accessibility presses through open(), which
 * queues the owner's action.
 */
#include "Devices/DeviceWidgets.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include "Design/FocusRing.hpp"
#include "Design/Glyphs.hpp"
#include "Design/LivePalette.hpp"
#include "Design/QtDesign.hpp"
#include "Design/SettingsKit.hpp"
#include "Devices/FlowLayout.hpp"
#include "Devices/HandheldBlockout.hpp"
#include "VantleModels/HandheldLayoutProfile.hpp"

namespace vantle::app {
namespace {

// The painter is created on first use and returned by reference, so setBlockoutPainter can assign
// to the same object that DeviceMarkWidget reads. It starts empty, which means the built-in
// drawing is used.
BlockoutPainter& blockoutPainter() {
    static BlockoutPainter painter;
    return painter;
}

QColor secondaryText(const QWidget* widget) { return secondaryTextColour(widget->palette()); }

// All positions are fractions of the rectangle, so the mark scales with it. The body fills the
// middle 60% of the height, and the line width never drops below 1 so that small marks keep a
// visible outline.
void paintController(QPainter& p, const QRectF& r, const QColor& colour) {
    QPainterPath pad;
    const double w = r.width(), h = r.height();
    pad.addRoundedRect(QRectF(r.x(), r.y() + h * 0.2, w, h * 0.6), h * 0.3, h * 0.3);
    p.setPen(QPen(colour, std::max(1.0, w * 0.07)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(pad);
    p.drawLine(QPointF(r.x() + w * 0.2, r.center().y()), QPointF(r.x() + w * 0.36, r.center().y()));
    p.drawLine(QPointF(r.x() + w * 0.28, r.center().y() - h * 0.1), QPointF(r.x() + w * 0.28, r.center().y() + h * 0.1));
    p.setBrush(colour);
    p.drawEllipse(QPointF(r.x() + w * 0.68, r.center().y() - h * 0.06), w * 0.04, w * 0.04);
    p.drawEllipse(QPointF(r.x() + w * 0.78, r.center().y() + h * 0.06), w * 0.04, w * 0.04);
}

void paintBolt(QPainter& p, const QRectF& r, const QColor& colour) {
    QPainterPath bolt;
    bolt.moveTo(r.x() + r.width() * 0.6, r.y());
    bolt.lineTo(r.x() + r.width() * 0.15, r.y() + r.height() * 0.58);
    bolt.lineTo(r.x() + r.width() * 0.48, r.y() + r.height() * 0.58);
    bolt.lineTo(r.x() + r.width() * 0.38, r.bottom());
    bolt.lineTo(r.x() + r.width() * 0.85, r.y() + r.height() * 0.4);
    bolt.lineTo(r.x() + r.width() * 0.52, r.y() + r.height() * 0.4);
    bolt.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(bolt);
}

// Starts from the widget's own font so that the family is kept, and sets the size in pixels, which
// doesn't vary with the screen's font scaling in points.
QFont pixelFont(const QWidget* widget, int pixels, QFont::Weight weight) {
    QFont f = widget->font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

}  // namespace

bool darkScheme(const QWidget* widget) { return isDarkScheme(widget); }

// The scheme is read from the widget on each call, so callers should ask while painting and not
// keep the result. The switch names each tone without a default, which lets the compiler point out
// a tone added later; the line after it is reached only by a value outside the enum.
QColor toneColour(Tone tone, const QWidget* widget) {
    const bool dark = darkScheme(widget);
    switch (tone) {
    case Tone::none: return widget->palette().color(QPalette::WindowText);
    case Tone::connected: return themeColour(Theme::statusColour(Theme::Status::connected, dark));
    case Tone::nowPlaying: return themeColour(Theme::statusColour(Theme::Status::nowPlaying, dark));
    case Tone::syncing: return themeColour(Theme::statusColour(Theme::Status::syncing, dark));
    case Tone::offline: return themeColour(Theme::statusColour(Theme::Status::offline, dark));
    case Tone::orange: return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case Tone::secondary: return secondaryText(widget);
    case Tone::accent: return widget->palette().color(QPalette::Highlight);
    }
    return {};
}

// Takes effect the next time a mark paints; widgets already on screen are not repainted from here.
void setBlockoutPainter(BlockoutPainter painter) { blockoutPainter() = std::move(painter); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Escaping makes markup in the text show as typed, for example "<b>" as those three characters.
// The pre-wrap style keeps line breaks and runs of spaces, which rich text would otherwise fold
// into one space.
QString plainRichText(const QString& text) {
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// Follows the default locale. It is a string and not a char because some separators, such as a
// narrow no-break space, take several bytes in UTF-8.
std::string groupSeparator() { return QLocale().groupSeparator().toStdString(); }

namespace {

// One line of plain text that ends in an ellipsis when it is given less room than it needs, instead
// of being cut mid-word.
class OneLineLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Text that fits is left to QLabel. Only the drawn text is shortened: text() keeps the whole
    // string, so a wider label shows it in full again on the next paint.
    void paintEvent(QPaintEvent* event) override {
        const QRect room = contentsRect();
        const QString whole = text();
        if (fontMetrics().horizontalAdvance(whole) <= room.width()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        // QLabel's own painting is skipped on this path, so the frame has to be drawn here.
        drawFrame(&painter);
        const QString shown = fontMetrics().elidedText(whole, Qt::ElideRight, room.width());
        // visualAlignment swaps left and right in right-to-left layouts, as QLabel does itself, so
        // that short and shortened texts line up on the same side.
        style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                              isEnabled(), shown, foregroundRole());
    }
};

}  // namespace

// Only a value of 1 for lines is special: it gives the label that shortens itself. Any other
// number gives a wrapping label with no limit on its lines, so 3 acts the same as 0.
QLabel* textLabel(const QString& text, int pixels, QFont::Weight weight, bool secondary, int lines, QWidget* parent) {
    QLabel* label = lines == 1 ? new OneLineLabel(text, parent) : new QLabel(text, parent);
    // Names that look like markup are shown as they are. OneLineLabel also relies on this, since
    // it measures and draws the raw string.
    label->setTextFormat(Qt::PlainText);
    label->setFont(pixelFont(label, pixels, weight));
    if (secondary) {
        // Passes the function and not a colour, so the secondary colour can be worked out again
        // from a changed palette.
        followPalette(label, QPalette::WindowText, secondaryTextColour);
    }
    label->setWordWrap(lines != 1);
    // With the Ignored policy the text's length no longer sets a minimum width, so a layout can
    // squeeze the label and the ellipsis comes into play. Without it a long name would force its
    // row wider.
    if (lines == 1) label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// Only the mark kind and the entry's id are copied out of the match, so the match needn't outlive
// the call. Without a match the id is an empty string.
DeviceMarkWidget::DeviceMarkWidget(const std::optional<DeviceManifestMatch>& match, int size, QWidget* parent)
    : QWidget(parent), kind_(DeviceVisuals::markKind(match)), entryID_(match ? match->entry.id : std::string()) {
    setFixedSize(size, size);
    setAccessibleName(QString());
    // Sums up what paintEvent depends on besides size and theme. setMatch has to write it in the
    // same form whenever either value changes.
    setProperty("renderKey", QStringLiteral("%1 %2").arg(static_cast<int>(kind_)).arg(qs(entryID_)));
}

void DeviceMarkWidget::setMatch(const std::optional<DeviceManifestMatch>& match) {
    const auto kind = DeviceVisuals::markKind(match);
    std::string entryID = match ? match->entry.id : std::string();
    // Repeated calls with the same match cost no repaint. Only kind and id are compared, as
    // nothing else of the match reaches the picture.
    if (kind == kind_ && entryID == entryID_) return;
    kind_ = kind;
    entryID_ = std::move(entryID);
    setProperty("renderKey", QStringLiteral("%1 %2").arg(static_cast<int>(kind_)).arg(qs(entryID_)));
    update();
}

void DeviceMarkWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, width(), height());
    const bool dark = darkScheme(this);
    if (kind_ == DeviceVisuals::MarkKind::silhouette) {
        // An installed painter takes precedence; otherwise the layout profile for the entry's id
        // is drawn. Both return before the tile and glyph below, which belong to the other two
        // kinds.
        if (const auto& painter = blockoutPainter()) painter(p, square, entryID_, dark);
        else paintHandheldBlockout(p, HandheldLayoutProfile::forDevice(entryID_), square, dark);
        return;
    }
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(dark ? 0.10 : 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(square, width() * 0.25, width() * 0.25);
    // The glyph takes 47% of the width and is centred: a 40-point mark gives 18.8 with a margin of
    // (40 - 18.8) / 2 = 10.6.
    const double glyph = width() * 0.47;
    const QRectF inner((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph);
    if (kind_ == DeviceVisuals::MarkKind::knownDevice) {
        paintController(p, inner, secondaryText(this));
    } else {
        symbolIcon(QStringLiteral("questionmark.square"), secondaryText(this), static_cast<int>(glyph * 2))
            .paint(&p, inner.toRect());
    }
}

ChipWidget::ChipWidget(Chip chip, QWidget* parent) : QWidget(parent), chip_(std::move(chip)) {
    // Set in the constructor because sizeHint measures with font(); a different font at paint time
    // would no longer fit the fixed size.
    setFont(pixelFont(this, 11, QFont::Medium));
    setAccessibleName(qs(chip_.text));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProperty("renderKey", QStringLiteral("%1 %2 %3")
                                 .arg(static_cast<int>(chip_.tint))
                                 .arg(static_cast<int>(chip_.dot))
                                 .arg(qs(chip_.icon)));
}

// Must agree with the steps in paintEvent: 8 points of padding at each end, 11 for the dot (6 wide
// plus a gap of 5) and 12 for the symbol (8 plus 4). A text 40 wide with both needs 16 + 40 + 11 +
// 12 = 79; it is drawn from 8 + 11 + 12 = 31 to 71, which leaves 8 at the right.
QSize ChipWidget::sizeHint() const {
    const QFontMetrics fm(font());
    int w = 16 + fm.horizontalAdvance(qs(chip_.text));
    if (chip_.dot != Tone::none) w += 11;
    if (!chip_.icon.empty()) w += 12;
    return {w, 20};
}

void ChipWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = chip_.tint == Tone::none ? palette().color(QPalette::WindowText) : toneColour(chip_.tint, this);
    fill.setAlphaF(chip_.tint == Tone::none ? 0.07 : 0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const QRectF r(0.5, 0.5, width() - 1, height() - 1);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    double x = 8;
    if (chip_.dot != Tone::none) {
        p.setBrush(toneColour(chip_.dot, this));
        p.drawEllipse(QPointF(x + 3, height() / 2.0), 3, 3);
        x += 11;
    }
    if (!chip_.icon.empty()) {
        // The icon's name isn't looked up: any non-empty name draws the bolt. A second symbol
        // would need a choice here.
        paintBolt(p, QRectF(x, height() / 2.0 - 5, 8, 10), palette().color(QPalette::WindowText));
        x += 12;
    }
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, qs(chip_.text));
}

// The chips keep the order of the list and wrap onto further rows when the box is narrow. An empty
// list still returns a box, with nothing in it.
QWidget* makeFactChips(const std::vector<Chip>& chips, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("factChips"));
    auto* flow = new FlowLayout(box, 6, 6);
    for (const auto& chip : chips) flow->addWidget(new ChipWidget(chip));
    return box;
}

// The counts are fixed at construction, and so are the spoken label and the key made from them;
// new counts need a new bar. The segments carry no text, so the accessible name is what gives the
// numbers to a screen reader.
LibraryMixBar::LibraryMixBar(SystemCounts counts, int height, QWidget* parent) : QWidget(parent), counts_(std::move(counts)) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(20);
    // Reads counts_ and not the parameter, which has already been moved from.
    setAccessibleName(qs(DeviceVisuals::mixBarLabel(counts_, groupSeparator())));
    QString key;
    for (const auto& [system, count] : counts_) key += QStringLiteral("%1:%2 ").arg(static_cast<int>(system)).arg(count);
    setProperty("renderKey", key);
}

void LibraryMixBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width(), height()), height() / 2.0, height() / 2.0);
    // The clip rounds the bar's two ends and cuts off segments that run past the right edge when
    // many small systems are held at the minimum width.
    p.setClipPath(clip);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.06);
    p.fillPath(clip, track);
    // The widths come in the map's order, the same order the loop below walks, so widths[i]
    // belongs to the current entry.
    const auto widths = DeviceVisuals::segmentWidths(counts_, width());
    double x = 0;
    std::size_t i = 0;
    p.setPen(Qt::NoPen);
    for (const auto& entry : counts_) {
        const auto c = DeviceVisuals::segmentColour(entry.first);
        p.setBrush(QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue)));
        p.drawRoundedRect(QRectF(x, 0, widths[i], height()), 2, 2);
        // The 2 is the gap that segmentWidths took off the available width; changing one without
        // the other would leave the bar short or overfull.
        x += widths[i] + 2;
        ++i;
    }
}

RoleBadge::RoleBadge(const std::string& text, QWidget* parent) : QWidget(parent), text_(qs(text)) {
    setFont(pixelFont(this, 11, QFont::Medium));
    setAccessibleName(text_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Leaves 6 points on either side of the text, which paintEvent centres.
QSize RoleBadge::sizeHint() const { return {QFontMetrics(font()).horizontalAdvance(text_) + 12, 17}; }

void RoleBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The tone is worked out from the text itself, so a badge whose wording changes from "Session"
    // or "Conflict" loses its colour and turns secondary.
    QColor tint = toneColour(DeviceVisuals::badgeTone(text_.toStdString()), this);
    tint.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(0, 0, width(), height()), height() / 2.0, height() / 2.0);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, text_);
}

namespace {

// An openable surface as a button: its label, the hint, selected while highlighted, press opens.
class DeviceSurfaceAccessible final : public QAccessibleWidget {
public:
    explicit DeviceSurfaceAccessible(DeviceSurface* surface) : QAccessibleWidget(surface, QAccessible::Button), surface_(surface) {}
    QString text(QAccessible::Text t) const override {
        // Only the description is replaced; the name and the other texts still come from the
        // widget.
        if (t == QAccessible::Description) return QStringLiteral("Opens device settings");
        return QAccessibleWidget::text(t);
    }
    // The highlight is otherwise visible only as an outline, so it is reported as selection. The
    // state is read from the surface on each query and so can't go stale.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = surface_->highlighted();
        return s;
    }
    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    // Goes through the same open() as a click, so the owner's action runs later here too. Other
    // action names are ignored.
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::pressAction()) surface_->open();
    }

private:
    DeviceSurface* surface_;
};

// Qt offers this factory objects of other classes as well, so anything but an openable surface
// gets null, and Qt goes on to its ordinary interface for it.
QAccessibleInterface* deviceSurfaceFactory(const QString&, QObject* object) {
    auto* surface = dynamic_cast<DeviceSurface*>(object);
    return surface && surface->opensDevice() ? new DeviceSurfaceAccessible(surface) : nullptr;
}

}  // namespace

DeviceSurface::DeviceSurface(bool highlighted, int cornerRadius, QWidget* parent)
    : QFrame(parent), highlighted_(highlighted), radius_(cornerRadius) {
    setProperty("renderKey", highlighted_);
}

void DeviceSurface::setOpenAction(std::function<void()> open) {
    // The static's initialiser runs once per process, so the factory is registered a single time
    // however many surfaces are made. It runs before open_ is set, so it is in place by the time a
    // surface can open.
    static const bool installed = [] {
        QAccessible::installFactory(deviceSurfaceFactory);
        return true;
    }();
    (void)installed;
    open_ = std::move(open);
    // An openable surface can be reached by Tab and by click; an empty action takes it out of the
    // focus order again.
    setFocusPolicy(open_ ? Qt::StrongFocus : Qt::NoFocus);
    if (open_) setCursor(Qt::PointingHandCursor);
}

// Does nothing without an action. The queued call holds its own copy of the action, and because
// the surface is its context object, Qt drops the call if the surface is deleted first.
void DeviceSurface::open() {
    if (!open_) return;
    // The owner may rebuild (and delete) this surface in answer: call after the event returns.
    QMetaObject::invokeMethod(this, [open = open_] { open(); }, Qt::QueuedConnection);
}

void DeviceSurface::mouseReleaseEvent(QMouseEvent* event) {
    // The release must fall inside the surface, so pressing and then dragging off cancels the
    // click. The base class can still be called afterwards because open() only queues the action.
    if (open_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
    QFrame::mouseReleaseEvent(event);
}

void DeviceSurface::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Shift and the keypad flag are let through, so the keypad's Enter works; combinations with
    // Ctrl, Alt or Meta are left for shortcuts.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (open_ && plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        open();
        // Returning without the base call stops the key here; QWidget's handler would ignore it
        // and pass it on to the parent.
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void DeviceSurface::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    // The focus ring is drawn in paintEvent, so gaining focus needs a repaint to show it, and
    // losing focus needs one to remove it.
    update();
}

void DeviceSurface::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    update();
}

void DeviceSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the pen's width, 1 for the 2-point highlight and 0.5 for the 1-point outline, so the
    // stroke stays wholly inside the widget and isn't cut at its edges.
    const double inset = highlighted_ ? 1.0 : 0.5;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    p.setBrush(palette().color(QPalette::Base));
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.10);
    if (highlighted_) outline = palette().color(QPalette::Highlight);
    p.setPen(QPen(outline, highlighted_ ? 2 : 1));
    p.drawRoundedRect(r, radius_, radius_);
    // The keyboard's ring, inside the surface's own outline (its neighbours sit close by).
    if (open_ && hasFocus()) FocusRing::paint(p, QRectF(rect()).adjusted(3, 3, -3, -3), palette(), 0, std::max(2, radius_ - 3));
}

// Checking, keyboard use and signals stay with QCheckBox; only the look is replaced. No label is
// painted, so whoever creates a switch must give it an accessible name, as inclusionToggle does.
SwitchToggle::SwitchToggle(QWidget* parent) : QCheckBox(parent) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(1, 1, width() - 2, height() - 2);
    QColor off = palette().color(QPalette::WindowText);
    off.setAlphaF(0.22);
    QColor on = palette().color(QPalette::Highlight);
    // Both colours are faded, so a disabled switch still shows whether it is on or off.
    if (!isEnabled()) {
        on.setAlphaF(0.4);
        off.setAlphaF(0.1);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob leaves 2 points above and below within the track, and the same at the side it rests
    // on. In a 40 by 22 switch the track runs from 1 to 39 and is 20 high, so the knob is 16 wide
    // and starts at 3 when off and at 39 - 2 - 16 = 21 when on.
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

// Keeps the tone and not a colour, so paintEvent can look up the right shade for the scheme in use
// at that moment.
Dot::Dot(Tone tone, int size, QWidget* parent) : QWidget(parent), tone_(tone) {
    setFixedSize(size, size);
    setProperty("renderKey", static_cast<int>(tone_));
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toneColour(tone_, this));
    p.drawEllipse(QRectF(0, 0, width(), height()));
}

}  // namespace vantle::app
