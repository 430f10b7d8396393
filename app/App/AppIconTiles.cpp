/*
 * Paints the tiles used for choosing icons and describes them to assistive tools. The choice
 * button and the selected card both paint a tile, then take their artwork from a one-entry cache
 * that calls paintIconArtwork() only when a compared input has changed. State comes in through
 * setters that return early on an unchanged value, so callers may push the whole state each time.
 * One helper wraps the texts for measuring and for painting. Separately, an application-wide event
 * filter takes the focus from a line edit when the mouse is pressed elsewhere.
 */
#include "App/AppIconTiles.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Design/AppIconSwatch.hpp"
#include "Design/LivePalette.hpp"
#include "Design/FocusRing.hpp"
#include "Design/Glyphs.hpp"
#include "Design/QtDesign.hpp"

namespace vantle::app {
namespace {

constexpr int choiceCanvas = 64;
constexpr int cardCanvas = 104;

bool darkScheme(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QColor accent(const QPalette& palette) { return FocusRing::colour(palette); }

QString sideTitle(IconSide side) { return side == IconSide::light ? QStringLiteral("Light") : QStringLiteral("Dark"); }

QFont sized(const QFont& base, int pixels, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The column's tint and the border of a card or button; the accent overlay and border when chosen.
void paintTile(QPainter& painter, const QRectF& rect, double radius, IconSide side, bool chosen, bool overlay,
               const QPalette& palette) {
    const bool dark = darkScheme(palette);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.fillPath(shape, themeColour(IconColumnStyle::fill(side, dark)));
    if (chosen && overlay) painter.fillPath(shape, withAlpha(accent(palette), 0.08));
    const double width = chosen ? 1.5 : 1.0;
    const QColor border = chosen ? withAlpha(accent(palette), 0.65) : themeColour(Theme::hairline(dark));
    painter.setPen(QPen(border, width));
    painter.setBrush(Qt::NoBrush);
    // Half the pen width keeps the stroke inside the tile, where it is not clipped. A chosen tile
    // with radius 10 and width 1.5 is inset by 0.75 and gets radius 9.25, so the border stays
    // concentric with the fill.
    const double inset = width / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
}

// Text of at most two lines, elided at the end of the second.
QString twoLines(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    // Break at the last space that fits the first line.
    int cut = -1;
    // Each space is tried, and the last one whose text before it fits is kept. In “one two three”,
    // if “one two” fits but the whole does not, cut ends at 7 and the result is “one two”, a line
    // break and “three”. The space itself is dropped.
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char(' ') && metrics.horizontalAdvance(text.left(i)) <= width) cut = i;
    }
    // Reached when the first word alone is too wide or there is no space at all: one elided line
    // is returned.
    if (cut < 0) return metrics.elidedText(text, Qt::ElideRight, width);
    return text.left(cut) + QLatin1Char('\n') + metrics.elidedText(text.mid(cut + 1), Qt::ElideRight, width);
}

// MARK: Accessibility

class ChoiceAccessible final : public QAccessibleWidget {
public:
    explicit ChoiceAccessible(IconChoiceButton* button) : QAccessibleWidget(button, QAccessible::Button) {}
    IconChoiceButton* button() const { return static_cast<IconChoiceButton*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return button()->accessibleLabel();
        return QAccessibleWidget::text(t);
    }
    // Reports the choice in two ways, as selected and as checked. setSelected() announces the same
    // two bits, so change them together.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        s.selectable = true;
        s.selected = button()->isSelected();
        s.checkable = true;
        s.checked = button()->isSelected();
        return s;
    }
    int childCount() const override { return 0; }  // the artwork and texts are part of the label
    QAccessibleInterface* child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) button()->click();
        else if (action == setFocusAction()) button()->setFocus(Qt::OtherFocusReason);
    }
};

// Builds the spoken name from the label's state at each request, so nothing has to be pushed here
// on a change. A label that is not current is read as “saved” even when it was made without
// showing that word.
class ColumnLabelAccessible final : public QAccessibleWidget {
public:
    ColumnLabelAccessible(IconColumnLabel* label, IconSide side)
        : QAccessibleWidget(label, QAccessible::ColumnHeader), side_(side) {}
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        const bool current = static_cast<IconColumnLabel*>(widget())->isCurrent();
        return sideTitle(side_) + (current ? QStringLiteral(", in use") : QStringLiteral(", saved"));
    }

private:
    IconSide side_;
};

// Speaks for the whole card in one phrase, such as “Light icon, Vantle, Original, in use”. The
// child label is not reported as a child, since its text is already part of that phrase.
class CardAccessible final : public QAccessibleWidget {
public:
    CardAccessible(SelectedIconCard* card, IconSide side) : QAccessibleWidget(card, QAccessible::Grouping), side_(side) {}
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        auto* card = static_cast<SelectedIconCard*>(widget());
        return sideTitle(side_) + QStringLiteral(" icon, ") + card->systemText() + QStringLiteral(", ") +
               card->nameText() + QStringLiteral(", ") +
               (card->label()->isCurrent() ? QStringLiteral("in use") : QStringLiteral("saved"));
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

private:
    IconSide side_;
};

QAccessibleInterface* tilesFactory(const QString&, QObject* object) {
    if (auto* button = qobject_cast<IconChoiceButton*>(object)) return new ChoiceAccessible(button);
    return nullptr;
}

// The static local runs the lambda once per process, so building hundreds of buttons adds the
// factory a single time.
void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(tilesFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

// MARK: Artwork

void paintIconArtwork(QPainter& painter, const QRectF& canvas, const AppIconCatalog& catalog,
                      const std::optional<AppIconVariant>& variant, bool showsLettering, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double art = AppIconSwatch::artSize(canvas.width());
    const QRectF body(canvas.center().x() - art / 2, canvas.center().y() - art / 2, art, art);
    // Without a variant there is nothing to load, and a faint rounded square in the text colour is
    // drawn. This is the only branch that reads the palette, which is why the cache compares just
    // the text colour.
    if (!variant) {
        const double radius = art * 185.0 / 824.0;
        QPainterPath square;
        square.addRoundedRect(body, radius, radius);
        painter.fillPath(square, withAlpha(palette.color(QPalette::WindowText), 0.08));
        painter.restore();
        return;
    }
    const auto image = catalog.loadVariant(variant->id, showsLettering, true);
    if (image && !image->representations.empty()) {
        const QImage picture = toQImage(image->representations.front().image);
        // The picture is fitted to the whole canvas, not to body, and keeps its proportions. A 128
        // by 64 picture on a canvas of 64 becomes 64 by 32, drawn from y = 16.
        QSizeF size = picture.size();
        size.scale(canvas.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(canvas.center().x() - size.width() / 2, canvas.center().y() - size.height() / 2,
                                 size.width(), size.height()),
                          picture);
        painter.restore();
        return;
    }
    const auto shape = AppIconSwatch::geometry(art);
    QPainterPath tile;
    tile.addRoundedRect(body, shape.cornerRadius, shape.cornerRadius);
    QLinearGradient gradient(body.topLeft(), body.bottomRight());
    if (variant->shell.empty()) {
        gradient.setColorAt(0, themeColour(AppIconSwatch::gray));
    } else if (variant->shell.size() == 1) {
        // A single colour has its own branch because the spacing below divides by size() - 1,
        // which would be 0.
        gradient.setColorAt(0, themeColour(AppIconSwatch::color(variant->shell.front())));
        gradient.setColorAt(1, themeColour(AppIconSwatch::color(variant->shell.front())));
    } else {
        // Spreads the stops evenly from 0 to 1: three colours land at 0, 0.5 and 1.
        for (std::size_t i = 0; i < variant->shell.size(); ++i) {
            gradient.setColorAt(static_cast<double>(i) / static_cast<double>(variant->shell.size() - 1),
                                themeColour(AppIconSwatch::color(variant->shell[i])));
        }
    }
    painter.fillPath(tile, gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColour(AppIconSwatch::color(variant->button)));
    painter.drawEllipse(QPointF(body.center().x(), body.center().y() - shape.ellipseLift), shape.ellipseWidth / 2,
                        shape.ellipseHeight / 2);
    painter.restore();
}

// Keeps one pixmap and repaints it when an input differs from the last call. The returned
// reference is to that member, so the next call may overwrite it; use it at once. The catalog is
// not compared, so a cache must be used with one catalog only, as the widgets here do with theirs.
const QPixmap& IconArtworkCache::pixmap(const AppIconCatalog& catalog, const std::optional<AppIconVariant>& variant,
                                        bool showsLettering, int canvas, const QPalette& palette, qreal ratio) {
    const QRgb ink = palette.color(QPalette::WindowText).rgba();  // the placeholder's colour
    if (!pixmap_.isNull() && variant_ == variant && showsLettering_ == showsLettering && canvas_ == canvas &&
        ratio_ == ratio && ink_ == ink) {
        return pixmap_;
    }
    ink_ = ink;
    variant_ = variant;
    showsLettering_ = showsLettering;
    canvas_ = canvas;
    ratio_ = ratio;
    // The bitmap is sized in device pixels, and the ratio set before painting lets the drawing use
    // logical units: canvas 64 at ratio 2 gives 128 by 128 pixels, still painted as 64 by 64. A
    // new QPixmap has undefined content, hence the transparent fill.
    pixmap_ = QPixmap(QSize(canvas, canvas) * ratio);
    pixmap_.setDevicePixelRatio(ratio);
    pixmap_.fill(Qt::transparent);
    QPainter painter(&pixmap_);
    paintIconArtwork(painter, QRectF(0, 0, canvas, canvas), catalog, variant, showsLettering, palette);
    return pixmap_;
}

// MARK: Choice button

IconChoiceButton::IconChoiceButton(const AppIconCatalog& catalog, std::string system, AppIconVariant variant,
                                   IconSide side, QWidget* parent)
    : QAbstractButton(parent), catalog_(catalog), system_(std::move(system)), variant_(std::move(variant)), side_(side) {
    installAccessibility();
    setObjectName(QString::fromStdString(variant_.id));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setText(accessibleLabel());
}

QString IconChoiceButton::accessibleLabel() const {
    return QString::fromStdString(system_) + QStringLiteral(", ") + QString::fromStdString(variant_.name) +
           QStringLiteral(", ") + sideTitle(side_) + QStringLiteral(" appearance");
}

void IconChoiceButton::setSelected(bool selected) {
    // An unchanged value must stop here: the pane sets each built button on every refresh, and
    // without the test each one would repaint and announce a change.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
    // The bits in this state name what changed, not the new values; those are read from
    // ChoiceAccessible::state().
    QAccessible::State changed;
    changed.selected = true;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void IconChoiceButton::setShowsLettering(bool showsLettering) {
    if (showsLettering_ == showsLettering) return;
    showsLettering_ = showsLettering;
    update();
}

QSize IconChoiceButton::sizeHint() const { return {260, heightForWidth(260)}; }
QSize IconChoiceButton::minimumSizeHint() const { return {160, 66}; }

int IconChoiceButton::heightForWidth(int width) const {
    // The widths are those of paintEvent(), left to right: margin 12, artwork, gap 8, text, gap 8,
    // mark 20, margin 16. At width 260 this leaves 132 for the text, and paintEvent() gets the
    // same from 224 - 8 - 84. If the two disagree, text can wrap to more lines than the height
    // allows for.
    const int textWidth = std::max(40, width - 12 - choiceCanvas - 8 - 8 - 20 - 16);
    const QFontMetrics system(sized(font(), 14, QFont::Medium));
    const QFontMetrics name(sized(font(), 13, QFont::Normal));
    const int systemLines = twoLines(QString::fromStdString(system_), system, textWidth).count(QLatin1Char('\n')) + 1;
    const int nameLines = twoLines(QString::fromStdString(variant_.name), name, textWidth).count(QLatin1Char('\n')) + 1;
    const int textHeight = systemLines * system.height() + 2 + nameLines * name.height();
    // The artwork sets the floor: 64 + 16 = 80. Taller text takes over: two lines each at heights
    // 17 and 16 give 34 + 2 + 32 = 68, so 84.
    return std::max(66, std::max(choiceCanvas, textHeight) + 16);
}

void IconChoiceButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    constexpr double radius = 10;
    paintTile(painter, bounds, radius, side_, selected_, true, palette());
    if (hasFocus()) {
        // Inside the tile's rounded rectangle, over its border.
        painter.setPen(QPen(accent(palette()), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

    const int left = 12;
    const QRect art(left, (height() - choiceCanvas) / 2, choiceCanvas, choiceCanvas);
    painter.drawPixmap(art.topLeft(),
                       artwork_.pixmap(catalog_, variant_, showsLettering_, choiceCanvas, palette(), devicePixelRatioF()));

    const int markSize = 20;
    const QRect mark(width() - 16 - markSize, (height() - markSize) / 2, markSize, markSize);
    // The chosen tile's mark in the accent; on a dark tile in the palette's lighter accent (its link
    // colour), as the darker one stands out from the tile at barely 2.4:1.
    const QColor chosenColour = isDarkPalette(palette()) ? palette().color(QPalette::Link) : accent(palette());
    const QColor markColour = selected_ ? chosenColour : secondaryTextColour(palette());
    symbolIcon(selected_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), markColour, 40)
        .paint(&painter, mark);

    const int textLeft = art.right() + 1 + 8;
    const int textWidth = std::max(10, mark.left() - 8 - textLeft);
    const QFont systemFont = sized(font(), 14, QFont::Medium);
    const QFont nameFont = sized(font(), 13, QFont::Normal);
    const QString systemText = twoLines(QString::fromStdString(system_), QFontMetrics(systemFont), textWidth);
    const QString nameText = twoLines(QString::fromStdString(variant_.name), QFontMetrics(nameFont), textWidth);
    const int systemHeight = (systemText.count(QLatin1Char('\n')) + 1) * QFontMetrics(systemFont).height();
    const int nameHeight = (nameText.count(QLatin1Char('\n')) + 1) * QFontMetrics(nameFont).height();
    // Centres both texts as one block with 2 pixels between them. With height 80 and single lines
    // of 17 and 16, y starts at 22 and the name goes to 41.
    int y = (height() - systemHeight - 2 - nameHeight) / 2;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(systemFont);
    painter.drawText(QRect(textLeft, y, textWidth, systemHeight), Qt::AlignLeft | Qt::AlignTop, systemText);
    y += systemHeight + 2;
    painter.setPen(secondaryTextColour(palette()));
    painter.setFont(nameFont);
    painter.drawText(QRect(textLeft, y, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignTop, nameText);
}

void IconChoiceButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void IconChoiceButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void IconChoiceButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);  // Space clicks
}

// MARK: Column label

IconColumnLabel::IconColumnLabel(IconSide side, bool showsSavedState, QWidget* parent)
    : QWidget(parent), side_(side), showsSavedState_(showsSavedState) {
    // Being a lambda inside the constructor, the factory can read side_ with the class's own
    // access. The static installs it once, with the first label.
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            auto* label = dynamic_cast<IconColumnLabel*>(object);
            if (!label) return nullptr;
            return new ColumnLabelAccessible(label, label->side_);
        });
        return true;
    }();
    (void)installed;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void IconColumnLabel::setCurrent(bool current) {
    if (current_ == current) return;
    current_ = current;
    update();
}

// Joins the words that paintEvent() draws apart in two fonts, so the two must choose the state
// alike. “In use” wins, and “Saved” appears only when the label was made to show it.
QString IconColumnLabel::shownText() const {
    QString text = sideTitle(side_);
    if (current_) text += QStringLiteral(" In use");
    else if (showsSavedState_) text += QStringLiteral(" Saved");
    return text;
}

QSize IconColumnLabel::sizeHint() const { return {160, 18}; }

void IconColumnLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    const QRect symbol(0, (height() - 14) / 2, 14, 14);
    symbolIcon(side_ == IconSide::light ? QStringLiteral("sun.max") : QStringLiteral("moon"), primary, 28)
        .paint(&painter, symbol);
    int x = symbol.right() + 1 + 5;
    const QFont titleFont = sized(font(), 13, QFont::DemiBold);
    painter.setFont(titleFont);
    painter.setPen(primary);
    const QString title = sideTitle(side_);
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    x += QFontMetrics(titleFont).horizontalAdvance(title) + 5;
    const QString state = current_ ? QStringLiteral("In use") : showsSavedState_ ? QStringLiteral("Saved") : QString();
    if (state.isEmpty()) return;
    painter.setFont(sized(font(), 12, QFont::Normal));
    painter.setPen(secondaryTextColour(palette()));
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, state);
}

// MARK: Selected-icon card

SelectedIconCard::SelectedIconCard(const AppIconCatalog& catalog, IconSide side, QWidget* parent)
    : QWidget(parent), catalog_(catalog), side_(side), label_(new IconColumnLabel(side, true, this)) {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            auto* card = dynamic_cast<SelectedIconCard*>(object);
            if (!card) return nullptr;
            return new CardAccessible(card, card->side_);
        });
        return true;
    }();
    (void)installed;
    setObjectName(side == IconSide::light ? QStringLiteral("lightCard") : QStringLiteral("darkCard"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(124);
}

void SelectedIconCard::show(const std::optional<AppIconVariant>& variant, const std::string& system, bool current,
                            bool showsLettering) {
    const QString systemText = QString::fromStdString(system);
    const QString nameText = variant ? QString::fromStdString(variant->name) : QStringLiteral("Original");
    if (variant_ == variant && system_ == systemText && name_ == nameText && current_ == current &&
        showsLettering_ == showsLettering) {
        return;
    }
    variant_ = variant;
    system_ = systemText;
    name_ = nameText;
    current_ = current;
    showsLettering_ = showsLettering;
    label_->setCurrent(current);
    // Sent after the members and the label are updated, because CardAccessible builds the name
    // from the card's state and a listener may ask for it at once.
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    update();
}

void SelectedIconCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintTile(painter, QRectF(rect()), 8, side_, current_, false, palette());
    const QRect art(12, (height() - cardCanvas) / 2, cardCanvas, cardCanvas);
    painter.drawPixmap(art.topLeft(),
                       artwork_.pixmap(catalog_, variant_, showsLettering_, cardCanvas, palette(), devicePixelRatioF()));
    const int left = art.right() + 1 + 8;
    const int textWidth = std::max(10, width() - 12 - left);
    const QFont systemFont = sized(font(), 15, QFont::DemiBold);
    const QFont nameFont = sized(font(), 13, QFont::Normal);
    const QString systemText = twoLines(system_, QFontMetrics(systemFont), textWidth);
    const QString nameText = twoLines(name_, QFontMetrics(nameFont), textWidth);
    const int systemHeight = (systemText.count(QLatin1Char('\n')) + 1) * QFontMetrics(systemFont).height();
    const int nameHeight = (nameText.count(QLatin1Char('\n')) + 1) * QFontMetrics(nameFont).height();
    const int labelHeight = 18;
    // Centres label, system and name as one block, then lowers it by 2, but does not start above
    // 10. With height 124, system 18 and name 16 high, (124 - 58) / 2 + 2 = 35: the label is at
    // 35, the system text at 56 and the name at 77.
    int y = std::max(10, (height() - labelHeight - 3 - systemHeight - 3 - nameHeight) / 2 + 2);
    // The label is a child widget without a layout, placed here because its position depends on
    // how many lines the texts take. Setting the same geometry again does nothing, so a repaint
    // does not set off another.
    label_->setGeometry(left, y, textWidth, labelHeight);
    y += labelHeight + 3;
    painter.setFont(systemFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(left, y, textWidth, systemHeight), Qt::AlignLeft | Qt::AlignTop, systemText);
    y += systemHeight + 3;
    painter.setFont(nameFont);
    painter.setPen(secondaryTextColour(palette()));
    painter.drawText(QRect(left, y, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignTop, nameText);
}

// MARK: Click-away

ClickAwayMonitor::ClickAwayMonitor(QLineEdit* field) : QObject(field), field_(field) {
    // Installed on the application, the filter sees events for other widgets too, which is how it
    // notices a press outside the field. As the field's child, it is deleted with it.
    qApp->installEventFilter(this);
}

ClickAwayMonitor::~ClickAwayMonitor() {
    // qApp is null once the application object is gone, which can happen before the field is
    // destroyed.
    if (qApp) qApp->removeEventFilter(this);
}

bool ClickAwayMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !field_ || !field_->hasFocus()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) return false;
    // A press is also delivered to the QWindow behind the widgets; that object is no QWidget and
    // is ignored.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target) return false;
    // Tested by position instead of by target, so a press on the clear button, a child of the
    // field, counts as inside. A press in another window, such as a popup over the field, counts
    // as outside whatever its position.
    const bool inField = target->window() == field_->window() &&
                         field_->rect().contains(field_->mapFromGlobal(mouse->globalPosition().toPoint()));
    if (!inField) field_->clearFocus();
    return false;  // the click goes on to what was clicked
}

}  // namespace vantle::app
