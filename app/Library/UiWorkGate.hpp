#pragma once

#include <functional>

namespace vantle::app::UiWorkGate {

// Painting that UI code runs off the UI thread (card art, blurred backdrops) uses Qt's painting
// machinery, which the application object tears down as it ends; a worker still painting then
// writes into freed memory. Such work runs through this gate: the application's end closes it,
// waiting for work that runs, and work that comes later is dropped.

// Runs `work` on this thread unless the application is ending; returns whether it ran.
bool run(const std::function<void()>& work);

// Arranges for the gate to close when the current application object ends (opening it again for a
// new application object). Call on the UI thread, from each user's constructor.
void install();

// Closes the gate and waits for work that runs. The application's end calls it; so may main().
void close();

}  // namespace vantle::app::UiWorkGate
