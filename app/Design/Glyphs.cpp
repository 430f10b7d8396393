/*
 * Turns symbol names and game systems into small single-colour pictures. A named symbol is an SVG
 * fragment in a table that is tinted, wrapped in an svg element and rendered into an icon. A game
 * system is first reduced to a family of shape, then drawn as vector paths straight on the
 * caller's painter. The two ways meet at the unknown system, which is painted through a symbol of
 * the table.
 */
#include "Design/Glyphs.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>

#include <map>

namespace vantle::app {
namespace {

// 24 × 24 drawings; "C" stands for the tint.
const std::map<QString, QString>& symbols() {
    // Built on the first call and shared by the later ones. It is constant, so an iterator taken
    // from it stays valid and the fragments can serve as templates for every tint.
    static const std::map<QString, QString> table{
        {QStringLiteral("gearshape"),
         QStringLiteral("<path fill='C' fill-rule='evenodd' d='M10.3 2h3.4l.5 2.6 1.7.8 2.2-1.5 2.4 2.4-1.5 2.2.8 "
                        "1.7 2.6.5v3.4l-2.6.5-.8 1.7 1.5 2.2-2.4 2.4-2.2-1.5-1.7.8-.5 2.6h-3.4l-.5-2.6-1.7-.8-2.2 "
                        "1.5-2.4-2.4 1.5-2.2-.8-1.7L2 13.7v-3.4l2.6-.5.8-1.7-1.5-2.2 2.4-2.4 2.2 1.5 1.7-.8zM12 "
                        "8.2a3.8 3.8 0 1 0 0 7.6 3.8 3.8 0 0 0 0-7.6z'/>")},
        {QStringLiteral("square.grid.2x2"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='2'><rect x='3' y='3' width='7.5' height='7.5' rx='1.8'/>"
                        "<rect x='13.5' y='3' width='7.5' height='7.5' rx='1.8'/><rect x='3' y='13.5' width='7.5' "
                        "height='7.5' rx='1.8'/><rect x='13.5' y='13.5' width='7.5' height='7.5' rx='1.8'/></g>")},
        {QStringLiteral("books.vertical"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='2' stroke-linejoin='round'><rect x='3' y='4' "
                        "width='5' height='16' rx='1'/><rect x='9.5' y='2.5' width='5' height='17.5' rx='1'/>"
                        "<path d='M16 5.2l3.8-1 3 15.5-3.8 1z'/></g>")},
        {QStringLiteral("questionmark.square"),
         QStringLiteral("<rect x='3' y='3' width='18' height='18' rx='4' fill='none' stroke='C' stroke-width='2'/>"
                        "<path d='M9.3 9.4a2.8 2.8 0 1 1 4.2 2.4c-1 .6-1.5 1.1-1.5 2.3' fill='none' stroke='C' "
                        "stroke-width='2' stroke-linecap='round'/><circle cx='12' cy='17.3' r='1.3' fill='C'/>")},
        {QStringLiteral("vantle.mark"),
         QStringLiteral("<rect x='2.5' y='3.5' width='19' height='17' rx='4' fill='none' stroke='C' stroke-width='2'/>"
                        "<rect x='6' y='6.5' width='12' height='7' rx='1.2' fill='C'/><path d='M11 8.2l3 1.8-3 1.8z' "
                        "fill='#00000000' stroke='none'/><rect x='6' y='16' width='4' height='1.6' rx='.8' fill='C'/>"
                        "<circle cx='15.5' cy='16.8' r='1.1' fill='C'/><circle cx='18' cy='15.4' r='1.1' fill='C'/>")},
        {QStringLiteral("sun.max"),
         QStringLiteral("<circle cx='12' cy='12' r='4.2' fill='none' stroke='C' stroke-width='2'/><g stroke='C' "
                        "stroke-width='2' stroke-linecap='round'><path d='M12 2.5v2.2M12 19.3v2.2M2.5 12h2.2M19.3 12h2.2"
                        "M5.3 5.3l1.6 1.6M17.1 17.1l1.6 1.6M5.3 18.7l1.6-1.6M17.1 6.9l1.6-1.6'/></g>")},
        {QStringLiteral("moon"),
         QStringLiteral("<path d='M20 14.6A8.5 8.5 0 0 1 9.4 4a8.5 8.5 0 1 0 10.6 10.6z' fill='none' stroke='C' "
                        "stroke-width='2' stroke-linejoin='round'/>")},
        {QStringLiteral("checkmark.circle.fill"),
         QStringLiteral("<path fill='C' fill-rule='evenodd' d='M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm4.6 6.3l-6 6.4"
                        "-2.9-2.9-1.4 1.4 4.3 4.3 7.4-7.8z'/>")},
        {QStringLiteral("circle"),
         QStringLiteral("<circle cx='12' cy='12' r='9.2' fill='none' stroke='C' stroke-width='1.6'/>")},
        // A toolbar's overflow button, by the way the toolbar runs.
        {QStringLiteral("chevron.right.2"),
         QStringLiteral("<path d='M6 6l6 6-6 6M13 6l6 6-6 6' fill='none' stroke='C' stroke-width='2' "
                        "stroke-linecap='round' stroke-linejoin='round'/>")},
        {QStringLiteral("chevron.left.2"),
         QStringLiteral("<path d='M18 6l-6 6 6 6M11 6l-6 6 6 6' fill='none' stroke='C' stroke-width='2' "
                        "stroke-linecap='round' stroke-linejoin='round'/>")},
        {QStringLiteral("chevron.down.2"),
         QStringLiteral("<path d='M6 6l6 6 6-6M6 13l6 6 6-6' fill='none' stroke='C' stroke-width='2' "
                        "stroke-linecap='round' stroke-linejoin='round'/>")},
    };
    return table;
}

}  // namespace

// The match is exact and case-sensitive. It tells a caller beforehand whether symbolIcon would
// find a drawing or return a null icon.
bool hasSymbol(const QString& name) { return symbols().count(name) > 0; }

QIcon symbolIcon(const QString& name, const QColor& colour, int pixels) {
    const auto it = symbols().find(name);
    if (it == symbols().end()) return {};
    // A copy, so the replacement below leaves the table's fragment with its placeholder for the
    // next tint.
    QString body = it->second;
    // The quotes are part of the match, so only whole attribute values are tinted and letters
    // inside path data stay as they are. HexRgb leaves the alpha out: half-transparent red becomes
    // '#ff0000', and its transparency comes from the painter's opacity below.
    body.replace(QStringLiteral("'C'"), QStringLiteral("'%1'").arg(colour.name(QColor::HexRgb)));
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>%1</svg>").arg(body);
    QSvgRenderer renderer(svg.toUtf8());
    QIcon icon;
    // Two sizes go into the icon: the default of 32 gives images of 32 and 64 pixels, the larger
    // one for dense screens and bigger requests.
    for (const int scale : {1, 2}) {
        QImage image(pixels * scale, pixels * scale, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, and the drawing covers only part of it, so without
        // this stray pixels would show around the symbol.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setOpacity(colour.alphaF());
        renderer.render(&painter);
        // The painter has to let go of the image before the image is turned into a pixmap.
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// The names are compared as text in paintSystemGlyph, so a name changed here must change there
// too; one that matches no branch there is drawn as the console.
const char* systemGlyphShape(GameSystem system) {
    switch (system) {
    case GameSystem::gb:
    case GameSystem::gbc:
    case GameSystem::ngp:
    case GameSystem::wonderswan: return "handheld";
    case GameSystem::gba:
    case GameSystem::gamegear:
    case GameSystem::psp:
    case GameSystem::vb:
    case GameSystem::nintendoSwitch: return "wide-handheld";
    case GameSystem::nds:
    case GameSystem::threeds: return "dual-screen";
    case GameSystem::segacd:
    case GameSystem::saturn:
    case GameSystem::dreamcast:
    case GameSystem::gamecube:
    case GameSystem::wii: return "disc";
    case GameSystem::msx:
    case GameSystem::dos: return "computer";
    case GameSystem::neogeo:
    case GameSystem::arcade: return "arcade";
    case GameSystem::unknown: return "unknown";
    // Any system not listed above, including one added to the enum later, is drawn as a console
    // without a warning from the compiler.
    default: return "console";
    }
}

void paintSystemGlyph(QPainter& painter, const QRectF& rect, GameSystem system, const QColor& colour) {
    const QString shape = QString::fromLatin1(systemGlyphShape(system));
    if (shape == QLatin1String("unknown")) {
        // The icon is rendered at the width cut to whole pixels, so 20.7 asks for 20. This branch
        // leaves before the painter's state is saved, so it has nothing to restore.
        symbolIcon(QStringLiteral("questionmark.square"), colour, static_cast<int>(rect.width()))
            .paint(&painter, rect.toRect());
        return;
    }
    // Drawn on a 24-unit square, then fitted (aspect kept) and centred.
    const double edge = std::min(rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shift comes before the scaling, so it is measured in the caller's units. For a 48 × 30
    // rectangle at the origin the edge is 30: the drawing starts at (9, 0) and each of its 24
    // units becomes 1.25.
    painter.translate(rect.center().x() - edge / 2, rect.center().y() - edge / 2);
    painter.scale(edge / 24.0, edge / 24.0);
    // The solid outline and its cut-outs are collected apart, in the 24-unit coordinates, and
    // combined once after the branches.
    QPainterPath body;
    QPainterPath holes;
    if (shape == QLatin1String("handheld")) {
        body.addRoundedRect(QRectF(6, 2, 12, 20), 2.2, 2.2);
        holes.addRoundedRect(QRectF(8, 4, 8, 7), 0.8, 0.8);
        holes.addEllipse(QPointF(15, 16), 1.2, 1.2);
        holes.addRect(QRectF(8, 15.4, 3.6, 1.2));
    } else if (shape == QLatin1String("wide-handheld")) {
        body.addRoundedRect(QRectF(1.5, 6, 21, 12), 4, 4);
        holes.addRoundedRect(QRectF(7, 8, 10, 8), 0.8, 0.8);
        holes.addEllipse(QPointF(19.3, 11), 1.1, 1.1);
        holes.addRect(QRectF(3, 11.4, 2.8, 1.2));
    } else if (shape == QLatin1String("dual-screen")) {
        body.addRoundedRect(QRectF(4, 1.5, 16, 10), 1.8, 1.8);
        body.addRoundedRect(QRectF(4, 12.5, 16, 10), 1.8, 1.8);
        holes.addRect(QRectF(7, 3.5, 10, 6));
        holes.addRect(QRectF(8, 14.5, 8, 6));
    } else if (shape == QLatin1String("disc")) {
        body.addEllipse(QPointF(12, 12), 10, 10);
        holes.addEllipse(QPointF(12, 12), 2.5, 2.5);
    } else if (shape == QLatin1String("computer")) {
        body.addRoundedRect(QRectF(2, 3, 20, 13), 1.5, 1.5);
        body.addRect(QRectF(7, 18, 10, 2.5));
        holes.addRect(QRectF(4, 5, 16, 9));
    } else if (shape == QLatin1String("arcade")) {
        QPolygonF cabinet{{6, 2}, {18, 2}, {18, 9}, {20, 13}, {20, 22}, {4, 22}, {4, 13}, {6, 9}};
        body.addPolygon(cabinet);
        // addPolygon leaves the outline open at its last point; this joins (6, 9) back to (6, 2).
        body.closeSubpath();
        holes.addRect(QRectF(8, 4, 8, 6));
        holes.addEllipse(QPointF(9, 15.5), 1.4, 1.4);
        holes.addEllipse(QPointF(15, 15.5), 1.4, 1.4);
    } else {  // console with a controller
        body.addRoundedRect(QRectF(1.5, 7, 21, 10), 5, 5);
        holes.addRect(QRectF(5, 11.3, 4.5, 1.4));
        holes.addRect(QRectF(6.55, 9.75, 1.4, 4.5));
        holes.addEllipse(QPointF(16, 12.8), 1.2, 1.2);
        holes.addEllipse(QPointF(18.6, 11.2), 1.2, 1.2);
    }
    // The holes are taken out of the shape and not painted over it, so whatever lies behind shows
    // through them. One single fill also keeps a translucent colour even across the shape's parts.
    painter.fillPath(body.subtracted(holes), colour);
    painter.restore();
}

}  // namespace vantle::app
