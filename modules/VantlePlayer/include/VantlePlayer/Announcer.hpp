#pragma once

#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace vantle {

class MainThreadScheduler;

// Says a short outcome (a state saved, a handheld paired, a sync ended) to assistive technology
// once, politely, without moving the keyboard focus. Each window gets one announcer, with a few
// notification objects of the accessibility tree that paint nothing and take no input; saying
// something names the next of them with the text and shows it, which the desktop's screen readers
// speak as a notification. Each keeps its words while the next are said by the others, since a
// screen reader asks for them only when it gets round to the showing. Main thread only.
//
// A screen reader fetches the announcer's name when it gets round to the showing, not as it
// happens: words that change several times within a moment (a session going through its steps)
// would be heard once per showing, each time with the last words. So what is said waits until
// the window's words have stood still for `settleTime` (or for `longestWait` at most, while they
// keep changing) and only the latest words are said, once. The same words asked for again while
// they wait, or within `echoTime` of their saying (while a screen reader is still reading them),
// are not said again.
class Announcer {
public:
    static constexpr std::chrono::milliseconds settleTime{250};
    static constexpr std::chrono::milliseconds longestWait{1000};
    static constexpr std::chrono::milliseconds echoTime{1500};

    // Says `text` in the window of `anywhere`. An empty text, or no window, says nothing.
    static void say(QWidget* anywhere, const QString& text);
    // Whether `text` waits to be said in the window of `anywhere`: words asked for next replace it
    // (only a burst's latest words are said), so what goes on from it is to be said whole.
    static bool waiting(QWidget* anywhere, const QString& text);
    // Hands every announcement, as it is made (once its words have settled), to `heard` (empty: to
    // no one): what a screen reader is told, for the tests of the windows, which run without the
    // desktop's bridge.
    static void listen(std::function<void(QWidget* window, const QString& text)> heard);
    // Times the settling on `scheduler` (null: Qt's timers on the main thread), which must outlive
    // its use here; the tests of the windows settle by hand.
    static void useScheduler(MainThreadScheduler* scheduler);
};

}  // namespace vantle
