#pragma once

#include <string>

#include "VantleModels/Records.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle::app {

// Where a handheld's setup checklist was left, kept per physical handheld in three preferences
// under "vantle.deviceSetup.v1.<identity>": ".step" (0...3), ".completed" and ".introduced".
// The identity is the hardware serial, else the stored id, else the adb serial, percent-encoded
// (every byte outside letters, digits and "-._~"), so that a "/" in a serial stays inside one key
// instead of opening a settings group.
struct DeviceSetupProgress {
    static constexpr int lastStep = 3;

    int step = 0;
    bool completed = false;
    bool showing = false;  // the checklist is open

    static std::string setupKey(const Device& device);
    static std::string percentEncoded(const std::string& text);

    // Loads the step (clamped) and the completion; opens the checklist, once per handheld, the
    // first time this runs while the handheld is online. `showing` keeps its value otherwise.
    void restore(Preferences& preferences, const Device& device, bool online);
    // Stores the step and the completion (never ".introduced").
    void persist(Preferences& preferences, const Device& device) const;

    // "Step <n> of 4".
    std::string stepLine() const;
    // The step shown: 0, 1, 2, or 3 for anything else.
    int shownStep() const;
};

}  // namespace vantle::app
