/*
 * Draws named symbols in a single colour, either straight onto a painter or as an icon. Names in
 * the local table become a small SVG document, tinted by svgFor() and rendered by
 * paintLibrarySymbol(); librarySymbol() runs the same path into an image. Other names go to the
 * design's symbol set, so a name present in both takes the local drawing.
 */
#include "Library/LibrarySymbols.hpp"

#include "Design/Glyphs.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include <map>

namespace vantle::app {
namespace {

// 24 × 24 drawings; "C" stands for the tint.
const std::map<QString, QString>& drawings() {
    // Built once, on the first call, and constant from then on. A drawing marks its tint as 'C' in
    // single quotes, the whole attribute value, because svgFor() replaces exactly those three
    // characters; a C among path commands stays as it is. Double quotes around it would leave the
    // mark untinted.
    static const std::map<QString, QString> table{
        {QStringLiteral("play.fill"), QStringLiteral("<path fill='C' d='M7 4.2v15.6a1 1 0 0 0 1.5.9l12.6-7.8a1 1 0 0 0 "
                                                     "0-1.8L8.5 3.3A1 1 0 0 0 7 4.2z'/>")},
        {QStringLiteral("cable.connector"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>"
                        "<rect x='7' y='8' width='10' height='9' rx='1.5'/><path d='M9.5 8V4M14.5 8V4M12 17v4'/></g>")},
        {QStringLiteral("cable.connector.slash"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>"
                        "<rect x='7' y='8' width='10' height='9' rx='1.5'/><path d='M9.5 8V4M14.5 8V4M12 17v4M3 3l18 18'/></g>")},
        {QStringLiteral("cpu"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='1.8' stroke-linecap='round'><rect x='6' y='6' "
                        "width='12' height='12' rx='2'/><rect x='9.5' y='9.5' width='5' height='5' rx='.8'/>"
                        "<path d='M9 3v3M12 3v3M15 3v3M9 18v3M12 18v3M15 18v3M3 9h3M3 12h3M3 15h3M18 9h3M18 12h3M18 15h3'/></g>")},
        {QStringLiteral("clock"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='2' stroke-linecap='round'><circle cx='12' cy='12' "
                        "r='9'/><path d='M12 7v5l3.5 2'/></g>")},
        {QStringLiteral("timer"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='2' stroke-linecap='round'><circle cx='12' cy='13' "
                        "r='8'/><path d='M12 13l3-3M10 2.5h4M12 2.5V5'/></g>")},
        {QStringLiteral("ellipsis"),
         QStringLiteral("<g fill='C'><circle cx='5' cy='12' r='2'/><circle cx='12' cy='12' r='2'/><circle cx='19' "
                        "cy='12' r='2'/></g>")},
        {QStringLiteral("play.circle"),
         QStringLiteral("<circle cx='12' cy='12' r='9.5' fill='none' stroke='C' stroke-width='1.8'/><path fill='C' "
                        "d='M10 8.2v7.6l6-3.8z'/>")},
        {QStringLiteral("externaldrive.badge.exclamationmark"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='1.8' stroke-linecap='round'><rect x='2.5' y='11' "
                        "width='14' height='7' rx='2'/><path d='M5 11l2-5h6'/><path d='M20 4v7'/></g><circle "
                        "cx='20' cy='15' r='1.2' fill='C'/><circle cx='13' cy='14.5' r='1' fill='C'/>")},
        {QStringLiteral("wifi.exclamationmark"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='2' stroke-linecap='round'><path d='M2.5 9.5a13 13 0 "
                        "0 1 14-3M5.5 13a8.5 8.5 0 0 1 9-2.2M9 16.4a3.8 3.8 0 0 1 3.5-1'/><path d='M20 7v8'/></g>"
                        "<circle cx='20' cy='19' r='1.3' fill='C'/><circle cx='12' cy='19' r='1.5' fill='C'/>")},
        {QStringLiteral("video.slash"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>"
                        "<rect x='2.5' y='7' width='13' height='10' rx='2'/><path d='M15.5 10.5l6-3.5v10l-6-3.5M2 3l19 18'/></g>")},
        {QStringLiteral("folder.badge.questionmark"),
         QStringLiteral("<g fill='none' stroke='C' stroke-width='1.8' stroke-linejoin='round' stroke-linecap='round'>"
                        "<path d='M2.5 6.5a1.5 1.5 0 0 1 1.5-1.5h4.5l2 2H20a1.5 1.5 0 0 1 1.5 1.5v9.5A1.5 1.5 0 0 1 20 19.5H4A1.5 1.5 0 0 1 2.5 18z'/>"
                        "<path d='M10 11.3a2 2 0 1 1 3 1.7c-.7.4-1 .8-1 1.6'/></g><circle cx='12' cy='17' r='1' fill='C'/>")},
        {QStringLiteral("exclamationmark.triangle"),
         QStringLiteral("<path d='M12 3.5l9.5 16.5h-19z' fill='none' stroke='C' stroke-width='1.8' "
                        "stroke-linejoin='round'/><path d='M12 9.5v5' stroke='C' stroke-width='2' "
                        "stroke-linecap='round'/><circle cx='12' cy='17.3' r='1.2' fill='C'/>")},
    };
    return table;
}

// An empty result means the table has no such name; paintLibrarySymbol() takes it as the cue to
// try the design's set.
QByteArray svgFor(const QString& name, const QColor& colour) {
    auto it = drawings().find(name);
    if (it == drawings().end()) return {};
    // A copy, so the shared table keeps its 'C' marks for the next colour.
    QString body = it->second;
    // HexRgb leaves the alpha out, so it travels as the opacity of the whole document: red with
    // alpha 51 of 255 gives '#ff0000' here and opacity 0.2 below.
    body.replace(QStringLiteral("'C'"), QStringLiteral("'%1'").arg(colour.name(QColor::HexRgb)));
    // The body goes in last, so nothing in it can be taken for a place marker. arg() writes the
    // number with a decimal point in any locale, as SVG requires.
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' opacity='%1'>%2</svg>")
                            .arg(colour.alphaF())
                            .arg(body);
    return svg.toUtf8();
}

}  // namespace

// Asks the same two sources paintLibrarySymbol() draws from.
bool hasLibrarySymbol(const QString& name) { return drawings().count(name) > 0 || hasSymbol(name); }

void paintLibrarySymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& colour) {
    const QByteArray svg = svgFor(name, colour);
    if (svg.isEmpty()) {
        // toAlignedRect() rounds outwards to whole pixels: a 10 × 10 rect at (0.5, 0.5) becomes 11
        // × 11 at (0, 0).
        if (hasSymbol(name)) symbolIcon(name, colour, 64).paint(&painter, rect.toAlignedRect());
        return;
    }
    QSvgRenderer renderer(svg);
    // The renderer stretches a drawing to the bounds it is given, so these are made square from
    // the shorter side. A 40 × 24 rect at the origin gives a side of 24 and a left edge of 20 - 12
    // = 8.
    const double side = std::min(rect.width(), rect.height());
    renderer.render(&painter, QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side));
}

QIcon librarySymbol(const QString& name, const QColor& colour, int pixels) {
    // Decided before any image is made, so the design's set receives the requested pixel size
    // rather than the fixed 64 used when painting.
    if (!drawings().count(name)) return symbolIcon(name, colour, pixels);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without the fill, leftovers would show around the
    // strokes.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is converted, so the drawing is
        // complete by then.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintLibrarySymbol(painter, QRectF(0, 0, pixels, pixels), name, colour);
    }
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace vantle::app
