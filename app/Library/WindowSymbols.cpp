/*
 * Draws single-colour symbols from SVG fragments held in a table, and passes names missing from it
 * on to other symbol sets. Both public functions look the name up, write the colour into the
 * fragment and parse the result. The icon path parses anew and keeps just the rendered pixmaps,
 * while the direct painting path reuses parsed renderers from a cache. Alpha never enters the SVG
 * text, so both apply it as painter opacity.
 */
#include "Library/WindowSymbols.hpp"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <map>
#include <memory>
#include <utility>

#include "Design/Glyphs.hpp"
#include "Library/LibrarySymbols.hpp"

namespace vantle::app {
namespace {

// Maps a symbol name to the body of its drawing, without the svg element around it. A colour must
// be written exactly as 'C', quotes included, since renderer() replaces only that form. The table
// is built on the first call and is constant afterwards.
const std::map<QString, QString>& drawings() {
    static const std::map<QString, QString> table{
        {"sidebar.left", "<rect x='2.5' y='4' width='19' height='16' rx='3' fill='none' stroke='C' stroke-width='2'/>"
                         "<path d='M9 4.5v15' stroke='C' stroke-width='2'/>"},
        {"house", "<path d='M3.5 11.5 12 4l8.5 7.5M6 9.8V20h4.5v-5.5h3V20H18V9.8' fill='none' stroke='C' "
                  "stroke-width='2' stroke-linejoin='round' stroke-linecap='round'/>"},
        {"exclamationmark.triangle", "<path d='M12 3.5 21.5 20h-19z' fill='none' stroke='C' stroke-width='2' "
                                     "stroke-linejoin='round'/><path d='M12 9.5v5' stroke='C' stroke-width='2' "
                                     "stroke-linecap='round'/><circle cx='12' cy='17.3' r='1.2' fill='C'/>"},
        {"exclamationmark.circle", "<circle cx='12' cy='12' r='9' fill='none' stroke='C' stroke-width='2'/>"
                                   "<path d='M12 7v6.5' stroke='C' stroke-width='2' stroke-linecap='round'/>"
                                   "<circle cx='12' cy='16.8' r='1.2' fill='C'/>"},
        {"info.circle", "<circle cx='12' cy='12' r='9' fill='none' stroke='C' stroke-width='2'/><path d='M12 "
                        "10.5V17' stroke='C' stroke-width='2' stroke-linecap='round'/><circle cx='12' cy='7.3' "
                        "r='1.2' fill='C'/>"},
        {"list.bullet", "<g fill='C'><circle cx='4.5' cy='6' r='1.6'/><circle cx='4.5' cy='12' r='1.6'/><circle "
                        "cx='4.5' cy='18' r='1.6'/></g><path d='M9 6h12M9 12h12M9 18h12' stroke='C' "
                        "stroke-width='2' stroke-linecap='round'/>"},
        {"line.3.horizontal.decrease", "<path d='M3 6h18M6.5 12h11M10 18h4' stroke='C' stroke-width='2' "
                                       "stroke-linecap='round'/>"},
        {"arrow.up.arrow.down", "<path d='M7.5 20V4M3.5 8l4-4 4 4M16.5 4v16M12.5 16l4 4 4-4' fill='none' "
                                "stroke='C' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/>"},
        {"rectangle.3.group", "<g fill='none' stroke='C' stroke-width='2'><rect x='2.5' y='4' width='19' "
                              "height='7' rx='1.8'/><rect x='2.5' y='14' width='8' height='6' rx='1.6'/><rect "
                              "x='13.5' y='14' width='8' height='6' rx='1.6'/></g>"},
        {"magnifyingglass", "<circle cx='10.5' cy='10.5' r='6.5' fill='none' stroke='C' stroke-width='2'/><path "
                            "d='M15.3 15.3 20.5 20.5' stroke='C' stroke-width='2.4' stroke-linecap='round'/>"},
        {"xmark", "<path d='M6 6l12 12M18 6 6 18' stroke='C' stroke-width='2.2' stroke-linecap='round'/>"},
        {"wifi.slash", "<path d='M3 9.5a13 13 0 0 1 18 0M6 13a8.5 8.5 0 0 1 12 0M9 16.4a4 4 0 0 1 6 0' "
                       "fill='none' stroke='C' stroke-width='2' stroke-linecap='round'/><circle cx='12' cy='19.5' "
                       "r='1.3' fill='C'/><path d='M4 3.5l16 17' stroke='C' stroke-width='2' "
                       "stroke-linecap='round'/>"},
        {"gamecontroller", "<path d='M7 7h10a5 5 0 0 1 4.8 6.3l-1 3.8a2.6 2.6 0 0 1-4.4 1.1L14.5 16h-5l-1.9 "
                           "2.2a2.6 2.6 0 0 1-4.4-1.1l-1-3.8A5 5 0 0 1 7 7z' fill='none' stroke='C' "
                           "stroke-width='2' stroke-linejoin='round'/><path d='M8 10v4M6 12h4' stroke='C' "
                           "stroke-width='1.8' stroke-linecap='round'/><circle cx='16' cy='11' r='1.1' "
                           "fill='C'/><circle cx='18' cy='13' r='1.1' fill='C'/>"},
    };
    return table;
}

// Returns a new renderer that the caller owns, or null when the name is not in the table; that
// null is what sends both public functions to the other symbol sets.
QSvgRenderer* renderer(const QString& name, const QColor& colour) {
    const auto it = drawings().find(name);
    if (it == drawings().end()) return nullptr;
    QString body = it->second;
    // The quotes are part of the match, so a curve command C inside path data would be left alone.
    // For pure red, stroke='C' becomes stroke='#ff0000'; HexRgb leaves the alpha out.
    body.replace(QStringLiteral("'C'"), QStringLiteral("'%1'").arg(colour.name(QColor::HexRgb)));
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>%1</svg>").arg(body);
    return new QSvgRenderer(svg.toUtf8());
}

// The renderers painted with, parsed once per symbol and colour: a list of offline games paints
// the same symbol on every row of every frame. Per thread (a renderer belongs to its thread) and
// bounded: the symbols are few, the colours those of the palettes in use.
QSvgRenderer* paintingRenderer(const QString& name, const QColor& colour) {
    thread_local std::map<std::pair<QString, QRgb>, std::unique_ptr<QSvgRenderer>> made;
    // rgb() reports the colour as opaque, so two colours that differ only in alpha share one
    // renderer.
    const auto key = std::make_pair(name, colour.rgb());
    if (const auto it = made.find(key); it != made.end()) return it->second.get();
    std::unique_ptr<QSvgRenderer> svg(renderer(name, colour));
    if (!svg) return nullptr;
    // Clearing destroys the renderers handed out before, so a returned pointer must not be kept
    // past the next call on the same thread. The 65th distinct pair finds 64 entries, drops them
    // and becomes the only one.
    if (made.size() >= 64) made.clear();
    return made.emplace(key, std::move(svg)).first->second.get();
}

}  // namespace

QIcon windowSymbol(const QString& name, const QColor& colour, int pixels) {
    std::unique_ptr<QSvgRenderer> svg(renderer(name, colour));
    if (!svg) {
        if (hasLibrarySymbol(name)) return librarySymbol(name, colour, pixels);
        return symbolIcon(name, colour, pixels);
    }
    QIcon icon;
    // With pixels at 32 the icon gets a 32 and a 64 pixel pixmap, so drawing at double size need
    // not enlarge the small one.
    for (const int scale : {1, 2}) {
        QImage image(pixels * scale, pixels * scale, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory, which would show around the strokes.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setOpacity(colour.alphaF());
        svg->render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void paintWindowSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& colour) {
    QSvgRenderer* svg = paintingRenderer(name, colour);
    if (!svg) {
        paintLibrarySymbol(painter, rect, name, colour);
        return;
    }
    painter.save();
    // Multiplying keeps an opacity the caller has already set: 0.5 on the painter and a colour
    // alpha of 0.5 draw at 0.25. The save and restore keep this change out of the caller's later
    // painting.
    painter.setOpacity(painter.opacity() * colour.alphaF());
    svg->render(&painter, rect);
    painter.restore();
}

}  // namespace vantle::app
