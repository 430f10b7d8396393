/*
 * Shows a small popup beside a button: five painted rows about the running session, a divider line
 * and two switch rows that are real buttons. Nothing is cached for the painted rows: painting, the
 * tooltip and the accessible elements each ask the model again and share the same row geometry. A
 * click on a switch only writes to the model; the tick changes when the model's observer runs
 * refresh(), which copies the settings into the switches and repaints. The popup deletes itself on
 * closing and emits closed() once, whether it is hidden first or destroyed outright.
 */
#include "GameInfoPopover.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>

#include <array>

#include "PlayerStyle.hpp"
#include "PopoverPlacement.hpp"
#include "PlayerSymbols.hpp"
#include "VantleNativeStream/PlayerPresentation.hpp"

namespace vantle {

namespace {
constexpr int popoverWidth = 300;
constexpr int padding = 12;
constexpr int rowHeight = 24;
// Also sets where the switches start and how tall the popup is, so it must match the entries in
// infoRowsOf(): one entry too few would still compile and leave a row with a null title.
constexpr int infoRows = 5;
constexpr int dividerBlock = 13;  // 6 above, the line, 6 below

// The title and symbol point at string literals, so copies of a row may outlive the array they
// came from.
struct InfoRow {
    const char* title;
    const char* symbol;
    std::string value;
};

std::array<InfoRow, infoRows> infoRowsOf(const PlayerSessionModel& model) {
    return {{
        {"System", "arcade.stick", model.systemName()},
        {"Engine", "cpu", model.engineName()},
        {"Core", "memorychip", model.coreName()},
        {"Handheld", "gamecontroller.fill", model.deviceName()},
        {"Picture", "aspectratio", model.pictureScaleText()},
    }};
}

// A switch row: a check box, checked while on (its value "On" or "Off" is heard as that state).
class SettingRowAccessible final : public QAccessibleWidget {
public:
    explicit SettingRowAccessible(SettingRowButton* row) : QAccessibleWidget(row, QAccessible::CheckBox), row_(row) {}
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return row_->text();
        case QAccessible::Value: return row_->on() ? QStringLiteral("On") : QStringLiteral("Off");
        default: return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = row_->on();
        return s;
    }
    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::pressAction()) row_->click();
    }

private:
    SettingRowButton* row_;
};

// Returning null leaves the object to the other factories. The string must stay equal to the class
// name with its namespace, or the switch rows lose their own interface without any error.
QAccessibleInterface* settingRowFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("vantle::SettingRowButton")) {
        if (auto* row = qobject_cast<SettingRowButton*>(object)) return new SettingRowAccessible(row);
    }
    return nullptr;
}

}  // namespace

SettingRowButton::SettingRowButton(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    // A function-local static, so the factory is installed by the first row made. It comes ahead
    // of setAccessibleName(), which can already make Qt ask for this row's interface.
    static const bool installed = [] {
        QAccessible::installFactory(settingRowFactory);
        return true;
    }();
    (void)installed;
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
}

// Called on every refresh(), so an unchanged value returns early and assistive technology hears
// only real changes.
void SettingRowButton::setOn(bool on) {
    if (on == on_) return;
    // Stored before the event goes out, because a listener may answer it by reading state(), which
    // asks on().
    on_ = on;
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        // In this event the flag marks which state changed, not its new value, so it is true for
        // switching off as well.
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

void SettingRowButton::keyPressEvent(QKeyEvent* e) {
    // Return and Enter click at once, on the press; other keys, Space among them, keep the base
    // class's handling.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void SettingRowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hasFocus() || underMouse()) {
        p.setPen(Qt::NoPen);
        // Focus wins over hover when both apply, so the keyboard's row stays the brighter one.
        p.setBrush(PlayerStyle::white(hasFocus() ? 0.12 : 0.06));
        p.drawRoundedRect(QRectF(rect()).adjusted(-4, 0, 4, 0), 5, 5);
    }
    const qreal dpr = devicePixelRatioF();
    p.drawPixmap(QPointF(0, (height() - 15) / 2.0), PlayerSymbols::pixmap(symbol_, 15, PlayerStyle::primary(), dpr));
    p.setPen(PlayerStyle::primary());
    p.setFont(PlayerStyle::systemFont(12, QFont::Medium));
    // The text starts at 23: the 15 pixel symbol and a gap of 8, as in the painted rows above.
    p.drawText(QRectF(23, 0, width() - 23, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (on_) p.drawPixmap(QPointF(width() - 14, (height() - 14) / 2.0), PlayerSymbols::pixmap("checkmark", 14, PlayerStyle::primary(), dpr));
}

GameInfoPopover::GameInfoPopover(PlayerSessionModel& model, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), model_(model) {
    installPaintedAccessibility();  // before anything can ask for this view's interface
    setAttribute(Qt::WA_DeleteOnClose);
    // With the present constants this is 12 + 5 * 24 + 13 = 145, which makes the popup 145 + 2 *
    // 24 + 12 = 205 high.
    const int settingsTop = padding + infoRows * rowHeight + dividerBlock;
    integer_ = new SettingRowButton("Integer scaling", "rectangle.compress.vertical", this);
    lcd_ = new SettingRowButton("LCD shader", "display", this);
    integer_->setGeometry(padding, settingsTop, popoverWidth - 2 * padding, rowHeight);
    lcd_->setGeometry(padding, settingsTop + rowHeight, popoverWidth - 2 * padding, rowHeight);
    // The new value is worked out from the model, not from the row's tick, so a click toggles what
    // is really set.
    connect(integer_, &QAbstractButton::clicked, this, [this] { model_.setIntegerScale(!model_.integerScale()); });
    connect(lcd_, &QAbstractButton::clicked, this, [this] { model_.setLCDShader(!model_.lcdShader()); });
    setFixedSize(popoverWidth, settingsTop + 2 * rowHeight + padding);
    // Registered after both switches exist, since refresh() uses them; the call that follows loads
    // the first values.
    observer_ = model_.addObserver([this] { refresh(); });
    refresh();
}

GameInfoPopover::~GameInfoPopover() {
    // The observer captures this object, so it has to go before the switches are destroyed.
    model_.removeObserver(observer_);
    if (!announcedClose_) {
        announcedClose_ = true;
        emit closed();
    }
}

void GameInfoPopover::refresh() {
    integer_->setOn(model_.integerScale());
    lcd_->setOn(model_.lcdShader());
    update();
}

void GameInfoPopover::showNear(QWidget* button) {
    // Here the position is left to placePopoverAtButton(), and no global coordinates are worked
    // out. In both branches the focus guard is set up before show(), because the popup takes the
    // keyboard as it opens.
    if (compositorPlacesWindows()) {
        keepsFocusOverItsWindow(this, button);
        PlayerStyle::fitPopoverToDesktop(this, button);
        placePopoverAtButton(this, button, PopoverSide::below, 4);
        show();
        integer_->setFocus(Qt::PopupFocusReason);
        return;
    }
    // Centred under the button with a gap of 4: for a button 28 wide the left edge is 14 - 150 =
    // -136 from the button's own.
    const QPoint below = button->mapToGlobal(QPoint(button->width() / 2 - width() / 2, button->height() + 4));
    QPoint at = below;
    if (QScreen* screen = button->screen()) {
        const QRect area = screen->availableGeometry();
        // Flips above the button when the bottom would pass the screen's usable area: with that
        // area ending at 1079 and a button 28 high at y 1040, 1072 + 205 is too low, so y becomes
        // 1040 - 205 - 4 = 831.
        if (below.y() + height() > area.bottom()) at.setY(button->mapToGlobal(QPoint(0, 0)).y() - height() - 4);
        at.setX(qBound(area.left(), at.x(), area.right() - width()));
    }
    move(at);
    keepsFocusOverItsWindow(this, button);
    PlayerStyle::fitPopoverToDesktop(this, button);
    show();
    integer_->setFocus(Qt::PopupFocusReason);
}

void GameInfoPopover::hideEvent(QHideEvent*) {
    if (!announcedClose_) {
        // Set before emitting, so that neither a slot that hides or destroys the popup nor the
        // later destructor announces the closing again.
        announcedClose_ = true;
        emit closed();
    }
}

namespace {
// Where a row's value is drawn: from after its title to the row's end.
double valueLeftOf(const QRectF& row, const char* title) {
    const QFont titleFont = PlayerStyle::systemFont(12, QFont::DemiBold);
    // paintEvent() adds up the same offsets and fonts; change both together, or tooltips will no
    // longer match the values that are cut short.
    return row.left() + 23 + QFontMetricsF(titleFont).horizontalAdvance(QString::fromLatin1(title)) + 8;
}
}  // namespace

QString GameInfoPopover::toolTipAt(const QPoint& at) const {
    const auto rows = infoRowsOf(model_);
    const QFont valueFont = PlayerStyle::systemFont(12, QFont::Normal);
    for (int i = 0; i < infoRows; ++i) {
        const QRectF row(padding, padding + i * rowHeight, popoverWidth - 2 * padding, rowHeight);
        if (!row.contains(at)) continue;
        const QString value = QString::fromStdString(PlayerPresentation::infoValue(rows[static_cast<std::size_t>(i)].value));
        const double room = row.right() - valueLeftOf(row, rows[static_cast<std::size_t>(i)].title);
        // A value that fits needs no tooltip. With a title 50 wide the value starts at 12 + 23 +
        // 50 + 8 = 93 and has 288 - 93 = 195 to fill, so one 200 wide is elided and gets its full
        // text here.
        if (QFontMetricsF(valueFont).horizontalAdvance(value) <= room) return {};
        return value;
    }
    return {};
}

bool GameInfoPopover::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString text = toolTipAt(help->pos());
        // Takes away a tooltip left from another row when the pointer rests where there is nothing
        // to add.
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(e);
}

void GameInfoPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    PlayerStyle::paintPopoverMaterial(p, this);
    const auto rows = infoRowsOf(model_);
    const qreal dpr = devicePixelRatioF();
    const QFont titleFont = PlayerStyle::systemFont(12, QFont::DemiBold);
    const QFont valueFont = PlayerStyle::systemFont(12, QFont::Normal);
    for (int i = 0; i < infoRows; ++i) {
        const QRectF row(padding, padding + i * rowHeight, popoverWidth - 2 * padding, rowHeight);
        p.drawPixmap(QPointF(row.left(), row.center().y() - 7.5),
                     PlayerSymbols::pixmap(rows[i].symbol, 15, PlayerStyle::secondary(), dpr));
        p.setFont(titleFont);
        p.setPen(PlayerStyle::primary());
        const QString title = rows[i].title;
        const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
        p.drawText(QRectF(row.left() + 23, row.top(), titleWidth + 1, row.height()), Qt::AlignVCenter, title);
        p.setFont(valueFont);
        p.setPen(PlayerStyle::secondary());
        const double valueLeft = row.left() + 23 + titleWidth + 8;
        const QString value = QFontMetricsF(valueFont).elidedText(
            QString::fromStdString(PlayerPresentation::infoValue(rows[i].value)), Qt::ElideRight, row.right() - valueLeft);
        p.drawText(QRectF(valueLeft, row.top(), row.right() - valueLeft, row.height()), Qt::AlignVCenter | Qt::AlignRight, value);
    }
    p.fillRect(QRectF(padding, padding + infoRows * rowHeight + 6, popoverWidth - 2 * padding, 1), PlayerStyle::white(0.14));
}

int GameInfoPopover::paintedCount() const { return infoRows; }

PaintedElement GameInfoPopover::paintedElement(int index) const {
    PaintedElement e;
    // An index out of range gets a default element with an empty name and rectangle.
    if (index < 0 || index >= infoRows) return e;
    const InfoRow row = infoRowsOf(model_)[static_cast<std::size_t>(index)];
    e.role = QAccessible::StaticText;
    e.name = QString::fromLatin1(row.title) + QStringLiteral(": ") + QString::fromStdString(row.value);
    e.rect = QRect(padding, padding + index * rowHeight, popoverWidth - 2 * padding, rowHeight);
    // The element's default is true, but these rows are plain text that the keyboard never lands
    // on.
    e.focusable = false;
    return e;
}

}  // namespace vantle
