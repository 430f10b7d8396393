/*
 * Keeps the texts and key action of each handheld control in one table and answers lookups from
 * it. The forward lookups index the table by the control's enum value, while handheldControl()
 * searches it backwards from an action.
 */
#include "VantleNativeStream/HandheldControl.hpp"

#include <cstddef>

namespace vantle {

namespace {

using Keymap::Action;

// Row data for one control. The four D-pad directions share one detected label but keep separate
// titles, and the sticks have no action because no single key action stands for them.
struct ControlInfo {
    std::string_view bindingTitle;
    std::string_view detectedLabel;
    std::string_view help;
    std::optional<Action> action;
};

// In declaration order of HandheldControl.
const std::array<ControlInfo, 16> controlTable{{
    {"L2", "L2 detected", "L2, left trigger", Action::triggerL},
    {"R2", "R2 detected", "R2, right trigger", Action::triggerR},
    {"L1", "L1 detected", "L1, left shoulder", Action::shoulderL},
    {"R1", "R1 detected", "R1, right shoulder", Action::shoulderR},
    {"Left stick", "Left stick detected", "Left stick", std::nullopt},
    {"Right stick", "Right stick detected", "Right stick", std::nullopt},
    {"D-pad Up", "D-pad detected", "D-pad up", Action::dpadUp},
    {"D-pad Down", "D-pad detected", "D-pad down", Action::dpadDown},
    {"D-pad Left", "D-pad detected", "D-pad left", Action::dpadLeft},
    {"D-pad Right", "D-pad detected", "D-pad right", Action::dpadRight},
    {"A", "A button detected", "A, bottom button", Action::buttonA},
    {"B", "B button detected", "B, right button", Action::buttonB},
    {"X", "X button detected", "X, left button", Action::buttonX},
    {"Y", "Y button detected", "Y, top button", Action::buttonY},
    {"Start", "Start detected", "Start", Action::start},
    {"Select", "Select detected", "Select", Action::select},
}};

// The enum value is the row number with no range check, so adding or moving a control means
// changing the table in the same order.
const ControlInfo& info(HandheldControl control) { return controlTable[static_cast<std::size_t>(control)]; }

}  // namespace

// An empty action never equals a real one, so the search cannot return a stick; an action without
// a row gives nullopt.
std::optional<HandheldControl> handheldControl(Keymap::Action action) {
    for (HandheldControl control : allHandheldControls) {
        if (info(control).action == action) return control;
    }
    return std::nullopt;
}

std::optional<Keymap::Action> keymapAction(HandheldControl control) { return info(control).action; }
std::string_view bindingTitle(HandheldControl control) { return info(control).bindingTitle; }
std::string_view detectedLabel(HandheldControl control) { return info(control).detectedLabel; }
std::string_view help(HandheldControl control) { return info(control).help; }

}  // namespace vantle
