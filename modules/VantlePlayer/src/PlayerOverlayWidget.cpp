/*
 * Paints what lies over the picture apart from the strip (pause sheet, reset page, end panel and
 * toast) and describes the same elements to screen readers. Model changes, resizes, strip popups
 * and focus entering or leaving the strip all run relayout(), which places the strip, shows or
 * hides the overlay and asks for a paint. paintEvent() measures and draws, and leaves behind the
 * rectangles and actions that the mouse handlers and spoken() read, so these describe the last
 * paint. scroll_ outlives a paint and is clamped again by the card that uses it.
 */
#include "PlayerOverlayWidget.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QWheelEvent>
#include <cmath>

#include "PlaybackStripWidget.hpp"
#include "PlayerStyle.hpp"
#include "VantlePlayer/Announcer.hpp"
#include "PlayerSymbols.hpp"
#include "VantleNativeStream/PlayerPresentation.hpp"
#include "VantlePlayer/NativePlayerWindow.hpp"

namespace vantle {

namespace P = PlayerPresentation;
using Phase = PlayerSessionModel::Phase;
using Text = PlayerStyle::Text;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Height of the wrapped text in whole lines, at least one; a maxLines of 0 sets no limit. With a
// line spacing of 16 and bounds 48 high, 3 - 0.01 rounds up to 3 lines, and a maxLines of 2 cuts
// that to 32. The 0.01 keeps a tiny excess in the measured height from adding a line.
double textHeight(const QFont& font, const QString& text, double width, int maxLines) {
    const QFontMetricsF metrics(font);
    const double line = metrics.lineSpacing();
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 10000), Qt::TextWordWrap, text);
    const double lines = maxLines > 0 ? std::min<double>(maxLines, std::ceil(bounds.height() / line - 0.01)) : std::ceil(bounds.height() / line - 0.01);
    return std::max(1.0, lines) * line;
}

// `text` wrapped at `width` in at most two lines, the second shortened with "…" when more follow.
QString twoLines(const QFont& font, const QString& text, double width) {
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The second line takes all the text that is left, not just its own part, so elidedText()
        // can see whether anything follows; a rest that fits comes back unchanged.
        if (lines.size() == 1) {
            lines << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        // A line's range includes the space it was broken at; left in, it would push centred text
        // off the middle.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

// A QImage made over foreign bytes does not own them, so copy() gives the caller an image that may
// outlive the model's artwork. Without artwork the result is a null image, which callers must test
// for before drawing.
QImage artworkImage(const PlayerSessionModel& model) {
    const auto& art = model.artwork();
    if (!art || art->isEmpty()) return {};
    return QImage(art->rgba().data(), art->width(), art->height(), art->width() * 4, QImage::Format_RGBA8888).copy();
}

// The image filling a rounded square (cropped to keep its shape).
void drawArt(QPainter& p, const QImage& image, const QRectF& square, double radius) {
    QPainterPath clip;
    clip.addRoundedRect(square, radius, radius);
    p.save();
    p.setClipPath(clip);
    // The larger ratio covers the square in both directions. A 200 by 100 image in a square of 50
    // has ratios 0.25 and 0.5; 0.5 draws it 100 by 50, and the clip cuts 25 from each side. The
    // image must not be null, since its sizes are divisors here.
    const double scale = std::max(square.width() / image.width(), square.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(square.center().x() - drawn.width() / 2, square.center().y() - drawn.height() / 2, drawn.width(),
                       drawn.height()),
                image);
    p.restore();
}

}  // namespace

PlayerOverlayWidget::PlayerOverlayWidget(PlayerSessionModel& model, NativePlayerWindow* window, QWidget* parent)
    : QWidget(parent), model_(model), window_(window) {
    installPaintedAccessibility();  // before anything can ask for this view's interface
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, moves would arrive only while a button is held, and neither the hovered
    // row nor the activity report would follow the pointer.
    setMouseTracking(true);
    strip_ = new PlaybackStripWidget(model_, this);
    // A popup that opens or closes can change whether the strip is shown, and with it the room
    // left for the card.
    strip_->onPopoverChanged = [this] { relayout(); };
    observer_ = model_.addObserver([this] { relayout(); });
    // One place has the keyboard: while the strip has it, the sheet shows no selected row.
    stripFocus_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // True only when the focus crosses the strip's border. Going from one strip button to the
        // next gives the same answer on both sides and costs no relayout.
        if ((old && strip_->isAncestorOf(old)) != (now && strip_->isAncestorOf(now))) relayout();
    });
    relayout();
}

// Also true when no widget has the focus, so the sheet shows its selection unless the strip really
// holds the keyboard.
bool PlayerOverlayWidget::sheetHasKeyboard() const {
    const QWidget* focused = QApplication::focusWidget();
    return !(focused && strip_->isAncestorOf(focused));
}

PlayerOverlayWidget::~PlayerOverlayWidget() {
    model_.removeObserver(observer_);
    disconnect(stripFocus_);  // the children's teardown moves the focus
    // The strip (a child, destroyed after this body) closes its popups as it goes; they must not
    // call back into this overlay then.
    strip_->onPopoverChanged = nullptr;
}

// Height kept free at the bottom for the strip and the toast; stage() gives the card the rest. It
// is the larger of an estimate and a sum of the real sizes.
double PlayerOverlayWidget::chromeHeight() const {
    const bool compact = P::isCompactOverlay(width(), height());
    const bool stripShown = P::showsStrip(model_, strip_->popoverOpen());
    // While a panel is up its stage keeps the room of the tallest toast (two lines) whether a toast
    // is shown or not: a toast coming or going never moves the panel, and never covers it.
    const bool toastRoom = model_.toast().has_value() || model_.phase() != Phase::playing;
    double chrome = P::estimatedChrome(compact, stripShown, toastRoom);
    // The measured chrome can only enlarge the reserved space.
    double measured = 0;
    // The terms follow relayout() and paintToast(): bottom margin, plate, two toast lines with 12
    // of padding, and the gap between strip and toast. In a regular window with a plate of 44 and
    // lines of 16 that is 14 + 44 + 44 + 8 = 110, which replaces an estimate of 96.
    if (stripShown || toastRoom) {
        measured = compact ? 6 : 14;
        if (stripShown) measured += strip_->metrics().plateHeight();
        if (toastRoom) measured += 2 * QFontMetricsF(PlayerStyle::font(Text::callout, QFont::Medium)).lineSpacing() + 12;
        if (stripShown && toastRoom) measured += compact ? 6 : 8;
    }
    if (measured > 1) chrome = std::max(chrome, measured);
    return chrome;
}

// A window lower than its chrome gets an empty stage, not one of negative height.
QRectF PlayerOverlayWidget::stage() const { return QRectF(0, 0, width(), std::max(0.0, height() - chromeHeight())); }

SheetMetrics PlayerOverlayWidget::metrics() const {
    const QRectF s = stage();
    return SheetMetrics::forStage(s.width(), s.height());
}

void PlayerOverlayWidget::relayout() {
    const bool compact = P::isCompactOverlay(width(), height());
    const bool stripShown = P::showsStrip(model_, strip_->popoverOpen());
    // Comes before anything that reads the strip's metrics: its position below and, at the next
    // paint, chromeHeight() all build on the size chosen here.
    strip_->fitTo(width() - 2 * (compact ? 6 : 12), compact);
    const PlaybackStripMetrics& m = strip_->metrics();
    const double shadow = m.shadowRadius() + m.shadowOffset();
    const double bottom = height() - (compact ? 6 : 14);
    // The strip's widget carries its shadow margin, so it is placed by its plate. With a height of
    // 600, a plate of 44 and a shadow of 18, the widget goes to 524: the plate then starts at 542
    // and ends at 586, 14 above the bottom edge.
    strip_->move(int(std::round(width() / 2.0 - strip_->width() / 2.0)), int(std::round(bottom - m.plateHeight() - shadow)));
    // Whether the strip is set to show, not whether it shows: before the window is shown nothing is
    // visible, and a strip never hidden then would come up with the window.
    if (strip_->isHidden() == stripShown) strip_->setVisible(stripShown);
    // With nothing to show the overlay steps aside: the picture is then painted alone, and the
    // pointer's movements reach the picture (which reports them as activity).
    const bool needed = stripShown || model_.toast() || model_.phase() != Phase::playing;
    // Equal values mean the overlay is in the wrong state: hidden while needed, or not hidden
    // while not needed.
    if (isHidden() == needed) setVisible(needed);
    update();
    // Every move of the selection brings its row into view at the next paint, also when several
    // moves come between two paints and end on the row the sheet last scrolled for.
    if (model_.selection() != seenSelection_) {
        seenSelection_ = model_.selection();
        // An empty value makes paintPauseSheet() follow the selection even if it ends on the row
        // it followed last.
        scrolledSelection_.reset();
    }
    // A new toast is said once, without taking the keyboard from where it is.
    if (model_.toast() && model_.toastCount() != announcedToast_) {
        // The count is compared, not the text, so a new toast with the same words is said again.
        announcedToast_ = model_.toastCount();
        Announcer::say(this, q(*model_.toast()));
    }
    // The selected row is where a screen reader's attention goes as the keys move it, while the
    // keyboard is in this window: an alert over it (Ctrl+Q's) has the keyboard, and its button is
    // what is heard.
    const auto phase = model_.phase();
    // No selection counts while the reset page is up, the strip has the keyboard or the window is
    // inactive. That empty state is stored as well, so coming back to the same row announces it
    // again.
    const std::optional<PlayerSessionModel::SheetAction> selection =
        phase == Phase::paused && !model_.resetAsk() && sheetHasKeyboard() && isActiveWindow()
            ? std::optional(model_.selection())
            : std::nullopt;
    if (selection != announcedSelection_) {
        announcedSelection_ = selection;
        const auto now = spoken();
        // The position in spoken() is the index screen readers know the element by, so the
        // selected entry's place is what gets reported. With no selection the loop does not run.
        for (std::size_t i = 0; selection && i < now.size(); ++i) {
            if (now[i].element.selected) notifyPaintedFocus(this, static_cast<int>(i));
        }
    }
}

void PlayerOverlayWidget::resizeEvent(QResizeEvent*) { relayout(); }

void PlayerOverlayWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // All of these are filled again by whatever is drawn below. Anything left from the last paint
    // would keep taking clicks for a card that is no longer there.
    hits_.clear();
    card_ = QRectF();
    rowRects_ = {};
    cancelRect_ = confirmRect_ = resumeHereRect_ = toastRect_ = endingRect_ = QRectF();
    hoverRects_.clear();
    const SheetMetrics m = metrics();
    const bool sheet = model_.phase() == Phase::paused || model_.phase() == Phase::ending;
    const bool endPanel = model_.phase() == Phase::handed || model_.phase() == Phase::ended;
    // A card shown anew starts at its top (the sheet: with its selected row in view).
    if (!sheet) {
        scrolledSelection_.reset();
        hoveredRow_.reset();
    }
    // scroll_ serves both the sheet and the end panel; an offset from one must not carry over to
    // the other.
    if (endPanel != endPanelShown_) scroll_ = 0;
    endPanelShown_ = endPanel;
    if (!sheet && !endPanel) {
        scroll_ = 0;
        scrollRange_ = 0;
    }
    switch (model_.phase()) {
    case Phase::playing:
        break;
    case Phase::paused:
    case Phase::ending:
        paintPauseSheet(p, m);
        break;
    case Phase::handed:
    case Phase::ended:
        paintEndPanel(p, m);
        break;
    }
    // Painted after the cards, so it lies on top, and outside their clip, which each card has
    // restored by now.
    paintToast(p);
}

// Draws the toast centred above the strip, or above the bottom margin when the strip is not shown,
// with the same gaps that chromeHeight() reserves.
void PlayerOverlayWidget::paintToast(QPainter& p) {
    if (!model_.toast()) return;
    const bool compact = P::isCompactOverlay(width(), height());
    const QFont font = PlayerStyle::font(Text::callout, QFont::Medium);
    const QString text = q(*model_.toast());
    // The box is at most 420 wide and keeps the side margins, and 24 of it is padding. A regular
    // window 800 wide leaves min(420, 776) - 24 = 396 for the text; a compact one 300 wide leaves
    // 288 - 24 = 264.
    const double maxText = std::min(420.0, width() - 2.0 * (compact ? 6 : 12)) - 24;
    const QFontMetricsF metrics(font);
    // The spare pixel keeps rounding from wrapping a text that fits on one line.
    const double textWidth = std::min(maxText, metrics.horizontalAdvance(text) + 1);
    const double h = textHeight(font, text, textWidth, 2) + 12;
    // At most two lines: a longer text ends its second line with "…" rather than running out of
    // its box (down over the strip).
    const QString shown = twoLines(font, text, textWidth);
    double bottom = height() - (compact ? 6 : 14);
    if (P::showsStrip(model_, strip_->popoverOpen())) bottom -= strip_->metrics().plateHeight() + (compact ? 6 : 8);
    // The added 24 and the 12 inside h are the padding that the adjusted() call below takes off
    // again, 12 at each side and 6 above and below.
    const QRectF box(width() / 2.0 - (textWidth + 24) / 2, bottom - h, textWidth + 24, h);
    PlayerStyle::paintMaterial(p, box, 10, false);
    p.setFont(font);
    p.setPen(PlayerStyle::primary());
    p.drawText(box.adjusted(12, 6, -12, -6), Qt::AlignCenter | Qt::TextWordWrap, shown);
    toastRect_ = box;
}

// Measures and draws with the same code, so the height the card is built from is the height that
// gets drawn. With `draw` false it returns before it touches the painter; the position does not
// matter then.
double PlayerOverlayWidget::paintHeader(QPainter& p, const SheetMetrics& m, double x, double y, double width, bool draw) {
    const bool tiny = m.tiny;
    const double spacing = tiny ? 8 : 12;
    double textLeft = x;
    double height = 0;
    if (m.showArt) {
        height = m.art;
        textLeft += m.art + spacing;
    }
    const QFont titleFont = tiny ? PlayerStyle::font(Text::headline) : PlayerStyle::font(Text::title2, QFont::DemiBold);
    const QFont subFont = PlayerStyle::font(Text::callout);
    const QString title = q(model_.gameTitle());
    const double textWidth = x + width - textLeft;
    const double titleH = textHeight(titleFont, title, textWidth, tiny ? 1 : 2);
    const double subH = m.showSubtitle ? QFontMetricsF(subFont).lineSpacing() : 0;
    const double textH = titleH + (m.showSubtitle ? 2 + subH : 0);
    // The taller of picture and text sets the height, and the other is centred against it: with a
    // picture of 64 and text of 40, the text starts 12 lower.
    height = std::max(height, textH);
    if (!draw) return height;
    if (m.showArt) {
        const QRectF square(x, y + (height - m.art) / 2, m.art, m.art);
        const double radius = tiny ? 6 : 8;
        const QImage art = artworkImage(model_);
        if (!art.isNull()) {
            drawArt(p, art, square, radius);
            // The pen set in either branch draws the outline after it, a little stronger over a
            // picture than over the placeholder.
            p.setPen(QPen(PlayerStyle::white(0.18), 1));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(PlayerStyle::quaternary());
            p.drawRoundedRect(square, radius, radius);
            const int glyph = 18;
            p.drawPixmap(QPointF(square.center().x() - glyph / 2.0, square.center().y() - glyph / 2.0),
                         PlayerSymbols::pixmap("gamecontroller", glyph, PlayerStyle::secondary(), devicePixelRatioF()));
            p.setPen(QPen(PlayerStyle::white(0.12), 1));
        }
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the 1-pixel outline on whole pixels inside the square.
        p.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    const double top = y + (height - textH) / 2;
    p.setFont(titleFont);
    p.setPen(PlayerStyle::primary());
    const QString shown = tiny ? QFontMetricsF(titleFont).elidedText(title, Qt::ElideRight, textWidth) : title;
    p.drawText(QRectF(textLeft, top, textWidth, titleH), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown);
    if (m.showSubtitle) {
        p.setFont(subFont);
        p.setPen(PlayerStyle::secondary());
        const QString sub = QFontMetricsF(subFont).elidedText(
            q(P::sheetSubtitle(model_.systemName(), model_.engineName(), model_.coreName())), Qt::ElideRight, textWidth);
        p.drawText(QRectF(textLeft, top + titleH + 2, textWidth, subH), Qt::AlignLeft | Qt::AlignVCenter, sub);
    }
    return height;
}

// Centres a card in the stage, no higher than m.maxHeight: a natural height of 500 with a maximum
// of 380 gives a card of 380 and leaves 120 to scroll. Sets card_, which the callers and the wheel
// handler then work from.
void PlayerOverlayWidget::openCard(QPainter& p, const SheetMetrics& m, double w, double natural, bool tiny) {
    const double cardH = std::min(natural, m.maxHeight);
    const QRectF s = stage();
    card_ = QRectF(s.center().x() - w / 2, s.center().y() - cardH / 2, w, cardH);
    PlayerStyle::paintShadow(p, card_, m.corner, tiny ? 8 : 24, tiny ? 2 : 12, 0.5);
    PlayerStyle::paintMaterial(p, card_, m.corner, true, 0.84);
    // Left open on purpose: the caller draws its content under this clip and must end with the
    // matching restore(). The shadow is painted before it, as the clip would cut it away.
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(card_, m.corner, m.corner);
    p.setClipPath(clip);
}

// Works in passes: measure header and rows, open the card at the resulting height, place the rows
// in content coordinates, settle the scroll offset, then draw. While ending, one line with a busy
// ring takes the place of the rows; while a reset is being asked about, its page is drawn in the
// same card.
void PlayerOverlayWidget::paintPauseSheet(QPainter& p, const SheetMetrics& m) {
    const bool tiny = m.tiny;
    const double pad = m.padding, w = m.width, cw = w - 2 * pad;
    const QFont titleFont = PlayerStyle::font(Text::callout, QFont::DemiBold);
    const QFont mediumFont = PlayerStyle::font(Text::callout, QFont::Medium);
    const QFont hintFont = PlayerStyle::font(Text::subheadline);
    const auto rows = P::sheetRows(model_);
    const double rowPadV = tiny ? 4 : 7, rowPadH = tiny ? 8 : 10;
    const double symbolBox = tiny ? 18 : 22;
    // The last 16 pixels before the right padding stay free for the selected row's chevron, which
    // starts 10 before that padding, 6 clear of the text. They are kept free on all rows, so
    // moving the selection never wraps a hint anew.
    const double textWidth = cw - 2 * rowPadH - symbolBox - (tiny ? 8 : 10) - 4 - 12;
    // Title, 1 pixel, hint lines and padding, but at least m.rowMin. A title of 16 and two hint
    // lines of 14 with a padding of 7 give 16 + 1 + 28 + 14 = 59.
    auto rowHeight = [&](const P::SheetRowContent& row) {
        double h = QFontMetricsF(titleFont).lineSpacing();
        if (m.hintLines >= 1) h += 1 + textHeight(hintFont, q(row.hint), textWidth, m.hintLines);
        return std::max(m.rowMin, h + 2 * rowPadV);
    };

    // Natural height of the content.
    const double headerH = paintHeader(p, m, 0, 0, cw, false);
    const double headerGap = tiny ? 4 : 12;
    const bool ending = model_.phase() == Phase::ending;
    // The ending line wraps beside its busy ring: what an end waits for is said in full.
    const QFont endingFont = PlayerStyle::font(Text::callout);
    const QString endingText = QString::fromStdString(model_.endingLine());
    // The 24 is the ring's 14 and the gap of 10 between ring and text.
    const double endingTextW = std::max(0.0, cw - 24);
    const double endingTextH = textHeight(endingFont, endingText, endingTextW, 0);
    const double endingH = std::max(m.rowMin, endingTextH + 2 * (tiny ? 6 : 12));
    const double hairPad = tiny ? 4 : 8;
    // Needs at least four rows from sheetRows(). With rows of 50, a gap of 8 and a hairPad of 8
    // the sum is 50 + 8 + 50 + 1 + 50 + 16 + 1 + 50 = 226; the single pixels are the separator
    // lines.
    double rowsH = ending ? endingH
                          : rowHeight(rows[0]) + m.gap + rowHeight(rows[1]) + 1 + rowHeight(rows[2]) + 2 * hairPad + 1 +
                                rowHeight(rows[3]);
    double stackH = headerH + headerGap + rowsH;
    // Gives a tiny card a least content height of 160, or what the stage allows. With a padding of
    // 8, a maximum of 150 gives 134 and a maximum of 300 gives 160.
    if (tiny) stackH = std::max(stackH, std::min(std::max(m.maxHeight - 2 * pad, 0.0), 160.0));
    const double natural = stackH + 2 * pad;
    openCard(p, m, w, natural, tiny);
    const double cardH = card_.height();

    // Row positions (content coordinates from the card's top), for scrolling and clicks.
    struct Placed {
        // Points into `rows`, which stays unchanged for the rest of this paint.
        const P::SheetRowContent* row;
        QRectF rect;
    };
    std::vector<Placed> placed;
    double y = pad + headerH + headerGap;
    QRectF boxRect;
    if (!ending) {
        // From here y takes the same steps, in the same order, as the sum in rowsH. The two have
        // to change together, or the last row would leave a gap at the foot or be cut off.
        placed.push_back({&rows[0], QRectF(pad, y, cw, rowHeight(rows[0]))});
        y += placed.back().rect.height() + m.gap;
        const double boxTop = y;
        placed.push_back({&rows[1], QRectF(pad, y, cw, rowHeight(rows[1]))});
        y += placed.back().rect.height() + 1;
        placed.push_back({&rows[2], QRectF(pad, y, cw, rowHeight(rows[2]))});
        y += placed.back().rect.height();
        // The second and third rows share one box, including the separator pixel between them.
        boxRect = QRectF(pad, boxTop, cw, y - boxTop);
        y += 2 * hairPad + 1;
        placed.push_back({&rows[3], QRectF(pad, y, cw, rowHeight(rows[3]))});
    }
    // A card taller than the stage scrolls: by the least amount that shows the selected row when it
    // is shown, when the selection moves and when its height changes; the wheel scrolls it between.
    const bool scrolling = natural > m.maxHeight + 0.5;
    if (!scrolling) {
        scroll_ = 0;
        scrollRange_ = 0;
    } else {
        // What does not fit. wheelEvent() uses it as its limit, and zero tells it there is nothing
        // to scroll.
        scrollRange_ = natural - cardH;
        // Between these events the offset is left alone: a repaint for a hover or a toast must not
        // pull the card back from where the wheel put it.
        const bool follow = !scrolledSelection_ || *scrolledSelection_ != model_.selection() ||
                            scrolledMaxHeight_ != m.maxHeight;
        if (follow) {
            for (const Placed& pl : placed) {
                if (pl.row->action != model_.selection()) continue;
                // Coordinates here are the content's. In a card of 380, a row from 400 to 450
                // moves the offset from 0 to 70, so its bottom meets the card's; a row starting at
                // 90 under an offset of 120 brings it back to 90.
                if (pl.rect.top() - scroll_ < 0) scroll_ = pl.rect.top();
                if (pl.rect.bottom() - scroll_ > cardH) scroll_ = pl.rect.bottom() - cardH;
            }
            scrolledSelection_ = model_.selection();
            scrolledMaxHeight_ = m.maxHeight;
        }
        // The range may have shrunk since the last paint, for instance after the window grew, and
        // an old offset could then point past the end.
        scroll_ = std::clamp(scroll_, 0.0, scrollRange_);
    }
    // Turns content coordinates into the widget's: content y 0 lies scroll_ pixels above the
    // card's top.
    const QPointF origin = card_.topLeft() - QPointF(0, scroll_);

    // Under the reset page the sheet is drawn fully transparent instead of being skipped, so
    // rowRects_ is still filled in.
    p.setOpacity(model_.resetAsk() ? 0.0 : 1.0);
    paintHeader(p, m, origin.x() + pad, origin.y() + pad, cw, true);
    if (ending) {
        p.setFont(endingFont);
        p.setPen(PlayerStyle::secondary());
        // A compact card keeps the pause sheet's height: the line sits in the middle of what the
        // header leaves, not at its top over an empty band.
        const double spare = std::max(0.0, stackH - headerH - headerGap - rowsH);
        const QRectF row(origin.x() + pad, origin.y() + pad + headerH + headerGap + spare / 2, cw, endingH);
        // A small busy ring and the line (wrapped where it is longer than the card), centred together.
        const QFontMetricsF metrics(endingFont);
        // The width the wrapped text really takes, so a short line is centred together with its
        // ring. A text 200 wide makes a total of 224, and the ring starts 112 left of the middle.
        const double tw = std::min(endingTextW, metrics.boundingRect(QRectF(0, 0, endingTextW, 10000), Qt::TextWordWrap,
                                                                      endingText).width());
        const double total = 14 + 10 + tw;
        const QRectF ring(row.center().x() - total / 2, row.center().y() - 7, 14, 14);
        p.setPen(QPen(PlayerStyle::secondary(), 2));
        // Angles are in sixteenths of a degree. The arc starts at the top and runs 270 degrees
        // clockwise, leaving the upper left quarter open.
        p.drawArc(ring, 90 * 16, -270 * 16);
        p.setPen(PlayerStyle::secondary());
        const QRectF line(ring.right() + 10, row.center().y() - endingTextH / 2, tw + 2, endingTextH);
        p.drawText(line, Qt::AlignVCenter | Qt::TextWordWrap, endingText);
        // Ring and text together are what a screen reader is given as the ending line's place, cut
        // to the part that the card shows.
        endingRect_ = line.united(ring).intersected(card_);
    } else {
        endingRect_ = {};
        p.setPen(Qt::NoPen);
        p.setBrush(PlayerStyle::white(0.05));
        p.drawRoundedRect(boxRect.translated(origin), 10, 10);
        p.setBrush(PlayerStyle::white(0.12));
        // The first line fills the pixel left between the two boxed rows; the second lies hairPad
        // below the box, with as much space again before the last row.
        p.drawRect(QRectF(origin.x() + pad + (tiny ? 8 : 46), origin.y() + placed[1].rect.bottom(), cw - (tiny ? 8 : 46), 1));
        p.drawRect(QRectF(origin.x() + pad, origin.y() + placed[2].rect.bottom() + hairPad, cw, 1));
        for (const Placed& pl : placed) {
            const P::SheetRowContent& row = *pl.row;
            const QRectF r = pl.rect.translated(origin);
            const bool selected = model_.selection() == row.action && sheetHasKeyboard();
            const double opacity = row.enabled ? 1.0 : 0.45;
            // Set anew for each row, as the dimming of a disabled one would otherwise carry over
            // to the next.
            p.setOpacity(model_.resetAsk() ? 0.0 : opacity);
            // A selected row shows its selection only, and a disabled one does not react to the
            // pointer.
            const bool hovered = !selected && row.enabled && hoveredRow_ == row.action && !model_.resetAsk();
            if (selected) {
                p.setPen(Qt::NoPen);
                p.setBrush(PlayerStyle::accent());
                p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 8, 8);
            } else if (hovered) {
                p.setPen(Qt::NoPen);
                p.setBrush(PlayerStyle::white(0.06));
                p.drawRoundedRect(r, 8, 8);
            }
            const QColor ink = selected ? QColor(Qt::white) : (row.prominent ? PlayerStyle::primary() : PlayerStyle::secondary());
            const double symbolSize = tiny ? 13 : 15;
            const QRectF box(r.left() + rowPadH, r.center().y() - symbolBox / 2, symbolBox, symbolBox);
            p.drawPixmap(QPointF(box.center().x() - symbolSize / 2, box.center().y() - symbolSize / 2),
                         PlayerSymbols::pixmap(q(row.symbol), int(symbolSize), ink, devicePixelRatioF()));
            const double tx = box.right() + (tiny ? 8 : 10);
            const QFont tf = (selected || row.prominent) ? titleFont : mediumFont;
            const double titleLine = QFontMetricsF(tf).lineSpacing();
            // Holds the 1-pixel gap under the title as well, which is why the hint's rectangle
            // below is hintH - 1 high.
            double hintH = m.hintLines >= 1 ? 1 + textHeight(hintFont, q(row.hint), textWidth, m.hintLines) : 0;
            // Centres title and hint as one block. With the row's middle at 100, a title of 16 and
            // a hintH of 29, the title starts at 77.5.
            const double top = r.center().y() - (titleLine + hintH) / 2;
            p.setFont(tf);
            p.setPen(ink);
            p.drawText(QRectF(tx, top, textWidth, titleLine), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(tf).elidedText(q(row.title), Qt::ElideRight, textWidth));
            if (m.hintLines >= 1) {
                p.setFont(hintFont);
                p.setPen(selected ? PlayerStyle::white(0.92) : PlayerStyle::secondary());
                p.drawText(QRectF(tx, top + titleLine + 1, textWidth, hintH - 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                           q(row.hint));
            }
            if (selected) {
                p.drawPixmap(QPointF(r.right() - rowPadH - 10, r.center().y() - 5),
                             PlayerSymbols::pixmap("chevron.right", 10, Qt::white, devicePixelRatioF()));
            }
            // Indexed by the action's value and recorded for disabled rows too, as spoken() lists
            // them. Cutting it to the card leaves an empty rectangle for a row that is scrolled
            // out of view.
            rowRects_[static_cast<std::size_t>(row.action)] = r.intersected(card_);
            if (row.enabled && !model_.resetAsk() && model_.phase() == Phase::paused) {
                const auto action = row.action;
                // Holds the action by value: `row` belongs to this paint and is gone when the
                // click comes. The cut rectangle keeps clicks outside the card from reaching a
                // hidden part of the row.
                hits_.push_back({r.intersected(card_), [this, action] { model_.clickRow(action); }});
                hoverRects_.emplace_back(r.intersected(card_), action);
            }
        }
    }
    // The last row's opacity must not dim the scroll indicator, nor hide the reset page, which
    // comes while the rows are at zero.
    p.setOpacity(1.0);
    if (scrolling) {
        // The scroll indicator.
        const double trackH = cardH - 2 * m.corner;
        // The thumb is to its track as the card is to its content, but at least 20 long. A card of
        // 380 with corners of 14 has a track of 352; content of 500 gives a thumb of about 267.5,
        // which moves down 42 when half of the range is scrolled.
        const double thumbH = std::max(20.0, trackH * cardH / natural);
        const double thumbY = card_.top() + m.corner + (trackH - thumbH) * (scroll_ / (natural - cardH));
        p.setPen(Qt::NoPen);
        p.setBrush(PlayerStyle::white(0.35));
        p.drawRoundedRect(QRectF(card_.right() - 6, thumbY, 3, thumbH), 1.5, 1.5);
    }

    if (model_.resetAsk()) {
        // The confirmation page, drawn inside the same card.
        const QRectF page = card_.adjusted(pad, pad, -pad, -pad);
        // The header drawn before was transparent, so it is drawn again, at the top of the page
        // whatever the sheet's scroll offset.
        const double hh = paintHeader(p, m, page.left(), page.top(), page.width(), true);
        const QFont askFont = tiny ? PlayerStyle::font(Text::headline) : PlayerStyle::font(Text::title3, QFont::DemiBold);
        const QFont noteFont = tiny ? PlayerStyle::font(Text::caption) : PlayerStyle::font(Text::callout);
        const double askH = QFontMetricsF(askFont).lineSpacing(), noteH = QFontMetricsF(noteFont).lineSpacing();
        const QSizeF buttonSize(tiny ? 64 : 80, tiny ? 26 : 30);
        const double buttonsTop = page.bottom() - buttonSize.height();
        // Centres the question between header and buttons but keeps 16 (tiny: 6) below the header.
        // With the header ending at 64, the buttons at 220 and text 44 high in all, it starts at
        // 64 + (200 - 64 - 44) / 2 = 110.
        const double textTop = std::max(page.top() + hh + (tiny ? 6 : 16),
                                        page.top() + hh + ((buttonsTop - (tiny ? 8 : 20)) - (page.top() + hh) - (askH + 4 + noteH)) / 2);
        p.setFont(askFont);
        p.setPen(PlayerStyle::primary());
        p.drawText(QRectF(page.left(), textTop, page.width(), askH), Qt::AlignLeft | Qt::AlignVCenter, "Reset game?");
        p.setFont(noteFont);
        p.setPen(PlayerStyle::secondary());
        p.drawText(QRectF(page.left(), textTop + askH + 4, page.width(), noteH), Qt::AlignLeft | Qt::AlignVCenter,
                   "Unsaved progress will be lost.");
        const QFont buttonFont = PlayerStyle::font(Text::callout, QFont::DemiBold);
        // Both `armed` values come from the same resetConfirmArmed(), so exactly one of the two
        // buttons is filled strongly and outlined.
        struct Button {
            QString title;
            bool armed;
            bool destructive;
            std::function<void()> action;
        };
        const Button buttons[] = {
            {"Cancel", !model_.resetConfirmArmed(), false, [this] { model_.cancelReset(); }},
            {"Reset", model_.resetConfirmArmed(), true, [this] { model_.confirmReset(); }},
        };
        double right = page.right();
        // Placed from the right edge, so Reset comes first. With a right edge of 400 and two
        // buttons of 80, Reset covers 320 to 400 and Cancel 234 to 314.
        for (int i = 1; i >= 0; --i) {
            const Button& b = buttons[i];
            const double bw = std::max(buttonSize.width(), QFontMetricsF(buttonFont).horizontalAdvance(b.title) + 2 * (tiny ? 6 : 10));
            const QRectF r(right - bw, buttonsTop, bw, buttonSize.height());
            right -= bw + 6;
            QColor fill = b.destructive ? (b.armed ? QColor(255, 69, 58) : QColor(255, 69, 58, 56))
                                        : (b.armed ? PlayerStyle::accent() : PlayerStyle::white(0.12));
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(r, 7, 7);
            if (b.armed) {
                p.setPen(QPen(PlayerStyle::white(0.9), 1.5));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), 7, 7);
            }
            p.setFont(buttonFont);
            p.setPen(b.destructive && !b.armed ? QColor(255, 69, 58) : QColor(Qt::white));
            p.drawText(r, Qt::AlignCenter, b.title);
            (b.destructive ? confirmRect_ : cancelRect_) = r;
            // The rows add no hits while the reset is being asked about, so these two are the
            // card's only targets.
            hits_.push_back({r, b.action});
        }
    }
    // Ends the save() made in openCard() and drops the card's clip with it.
    p.restore();
}

// One panel for two phases; only `handed` has the button that resumes here. Without a picture the
// space is given up, where the sheet's header would show a placeholder.
void PlayerOverlayWidget::paintEndPanel(QPainter& p, const SheetMetrics& m) {
    const bool tiny = m.tiny;
    const bool handed = model_.phase() == Phase::handed;
    const double pad = m.padding, w = m.width, cw = w - 2 * pad;
    const QImage art = artworkImage(model_);
    const bool showArt = m.showArt && !art.isNull();
    const double artSide = tiny ? 36 : m.art;
    const double spacing = tiny ? 6 : 10;
    const QFont titleFont = tiny ? PlayerStyle::font(Text::headline) : PlayerStyle::font(Text::title3, QFont::DemiBold);
    const QFont bodyFont = tiny ? PlayerStyle::font(Text::subheadline) : PlayerStyle::font(Text::callout);
    const QFont buttonFont = tiny ? PlayerStyle::font(Text::callout, QFont::DemiBold) : PlayerStyle::font(Text::body, QFont::DemiBold);
    const QString title = q(P::endPanelTitle(model_)), body = q(P::endPanelBody(model_));
    // The title is held to three lines, while the body has no limit and can make the content
    // longer than the card.
    const double titleH = textHeight(titleFont, title, cw, 3);
    const double bodyH = body.isEmpty() ? 0 : textHeight(bodyFont, body, cw, 0);
    double copyH = titleH + (body.isEmpty() ? 0 : spacing + bodyH);
    if (showArt) copyH += artSide + spacing;
    const double buttonH = QFontMetricsF(buttonFont).lineSpacing() + 2 * (tiny ? 6 : 8);
    // With a padding of 20, a title of 24, a spacing of 10 and a body of 64 the content is 40 + 98
    // = 138 high; a gap of 12 and a button of 36 make it 186 when the game was handed over.
    const double natural = 2 * pad + copyH + (handed ? m.gap + buttonH : 0);
    openCard(p, m, w, natural, tiny);
    // A text longer than the card has room for scrolls under the wheel; the button stays at the
    // card's foot.
    scrollRange_ = std::max(0.0, natural - card_.height());
    // A card that has grown since the last paint has less to scroll, so the kept offset is brought
    // back into range.
    scroll_ = std::clamp(scroll_, 0.0, scrollRange_);
    double y = card_.top() + pad - scroll_;
    if (showArt) {
        drawArt(p, art, QRectF(card_.center().x() - artSide / 2, y, artSide, artSide), 8);
        y += artSide + spacing;
    }
    p.setFont(titleFont);
    p.setPen(PlayerStyle::primary());
    p.drawText(QRectF(card_.left() + pad, y, cw, titleH), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, title);
    y += titleH;
    if (!body.isEmpty()) {
        y += spacing;
        p.setFont(bodyFont);
        p.setPen(PlayerStyle::secondary());
        p.drawText(QRectF(card_.left() + pad, y, cw, bodyH), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, body);
        y += bodyH;
    }
    if (scrollRange_ > 0) {
        const double cardH = card_.height();
        const double trackH = cardH - 2 * m.corner;
        const double thumbH = std::max(20.0, trackH * cardH / natural);
        const double thumbY = card_.top() + m.corner + (trackH - thumbH) * (scroll_ / scrollRange_);
        p.setPen(Qt::NoPen);
        p.setBrush(PlayerStyle::white(0.35));
        p.drawRoundedRect(QRectF(card_.right() - 6, thumbY, 3, thumbH), 1.5, 1.5);
    }
    if (handed) {
        // Where everything fits, both values are the same. In a longer card the text would push
        // the button out below; the second value holds it there, at 344 for a card ending at 400
        // with a padding of 20 and a button of 36.
        y = std::min(y + m.gap, card_.bottom() - pad - buttonH);
        const QString label = "Resume here";
        const double bw = tiny ? cw : QFontMetricsF(buttonFont).horizontalAdvance(label) + 36;
        const QRectF r(card_.center().x() - bw / 2, y, bw, buttonH);
        p.setPen(Qt::NoPen);
        p.setBrush(PlayerStyle::accent());
        p.drawRoundedRect(r, 8, 8);
        p.setFont(buttonFont);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, label);
        resumeHereRect_ = r;
        // The handler is looked up when the click comes, so one that is set or removed after this
        // paint is respected.
        hits_.push_back({r, [this] {
                             if (model_.onPauseAction) model_.onPauseAction(PauseMenuAction::of(PauseMenuAction::Kind::resumeHere));
                         }});
    }
    p.restore();
}

// Lists what is on screen, in reading order, from the model's state and the rectangles of the last
// paint. An entry's position is its index for paintedElement(), paintedAction() and the focus
// notice in relayout(), so all of them must use this one list.
std::vector<PlayerOverlayWidget::Spoken> PlayerOverlayWidget::spoken() const {
    std::vector<Spoken> out;
    auto text = [&](const std::string& name, const QRectF& where, QAccessible::Role role = QAccessible::StaticText) {
        Spoken s;
        s.element.role = role;
        s.element.name = q(name);
        s.element.rect = where.toAlignedRect();
        s.element.focusable = false;
        out.push_back(std::move(s));
    };
    auto button = [&](const std::string& name, const QRectF& where, bool selected, std::function<void()> press) {
        Spoken s;
        s.element.role = QAccessible::Button;
        s.element.name = q(name);
        s.element.rect = where.toAlignedRect();
        s.element.selectable = true;
        s.element.selected = selected;
        s.element.actions = {QAccessibleActionInterface::pressAction()};
        s.press = std::move(press);
        out.push_back(std::move(s));
    };
    const SheetMetrics m = metrics();
    switch (model_.phase()) {
    case Phase::playing: break;
    case Phase::paused:
    case Phase::ending: {
        // The heading stays the first entry, ahead of whatever the phase adds.
        text(model_.gameTitle(), card_, QAccessible::Heading);
        if (m.showSubtitle) {
            out.back().element.description = q(P::sheetSubtitle(model_.systemName(), model_.engineName(), model_.coreName()));
        }
        if (model_.phase() == Phase::ending) {
            // Until the ending line has been painted it has no rectangle, and the whole card
            // stands in for it.
            text(model_.endingLine(), endingRect_.isEmpty() ? card_ : endingRect_);
        } else if (model_.resetAsk()) {
            // The rows stay laid out underneath, hidden from assistive technology.
            text("Reset game?", card_);
            text("Unsaved progress will be lost.", card_);
            button("Cancel", cancelRect_, !model_.resetConfirmArmed(), [this] { model_.cancelReset(); });
            button("Reset", confirmRect_, model_.resetConfirmArmed(), [this] { model_.confirmReset(); });
        } else {
            for (const auto& row : P::sheetRows(model_)) {
                // Without a drawn hint line the hint is read as the hint; otherwise the label is
                // what is drawn, title and hint.
                const std::string label = m.hintLines == 0 || row.hint.empty() ? row.title : row.title + ", " + row.hint;
                const auto action = row.action;
                // Pressing goes through clickRow(), as a mouse click does, so both have the same
                // effect.
                button(label, rowRects_[static_cast<std::size_t>(action)], model_.selection() == action && sheetHasKeyboard(),
                       [this, action] { model_.clickRow(action); });
                if (m.hintLines == 0) out.back().element.description = q(row.hint);
                out.back().element.disabled = !row.enabled;
                // An empty press makes paintedAction() do nothing for a disabled row, which is
                // still listed and reported as disabled.
                if (!row.enabled) out.back().press = nullptr;
            }
        }
        break;
    }
    case Phase::handed:
    case Phase::ended: {
        text(P::endPanelTitle(model_), card_, QAccessible::Heading);
        const std::string body = P::endPanelBody(model_);
        // An empty body gets no entry, so the button after it is at index 2 with a body and at
        // index 1 without. paintedGeneration() counts that as a change of shape.
        if (!body.empty()) text(body, card_);
        if (model_.phase() == Phase::handed) {
            button("Resume here", resumeHereRect_, false, [this] {
                if (model_.onPauseAction) model_.onPauseAction(PauseMenuAction::of(PauseMenuAction::Kind::resumeHere));
            });
        }
        break;
    }
    }
    // Last in the list, so a toast coming or going does not shift the index of the other elements.
    if (model_.toast()) text(*model_.toast(), toastRect_);
    return out;
}

quint64 PlayerOverlayWidget::paintedGeneration() const {
    // The elements come and go with the phase, the reset page, the drawn hints and the toast.
    const int shape = static_cast<int>(model_.phase()) * 16 + (model_.resetAsk() ? 8 : 0) +
                      (metrics().hintLines == 0 ? 4 : 0) + (model_.toast() ? 2 : 0) +
                      (P::endPanelBody(model_).empty() ? 1 : 0);
    // The four flags add up to at most 15 and the phase counts in sixteens, so two different
    // states never give the same number. The generation only rises: going back to an earlier shape
    // is still a change.
    if (shape != spokenShape_) {
        spokenShape_ = shape;
        ++spokenGeneration_;
    }
    return spokenGeneration_;
}

int PlayerOverlayWidget::paintedCount() const { return static_cast<int>(spoken().size()); }

PaintedElement PlayerOverlayWidget::paintedElement(int index) const {
    const auto all = spoken();
    // The index comes from outside and may be older than the current list; out of range, it gets
    // an empty element.
    if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return {};
    return all[static_cast<std::size_t>(index)].element;
}

void PlayerOverlayWidget::paintedAction(int index, const QString& action) {
    if (action != QAccessibleActionInterface::pressAction()) return;
    const auto all = spoken();
    if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return;
    // `all` is this call's own copy, so the press stays valid even when running it changes the
    // model and with it the list.
    if (const auto& press = all[static_cast<std::size_t>(index)].press) press();
}

// Gives the place from the last paint, cut to the card; empty when no rows were drawn or this one
// was scrolled out of view.
QRectF PlayerOverlayWidget::rowRect(PlayerSessionModel::SheetAction row) const {
    return rowRects_[static_cast<std::size_t>(row)];
}

void PlayerOverlayWidget::mouseMoveEvent(QMouseEvent* e) {
    // While the overlay is shown it lies over the picture, so pointer movement has to be reported
    // from here.
    model_.noteActivity();
    std::optional<PlayerSessionModel::SheetAction> over;
    for (const auto& [rect, action] : hoverRects_) {
        if (rect.contains(e->position())) over = action;
    }
    // Repaints only when the pointer reaches another row or leaves them all, not at each move.
    if (over != hoveredRow_) {
        hoveredRow_ = over;
        update();
    }
}

void PlayerOverlayWidget::leaveEvent(QEvent*) {
    if (!hoveredRow_) return;
    hoveredRow_.reset();
    update();
}

void PlayerOverlayWidget::mousePressEvent(QMouseEvent* e) {
    for (const Hit& hit : hits_) {
        if (hit.rect.contains(e->position())) {
            // Copied before it runs: the action may lead to a paint that clears hits_, the list
            // being walked here. For the same reason the loop ends right after it.
            auto action = hit.action;
            action();
            return;
        }
    }
    // A press on no target is handed on to the parent widget.
    e->ignore();
}

void PlayerOverlayWidget::wheelEvent(QWheelEvent* e) {
    if (!card_.contains(e->position()) || scrollRange_ <= 0) return;
    // A usual wheel notch reports 120, which moves the content by 30 pixels; turning the wheel up
    // is positive and lowers the offset. The next paint keeps the result, since the followed
    // selection has not changed.
    scroll_ = std::clamp(scroll_ - e->angleDelta().y() / 4.0, 0.0, scrollRange_);
    update();
}

void PlayerOverlayWidget::keyPressEvent(QKeyEvent* e) {
    // The overlay interprets no key itself; the window decides what it means. An Escape that a
    // strip button ignored comes up through the strip and ends here as well.
    if (window_) window_->reportKey(e, true);
}

void PlayerOverlayWidget::keyReleaseEvent(QKeyEvent* e) {
    if (window_) window_->reportKey(e, false);
}

}  // namespace vantle
