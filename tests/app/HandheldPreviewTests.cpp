// The drawn handheld, checked as pictures: every profile of every listed model, light and dark.
#include <gtest/gtest.h>

#include <QAccessible>

#include <QApplication>
#include <QTest>
#include <map>
#include <set>

#include "Devices/HandheldBlockout.hpp"
#include "Devices/HandheldPreviewView.hpp"
#include "VantleModels/DeviceSilhouette.hpp"
#include "VantleNativeStream/Keymap.hpp"

using namespace vantle;
using namespace vantle::app;
using P = HandheldLayoutProfile;
using Kind = HandheldPreviewPiece::Kind;

namespace {

// The distinct profiles of the default and of every listed model id, each with one id naming it.
std::vector<std::pair<std::string, P>> allProfiles() {
    // The default profile goes in first, so a listed model whose profile equals it is not
    // repeated. Of several models sharing a profile, the first one met gives its id to the test
    // traces.
    std::vector<std::pair<std::string, P>> out{{"(none)", P::forDevice(std::nullopt)}};
    for (auto silhouette : allDeviceSilhouettes) {
        for (std::string_view id : deviceSilhouetteEntryIDs(silhouette)) {
            const P p = P::forDevice(id);
            bool seen = false;
            // Profiles are compared with == against the whole list so far. That is quadratic, but
            // the list is short and P needs no ordering or hash for it.
            for (const auto& entry : out) seen = seen || entry.second == p;
            if (!seen) out.emplace_back(std::string(id), p);
        }
    }
    return out;
}

// 4:3 and 16:9 are worked out from the width, anything else counts as square: 268 wide gives 201,
// 328 gives 184.5 and 246 gives 246.
double screenHeight(double width, P::Screen screen) {
    return screen == P::Screen::fourThree ? width * 3 / 4 : screen == P::Screen::wide ? width * 9 / 16 : width;
}

// The body's size (shell or shells with the shoulder buttons) as the drawing's measures give it.
QSizeF expectedBody(const P& p) {
    // Index into the per-form arrays below, whose entries stand in the order 4:3, 16:9, square. A
    // new screen shape needs an entry in each of them.
    const int s = p.screen == P::Screen::fourThree ? 0 : p.screen == P::Screen::wide ? 1 : 2;
    const bool both = p.hasLeftStick && p.hasDpad;
    // The row under the first control is 80 high when the d-pad lies below the stick, else 60. It
    // counts towards the height only when lowerRow is true.
    const double lowerCell = both && p.leftControlOrder == P::LeftControlOrder::stickAboveDpad ? 80 : 60;
    const bool lowerRow = both || p.hasRightStick;
    const double topRow = 22 + 6 + 22 + 12;  // L2 over L1, 12 above the shell
    switch (p.form) {
    case P::Form::portrait: {
        const double screen[] = {268, 328, 246}, shell[] = {324, 370, 310};
        // With a 4:3 screen and a 60 high lower row: 18 + 201 + 20 + 80 + 72 + 18 + 26 + 26 = 461.
        // Without the lower row it is 389.
        const double h = 18 + screenHeight(screen[s], p.screen) + 20 + 80 + (lowerRow ? 12 + lowerCell : 0) + 18 + 26 + 26;
        // In this form the shoulder buttons stand beside the shell, so they widen the body instead
        // of raising it: 38 for the button and 10 for the gap on both sides, 324 + 96 = 420 for
        // 4:3.
        return {shell[s] + 2 * (38 + 10), h};
    }
    case P::Form::landscape: {
        const double screen[] = {278, 312, 236}, shell[] = {540, 560, 500};
        // For 16:9 the screen is 312 × 175.5, the shell 175.5 + 86 = 261.5 high, and with the 62
        // of the shoulder row the body is 560 × 323.5.
        return {shell[s], topRow + screenHeight(screen[s], p.screen) + 86};
    }
    case P::Form::clamshell: {
        const double screen[] = {370, 450, 300};
        const double sh = screenHeight(screen[s], p.screen);
        const double gutter = p.hasSecondScreen ? 98 : 16, bezel = p.hasSecondScreen ? 28 : 16;
        // With two screens both halves are alike: 450 wide at 16:9 gives 253.125 + 56 = 309.125
        // each, and 450 + 196 = 646 across. With one screen the lower half is the screen's height
        // plus 40. The 18 added below is the space between the halves.
        const double upper = sh + 2 * bezel, lower = p.hasSecondScreen ? upper : sh + 40;
        return {screen[s] + 2 * gutter, topRow + upper + 18 + lower};
    }
    }
    return {};
}

// Smallest rectangle holding each pixel whose alpha is at least minAlpha. The rows are read as
// QRgb, so the image must have a 32-bit ARGB format. Premultiplied is fine, as only alpha is
// looked at.
QRect opaqueBounds(const QImage& image, int minAlpha) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) >= minAlpha) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // No match leaves right at -1 and gives a null QRect, as does an image without pixels.
    // Otherwise both corners are inclusive, so the width is right - left + 1.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Shared edges count as inside. The small slack absorbs floating-point rounding in the sums that
// make up the layout.
bool inside(const PreviewRect& inner, const PreviewRect& outer) {
    return inner.x >= outer.x - 1e-6 && inner.y >= outer.y - 1e-6 && inner.right() <= outer.right() + 1e-6 &&
           inner.bottom() <= outer.bottom() + 1e-6;
}

// Takes layout coordinates as pixels, which fits only an image rendered at one pixel per point.
// Fractions are cut off, and the point must lie within the image.
int alphaAt(const QImage& image, double x, double y) { return qAlpha(image.pixel(int(x), int(y))); }

}  // namespace

TEST(HandheldPreview, PaintedBodyCoversItsFrameAndNothingSpillsOutsideTheContentFrame) {
    for (const auto& [id, profile] : allProfiles()) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(id + (dark ? " dark" : " light"));
            const QImage image = HandheldPreviewView::render(profile, false, dark);
            const HandheldPreviewLayout layout = layoutHandheldPreview(profile, false);
            EXPECT_EQ(image.size(), QSize(int(std::ceil(layout.width)), int(std::ceil(layout.height))));
            // A portrait body can be as narrow as 310 + 96 = 406, so the frame may be wider than
            // what is drawn in it. That is why the centring is checked separately below.
            EXPECT_GE(layout.width, 560);
            // The shell and the shoulder buttons are opaque; shadows are not.
            const QRect body = opaqueBounds(image, 250);
            const QSizeF expected = expectedBody(profile);
            // The expected size can be fractional, such as 323.5, while the bounds count whole
            // pixels and leave out edge pixels softened below alpha 250. Hence the tolerance of
            // about one pixel.
            EXPECT_NEAR(body.width(), expected.width(), 1.01);
            EXPECT_NEAR(body.height(), expected.height(), 1.01);
            // QRect::center() gives a pixel index, rounded down. Adding 0.5 moves it to the middle
            // of that pixel before it is compared with a position in the layout.
            EXPECT_NEAR(body.center().x() + 0.5, layout.width / 2, 1.01) << "the body is centred";

            // Drawn into a larger canvas, the preview leaves everything outside its frame clear.
            QImage canvas(image.width() + 80, image.height() + 80, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds uninitialised memory. Without the fill, leftover pixels would
            // count as spilled drawing.
            canvas.fill(Qt::transparent);
            {
                // The painter lives in its own block so that it has finished with the canvas
                // before the pixels are read. The offset of 40 leaves a clear margin on all four
                // sides to catch a spill.
                QPainter painter(&canvas);
                painter.translate(40, 40);
                HandheldPreviewPaint paint;
                paint.dark = dark;
                // A selection is set so that whatever is drawn for it must stay inside the frame
                // too.
                paint.selected = HandheldControl::buttonA;
                paintHandheldPreview(painter, layout, paint);
            }
            // Threshold 1 counts even the faintest shadow, unlike the 250 used for the body.
            const QRect drawn = opaqueBounds(canvas, 1);
            EXPECT_TRUE(QRect(40, 40, int(std::ceil(layout.width)), int(std::ceil(layout.height))).contains(drawn));
        }
    }
}

TEST(HandheldPreview, EveryControlSitsOnTheBodyAndAClickAtItsCentreSelectsExactlyIt) {
    for (const auto& [id, profile] : allProfiles()) {
        SCOPED_TRACE(id);
        HandheldPreviewView view;
        view.setProfile(profile);
        std::vector<HandheldControl> clicked;
        view.onSelect = [&](HandheldControl c) { clicked.push_back(c); };
        // The pieces' rectangles are used below as widget coordinates, so the view is shown at its
        // own preferred size.
        view.resize(view.sizeHint());
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const auto& layout = view.layout();
        std::vector<PreviewRect> shells;
        for (const auto& piece : layout.pieces) {
            // A clamshell can have more than one shell, so a control need only lie inside one of
            // them.
            if (piece.kind == Kind::shell) shells.push_back(piece.rect);
        }
        std::set<HandheldControl> controls;
        for (const auto& piece : layout.pieces) {
            if (!piece.control) continue;
            const HandheldControl control = *piece.control;
            // insert() reports false for a control already in the set, which catches one control
            // given to two pieces.
            EXPECT_TRUE(controls.insert(control).second) << "drawn twice";
            bool onShell = false;
            for (const auto& shell : shells) onShell = onShell || inside(piece.rect, shell);
            if (piece.kind == Kind::shoulder) {
                EXPECT_FALSE(onShell) << bindingTitle(control) << " belongs beside or above the shell";
                EXPECT_TRUE(inside(piece.rect, layout.body)) << bindingTitle(control);
            } else {
                EXPECT_TRUE(onShell) << bindingTitle(control);
            }
            const QPoint centre(int(piece.rect.centerX()), int(piece.rect.centerY()));
            // The click goes to the child widget found at that point, as a real one would, so a
            // neighbour covering the centre would be noticed. The position is then mapped into the
            // child's own coordinates.
            QWidget* target = view.childAt(centre);
            ASSERT_NE(target, nullptr) << bindingTitle(control);
            // Cleared before each click, so the comparison also fails when a click reports nothing
            // or reports twice.
            clicked.clear();
            QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&view, centre));
            EXPECT_EQ(clicked, std::vector<HandheldControl>{control}) << bindingTitle(control);
        }
        const size_t sticks = (profile.hasLeftStick ? 1 : 0) + (profile.hasRightStick ? 1 : 0);
        // Fourteen controls are expected on every profile and each stick adds one, so the total is
        // 14, 15 or 16.
        EXPECT_EQ(controls.size(), 4 + 4 + 4 + 2 + sticks);
        // The middle of the d-pad and the screen face take no click.
        for (const auto& piece : layout.pieces) {
            if (piece.kind != Kind::dpad && piece.kind != Kind::screen) continue;
            // The d-pad's middle is a piece of its own without a control; its four arms carry the
            // directions.
            EXPECT_EQ(layout.controlAt(piece.rect.centerX(), piece.rect.centerY()), std::nullopt);
        }
    }
}

TEST(HandheldPreview, StencilCutsTheScreenAndControlsOutOfAnOpaquePlate) {
    for (const auto& [id, profile] : allProfiles()) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(id + (dark ? " dark" : " light"));
            const HandheldPreviewLayout layout = layoutHandheldPreview(profile, true);
            const QImage image = HandheldPreviewView::render(profile, true, dark);
            EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
            std::vector<PreviewRect> plates;
            for (const auto& piece : layout.pieces) {
                switch (piece.kind) {
                case Kind::screen:
                case Kind::secondScreen:
                case Kind::dpad:
                case Kind::stick:
                case Kind::faceButton:
                    // The alpha must be exactly 0: a hole lets the background through completely,
                    // with no tint or shadow left in it.
                    EXPECT_EQ(alphaAt(image, piece.rect.centerX(), piece.rect.centerY()), 0)
                        << "hole " << int(piece.kind) << " at " << piece.rect.centerX() << "," << piece.rect.centerY();
                    break;
                case Kind::shell: plates.push_back(piece.rect); break;
                case Kind::shoulder:
                case Kind::dpadArm:
                case Kind::hinge: ADD_FAILURE() << "no buttons, shoulders or hinge in a stencil"; break;
                case Kind::menuButton:
                    // A clear space: the plate shows through.
                    EXPECT_GT(alphaAt(image, piece.rect.centerX(), piece.rect.centerY()), 100);
                    break;
                }
            }
            // Without this, a layout with no shell would skip the loop below and pass unnoticed.
            EXPECT_FALSE(plates.empty());
            for (const auto& plate : plates) {
                // Between the holes: the plate's top band and the band left of the left controls.
                EXPECT_GT(alphaAt(image, plate.centerX(), plate.y + 3), 100);
                EXPECT_GT(alphaAt(image, plate.x + 6, plate.centerY()), 100);
            }
            // Outside the plates: nothing.
            EXPECT_EQ(alphaAt(image, 0, 0), 0);
        }
    }
}

TEST(HandheldPreview, StencilMeasures) {
    // The 4:3 landscape height is 278 × 3/4 + 86 = 294.5 for the shell, plus 16 = 310.5. The
    // shoulder row counted in expectedBody is absent here, and the clamshell's halves are 8 apart
    // instead of 18. The values are exact in binary, so they can be compared as doubles.
    const std::tuple<std::optional<std::string_view>, double, double> cases[] = {
        {std::nullopt, 576, 277.5},                  // horizontal 16:9: shell 560 × 261.5 plus the plate's margins
        {"anbernic-rg405m", 556, 310.5},             // horizontal 4:3
        {"ayaneo-pocket-ds", 646, 309.125 * 2 + 8},  // two-screen clamshell, 16:9
        {"miyoo-flip", 402, 309.5 + 8 + 317.5 + 12},
        {"anbernic-rg405v", 340, 18 + 201 + 20 + 80 + 12 + 60 + 18 + 26 + 26 + 16},
    };
    for (const auto& [id, width, height] : cases) {
        const QSizeF natural = HandheldBlockout::naturalSize(P::forDevice(id));
        EXPECT_DOUBLE_EQ(natural.width(), width) << (id ? *id : "none");
        EXPECT_DOUBLE_EQ(natural.height(), height) << (id ? *id : "none");
    }
}

TEST(HandheldBlockout, FillsTheSquareAlongTheLongerSideAndCentresTheOther) {
    const int side = 120;
    for (const char* id : {"retroid-pocket-5", "anbernic-rg405v", "ayaneo-pocket-ds"}) {
        const P profile = P::forDevice(std::string_view(id));
        const QSizeF natural = HandheldBlockout::naturalSize(profile);
        const QImage image = HandheldBlockout::render(profile, side, false);
        ASSERT_EQ(image.size(), QSize(side, side));
        const QRect drawn = opaqueBounds(image, 60);
        // The tighter side decides. A natural size of 340 × 477 in 120 gives a scale of about
        // 0.252, so the drawing is about 85.5 wide and 120 high; 646 × 626.25 fills the width and
        // is about 116.3 high.
        const double scale = std::min(side / natural.width(), side / natural.height());
        EXPECT_NEAR(drawn.width(), natural.width() * scale, 2) << id;
        EXPECT_NEAR(drawn.height(), natural.height() * scale, 2) << id;
        EXPECT_NEAR(drawn.center().x(), side / 2.0, 1.5) << id;
        EXPECT_NEAR(drawn.center().y(), side / 2.0, 1.5) << id;
    }
    // Size 0: nothing visible, no division by zero.
    const QImage empty = HandheldBlockout::render(P{}, 0, false);
    EXPECT_EQ(opaqueBounds(empty, 1), QRect());
    // Clicks pass through and it takes no focus.
    HandheldBlockout blockout(P{}, 64);
    EXPECT_TRUE(blockout.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(blockout.focusPolicy(), Qt::NoFocus);
}

TEST(HandheldBlockout, OnAHiDPIScreenItIsDrawnAtTheScreensPixelsNotBlownUp) {
    // The same blockout painted on a surface of two pixels per point, and drawn at twice the size
    // by the painter's own scale on a surface of one: the same pixels, none of them smeared.
    const P profile = P::forDevice(std::string_view("retroid-pocket-5"));
    const int side = 64;
    QImage hidpi(2 * side, 2 * side, QImage::Format_ARGB32_Premultiplied);
    // The surface keeps its 128 × 128 pixels but is addressed as 64 × 64 points, so both drawings
    // below use the same target rectangle.
    hidpi.setDevicePixelRatio(2);
    hidpi.fill(Qt::transparent);
    {
        QPainter painter(&hidpi);
        paintHandheldBlockout(painter, profile, QRectF(0, 0, side, side), false);
    }
    QImage scaled(2 * side, 2 * side, QImage::Format_ARGB32_Premultiplied);
    scaled.fill(Qt::transparent);
    {
        QPainter painter(&scaled);
        painter.scale(2, 2);
        paintHandheldBlockout(painter, profile, QRectF(0, 0, side, side), false);
    }
    int differing = 0;
    for (int y = 0; y < 2 * side; ++y) {
        for (int x = 0; x < 2 * side; ++x) {
            const QColor a = hidpi.pixelColor(x, y), b = scaled.pixelColor(x, y);
            // Differences in alpha of up to 8 out of 255 are taken as rounding. Only the shape is
            // compared, not the colours.
            if (std::abs(a.alpha() - b.alpha()) > 8) ++differing;
        }
    }
    // The limit is 128 of 16384 pixels. A small picture enlarged afterwards would differ along its
    // many edges.
    EXPECT_LT(differing, 2 * side) << "pixels that differ between the HiDPI and the scaled drawing";
}

TEST(HandheldPreview, ControlStateForAssistiveTechnologies) {
    HandheldPreviewView view;
    // A is both lit and selected, the stick only lit and X neither, which covers the combinations
    // read below.
    view.setLit({HandheldControl::buttonA, HandheldControl::leftStick});
    view.setSelected(HandheldControl::buttonA);
    const auto* a = view.button(HandheldControl::buttonA);
    const auto* stick = view.button(HandheldControl::leftStick);
    const auto* x = view.button(HandheldControl::buttonX);
    ASSERT_TRUE(a && stick && x);
    EXPECT_EQ(a->accessibleName(), "A");
    EXPECT_EQ(a->stateDescription(), "Selected, Pressed");
    EXPECT_EQ(stick->stateDescription(), "Pressed");
    EXPECT_EQ(x->stateDescription(), "");
    EXPECT_EQ(a->accessibleDescription(), "Select to find its PC key binding.");
    EXPECT_EQ(stick->accessibleDescription(), "Select to identify this control.");
    EXPECT_EQ(view.accessibleName(), "Handheld control preview");
    // The unlabeled legend still names its buttons.
    view.setProfile(P{});
    // The button is looked up again after the profile change instead of going through the earlier
    // pointer.
    EXPECT_EQ(view.button(HandheldControl::buttonX)->accessibleName(), "X");

    // Read through the accessibility tree: the two-screen clamshell's second screen is an element
    // of its own (labelled, not focusable), before the controls' buttons.
    auto names = [&] {
        // The tree is queried anew on each call, so it reflects the current profile. A missing
        // interface gives an empty list, which is why the list is checked before front() is used.
        QStringList out;
        QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&view);
        for (int i = 0; tree && i < tree->childCount(); ++i) out << tree->child(i)->text(QAccessible::Name);
        return out;
    };
    EXPECT_FALSE(names().contains("Second screen"));
    view.setProfile(P::forDevice("ayaneo-pocket-ds"));
    const QStringList clamshell = names();
    ASSERT_FALSE(clamshell.isEmpty());
    EXPECT_EQ(clamshell.front(), "Second screen");
    EXPECT_EQ(clamshell.count("Second screen"), 1);
    EXPECT_TRUE(clamshell.contains("A"));
    QAccessibleInterface* screen = QAccessible::queryAccessibleInterface(&view)->child(0);
    EXPECT_FALSE(screen->state().focusable);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&view)->text(QAccessible::Name), "Handheld control preview");
}

TEST(HandheldPreview, FaceClusterFollowsTheLegend) {
    auto topOf = [](const P& p) {
        // The layout is local, so the piece found is returned as a copy. The smallest y is the
        // topmost button, and the profile must have at least one.
        const auto layout = layoutHandheldPreview(p, false);
        const HandheldPreviewPiece* top = nullptr;
        for (const auto& piece : layout.pieces) {
            if (piece.kind == Kind::faceButton && (!top || piece.rect.y < top->rect.y)) top = &piece;
        }
        return *top;
    };
    P xbox;
    xbox.faceLegend = P::FaceLegend::xbox;
    EXPECT_EQ(topOf(xbox).control, HandheldControl::buttonY);
    EXPECT_EQ(topOf(xbox).label, "Y");
    EXPECT_EQ(topOf(P::forDevice("anbernic-rg405v")).control, HandheldControl::buttonX);
    EXPECT_EQ(topOf(P::forDevice("anbernic-rg405v")).label, "X");
    // The default profile places X on top like the one before, but its legend is blank, so
    // position and label are checked apart.
    EXPECT_EQ(topOf(P{}).control, HandheldControl::buttonX);
    EXPECT_EQ(topOf(P{}).label, "");
}

TEST(HandheldPreview, ScreenFaceNamesTheSelectedControlAndItsPCKey) {
    // Compared as pictures: the face with a selection differs from the empty face, and a changed
    // binding changes the picture (the face reads the store when it is drawn).
    InMemoryPreferences bindings;
    const P profile{};
    const auto layout = layoutHandheldPreview(profile, false);
    const HandheldPreviewPiece* screen = nullptr;
    for (const auto& piece : layout.pieces) {
        if (piece.kind == Kind::screen) screen = &piece;
    }
    ASSERT_NE(screen, nullptr);
    // The crop leaves out a band of 20 on each side, so a change at the screen's edge cannot count
    // as one on its face. A 312 × 175.5 screen leaves 272 × 135.
    const QRect face(int(screen->rect.x + 20), int(screen->rect.y + 20), int(screen->rect.width - 40),
                     int(screen->rect.height - 40));
    const QImage none = HandheldPreviewView::render(profile, false, false, 1, {}, std::nullopt, &bindings).copy(face);
    const QImage select =
        HandheldPreviewView::render(profile, false, false, 1, {}, HandheldControl::select, &bindings).copy(face);
    // Only the store changes between the two renders, whose arguments are the same. A picture that
    // still matched would mean that the face does not read the current binding.
    Keymap::unassignMacKeyCode(Keymap::Action::select, bindings);
    const QImage unassigned =
        HandheldPreviewView::render(profile, false, false, 1, {}, HandheldControl::select, &bindings).copy(face);
    EXPECT_NE(none, select);
    EXPECT_NE(select, unassigned);
}
