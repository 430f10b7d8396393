#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace vantle {

// Says a short outcome (a state saved, a handheld paired, a sync ended) to assistive technology
// once, politely, without moving the keyboard focus. Each window gets one announcer, a
// notification object of the accessibility tree that paints nothing and takes no input; saying
// something names it with the text and shows it again, which the desktop's screen readers speak
// as a notification. Main thread only.
class Announcer {
public:
    // Says `text` in the window of `anywhere`. An empty text, or no window, says nothing.
    static void say(QWidget* anywhere, const QString& text);
    // Hands every announcement, as it is made, to `heard` (empty: to no one): what a screen
    // reader is told, for the tests of the windows, which run without the desktop's bridge.
    static void listen(std::function<void(QWidget* window, const QString& text)> heard);
};

}  // namespace vantle
