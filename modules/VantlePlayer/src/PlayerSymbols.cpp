/*
 * Turns a symbol's name into a tinted square pixmap. The names and SVG fragments sit in one
 * constant table, which both public functions read. A request is first looked up in Qt's shared
 * pixmap cache; on a miss the fragment is wrapped in an SVG document, rendered black on a clear
 * pixmap, recoloured through its alpha and stored for the next request. The fragments carry shape
 * only, so one entry serves every colour and size. As it works on QPixmap and QPixmapCache,
 * drawing belongs on the GUI thread.
 */
#include "PlayerSymbols.hpp"

#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace vantle::PlayerSymbols {

namespace {

// Each symbol on a 24 × 24 grid, filled or stroked in black; the colour is applied afterwards.
const QHash<QString, const char*>& table() {
    // Built on the first call and shared from then on. The values are pointers to string literals,
    // so they stay valid for the whole run. SVG fills shapes by default, which is why the
    // line-drawn symbols say fill="none"; without it their outlines would become solid blobs. The
    // evenodd rule in "gamecontroller.fill" turns the inner cross and the two dots into holes.
    static const QHash<QString, const char*> symbols{
        {"play.fill", R"(<path d="M7 4.5v15a1 1 0 0 0 1.5.9l12-7.5a1 1 0 0 0 0-1.8l-12-7.5A1 1 0 0 0 7 4.5z"/>)"},
        {"pause.fill", R"(<rect x="5.5" y="4" width="4.5" height="16" rx="1.2"/><rect x="14" y="4" width="4.5" height="16" rx="1.2"/>)"},
        {"square.and.arrow.down",
         R"(<g fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M8 9H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-8a2 2 0 0 0-2-2h-2"/><path d="M12 2v12M8 10.5l4 4 4-4"/></g>)"},
        {"clock.arrow.circlepath",
         R"(<g fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M4.5 12a8 8 0 1 0 2.3-5.6"/><path d="M3.5 4v4.5H8"/><path d="M12 8v4.5l3 2"/></g>)"},
        {"forward.fill", R"(<path d="M2 6.2v11.6a.8.8 0 0 0 1.3.6L11 12.6v5.2a.8.8 0 0 0 1.3.6l9.3-5.8a.8.8 0 0 0 0-1.3l-9.3-5.8a.8.8 0 0 0-1.3.6v5.2L3.3 5.6A.8.8 0 0 0 2 6.2z"/>)"},
        {"speaker.slash.fill",
         R"(<path d="M3 9h3.5L11 5v14l-4.5-4H3z"/><g fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"><path d="M15 9.5l5 5M20 9.5l-5 5"/></g>)"},
        {"speaker.wave.1.fill",
         R"(<path d="M3 9h3.5L11 5v14l-4.5-4H3z"/><path d="M14.5 8.5a5 5 0 0 1 0 7" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/>)"},
        {"speaker.wave.2.fill",
         R"(<path d="M3 9h3.5L11 5v14l-4.5-4H3z"/><g fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"><path d="M14.5 8.5a5 5 0 0 1 0 7"/><path d="M17.5 5.5a9 9 0 0 1 0 13"/></g>)"},
        {"camera",
         R"(<g fill="none" stroke="#000" stroke-width="2" stroke-linejoin="round"><path d="M3 8.5a2 2 0 0 1 2-2h2.5l1.5-2h6l1.5 2H19a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><circle cx="12" cy="13" r="3.6"/></g>)"},
        {"info.circle",
         R"(<circle cx="12" cy="12" r="9" fill="none" stroke="#000" stroke-width="2"/><circle cx="12" cy="7.8" r="1.3"/><rect x="11" y="10.5" width="2" height="7" rx="1"/>)"},
        {"iphone.and.arrow.forward",
         R"(<g fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect x="3" y="2.5" width="10" height="19" rx="2.2"/><path d="M11 12h10M17.5 8.5L21 12l-3.5 3.5"/></g>)"},
        {"arrow.counterclockwise",
         R"(<g fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12a7 7 0 1 0 2.2-5.1"/><path d="M6.5 2.5v4.6h4.6"/></g>)"},
        {"chevron.right", R"(<path d="M9 5l7 7-7 7" fill="none" stroke="#000" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"gamecontroller",
         R"(<g fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round"><path d="M7 7h10a5 5 0 0 1 4.8 6.3l-.9 3.6a2.4 2.4 0 0 1-4.1 1L14.5 15.5h-5l-2.3 2.4a2.4 2.4 0 0 1-4.1-1l-.9-3.6A5 5 0 0 1 7 7z"/><path d="M8 10v4M6 12h4"/></g><circle cx="15.5" cy="11" r="1.1"/><circle cx="17.5" cy="13" r="1.1"/>)"},
        {"gamecontroller.fill",
         R"(<path fill-rule="evenodd" d="M7 7h10a5 5 0 0 1 4.8 6.3l-.9 3.6a2.4 2.4 0 0 1-4.1 1L14.5 15.5h-5l-2.3 2.4a2.4 2.4 0 0 1-4.1-1l-.9-3.6A5 5 0 0 1 7 7zM7.2 9.5v1.8H5.4v1.5h1.8v1.8h1.5v-1.8h1.8v-1.5H8.7V9.5zM15.5 9.9a1.1 1.1 0 1 0 0 2.2 1.1 1.1 0 0 0 0-2.2zM17.5 11.9a1.1 1.1 0 1 0 0 2.2 1.1 1.1 0 0 0 0-2.2z"/>)"},
        {"arcade.stick",
         R"(<circle cx="12" cy="6" r="3.2"/><rect x="11" y="8" width="2" height="8"/><rect x="3" y="15" width="18" height="6" rx="2"/>)"},
        {"cpu",
         R"(<g fill="none" stroke="#000" stroke-width="1.8"><rect x="6" y="6" width="12" height="12" rx="2"/><rect x="9.5" y="9.5" width="5" height="5" rx="1"/><path d="M9 2.5V6M15 2.5V6M9 18v3.5M15 18v3.5M2.5 9H6M2.5 15H6M18 9h3.5M18 15h3.5" stroke-linecap="round"/></g>)"},
        {"memorychip",
         R"(<g fill="none" stroke="#000" stroke-width="1.8"><rect x="3" y="6" width="18" height="10" rx="1.5"/><path d="M6 16v3M9.5 16v3M14.5 16v3M18 16v3" stroke-linecap="round"/></g><rect x="6" y="9" width="4" height="4"/><rect x="14" y="9" width="4" height="4"/>)"},
        {"aspectratio",
         R"(<g fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="2.5" y="5" width="19" height="14" rx="2.5"/><path d="M6 11.5V8.5h3.5M18 12.5v3h-3.5"/></g>)"},
        {"rectangle.compress.vertical",
         R"(<g fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3 3h18M3 21h18"/><rect x="5" y="9.5" width="14" height="5" rx="1"/><path d="M12 4.5v3.5M10.2 6.3L12 8l1.8-1.7M12 19.5V16M10.2 17.7L12 16l1.8 1.7"/></g>)"},
        {"display",
         R"(<g fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="2.5" y="3.5" width="19" height="13" rx="2"/><path d="M12 16.5v4M8 20.5h8"/></g>)"},
        {"checkmark", R"(<path d="M4.5 12.5l5 5 10-11" fill="none" stroke="#000" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"questionmark", R"(<path d="M8.5 8.5a3.5 3.5 0 1 1 5 3.2c-1 .5-1.5 1.2-1.5 2.3v.5" fill="none" stroke="#000" stroke-width="2.2" stroke-linecap="round"/><circle cx="12" cy="18.5" r="1.4"/>)"},
    };
    return symbols;
}

}  // namespace

// Matches the exact, case-sensitive name. It is the way to tell an unknown name apart, since
// pixmap() answers one with a picture as well.
bool has(const QString& name) { return table().contains(name); }

// The key holds everything that changes the pixels, with rgba() bringing in the alpha too. An
// input added to the drawing must also go into the key, or a picture made for other values would
// be returned.
QPixmap pixmap(const QString& name, int side, const QColor& colour, qreal devicePixelRatio) {
    // Drawn once per name, size, colour and scale; paints then only copy the picture.
    const QString key = QStringLiteral("vantle.symbol:%1:%2:%3:%4").arg(name).arg(side).arg(colour.rgba()).arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    // An unknown name takes the question mark's fragment but is cached under its own key, so
    // asking again is a cache hit as well.
    const char* body = table().value(name, table().value("questionmark"));
    // The fragments have no root element; this one supplies the SVG namespace and the 24 × 24 view
    // box their coordinates refer to.
    const QByteArray svg = QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)") + body + "</svg>";
    QSvgRenderer renderer(svg);
    // Device pixels: side 16 at ratio 1.5 gives 24. The lower bound of 1 keeps a zero or negative
    // side from making a null pixmap, which cannot be painted on.
    const int pixels = qMax(1, qRound(side * devicePixelRatio));
    QPixmap result(pixels, pixels);
    // A new pixmap's content is undefined, and the tint below keeps whatever alpha it finds, so
    // the ground must be clear first.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a target rectangle the renderer scales the view box to the whole pixmap.
    renderer.render(&painter);
    // SourceIn replaces the colour and multiplies the alphas: with a tint of alpha 153, a fully
    // covered pixel ends at 153, a smoothed edge pixel of alpha 128 at about 77, and a clear one
    // stays clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), colour);
    painter.end();
    // Set only after drawing, so that the painting above works in plain device pixels; 24 pixels
    // at ratio 1.5 are then shown as 16 logical ones.
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

}  // namespace vantle::PlayerSymbols
