#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantle::app {

// A modal question: its message, its informative text and its buttons in order. The first button
// is the default one and the last one answers Escape.
struct AlertSpec {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;

    bool operator==(const AlertSpec&) const = default;
};

// The decision whether the application may quit while a game session is armed, as a state
// machine without any window: the controller feeds it the quit requests, the pressed buttons and
// the outcome of the quit or the leave, and does what each answer says. Main thread only.
//
//   idle → (request, armed) confirming → (Quit Session / Leave) quitting → (ok) process ends
//                                                                   → (failed) reportingFailure
//   confirming → (Cancel) idle;  reportingFailure → (closed) idle, and on "Retry" a new request.
//
// Quitting never force-stops the emulator: the two ways out are the engine's graceful quit and
// the leave on the handheld.
class QuitFlow {
public:
    enum class Phase { idle, confirming, quitting, reportingFailure };
    enum class Choice { quitSession, leave, cancel };

    // What is known at the moment of the request.
    struct Facts {
        bool armed = false;      // the session engine holds a session
        bool streaming = false;  // the coordinator's state is streaming
        bool reachable = false;  // the current game's handheld is listed by adb as a device
    };

    struct RequestAnswer {
        enum class Reply { now, cancel, later } reply = Reply::now;
        std::optional<AlertSpec> confirmation;  // "Quit Vantle?", with `later`
    };

    Phase phase() const { return phase_; }
    bool inFlight() const { return phase_ != Phase::idle; }

    // A quit request from any route. `now`: quit at once; `cancel`: another quit is under way and
    // nothing is shown; `later`: show the confirmation and wait for its button.
    RequestAnswer request(const Facts& facts);
    // The button pressed in "Quit Vantle?" (0-based; -1 for a dismissal). `cancel` returns to idle;
    // the other two start the quit or the leave, whose outcome goes to `finished`.
    Choice choose(int button);
    // The outcome of the quit or leave: none means the application quits now; otherwise the
    // failure alert to show, whose closing goes to `failureClosed`.
    std::optional<AlertSpec> finished(bool succeeded);
    // The failure alert closed with this button (-1 for a dismissal); true for "Retry", after which
    // the caller requests the quit again.
    bool failureClosed(int button);

    static AlertSpec confirmation(bool canLeave);
    static AlertSpec failure(Choice choice);
    // What a quit that ended the game left undone, said before the application ends.
    static AlertSpec closingWarning(const std::string& text);

private:
    Phase phase_ = Phase::idle;
    bool canLeave_ = false;
    Choice running_ = Choice::cancel;
};

}  // namespace vantle::app
