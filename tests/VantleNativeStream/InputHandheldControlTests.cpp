/*
 * Pins the fixed data and small decisions behind a handheld's controls: their texts and key-map
 * links, the limits at which analogue values count as pressed, and the geometry of the pad. Each
 * test walks a table of inputs and expected results, and a trace or streamed message names the row
 * that failed. The expected values are written out by hand, so a changed constant shows up here as
 * a mismatch. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "VantleNativeStream/HandheldControl.hpp"
#include "VantleNativeStream/HandheldControlInput.hpp"
#include "VantleNativeStream/HandheldPadMetrics.hpp"

using namespace vantle;
using HC = HandheldControl;
using Keymap::Action;

// Row i is compared with allHandheldControls[i], so the table must keep the order of that array;
// swapping two rows fails even when their texts are right.
TEST(HandheldControl, TextsAndKeyMapLinksInDeclarationOrder) {
    struct Row {
        HC control;
        const char* title;
        const char* detected;
        const char* help;
        // Empty for the two sticks, which no key-map action stands for.
        std::optional<Action> action;
    };
    const Row rows[] = {
        {HC::triggerL, "L2", "L2 detected", "L2, left trigger", Action::triggerL},
        {HC::triggerR, "R2", "R2 detected", "R2, right trigger", Action::triggerR},
        {HC::shoulderL, "L1", "L1 detected", "L1, left shoulder", Action::shoulderL},
        {HC::shoulderR, "R1", "R1 detected", "R1, right shoulder", Action::shoulderR},
        {HC::leftStick, "Left stick", "Left stick detected", "Left stick", std::nullopt},
        {HC::rightStick, "Right stick", "Right stick detected", "Right stick", std::nullopt},
        {HC::dpadUp, "D-pad Up", "D-pad detected", "D-pad up", Action::dpadUp},
        {HC::dpadDown, "D-pad Down", "D-pad detected", "D-pad down", Action::dpadDown},
        {HC::dpadLeft, "D-pad Left", "D-pad detected", "D-pad left", Action::dpadLeft},
        {HC::dpadRight, "D-pad Right", "D-pad detected", "D-pad right", Action::dpadRight},
        {HC::buttonA, "A", "A button detected", "A, bottom button", Action::buttonA},
        {HC::buttonB, "B", "B button detected", "B, right button", Action::buttonB},
        {HC::buttonX, "X", "X button detected", "X, left button", Action::buttonX},
        {HC::buttonY, "Y", "Y button detected", "Y, top button", Action::buttonY},
        {HC::start, "Start", "Start detected", "Start", Action::start},
        {HC::select, "Select", "Select detected", "Select", Action::select},
    };
    // Fatal, because the loop uses one index for both arrays and must not run past the shorter
    // one.
    ASSERT_EQ(allHandheldControls.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.title);
        EXPECT_EQ(allHandheldControls[i], row.control);
        EXPECT_EQ(bindingTitle(row.control), row.title);
        EXPECT_EQ(detectedLabel(row.control), row.detected);
        EXPECT_EQ(help(row.control), row.help);
        EXPECT_EQ(keymapAction(row.control), row.action);
        // The link must also lead back from action to control; the sticks have nothing to look up.
        if (row.action) {
            EXPECT_EQ(handheldControl(*row.action), row.control);
        }
    }
    // Both are actions without a control, so the reverse lookup has to allow for no result.
    EXPECT_EQ(handheldControl(Action::back), std::nullopt);
    EXPECT_EQ(handheldControl(Action::escape), std::nullopt);
    EXPECT_EQ(dpadDirections, (std::array{HC::dpadUp, HC::dpadDown, HC::dpadLeft, HC::dpadRight}));
}

TEST(HandheldControlInput, Thresholds) {
    using namespace HandheldControlInput;
    // The limit itself counts as pressed: 0.5 is down, 0.4999 is not.
    const std::pair<float, bool> triggers[] = {{0.0f, false}, {0.49f, false}, {0.4999f, false},
                                               {0.5f, true},  {0.51f, true},  {1.0f, true}};
    for (const auto& [value, down] : triggers) EXPECT_EQ(triggerDown(value), down) << value;

    struct Stick {
        float x, y;
        bool down;
    };
    // The stick is judged by its distance from the centre, not by axis: 0.3 and 0.3 give 0.09 +
    // 0.09 = 0.18, over the squared threshold of 0.16, while 0.28 and 0.28 give 0.1568 and stay
    // up.
    const Stick sticks[] = {
        {0.4f, 0.0f, true},  // 0.4 × 0.4 rounds to the same float as the threshold
        {0.0f, -0.4f, true},   {0.39f, 0.0f, false}, {0.3f, 0.3f, true},
        {0.28f, 0.28f, false}, {-1.0f, 1.0f, true},  {0.0f, 0.0f, false},
    };
    for (const Stick& s : sticks) EXPECT_EQ(stickDown(s.x, s.y), s.down) << s.x << "," << s.y;

    struct Dpad {
        float x, y;
        std::set<HC> pressed;
    };
    // Here each axis is judged alone with 0.5 included, so a diagonal presses two directions.
    const Dpad dpads[] = {
        {0.5f, -0.5f, {HC::dpadRight, HC::dpadDown}},
        {0.49f, 0.0f, {}},
        {-0.5f, 0.5f, {HC::dpadLeft, HC::dpadUp}},  // up is positive y
        {0.0f, 0.49f, {}},
        {-1.0f, 0.0f, {HC::dpadLeft}},
        {0.0f, -0.51f, {HC::dpadDown}},
    };
    for (const Dpad& d : dpads) EXPECT_EQ(dpadAxes(d.x, d.y), d.pressed) << d.x << "," << d.y;
}

TEST(HandheldPadMetrics, FramesFollowFromTheConstants) {
    using namespace HandheldPadMetrics;
    // An arm's frame is the cluster's origin plus the arm's own offset: dpadDown lies at 10 + 22 =
    // 32 across and 232 + 38 = 270 down.
    const std::pair<HC, Rect> frames[] = {
        {HC::triggerL, {8, 0, 84, 30}},     {HC::triggerR, {136, 0, 84, 30}},  {HC::shoulderL, {8, 34, 84, 30}},
        {HC::shoulderR, {136, 34, 84, 30}}, {HC::leftStick, {26, 156, 40, 40}}, {HC::rightStick, {144, 156, 40, 40}},
        {HC::dpadUp, {32, 232, 28, 34}},    {HC::dpadDown, {32, 270, 28, 34}}, {HC::dpadLeft, {10, 254, 34, 28}},
        {HC::dpadRight, {48, 254, 34, 28}}, {HC::buttonA, {148, 292, 32, 32}}, {HC::buttonB, {188, 252, 32, 32}},
        {HC::buttonX, {108, 252, 32, 32}},  {HC::buttonY, {148, 212, 32, 32}}, {HC::start, {122, 308, 44, 20}},
        {HC::select, {62, 308, 44, 20}},
    };
    for (const auto& [control, rect] : frames) EXPECT_EQ(frame(control), rect) << bindingTitle(control);

    EXPECT_EQ(dpadClusterFrame, (Rect{10, 232, 72, 72}));
    EXPECT_EQ(dpadArmFrame(HC::dpadUp), (Rect{22, 0, 28, 34}));
    EXPECT_EQ(dpadArmFrame(HC::dpadDown), (Rect{22, 38, 28, 34}));
    EXPECT_EQ(dpadArmFrame(HC::dpadLeft), (Rect{0, 22, 34, 28}));
    EXPECT_EQ(dpadArmFrame(HC::dpadRight), (Rect{38, 22, 34, 28}));
    // A control that is no d-pad arm gets an empty rectangle instead of an error.
    EXPECT_EQ(dpadArmFrame(HC::buttonA), Rect{});
    EXPECT_EQ(padSize, (Size{228, 340}));
}

TEST(HandheldPadMetrics, DpadDirectionOfAPoint) {
    using namespace HandheldPadMetrics;
    struct Row {
        Point point;
        double side;
        std::optional<HC> direction;
    };
    // Offsets are taken from the middle, 36 for a side of 72. The point 41.9, 30.1 is 5.9 off on
    // both axes and still counts as centre although it lies about 8.3 away, so the centre is a
    // square and not a circle.
    const Row rows[] = {
        {{36, 36}, 72, std::nullopt},
        {{41.9, 30.1}, 72, std::nullopt},  // inside the 6-point centre
        {{36, 0}, 72, HC::dpadUp},
        {{10, 10}, 72, HC::dpadUp},  // a diagonal: ties go to the vertical arm
        {{62, 62}, 72, HC::dpadDown},
        {{72, 40}, 72, HC::dpadRight},
        {{0, 36}, 72, HC::dpadLeft},
        {{42, 36}, 72, HC::dpadRight},  // 6 points off is outside the centre
        {{10, 50}, 100, HC::dpadLeft},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(dpadDirection(row.point, row.side), row.direction) << row.point.x << "," << row.point.y;
    }
}
