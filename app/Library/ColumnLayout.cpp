/*
 * Works out how wide the inspector is drawn and whether the sidebar fits beside it. The measured
 * width enters through fitSidebar, which stores it for the clamp and for later inspectorFolded
 * queries.
 */
#include "Library/ColumnLayout.hpp"

#include <algorithm>
#include <cmath>

namespace vantle::app {

double ColumnLayout::validInspectorWidth(double stored) { return std::isfinite(stored) ? stored : defaultInspector; }

double ColumnLayout::clampedInspectorWidth() const {
    const double raised = inspectorWidth <= minInspector ? minInspector : inspectorWidth;
    // The inner max keeps the cap from dropping below 280: a width of 600 leaves 240, so the cap
    // is 280.
    const double cap = std::min(maxInspector, std::max(minInspector, availableWidth - roomBesideInspector));
    return std::min(cap, raised);
}

void ColumnLayout::fitSidebar(double w) {
    availableWidth = w;
    const double inspector = clampedInspectorWidth();
    if (w < inspector + sidebarAndContent + foldMargin && sidebarVisible) {
        sidebarAutoFolded = true;
        sidebarVisible = false;
        return;
    }
    // Needs 80 more than folding does, so small resizes do not flip it back and forth: a 300
    // inspector folds below 860 and unfolds from 940.
    if (inspector + sidebarAndContent + foldMargin + unfoldExtra <= w && sidebarAutoFolded) {
        sidebarAutoFolded = false;
        sidebarVisible = true;
    }
}

bool ColumnLayout::inspectorFolded() const {
    return sidebarVisible && availableWidth < clampedInspectorWidth() + sidebarAndContent + foldMargin;
}

void ColumnLayout::setSidebarVisibleByUser(bool visible) {
    sidebarVisible = visible;
    if (visible) sidebarAutoFolded = false;
}

void ColumnLayout::drag(double translation) {
    const double start = dragStart.value_or(clampedInspectorWidth());
    // Kept from the first step on, so each translation counts from the drag's start; endDrag must
    // clear it before another drag.
    dragStart = start;
    inspectorWidth = std::clamp(start - translation, minInspector, maxInspector);
}

void ColumnLayout::increment() { inspectorWidth = std::min(clampedInspectorWidth() + accessibilityStep, maxInspector); }
void ColumnLayout::decrement() { inspectorWidth = std::max(clampedInspectorWidth() - accessibilityStep, minInspector); }

}  // namespace vantle::app
