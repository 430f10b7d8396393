#pragma once

#include <optional>

namespace vantle::app {

// The library window's column arithmetic: the inspector's drawn width within limits taken from the
// window width, and the rule that folds the sidebar when sidebar, content and inspector no longer
// fit and unfolds it once there is room again, unless the user hid it. Plain values; the window
// calls it on the main thread and applies what it answers.
struct ColumnLayout {
    static constexpr double minInspector = 280;
    static constexpr double maxInspector = 480;
    static constexpr double roomBesideInspector = 360;
    static constexpr double sidebarAndContent = 540;
    static constexpr double foldMargin = 20;
    static constexpr double unfoldExtra = 80;
    static constexpr double accessibilityStep = 20;
    static constexpr double defaultInspector = 300;

    double availableWidth = 1280;     // the split view's last measured width
    double inspectorWidth = defaultInspector;  // the user's chosen width (stored)
    bool sidebarVisible = true;       // the sidebar column is shown
    bool sidebarAutoFolded = false;   // hidden by the width rule, not by the user
    std::optional<double> dragStart;  // drawn width when the current drag began

    // A stored width that is not a finite number reads as the default.
    static double validInspectorWidth(double stored);

    // min(480, max(280, W − 360)) and the stored width raised to 280, whichever is smaller.
    double clampedInspectorWidth() const;
    // The fold rule at width `w`; also records it as the available width.
    void fitSidebar(double w);
    // Whether the inspector column gives way to the sidebar: the person showed the sidebar in a
    // window too narrow for the three columns (where the fold rule hides it), and the window shows
    // two of them, the sidebar and the page at a width it can be read at, until the sidebar is
    // hidden or folded again or the window is wide enough for all three.
    bool inspectorFolded() const;
    // The user showed or hid the sidebar.
    void setSidebarVisibleByUser(bool visible);
    // One step of a drag of the handle by `translation` points (left is negative: wider).
    void drag(double translation);
    void endDrag() { dragStart.reset(); }
    // The accessibility adjustments: ±20 from the drawn width, within 280…480.
    void increment();
    void decrement();
};

}  // namespace vantle::app
