// vantle-icon-render CATALOG APPICON OUTDIR SIZE…
// Draws every variant of the icon catalog as SVG (a handheld in the variant's colours; the
// "marked" treatment carries letters or shapes on its buttons) and renders it to
// OUTDIR/Generated/<id>-<marked|plain>-<px>.png for 128, 256, 512 and 1024 pixels; renders the
// application icon to OUTDIR/hicolor/<SIZE>/apps/vantle.png for each SIZE, a hicolor theme folder
// name: "<n>x<n>" is drawn at n pixels, "<n>x<n>@2" (the theme's double-density folders) at 2n.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Returns an SVG fragment, not a whole document. "shapes" gives four outlines, "ab" gives the
// letters A and B, and any other value gives all four letters, so the caller must skip an empty
// mark itself.
std::string buttonMarks(const std::string& mark, const std::string& colour) {
    // Button centres: right (A), bottom (B), top (X), left (Y).
    const int cx[4] = {790, 710, 710, 630};
    // variantSVG repeats these centres for the button discs; change both together or the marks
    // drift off their buttons.
    const int cy[4] = {760, 840, 680, 760};
    std::ostringstream out;
    if (mark == "shapes") {
        out << "<circle cx='" << cx[0] << "' cy='" << cy[0] << "' r='20' fill='none' stroke='" << colour
            << "' stroke-width='9'/>";
        out << "<path d='M" << cx[1] - 17 << ' ' << cy[1] - 17 << " L" << cx[1] + 17 << ' ' << cy[1] + 17 << " M"
            << cx[1] + 17 << ' ' << cy[1] - 17 << " L" << cx[1] - 17 << ' ' << cy[1] + 17 << "' stroke='" << colour
            << "' stroke-width='9' stroke-linecap='round'/>";
        // A triangle around the top button's centre (710, 680): apex at (710, 658), base corners
        // at (731, 695) and (689, 695).
        out << "<path d='M" << cx[2] << ' ' << cy[2] - 22 << " L" << cx[2] + 21 << ' ' << cy[2] + 15 << " L"
            << cx[2] - 21 << ' ' << cy[2] + 15 << " Z' fill='none' stroke='" << colour
            << "' stroke-width='9' stroke-linejoin='round'/>";
        // SVG places a rectangle by its corner, so half the side is subtracted: centre (630, 760)
        // puts the corner at (612, 742).
        out << "<rect x='" << cx[3] - 18 << "' y='" << cy[3] - 18 << "' width='36' height='36' fill='none' stroke='"
            << colour << "' stroke-width='9'/>";
        return out.str();
    }
    const char* letters[4] = {"A", "B", "X", "Y"};
    // Must agree with the disc count in variantSVG, or letters would appear where no button is
    // drawn.
    const int count = mark == "ab" ? 2 : 4;
    for (int i = 0; i < count; ++i) {
        // The y of SVG text is its baseline, so 19 is added to bring the capital down to the
        // button's middle; text-anchor centres it sideways.
        out << "<text x='" << cx[i] << "' y='" << cy[i] + 19 << "' font-family='sans-serif' font-weight='bold'"
            << " font-size='54' text-anchor='middle' fill='" << colour << "'>" << letters[i] << "</text>";
    }
    return out.str();
}

// Perceived brightness of a "#RRGGBB" colour, 0 to 255.
int brightness(const std::string& hex) {
    // A string of any other length counts as mid grey, which variantSVG treats as a light body but
    // as a button dark enough for white marks.
    if (hex.size() != 7) return 128;
    const int value = std::stoi(hex.substr(1), nullptr, 16);
    // The weights add up to 1000, which keeps the result within 0 to 255. Pure red "#FF0000" gives
    // 255 * 299 / 1000 = 76.
    return ((value >> 16 & 255) * 299 + (value >> 8 & 255) * 587 + (value & 255) * 114) / 1000;
}

std::string variantSVG(const nlohmann::json& variant, bool marked) {
    // The first shell colour starts the gradient at the top and the last ends it at the bottom.
    // One colour gives a flat body, an empty list gives plain grey, and colours in between are not
    // used.
    const auto shell = variant.at("shell");
    const std::string top = shell.empty() ? "#CCCCCC" : shell.front().get<std::string>();
    const std::string bottom = shell.empty() ? top : shell.back().get<std::string>();
    const std::string button = variant.at("button").get<std::string>();
    const std::string mark = variant.value("mark", std::string());
    // Only the top colour decides the contrast of the details: the fallback #CCCCCC has brightness
    // 204, so it gets the dark detail colour.
    const bool darkBody = brightness(top) < 110;
    const std::string detail = darkBody ? "#E9EAF0" : "#2A2C33";
    const std::string onButton = brightness(button) < 140 ? "#FFFFFF" : "#1A1A1A";
    const int pairs = mark == "ab" ? 2 : 4;
    const int cx[4] = {790, 710, 710, 630};
    const int cy[4] = {760, 840, 680, 760};
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1024 1024'>"
        << "<defs><linearGradient id='b' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='" << top
        << "'/><stop offset='1' stop-color='" << bottom << "'/></linearGradient></defs>"
        << "<rect x='64' y='64' width='896' height='896' rx='200' fill='url(#b)'/>"
        << "<rect x='64' y='64' width='896' height='896' rx='200' fill='none' stroke='#000000' stroke-opacity='0.12' stroke-width='6'/>"
        << "<rect x='196' y='150' width='632' height='440' rx='40' fill='#12141B'/>"
        << "<rect x='236' y='190' width='552' height='360' rx='18' fill='#2B3350'/>"
        << "<path d='M460 300 L600 370 L460 440 Z' fill='#FFFFFF' fill-opacity='0.9'/>"
        << "<rect x='230' y='735' width='170' height='50' rx='12' fill='" << detail << "'/>"
        << "<rect x='290' y='675' width='50' height='170' rx='12' fill='" << detail << "'/>";
    // Follows the mark even for the plain treatment, so an "ab" variant keeps two buttons with or
    // without letters.
    for (int i = 0; i < pairs; ++i) {
        svg << "<circle cx='" << cx[i] << "' cy='" << cy[i] << "' r='42' fill='" << button << "'/>";
    }
    svg << "<rect x='440' y='880' width='60' height='16' rx='8' fill='" << detail << "' fill-opacity='0.6'/>"
        << "<rect x='524' y='880' width='60' height='16' rx='8' fill='" << detail << "' fill-opacity='0.6'/>";
    // Appended last because SVG paints in document order; earlier, the discs would cover the
    // marks.
    if (marked && !mark.empty()) svg << buttonMarks(mark, onButton);
    svg << "</svg>";
    return svg.str();
}

// Returns false when the SVG does not parse or the PNG cannot be written. Missing parent folders
// are created first, and a failure there throws instead.
bool render(const QByteArray& svg, int pixels, const std::filesystem::path& file) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return false;
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this the area outside the rounded body
    // would show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a target rectangle the drawing is scaled to the whole image: at 128 pixels, a
    // variant's 1024-unit view box shrinks by a factor of 8.
    renderer.render(&painter);
    painter.end();
    std::filesystem::create_directories(file.parent_path());
    return image.save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any rendering, since drawing the SVG text needs Qt's font support.
    QGuiApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: vantle-icon-render CATALOG APPICON OUTDIR SIZE…\n");
        return 2;
    }
    const std::filesystem::path out = argv[3];
    std::ifstream in(argv[1]);
    nlohmann::json catalog;
    // A catalog that cannot be opened ends up here too, because parsing a stream with nothing to
    // read throws.
    try {
        in >> catalog;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantle-icon-render: %s\n", error.what());
        return 1;
    }
    for (const auto& row : catalog.at("rows")) {
        for (const char* side : {"light", "dark"}) {
            const auto& variant = row.at(side);
            const std::string id = variant.at("id").get<std::string>();
            for (const bool marked : {true, false}) {
                // Built once per treatment and reused for the four sizes, so each catalog row
                // yields 2 sides * 2 treatments * 4 sizes = 16 images.
                const QByteArray svg = QByteArray::fromStdString(variantSVG(variant, marked));
                for (const int pixels : {128, 256, 512, 1024}) {
                    const auto file =
                        out / "Generated" / (id + (marked ? "-marked-" : "-plain-") + std::to_string(pixels) + ".png");
                    if (!render(svg, pixels, file)) {
                        std::fprintf(stderr, "vantle-icon-render: cannot render %s\n", file.c_str());
                        return 1;
                    }
                }
            }
        }
    }
    QFile appIcon(QString::fromLocal8Bit(argv[2]));
    if (!appIcon.open(QIODevice::ReadOnly)) return 1;
    const QByteArray appSVG = appIcon.readAll();
    for (int i = 4; i < argc; ++i) {
        const std::string folder = argv[i];
        int pixels = 0;
        try {
            // stoi stops at the first character that is not a digit, so "48x48@2" reads 48 and
            // doubles to 96. A name without a leading number throws and leaves pixels at 0, which
            // the check below rejects.
            pixels = std::stoi(folder) * (folder.ends_with("@2") ? 2 : 1);
        } catch (const std::exception&) {
        }
        // The folder name goes into the path unchanged, so "48x48" and "48x48@2" stay apart. The
        // first size that fails ends the run, leaving the images already written in place.
        if (pixels <= 0 || !render(appSVG, pixels, out / "hicolor" / folder / "apps" / "vantle.png")) {
            std::fprintf(stderr, "vantle-icon-render: cannot render the application icon for %s\n", folder.c_str());
            return 1;
        }
    }
    return 0;
}
