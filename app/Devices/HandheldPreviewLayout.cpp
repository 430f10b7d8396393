/*
 * Converts a handheld profile into positioned pieces (shells, screens, controls) for painting and
 * hit testing. layoutHandheldPreview() picks one of three body functions by form; each computes
 * its dimensions and appends pieces through a shared Builder, in coordinates that start at the
 * body's own origin. Afterwards the pieces are sorted into painting order and shifted by the
 * margins. controlAt() depends on that order, since it searches from the topmost piece down.
 * Stencil mode uses the same arithmetic but leaves out shoulder buttons, d-pad arms and the hinge.
 */
#include "Devices/HandheldPreviewLayout.hpp"

#include <algorithm>
#include <cmath>

namespace vantle::app {

namespace {

using Kind = HandheldPreviewPiece::Kind;
using Profile = HandheldLayoutProfile;

// Control clusters are centred in cells of this width. Upper cells are also this high; lower ones
// may be less.
constexpr double cell = 80;

// Collects pieces while a body function runs. It holds the profile by reference, so it must not
// outlive the layout call.
struct Builder {
    const Profile& profile;
    bool stencil;
    std::vector<HandheldPreviewPiece> pieces;

    // A piece added without a control is decoration: hit testing passes over it.
    void add(Kind kind, PreviewRect rect, double radius = 0, std::optional<HandheldControl> control = {},
             std::string label = {}, std::string symbol = {}) {
        pieces.push_back({kind, rect, radius, control, std::move(label), std::move(symbol)});
    }

    static PreviewRect centred(const PreviewRect& in, double w, double h) {
        return {in.centerX() - w / 2, in.centerY() - h / 2, w, h};
    }

    // A stick without a d-pad takes the upper cell whatever the profile's order says, so a lone
    // left control never sits below an empty cell.
    bool stickOnTop() const {
        return profile.hasLeftStick && (!profile.hasDpad || profile.leftControlOrder == Profile::LeftControlOrder::stickAboveDpad);
    }
    bool bothLeft() const { return profile.hasLeftStick && profile.hasDpad; }
    // A d-pad is 72 high and needs the 80-point cell; a stick is 60 and fills the smaller one
    // exactly. The right stick uses the same height, which keeps it level with whatever is lower
    // left.
    double lowerCellHeight() const {
        return bothLeft() && profile.leftControlOrder == Profile::LeftControlOrder::stickAboveDpad ? 80 : 60;
    }
    // A single left control lives in the upper row, so only a second left control or a right stick
    // calls for a lower row.
    bool lowerRowShown() const { return bothLeft() || profile.hasRightStick; }

    void dpad(const PreviewRect& cellRect) {
        const PreviewRect frame = centred(cellRect, 72, 72);
        add(Kind::dpad, frame);
        // The stencil needs just the one frame piece as its cut-out.
        if (stencil) return;
        struct Arm {
            HandheldControl control;
            const char* symbol;
            double x, y;
        };
        // Each arm is a 26-point square centred 19 from the middle, reaching from 6 to 32, inside
        // the frame's 36. Neighbouring arms overlap in a 7 × 7 corner, where the one added later
        // wins the hit test.
        for (const Arm& arm : {Arm{HandheldControl::dpadUp, "up", 0, -19}, Arm{HandheldControl::dpadDown, "down", 0, 19},
                               Arm{HandheldControl::dpadLeft, "left", -19, 0}, Arm{HandheldControl::dpadRight, "right", 19, 0}}) {
            add(Kind::dpadArm, {frame.centerX() + arm.x - 13, frame.centerY() + arm.y - 13, 26, 26}, 6, arm.control, {},
                arm.symbol);
        }
    }

    void stick(HandheldControl control, const PreviewRect& cellRect) {
        add(Kind::stick, centred(cellRect, 60, 60), 30, control);
    }

    void upperLeft(const PreviewRect& cellRect) {
        if (stickOnTop()) {
            stick(HandheldControl::leftStick, cellRect);
        } else if (profile.hasDpad) {
            dpad(cellRect);
        }
    }

    // The counterpart of upperLeft(): it places whichever of the two left controls that one did
    // not, and nothing unless both exist.
    void lowerLeft(const PreviewRect& cellRect) {
        if (!bothLeft()) return;
        if (profile.leftControlOrder == Profile::LeftControlOrder::stickAboveDpad) {
            dpad(cellRect);
        } else {
            stick(HandheldControl::leftStick, cellRect);
        }
    }

    void faceCluster(const PreviewRect& cellRect) {
        struct Slot {
            HandheldControl control;
            const char* letter;
        };
        // Top, left, right, bottom.
        std::array<Slot, 4> faceSlots;
        // The legend decides which control sits where, not just the letters: the bottom button is
        // A for xbox and B for nintendo. Unlabeled keeps the nintendo positions with blank labels.
        switch (profile.faceLegend) {
        case Profile::FaceLegend::xbox:
            faceSlots = {Slot{HandheldControl::buttonY, "Y"}, Slot{HandheldControl::buttonX, "X"},
                         Slot{HandheldControl::buttonB, "B"}, Slot{HandheldControl::buttonA, "A"}};
            break;
        case Profile::FaceLegend::nintendo:
            faceSlots = {Slot{HandheldControl::buttonX, "X"}, Slot{HandheldControl::buttonY, "Y"},
                         Slot{HandheldControl::buttonA, "A"}, Slot{HandheldControl::buttonB, "B"}};
            break;
        case Profile::FaceLegend::unlabeled:
            faceSlots = {Slot{HandheldControl::buttonX, ""}, Slot{HandheldControl::buttonY, ""},
                         Slot{HandheldControl::buttonA, ""}, Slot{HandheldControl::buttonB, ""}};
            break;
        }
        // Same order as the slots: top, left, right, bottom. Neighbouring centres are 24·√2 ≈ 33.9
        // apart, so circles of diameter 32 do not touch.
        const double offsets[4][2] = {{0, -24}, {-24, 0}, {24, 0}, {0, 24}};
        for (int i = 0; i < 4; ++i) {
            add(Kind::faceButton,
                {cellRect.centerX() + offsets[i][0] - 16, cellRect.centerY() + offsets[i][1] - 16, 32, 32}, 16,
                faceSlots[i].control, faceSlots[i].letter);
        }
    }

    // The two cells of the upper row across [x0, x0 + width) at y, inset by `inset`.
    void upperRow(double x0, double width, double y, double inset) {
        upperLeft({x0 + inset, y, cell, cell});
        faceCluster({x0 + width - inset - cell, y, cell, cell});
    }

    void lowerRow(double x0, double width, double y, double inset) {
        const double h = lowerCellHeight();
        lowerLeft({x0 + inset, y, cell, h});
        if (profile.hasRightStick) stick(HandheldControl::rightStick, {x0 + width - inset - cell, y, cell, h});
    }

    // Two 66-point buttons on either side of centerX with a gap of 10, hence the start at -71 (66
    // + 5).
    void menuButtons(double centerX, double y) {
        add(Kind::menuButton, {centerX - 71, y, 66, 26}, 13, HandheldControl::select, "Select");
        add(Kind::menuButton, {centerX + 5, y, 66, 26}, 13, HandheldControl::start, "Start");
    }

    void screen(const PreviewRect& rect) { add(Kind::screen, rect, 12); }

    // One top group's height and width (L2 above L1, 6 apart).
    std::pair<double, double> topGroupSize() const {
        // Triggers and shoulders together give 22 + 6 + 22 = 50 high and 86 wide; triggers alone
        // give 22 and 78. With neither, both are 0.
        double h = 0, w = 0;
        if (profile.hasTriggers) {
            h += 22;
            w = std::max(w, 78.0);
        }
        if (profile.hasShoulders) {
            h += (h > 0 ? 6 : 0) + 22;
            w = std::max(w, 86.0);
        }
        return {h, w};
    }

    void topGroup(bool left, double x, double y, double groupWidth) {
        double top = y;
        if (profile.hasTriggers) {
            // Each button is centred in the group, so a 78-wide trigger above an 86-wide shoulder
            // starts 4 further in.
            add(Kind::shoulder, {x + (groupWidth - 78) / 2, top, 78, 22}, 11,
                left ? HandheldControl::triggerL : HandheldControl::triggerR, left ? "L2" : "R2");
            top += 22 + 6;
        }
        if (profile.hasShoulders) {
            add(Kind::shoulder, {x + (groupWidth - 86) / 2, top, 86, 22}, 11,
                left ? HandheldControl::shoulderL : HandheldControl::shoulderR, left ? "L1" : "R1");
        }
    }

    void topShoulders(double x0, double y, double shellWidth) {
        const auto [h, w] = topGroupSize();
        (void)h;
        topGroup(true, x0 + 16, y, w);
        topGroup(false, x0 + shellWidth - 16 - w, y, w);
    }

    // Must agree with the steps in sideColumn(): two buttons take 2 · 32 + 9 = 73.
    double sideColumnHeight() const {
        const int entries = (profile.hasShoulders ? 1 : 0) + (profile.hasTriggers ? 1 : 0);
        return entries == 0 ? 0 : entries * 32 + (entries - 1) * 9;
    }

    // The shoulder comes first here, with the trigger under it, the reverse of the top group.
    void sideColumn(bool left, double x, double y) {
        double top = y;
        if (profile.hasShoulders) {
            add(Kind::shoulder, {x, top, 38, 32}, 11, left ? HandheldControl::shoulderL : HandheldControl::shoulderR,
                left ? "L1" : "R1");
            top += 32 + 9;
        }
        if (profile.hasTriggers) {
            add(Kind::shoulder, {x, top, 38, 32}, 11, left ? HandheldControl::triggerL : HandheldControl::triggerR,
                left ? "L2" : "R2");
        }
    }
};

struct Size {
    double width = 0, height = 0;
};

// A body drawn at the origin: its own pieces (controls, screen) are produced by `draw(x, y)`.
template <typename Draw>
Size withShoulders(Builder& b, double shellWidth, double contentHeight, double radius, Draw draw) {
    const Profile& p = b.profile;
    // The plate is 16 larger each way and the content starts at (8, 4), leaving 8 extra at the
    // sides, 4 above and 12 below.
    if (b.stencil) {
        b.add(Kind::shell, {0, 0, shellWidth + 16, contentHeight + 16}, radius);
        draw(8.0, 4.0);
        return {shellWidth + 16, contentHeight + 16};
    }
    if (p.hasShoulders || p.hasTriggers) {
        // Side placement applies to the portrait form only; any other form gets its shoulders on
        // top even if the profile says sides.
        if (p.shoulders == Profile::ShoulderPlacement::sides && p.form == Profile::Form::portrait) {
            const double columnHeight = b.sideColumnHeight();
            // Column and body are both centred in the taller of the two, so neither can reach a
            // negative y. The 48 on each side is a 38-wide button plus a gap of 10.
            const double height = std::max(contentHeight, columnHeight);
            const double bodyY = (height - contentHeight) / 2;
            b.add(Kind::shell, {48, bodyY, shellWidth, contentHeight}, radius);
            b.sideColumn(true, 0, (height - columnHeight) / 2);
            b.sideColumn(false, 48 + shellWidth + 10, (height - columnHeight) / 2);
            draw(48.0, bodyY);
            return {shellWidth + 96, height};
        }
        const double groupHeight = b.topGroupSize().first;
        b.topShoulders(0, 0, shellWidth);
        b.add(Kind::shell, {0, groupHeight + 12, shellWidth, contentHeight}, radius);
        draw(0.0, groupHeight + 12);
        return {shellWidth, groupHeight + 12 + contentHeight};
    }
    b.add(Kind::shell, {0, 0, shellWidth, contentHeight}, radius);
    draw(0.0, 0.0);
    return {shellWidth, contentHeight};
}

Size verticalDevice(Builder& b) {
    const Profile& p = b.profile;
    const double aspect = Profile::aspect(p.screen);
    const double sw = p.screen == Profile::Screen::fourThree ? 268 : p.screen == Profile::Screen::wide ? 328 : 246;
    const double shellWidth = p.screen == Profile::Screen::fourThree ? 324 : p.screen == Profile::Screen::wide ? 370 : 310;
    const double sh = sw / aspect;
    // This sum has to mirror the steps in the lambda below, or the controls would run out of the
    // shell. A wide screen (328 × 184.5) with stick above d-pad and menu buttons gives 18 + 184.5
    // + 20 + 80, then 12 + 80, 18 + 26 and 26: 464.5.
    double height = 18 + sh + 20 + cell;
    if (b.lowerRowShown()) height += 12 + b.lowerCellHeight();
    if (p.hasStartSelect) height += 18 + 26;
    height += 26;
    return withShoulders(b, shellWidth, height, 36, [&](double x, double y) {
        b.screen({x + (shellWidth - sw) / 2, y + 18, sw, sh});
        double top = y + 18 + sh + 20;
        b.upperRow(x, shellWidth, top, 28);
        top += cell;
        if (b.lowerRowShown()) {
            top += 12;
            b.lowerRow(x, shellWidth, top, 28);
            top += b.lowerCellHeight();
        }
        if (p.hasStartSelect) b.menuButtons(x + shellWidth / 2, top + 18);
    });
}

Size horizontalDevice(Builder& b) {
    const Profile& p = b.profile;
    const double aspect = Profile::aspect(p.screen);
    const double sw = p.screen == Profile::Screen::fourThree ? 278 : p.screen == Profile::Screen::wide ? 312 : 236;
    const double shellWidth = p.screen == Profile::Screen::fourThree ? 540 : p.screen == Profile::Screen::wide ? 560 : 500;
    const double sh = sw / aspect;
    // For the wide screen sh is 312 / (16/9) = 175.5, so the shell is 261.5 high.
    const double shellHeight = sh + 86;
    return withShoulders(b, shellWidth, shellHeight, 42, [&](double x, double y) {
        // Screen and upper cells share one centre line, whichever of them is taller.
        const double rowHeight = std::max(cell, sh);
        const double cellY = y + 18 + (rowHeight - cell) / 2;
        b.upperLeft({x + 24, cellY, cell, cell});
        b.screen({x + (shellWidth - sw) / 2, y + 18 + (rowHeight - sh) / 2, sw, sh});
        b.faceCluster({x + shellWidth - 24 - cell, cellY, cell, cell});
        // Measured up from the shell's bottom edge, unlike the upper row, so a taller lower cell
        // grows upwards.
        b.lowerRow(x, shellWidth, y + shellHeight - 18 - b.lowerCellHeight(), 24);
        // Leaves 21 between the screen and the buttons and 21 below them.
        if (p.hasStartSelect) b.menuButtons(x + shellWidth / 2, y + sh + 39);
    });
}

Size clamshellDevice(Builder& b) {
    const Profile& p = b.profile;
    const double aspect = Profile::aspect(p.screen);
    const double sw = p.screen == Profile::Screen::fourThree ? 370 : p.screen == Profile::Screen::wide ? 450 : 300;
    const double sh = sw / aspect;
    const bool two = p.hasSecondScreen;
    // With a second screen the controls sit beside it: an inset of 12 plus the 80-point cell
    // leaves 6 of the 98-point gutter free.
    const double gutter = two ? 98 : 16;
    const double vBezel = two ? 28 : 16;
    const double shellWidth = sw + 2 * gutter;
    const double upperHeight = sh + 2 * vBezel;
    const double lowerHeight = two ? upperHeight : sh + 40;
    double y = 0;
    // This form has two shells, so it places its shoulders itself instead of going through
    // withShoulders(), and they go on top regardless of the profile's placement.
    if (!b.stencil && (p.hasShoulders || p.hasTriggers)) {
        b.topShoulders(0, 0, shellWidth);
        y += b.topGroupSize().first + 12;
    }
    b.add(Kind::shell, {0, y, shellWidth, upperHeight}, 28);
    b.screen({gutter, y + vBezel, sw, sh});
    y += upperHeight;
    // The stencil separates the halves with a plain gap of 8; otherwise the 8-point hinge has 5 on
    // either side, 18 in all.
    if (b.stencil) {
        y += 8;
    } else {
        b.add(Kind::hinge, {8, y + 5, shellWidth - 16, 8}, 4);
        y += 18;
    }
    // The extra 12 lies below the controls, because their positions are computed from lowerHeight.
    const double plateHeight = lowerHeight + (!two && b.stencil ? 12 : 0);
    b.add(Kind::shell, {0, y, shellWidth, plateHeight}, 28);
    if (two) {
        b.add(Kind::secondScreen, {(shellWidth - sw) / 2, y + (lowerHeight - sh) / 2, sw, sh}, 8);
        const bool lower = b.lowerRowShown();
        const double lh = b.lowerCellHeight();
        // A right stick alone also makes the left column tall, which keeps the upper-left control
        // level with the face buttons. With both left controls, the d-pad below and no right
        // stick, the left is 80 + 10 + 80 = 170 and the right 80, so the face buttons are centred
        // 45 lower.
        const double leftHeight = cell + (lower ? 10 + lh : 0);
        const double rightHeight = cell + (p.hasRightStick ? 10 + lh : 0);
        const double rowHeight = std::max(leftHeight, rightHeight);
        const double rowTop = y + (lowerHeight - rowHeight) / 2;
        const double leftTop = rowTop + (rowHeight - leftHeight) / 2;
        const double rightTop = rowTop + (rowHeight - rightHeight) / 2;
        b.upperLeft({12, leftTop, cell, cell});
        if (lower) b.lowerLeft({12, leftTop + cell + 10, cell, lh});
        b.faceCluster({shellWidth - 12 - cell, rightTop, cell, cell});
        if (p.hasRightStick) b.stick(HandheldControl::rightStick, {shellWidth - 12 - cell, rightTop + cell + 10, cell, lh});
        if (p.hasStartSelect) b.menuButtons(shellWidth / 2, y + lowerHeight - 8 - 26);
    } else {
        b.upperRow(0, shellWidth, y + 30, 20);
        if (b.lowerRowShown()) b.lowerRow(0, shellWidth, y + lowerHeight - 18 - b.lowerCellHeight(), 20);
        // Centres the 26-high buttons 66% of the way down the lower half.
        if (p.hasStartSelect) b.menuButtons(shellWidth / 2, y + lowerHeight * 0.66 - 13);
    }
    y += plateHeight;
    return {shellWidth, y};
}

bool isCircle(Kind kind) { return kind == Kind::faceButton || kind == Kind::stick; }

}  // namespace

// Stencil pieces may carry controls too, so the mode has to be checked first. The result points
// into `pieces` and is valid only while that list is unchanged.
const HandheldPreviewPiece* HandheldPreviewLayout::piece(HandheldControl control) const {
    if (stencil) return nullptr;
    for (const auto& piece : pieces) {
        if (piece.control == control) return &piece;
    }
    return nullptr;
}

std::optional<HandheldControl> HandheldPreviewLayout::controlAt(double x, double y) const {
    if (stencil) return std::nullopt;
    // Backwards through the painting order, so where pieces overlap the one drawn on top answers.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (!it->control) continue;
        const PreviewRect& r = it->rect;
        if (isCircle(it->kind)) {
            const double dx = x - r.centerX(), dy = y - r.centerY();
            if (dx * dx + dy * dy <= (r.width / 2) * (r.width / 2)) return it->control;
        } else if (x >= r.x && x < r.right() && y >= r.y && y < r.bottom()) {
            return it->control;
        }
    }
    return std::nullopt;
}

HandheldPreviewLayout layoutHandheldPreview(const HandheldLayoutProfile& profile, bool stencil) {
    Builder b{profile, stencil, {}};
    Size size;
    switch (profile.form) {
    case Profile::Form::portrait: size = verticalDevice(b); break;
    case Profile::Form::landscape: size = horizontalDevice(b); break;
    case Profile::Form::clamshell: size = clamshellDevice(b); break;
    }

    HandheldPreviewLayout layout;
    layout.stencil = stencil;
    double dx = 0, dy = 0;
    if (stencil) {
        layout.width = size.width;
        layout.height = size.height;
    } else {
        // The interactive preview is at least the natural width, with the body centred, and has 10
        // free above and below. The stencil is cropped to the body.
        layout.width = std::max(handheldPreviewNaturalWidth, size.width);
        layout.height = size.height + 20;
        dx = (layout.width - size.width) / 2;
        dy = 10;
    }
    // Spans everything the body function measured, shoulder buttons included, not just the shell.
    layout.body = {dx, dy, size.width, size.height};

    // Painting order: shells and hinge, screens, then the controls.
    auto rank = [](Kind kind) {
        switch (kind) {
        case Kind::shell: return 0;
        case Kind::hinge: return 1;
        case Kind::screen:
        case Kind::secondScreen: return 2;
        case Kind::dpad: return 3;
        default: return 4;
        }
    };
    // Must be stable: pieces of equal rank keep the order they were added in, which settles hits
    // on overlapping d-pad arms. The d-pad frame ranks below the rest of the controls so that it
    // does not cover its own arms.
    std::stable_sort(b.pieces.begin(), b.pieces.end(),
                     [&](const auto& l, const auto& r) { return rank(l.kind) < rank(r.kind); });
    // Moves the pieces from the body's origin to the same offset as layout.body, so hit tests and
    // painting share one coordinate space.
    for (auto& piece : b.pieces) piece.rect = piece.rect.translated(dx, dy);
    layout.pieces = std::move(b.pieces);
    return layout;
}

}  // namespace vantle::app
