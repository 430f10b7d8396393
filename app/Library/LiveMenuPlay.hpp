#pragma once

#include <functional>

class QAction;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

// A context menu stays open while the model changes under it: the handheld goes offline, a session
// starts. Its play item follows: `enabledNow` is asked at once and again whenever the session, the
// armed flag, adb's list of handhelds, the stored handhelds or the setup issues change, for as long
// as the action lives.
void followPlayAvailability(QAction* action, SessionCoordinator* coordinator, std::function<bool()> enabledNow);

}  // namespace vantle::app
