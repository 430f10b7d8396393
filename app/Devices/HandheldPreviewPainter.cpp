/*
 * Draws a laid-out handheld either as a shaded device or as a flat plate with holes cut through
 * it. The public paint call picks the branch from the layout's stencil flag, hands the pieces back
 * to front to a helper for their kind, then walks them again to add the focus and selection rings.
 * The helpers share one painter whose coordinates are layout points, and they leave its pen at
 * NoPen for the next one. Helpers for control pieces read the piece's control without testing it,
 * so the layout must have set it.
 */
#include "Devices/HandheldPreviewPainter.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace vantle::app {

namespace {

using Kind = HandheldPreviewPiece::Kind;

QRectF qrect(const PreviewRect& r) { return {r.x, r.y, r.width, r.height}; }

QColor grey(double level, double alpha = 1) { return QColor::fromRgbF(level, level, level, alpha); }
QColor rgb(double r, double g, double b, double alpha = 1) { return QColor::fromRgbF(r, g, b, alpha); }
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// The radius is capped at half the shorter side, so a large one ends in a capsule: a 66 × 26 piece
// asked for 40 gets 13.
QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    radius = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath ellipse(const QRectF& rect) {
    QPainterPath path;
    path.addEllipse(rect);
    return path;
}

// The plus-shaped outline: two bars 0.38 of the width thick, corners 6.
QPainterPath dpadCross(const QRectF& rect) {
    // For the 66-point cross the bars come out 25.08 thick.
    const double arm = rect.width() * 0.38;
    QPainterPath path;
    // The two bars overlap in the middle. Under the default odd-even rule that square would count
    // as outside the shape and stay empty; the winding rule keeps it filled.
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(QRectF(rect.center().x() - arm / 2, rect.top(), arm, rect.height()), 6, 6);
    path.addRoundedRect(QRectF(rect.left(), rect.center().y() - arm / 2, rect.width(), arm), 6, 6);
    // Merging the bars into one outline matters when the cross is stroked: two separate bars would
    // show their edges crossing in the middle.
    return path.simplified();
}

// In dark, the edge of a control a person clicks: the controls are dark greys on a dark grey body,
// and this line is what sets each apart from the body at 3:1 and more.
QColor darkControlEdge() { return grey(1, 0.6); }
constexpr double darkControlEdgeWidth = 1.5;

// A line stroked inside the path's border.
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QBrush& brush, double width) {
    // A pen of width 0 is a cosmetic one-pixel line in Qt, not an absent one, so a zero width has
    // to stop here.
    if (width <= 0) return;
    // The pen is centred on its path, so moving the path in by half the width puts the line's
    // outer edge on the rectangle's border. The corner radius shrinks by the same half to keep the
    // curves concentric.
    const QRectF inner = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(brush, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rounded(inner, std::max(0.0, radius - width / 2)));
    painter.setPen(Qt::NoPen);
}

// A soft drop shadow of a path: the path's shape, blurred (three box passes at half resolution)
// and drawn in `colour` under the offset.
void dropShadow(QPainter& painter, const QPainterPath& path, const QColor& colour, double radius, QPointF offset) {
    if (colour.alphaF() <= 0) return;
    // The margin has to hold the whole blur. Three passes of about radius / 2 each spread the
    // shape by 1.5 × radius, and 2 points are added for rounding; a radius of 16 gives 26 points
    // on each side. A smaller margin would cut the shadow off in a straight edge.
    const double pad = radius * 1.5 + 2;
    const QRectF bounds = path.boundingRect().adjusted(-pad, -pad, pad, pad);
    // Mask pixels per point: half the painter's horizontal scale, since a blurred shape loses
    // nothing visible at half resolution. A painter scale of 2 gives 1 pixel per point. The lower
    // limit keeps the mask from collapsing at tiny scales.
    const double device = std::max(0.25, painter.transform().m11()) * 0.5;
    const int w = std::max(1, int(std::ceil(bounds.width() * device)));
    const int h = std::max(1, int(std::ceil(bounds.height() * device)));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(device, device);
        // Applied after the scale, so it works in points: the top left of the padded bounds lands
        // on mask pixel (0, 0).
        p.translate(-bounds.topLeft());
        p.fillPath(path, Qt::black);
    }
    // Box blur, three passes each way, approximating a Gaussian of the given radius.
    const int r = std::max(1, int(std::round(radius * device / 2)));
    // Scratch copy of one row or one column, hence the longer of the two sides. The blur writes
    // back into the mask, and the running sum still needs the old values behind it.
    std::vector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = mask.scanLine(y);
            for (int x = 0; x < w; ++x) line[x] = row[x];
            int sum = 0;
            // The sum starts as the full window around the first pixel. Positions outside the row
            // repeat the edge pixel, so the divisor 2r + 1 holds everywhere.
            for (int x = -r; x <= r; ++x) sum += line[std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                row[x] = uchar(sum / (2 * r + 1));
                // Slides the window by one instead of adding it up again, which makes the cost
                // independent of the radius. With r = 4 at x = 10 the sum covers 6 to 14; moving
                // on adds pixel 15 and drops pixel 6.
                sum += line[std::min(x + r + 1, w - 1)] - line[std::max(x - r, 0)];
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) line[y] = mask.scanLine(y)[x];
            int sum = 0;
            for (int y = -r; y <= r; ++y) sum += line[std::clamp(y, 0, h - 1)];
            for (int y = 0; y < h; ++y) {
                mask.scanLine(y)[x] = uchar(sum / (2 * r + 1));
                sum += line[std::min(y + r + 1, h - 1)] - line[std::max(y - r, 0)];
            }
        }
    }
    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter p(&shadow);
        p.fillRect(shadow.rect(), colour);
        // DestinationIn keeps the flat colour in proportion to the mask's alpha, so the blurred
        // coverage multiplies with the colour's own alpha.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
    }
    // The target is given in points, so the painter stretches the half-resolution image back to
    // the size of the padded bounds and smooth edges hide the enlargement.
    painter.drawImage(QRectF(bounds.translated(offset)), shadow);
}

QFont font(double size, int weight) {
    QFont f;
    // Qt wants a whole pixel size above 0. Sizes here are in layout points, and the painter's
    // transform enlarges the text with everything else.
    f.setPixelSize(std::max(1, int(std::round(size))));
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Pressed and selected controls share one highlighted look; paintRing is what tells a selected one
// apart. With nothing selected, the empty optional equals no control.
bool emphasised(const HandheldPreviewPaint& paint, HandheldControl control) {
    return paint.lit.count(control) || paint.selected == control;
}

void paintShell(QPainter& painter, const PreviewRect& r, double radius, bool dark) {
    const QRectF rect = qrect(r);
    const QPainterPath path = rounded(rect, radius);
    dropShadow(painter, path, grey(0, dark ? 0.5 : 0.16), dark ? 22 : 16, {0, dark ? 15.0 : 10.0});
    const auto stops = handheldShellPaint(!dark);
    QLinearGradient fill(rect.topLeft(), rect.bottomRight());
    fill.setColorAt(0, stops[0]);
    fill.setColorAt(0.5, stops[1]);
    fill.setColorAt(1, stops[2]);
    painter.fillPath(path, fill);
    QLinearGradient rim(rect.topLeft(), rect.bottomLeft());
    rim.setColorAt(0, grey(1, dark ? 0.38 : 0.85));
    rim.setColorAt(1, grey(1, dark ? 0.08 : 0.28));
    strokeInside(painter, rect, radius, rim, 1.5);
    strokeInside(painter, rect.adjusted(3, 3, -3, -3), radius - 3, grey(0, dark ? 0.13 : 0.08), 1);
}

void paintScreenFace(QPainter& painter, const HandheldPreviewPiece& piece, const HandheldPreviewPaint& paint) {
    const QRectF rect = qrect(piece.rect);
    const bool dark = paint.dark;
    const QPainterPath outline = rounded(rect, 12);
    dropShadow(painter, outline, grey(0, dark ? 0.45 : 0.18), 4, {0, 2});
    painter.save();
    // Intersecting keeps the frame clip set by paintHandheldPreview in force; replacing it would
    // let the face draw outside the frame. The restore below drops this clip along with the text
    // font and pen.
    painter.setClipPath(outline, Qt::IntersectClip);
    painter.fillPath(outline, dark ? grey(0.055) : rgb(0.773, 0.765, 0.729));
    const QRectF glass = rect.adjusted(6, 6, -6, -6);
    QLinearGradient glassFill(glass.topLeft(), glass.bottomRight());
    glassFill.setColorAt(0, dark ? rgb(0.1, 0.17, 0.24) : rgb(0.2, 0.26, 0.32));
    glassFill.setColorAt(1, dark ? rgb(0.04, 0.09, 0.14) : rgb(0.11, 0.16, 0.21));
    painter.fillPath(rounded(glass, 9), glassFill);
    if (paint.selected) {
        const HandheldControl control = *paint.selected;
        const QString title = QString::fromUtf8(bindingTitle(control).data(), int(bindingTitle(control).size())).toUpper();
        // The key line is left out both when no lookup was supplied and when the lookup has no key
        // for this control.
        std::optional<QString> key = paint.keyName ? paint.keyName(control) : std::nullopt;
        const QRectF text = glass.adjusted(12, 0, -12, 0);
        // The title shrinks to 65 % of its size before it is cut short.
        double size = 18;
        QFont titleFont = font(size, QFont::Bold);
        // The size drops in steps of 0.5 to a floor of 11.7, but font() rounds to whole pixels, so
        // 17.5 still measures as 18 and the smallest title is 12 pixels. Whatever is too wide even
        // then is cut with an ellipsis below.
        while (QFontMetricsF(titleFont).horizontalAdvance(title) > text.width() && size > 18 * 0.65) {
            size = std::max(18 * 0.65, size - 0.5);
            titleFont = font(size, QFont::Bold);
        }
        const QFontMetricsF titleMetrics(titleFont);
        const QString shownTitle = titleMetrics.elidedText(title, Qt::ElideRight, text.width());
        const QFont keyFont = font(11, QFont::Medium);
        const QFontMetricsF keyMetrics(keyFont);
        // Title and key line are centred as one block with a 5-point gap; without a key the title
        // alone is centred.
        const double total = titleMetrics.height() + (key ? 5 + keyMetrics.height() : 0);
        double y = glass.center().y() - total / 2;
        painter.setFont(titleFont);
        painter.setPen(grey(1, 0.93));
        painter.drawText(QRectF(text.left(), y, text.width(), titleMetrics.height()), Qt::AlignCenter, shownTitle);
        y += titleMetrics.height() + 5;
        if (key) {
            painter.setFont(keyFont);
            painter.setPen(grey(1, 0.85));
            const QString line = keyMetrics.elidedText(QStringLiteral("PC KEY  ") + *key, Qt::ElideRight, text.width());
            painter.drawText(QRectF(text.left(), y, text.width(), keyMetrics.height()), Qt::AlignCenter, line);
        }
        painter.setPen(Qt::NoPen);
    }
    painter.restore();
    strokeInside(painter, rect, 12, grey(1, dark ? 0.24 : 0.55), 1);
}

// Takes no paint state: this screen shows no selection and looks the same in light and dark.
void paintSecondScreen(QPainter& painter, const HandheldPreviewPiece& piece) {
    const QRectF rect = qrect(piece.rect);
    painter.fillPath(rounded(rect, 8), rgb(0.055, 0.11, 0.16));
    strokeInside(painter, rect, 8, grey(1, 0.22), 2);
}

void paintDpad(QPainter& painter, const HandheldPreviewPiece& piece, bool dark) {
    const QRectF frame = qrect(piece.rect);
    painter.setPen(Qt::NoPen);
    painter.fillPath(ellipse(frame), grey(0, 0.24));
    // The cross is 66 points inside the 72-point frame, leaving 3 points of well around it. The
    // stencil cuts its hole with the same 66, so both modes must change together.
    const QRectF crossRect(frame.center().x() - 33, frame.center().y() - 33, 66, 66);
    const QPainterPath cross = dpadCross(crossRect);
    dropShadow(painter, cross, grey(0, 0.45), 3, {0, 2});
    QLinearGradient fill(crossRect.topLeft(), crossRect.bottomLeft());
    fill.setColorAt(0, grey(0.35));
    fill.setColorAt(1, grey(0.13));
    painter.fillPath(cross, fill);
    if (dark) {
        painter.setPen(QPen(darkControlEdge(), darkControlEdgeWidth));
        painter.setBrush(Qt::NoBrush);
        // Half the 1.5 pen width is taken off each side, so the line ends flush with the tips of
        // the cross.
        painter.drawPath(dpadCross(crossRect.adjusted(0.75, 0.75, -0.75, -0.75)));
        painter.setPen(Qt::NoPen);
    }
}

void paintChevron(QPainter& painter, QPointF centre, const std::string& direction, const QColor& colour) {
    // A bold chevron about 8 points across.
    QPointF a(-4, 2), b(0, -2), c(4, 2);
    // The unrotated chevron points up, because b has the smallest y. Positive angles turn
    // clockwise with y growing downwards, so 90 sends the tip from (0, -2) to (2, 0), pointing
    // right. Any other direction string leaves it pointing up.
    QTransform turn;
    if (direction == "down") turn.rotate(180);
    if (direction == "left") turn.rotate(-90);
    if (direction == "right") turn.rotate(90);
    QPainterPath path;
    path.moveTo(centre + turn.map(a));
    path.lineTo(centre + turn.map(b));
    path.lineTo(centre + turn.map(c));
    painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
}

// Draws over the cross that paintDpad has already painted, so the d-pad frame must come earlier in
// the piece list. An arm that isn't highlighted adds just its chevron.
void paintDpadArm(QPainter& painter, const HandheldPreviewPiece& piece, const HandheldPreviewPaint& paint) {
    const QRectF rect = qrect(piece.rect);
    const bool on = emphasised(paint, *piece.control);
    if (on) painter.fillPath(rounded(rect, 6), withAlpha(paint.accent, 0.72));
    paintChevron(painter, rect.center(), piece.symbol, grey(1, on ? 1 : 0.65));
}

void paintShoulder(QPainter& painter, const HandheldPreviewPiece& piece, const HandheldPreviewPaint& paint) {
    const QRectF rect = qrect(piece.rect);
    const bool on = emphasised(paint, *piece.control);
    const bool dark = paint.dark;
    const QPainterPath path = rounded(rect, 11);
    // The shadow doubles as a glow: a highlighted shoulder swaps the small dark shadow for a wider
    // one in the accent colour.
    dropShadow(painter, path, on ? withAlpha(paint.accent, 0.45) : grey(0, 0.3), on ? 9 : 3, {0, 2});
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    if (on) {
        fill.setColorAt(0, paint.accent);
        fill.setColorAt(1, withAlpha(paint.accent, 0.65));
    } else if (!dark) {
        fill.setColorAt(0, rgb(0.769, 0.761, 0.722));
        fill.setColorAt(1, rgb(0.639, 0.624, 0.588));
    } else {
        fill.setColorAt(0, grey(0.31));
        fill.setColorAt(1, grey(0.13));
    }
    painter.fillPath(path, fill);
    const QRectF inner = rect;
    // The shoulders stand above the body, against the page: in light their edge is a dark line that
    // sets them off from the light page at 3:1 and more.
    const double edge = on ? 1 : darkControlEdgeWidth;
    painter.setPen(QPen(on ? grey(1, 0.7) : dark ? darkControlEdge() : rgb(0.376, 0.369, 0.345), edge));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rounded(inner.adjusted(edge / 2, edge / 2, -edge / 2, -edge / 2), 9));
    painter.setFont(font(11, QFont::Bold));
    // In light, a near-black that reads at 4.5:1 on the darker end of the shoulder's gradient.
    painter.setPen(on ? grey(1) : dark ? grey(1, 0.72) : rgb(0.141, 0.137, 0.125));
    painter.drawText(rect, Qt::AlignCenter, QString::fromStdString(piece.label));
    painter.setPen(Qt::NoPen);
}

// A face button keeps its own hue rather than the accent. It colours the glow, rim and centre when
// highlighted, and the letter in dark; the grey covers controls that aren't face buttons.
QColor faceColour(HandheldControl control) {
    switch (control) {
    case HandheldControl::buttonX: return rgb(0.42, 0.68, 1.0);
    case HandheldControl::buttonY: return rgb(0.47, 0.82, 0.53);
    case HandheldControl::buttonA: return rgb(1.0, 0.43, 0.48);
    case HandheldControl::buttonB: return rgb(1.0, 0.8, 0.3);
    default: return grey(0.5);
    }
}

void paintFaceButton(QPainter& painter, const HandheldPreviewPiece& piece, const HandheldPreviewPaint& paint) {
    const QRectF rect = qrect(piece.rect);
    const HandheldControl control = *piece.control;
    const bool on = emphasised(paint, control);
    const QColor colour = faceColour(control);
    const QPainterPath disc = ellipse(rect);
    dropShadow(painter, disc, on ? withAlpha(colour, 0.75) : grey(0, 0.42), on ? 12 : 3, {0, on ? 0.0 : 2.0});
    // The bright spot sits up and to the left, at (11.2, 8.64) in a 32-point button, so the disc
    // reads as domed.
    QRadialGradient fill(QPointF(rect.left() + rect.width() * 0.35, rect.top() + rect.height() * 0.27), 25);
    fill.setFocalRadius(1);
    if (on) {
        fill.setColorAt(0, withAlpha(colour, 0.8));
        fill.setColorAt(1, grey(0.12));
    } else if (!paint.dark) {
        fill.setColorAt(0, rgb(0.659, 0.353, 0.455));
        fill.setColorAt(0.5, rgb(0.557, 0.247, 0.365));
        fill.setColorAt(1, rgb(0.416, 0.18, 0.271));
    } else {
        fill.setColorAt(0, grey(0.28));
        fill.setColorAt(1, grey(0.07));
    }
    painter.fillPath(disc, fill);
    const double rim = on ? 2 : paint.dark ? darkControlEdgeWidth : 1;
    painter.setPen(QPen(on ? colour : paint.dark ? darkControlEdge() : grey(1, 0.35), rim));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rect.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2));
    if (!piece.label.empty()) {
        painter.setFont(font(14, QFont::Bold));
        painter.setPen(on ? grey(1) : paint.dark ? colour : rgb(0.957, 0.945, 0.918));
        painter.drawText(rect, Qt::AlignCenter, QString::fromStdString(piece.label));
    }
    painter.setPen(Qt::NoPen);
}

// The rim stays the same whether or not the stick is highlighted; the state shows in the accent
// glow and the lighter cap.
void paintStick(QPainter& painter, const HandheldPreviewPiece& piece, const HandheldPreviewPaint& paint) {
    const QRectF rect = qrect(piece.rect);
    const bool on = emphasised(paint, *piece.control);
    const QPainterPath well = ellipse(rect);
    dropShadow(painter, well, on ? withAlpha(paint.accent, 0.5) : grey(0, 0.4), on ? 9 : 3, {0, 2});
    painter.fillPath(well, grey(0.055));
    const double rim = paint.dark ? 2 : 1;
    painter.setPen(QPen(paint.dark ? darkControlEdge() : grey(1, 0.15), rim));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rect.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2));
    // The cap is inset by 7, so a 60-point stick has a 46-point cap and the rest is the dark well
    // around it.
    const QRectF cap = rect.adjusted(7, 7, -7, -7);
    QRadialGradient fill(QPointF(cap.left() + cap.width() * 0.3, cap.top() + cap.height() * 0.25), 24);
    fill.setFocalRadius(2);
    fill.setColorAt(0, grey(on ? 0.55 : 0.35));
    fill.setColorAt(1, grey(0.11));
    painter.setPen(Qt::NoPen);
    painter.fillPath(ellipse(cap), fill);
    painter.setPen(QPen(grey(1, 0.12), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(cap.adjusted(1, 1, -1, -1));
    painter.setPen(Qt::NoPen);
}

void paintMenuCap(QPainter& painter, const HandheldPreviewPiece& piece, const HandheldPreviewPaint& paint) {
    const QRectF rect = qrect(piece.rect);
    const bool on = emphasised(paint, *piece.control);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, grey(0.3));
    fill.setColorAt(1, grey(0.12));
    painter.fillPath(rounded(rect, rect.height() / 2), fill);
    const double rim = on ? 2 : paint.dark ? darkControlEdgeWidth : 1;
    strokeInside(painter, rect, rect.height() / 2, on ? QBrush(paint.accent) : QBrush(paint.dark ? darkControlEdge() : grey(1, 0.25)), rim);
    QFont f = font(10, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    painter.setFont(f);
    painter.setPen(grey(1, on ? 1 : 0.8));
    painter.drawText(rect, Qt::AlignCenter, QString::fromStdString(piece.label).toUpper());
    painter.setPen(Qt::NoPen);
}

void paintRing(QPainter& painter, const HandheldPreviewPiece& piece, const HandheldPreviewPaint& paint) {
    const HandheldControl control = *piece.control;
    // Focus wins over selection, so a control with both gets one 3-point ring. A control with
    // neither gets width 0 and leaves at the next line.
    const double width = paint.focused == control ? 3 : paint.selected == control ? 2 : 0;
    if (width <= 0) return;
    // The ring lies outside the piece. A width of 3 fills the added band exactly; a width of 2
    // leaves a 1-point gap to the piece.
    const QRectF grown = qrect(piece.rect).adjusted(-3, -3, 3, 3);
    double radius = piece.radius + 3;
    // Round pieces take half the grown height rather than their stored radius: a 32-point face
    // button grows to 38 and gets a ring of radius 19.
    if (piece.kind == Kind::faceButton || piece.kind == Kind::stick || piece.kind == Kind::menuButton) {
        radius = grown.height() / 2;
    }
    strokeInside(painter, grown, radius, paint.accent, width);
}

}  // namespace

std::array<QColor, 3> handheldShellPaint(bool light) {
    if (light) return {rgb(0.894, 0.886, 0.851), rgb(0.851, 0.843, 0.808), rgb(0.741, 0.741, 0.706)};
    return {grey(0.31), grey(0.22), grey(0.115)};
}

QColor handheldPlateColour(bool dark) { return dark ? grey(1, 0.55) : grey(0, 0.5); }

void paintHandheldPreview(QPainter& painter, const HandheldPreviewLayout& layout, const HandheldPreviewPaint& paint) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    if (layout.stencil) {
        const double scale = std::max(painter.transform().m11(), 0.01);
        // The stencil is composed in its own image because cutting holes straight into this
        // painter would also erase what lies behind the handheld. An unset plate colour falls back
        // to the one for the scheme.
        const QImage layer = renderHandheldStencil(layout, paint.plate.isValid() ? paint.plate : handheldPlateColour(paint.dark),
                                                   scale);
        painter.drawImage(QRectF(0, 0, layout.width, layout.height), layer);
        painter.restore();
        return;
    }
    // Shadows, glows and rings that reach past the content frame are cut here.
    painter.setClipRect(QRectF(0, 0, layout.width, layout.height), Qt::IntersectClip);
    for (const auto& piece : layout.pieces) {
        switch (piece.kind) {
        case Kind::shell: paintShell(painter, piece.rect, piece.radius, paint.dark); break;
        case Kind::hinge:
            painter.fillPath(rounded(qrect(piece.rect), 4),
                             paint.dark ? grey(1, 0.14) : rgb(0.42, 0.41, 0.38, 0.45));
            break;
        case Kind::screen: paintScreenFace(painter, piece, paint); break;
        case Kind::secondScreen: paintSecondScreen(painter, piece); break;
        case Kind::dpad: paintDpad(painter, piece, paint.dark); break;
        case Kind::dpadArm: paintDpadArm(painter, piece, paint); break;
        case Kind::faceButton: paintFaceButton(painter, piece, paint); break;
        case Kind::stick: paintStick(painter, piece, paint); break;
        case Kind::shoulder: paintShoulder(painter, piece, paint); break;
        case Kind::menuButton: paintMenuCap(painter, piece, paint); break;
        }
    }
    // Rings wait for a second pass so that no piece painted later can cover them.
    for (const auto& piece : layout.pieces) {
        if (piece.control) paintRing(painter, piece, paint);
    }
    painter.restore();
}

QImage renderHandheldStencil(const HandheldPreviewLayout& layout, const QColor& plate, double scale) {
    const int w = std::max(1, int(std::ceil(layout.width * scale)));
    const int h = std::max(1, int(std::ceil(layout.height * scale)));
    QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    for (const auto& piece : layout.pieces) {
        // Plates go down in a pass of their own before any hole is cut; a plate painted after a
        // hole would close it again.
        if (piece.kind == Kind::shell) painter.fillPath(rounded(qrect(piece.rect), piece.radius), plate);
    }
    // From here on, painting removes what is there in proportion to the brush's alpha. Opaque
    // black therefore clears completely, and its colour doesn't matter.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    for (const auto& piece : layout.pieces) {
        const QRectF rect = qrect(piece.rect);
        switch (piece.kind) {
        case Kind::screen: painter.fillPath(rounded(rect, 12), Qt::black); break;
        case Kind::secondScreen: painter.fillPath(rounded(rect, 8), Qt::black); break;
        case Kind::dpad:
            painter.fillPath(dpadCross(QRectF(rect.center().x() - 33, rect.center().y() - 33, 66, 66)), Qt::black);
            break;
        case Kind::faceButton:
        case Kind::stick: painter.fillPath(ellipse(rect), Qt::black); break;
        // Hinges, d-pad arms, shoulders and menu buttons cut nothing; the arms already lie within
        // the cross hole.
        default: break;
        }
    }
    return layer;
}

}  // namespace vantle::app
