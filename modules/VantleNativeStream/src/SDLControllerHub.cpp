/*
 * Tracks the attached game controllers through SDL, picks the one used last as current, and tells
 * observers about changes and input. Nothing moves until pump is called: it drains SDL's event
 * queue, and each event updates the device list under a mutex before observers are called with
 * that mutex released. Queries take the same mutex and read the open SDL handles directly.
 * Observer lists have their own lock and lifetime, so a subscription may outlast the hub. If SDL
 * cannot be loaded or started, the hub still exists but has no controllers.
 */
#include "VantleNativeStream/SDLControllerHub.hpp"

#include "SDLFunctions.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "VantleSupport/Log.hpp"

namespace vantle {

namespace {

// An axis or trigger this far from rest counts as the controller being used, so that a stick
// resting slightly off centre does not keep taking the "current" place from another controller.
constexpr float usedDeflection = 0.5f;

// The range is -32768 to 32767, so the lowest value divides to slightly below -1 and needs the
// clamp. 16384 gives just over 0.5 and counts as use; 16383 falls just short.
float unitAxis(Sint16 value) { return std::clamp(static_cast<float>(value) / 32767.0f, -1.0f, 1.0f); }

struct ChangeObserver {
    std::function<void(ControllerHub::Change, ControllerID)> call;
    // Atomic because a subscription may be cancelled on one thread while another is working
    // through a copy of the list.
    std::atomic<bool> alive = true;
};

// Bound to one controller. The call carries no values, so the observer has to ask the hub for a
// reading.
struct ValueObserver {
    ControllerID id;
    std::function<void()> call;
    std::atomic<bool> alive = true;
};

// Observer lists live apart from the hub so that a subscription can be cancelled safely at any time.
struct Observers {
    // Guards both lists, but is not held while observers are called.
    std::mutex mutex;
    std::vector<std::shared_ptr<ChangeObserver>> changes;
    std::vector<std::shared_ptr<ValueObserver>> values;
};

// Told after every subscription and cancellation; set before or after the hub is made.
std::mutex listeningMutex;
std::function<void()> listeningHandler;

void tellListeningChanged() {
    // The handler is copied out and called without the lock, so it may itself replace the handler;
    // locking the same std::mutex twice on one thread would be undefined.
    std::function<void()> handler;
    {
        std::lock_guard lock(listeningMutex);
        handler = listeningHandler;
    }
    if (handler) handler();
}

// Adds an observer to one of the lists; cancelling marks it dead at once (a dispatch under way skips
// it) and takes it off the list.
template <class Entry>
ControllerHub::Subscription subscribe(const std::shared_ptr<Observers>& observers,
                                      std::vector<std::shared_ptr<Entry>> Observers::*list,
                                      std::shared_ptr<Entry> entry) {
    {
        // Released before the handler is told, because the handler may ask for the observer count,
        // which takes this mutex.
        std::lock_guard lock(observers->mutex);
        ((*observers).*list).push_back(entry);
    }
    tellListeningChanged();
    // A subscription does not keep the lists alive. Once the hub is gone, cancelling just marks
    // the entry dead and the handler is not told.
    std::weak_ptr<Observers> weak = observers;
    return ControllerHub::Subscription([weak, list, entry] {
        // Comes before the lock so that a dispatch under way sees it as early as possible.
        // Cancelling does not wait for a call that has already begun.
        entry->alive = false;
        if (auto owner = weak.lock()) {
            {
                std::lock_guard lock(owner->mutex);
                std::erase((*owner).*list, entry);
            }
            tellListeningChanged();
        }
    });
}

// The hub owns these handles and closes them in detach or in its destructor; copying this struct
// does not open them again. At least one is set, and both are when a mapping arrived after the
// joystick was opened.
struct OpenController {
    ControllerID id = 0;
    SDL_GameController* controller = nullptr;  // set when SDL knows a gamepad mapping for it
    SDL_Joystick* joystick = nullptr;          // set when it is opened as a plain joystick
    // The value of useCounter at the last use; the highest is the most recent.
    std::uint64_t lastUse = 0;
};

}  // namespace

// The device mutex and the observers' mutex are never held together, so there is no lock order to
// respect. Keep it that way by notifying only after the device lock is released.
struct SDLControllerHub::Impl {
    bool available = false;
    mutable std::mutex mutex;  // devices, current, useCounter
    std::vector<OpenController> devices;
    std::optional<ControllerID> current;
    std::uint64_t useCounter = 0;
    std::shared_ptr<Observers> observers = std::make_shared<Observers>();

    // The caller must hold the mutex. The pointer goes into the vector, so it is invalid after a
    // device is added or removed.
    OpenController* find(ControllerID id) {
        auto it = std::find_if(devices.begin(), devices.end(), [id](const OpenController& d) { return d.id == id; });
        return it == devices.end() ? nullptr : &*it;
    }
    const OpenController* find(ControllerID id) const { return const_cast<Impl*>(this)->find(id); }

    // Works on a copy, so an observer may subscribe, cancel or query the hub from inside its call.
    // One added during the dispatch first hears of the next change.
    void notifyChange(Change change, ControllerID id) {
        std::vector<std::shared_ptr<ChangeObserver>> targets;
        {
            std::lock_guard lock(observers->mutex);
            targets = observers->changes;
        }
        for (const auto& observer : targets) {
            // Checked right before each call, not when copying, so an observer cancelled by an
            // earlier one in the same round is skipped.
            if (observer->alive) observer->call(change, id);
        }
    }

    void notifyValues(ControllerID id) {
        std::vector<std::shared_ptr<ValueObserver>> targets;
        {
            std::lock_guard lock(observers->mutex);
            for (const auto& observer : observers->values) {
                if (observer->id == id) targets.push_back(observer);
            }
        }
        for (const auto& observer : targets) {
            if (observer->alive) observer->call();
        }
    }

    // Marks the controller as just used; answers whether that made it the current one.
    bool markUsed(ControllerID id) {
        std::lock_guard lock(mutex);
        OpenController* device = find(id);
        if (!device) return false;
        // Advanced even if the controller is already current, because detach ranks the remaining
        // controllers by this value.
        device->lastUse = ++useCounter;
        if (current == id) return false;
        current = id;
        return true;
    }

    void attach(int deviceIndex) {
        // The index is only a position in SDL's present device list and shifts as devices come and
        // go. The instance ID stays the same while the device is attached, so it serves as the
        // key.
        const SDL_JoystickID id = sdl().SDL_JoystickGetDeviceInstanceID(deviceIndex);
        if (id < 0) return;
        bool added = false;
        bool remapped = false;
        {
            std::lock_guard lock(mutex);
            OpenController* known = find(id);
            // SDL announces a gamepad both as a joystick and as a controller; the second
            // announcement ends here.
            if (known && known->controller) return;
            SDL_GameController* controller = nullptr;
            if (sdl().SDL_IsGameController(deviceIndex)) controller = sdl().SDL_GameControllerOpen(deviceIndex);
            if (known) {
                // A mapping arrived for a joystick already attached.
                if (!controller) return;
                // The joystick handle stays open beside the new one, and detach closes both.
                known->controller = controller;
                remapped = true;
            } else {
                OpenController device;
                device.id = id;
                device.controller = controller;
                // Reached without a mapping or when opening as a gamepad failed. The device is
                // then listed, but gives no readings.
                if (!controller) device.joystick = sdl().SDL_JoystickOpen(deviceIndex);
                if (!device.controller && !device.joystick) {
                    logLine(logtag::control, std::string("cannot open game controller: ") + sdl().SDL_GetError());
                    return;
                }
                // Attaching counts as use, so a new controller becomes current at once.
                device.lastUse = ++useCounter;
                devices.push_back(device);
                current = id;
                added = true;
            }
        }
        // A late mapping is announced as connected again, so observers can find that the
        // controller now has readings. It does not change which one is current.
        if (added || remapped) notifyChange(Change::connected, id);
        if (added) notifyChange(Change::becameCurrent, id);
    }

    void detach(ControllerID id) {
        std::optional<ControllerID> newCurrent;
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(devices.begin(), devices.end(), [id](const OpenController& d) { return d.id == id; });
            // An ID that was never listed, for example because it could not be opened, leaves
            // without any notification.
            if (it == devices.end()) return;
            if (it->controller) sdl().SDL_GameControllerClose(it->controller);
            if (it->joystick) sdl().SDL_JoystickClose(it->joystick);
            devices.erase(it);
            if (current == id) {
                current.reset();
                // The most recently used of the rest takes over. If controllers 1 and 2 have last
                // uses 3 and 7 and the current one is unplugged, controller 2 follows. With none
                // left, current stays empty.
                const auto latest = std::max_element(devices.begin(), devices.end(), [](const OpenController& a, const OpenController& b) {
                    return a.lastUse < b.lastUse;
                });
                if (latest != devices.end()) current = newCurrent = latest->id;
            }
        }
        // The list is already updated when observers hear of this, and the loss is reported before
        // the successor.
        notifyChange(Change::disconnected, id);
        if (newCurrent) notifyChange(Change::becameCurrent, *newCurrent);
    }

    bool isGameController(ControllerID id) const {
        std::lock_guard lock(mutex);
        const OpenController* device = find(id);
        return device && device->controller;
    }

    void controllerInput(ControllerID id, bool used) {
        // A change of current controller is announced before the values, so observers know whose
        // input follows. Releases and small movements still notify value observers, but do not
        // take over the current place.
        if (used && markUsed(id)) notifyChange(Change::becameCurrent, id);
        notifyValues(id);
    }

    // Plain joysticks have no reading; their use still makes them current.
    void joystickInput(ControllerID id, bool used) {
        // SDL also sends raw joystick events for gamepads; their use is already counted through
        // the controller events.
        if (isGameController(id)) return;
        if (used && markUsed(id)) notifyChange(Change::becameCurrent, id);
    }

    void handle(const SDL_Event& event) {
        switch (event.type) {
            // In the two "added" events `which` is a device index; in the others it is the
            // instance ID, which can be used as the key directly.
            case SDL_JOYDEVICEADDED: attach(event.jdevice.which); break;
            // Also when a mapping arrives for a joystick already attached.
            case SDL_CONTROLLERDEVICEADDED: attach(event.cdevice.which); break;
            // SDL sends this for gamepads as well, so the separate controller removal event needs
            // no case.
            case SDL_JOYDEVICEREMOVED: detach(event.jdevice.which); break;
            case SDL_CONTROLLERBUTTONDOWN: controllerInput(event.cbutton.which, true); break;
            case SDL_CONTROLLERBUTTONUP: controllerInput(event.cbutton.which, false); break;
            case SDL_CONTROLLERAXISMOTION:
                controllerInput(event.caxis.which, std::abs(unitAxis(event.caxis.value)) >= usedDeflection);
                break;
            // A new mapping can change what the same physical state reads as, without any input.
            case SDL_CONTROLLERDEVICEREMAPPED: notifyValues(event.cdevice.which); break;
            case SDL_JOYBUTTONDOWN: joystickInput(event.jbutton.which, true); break;
            case SDL_JOYAXISMOTION:
                joystickInput(event.jaxis.which, std::abs(unitAxis(event.jaxis.value)) >= usedDeflection);
                break;
            case SDL_JOYHATMOTION: joystickInput(event.jhat.which, event.jhat.value != SDL_HAT_CENTERED); break;
            default: break;
        }
    }
};

namespace {
// Lets isMade answer without creating the hub, and so without starting SDL.
std::atomic<bool> hubMade = false;
}

SDLControllerHub& SDLControllerHub::shared() {
    static SDLControllerHub hub;
    hubMade = true;
    return hub;
}

bool SDLControllerHub::isMade() { return hubMade; }

SDLControllerHub::SDLControllerHub() : impl_(std::make_unique<Impl>()) {
    if (!sdl().loaded) {
        logLine(logtag::control, "game controllers unavailable: " + sdl().error);
        return;
    }
    // The hints go in before the subsystem starts. Input is wanted without a focused SDL window,
    // buttons are to be named by position and not by their printed label, and SDL must leave the
    // process's signal handlers alone.
    sdl().SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    sdl().SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Also starts SDL's joystick subsystem, which the plain joysticks depend on.
    if (sdl().SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        logLine(logtag::control, std::string("game controllers unavailable: ") + sdl().SDL_GetError());
        return;
    }
    impl_->available = true;
}

SDLControllerHub::~SDLControllerHub() {
    // Without a successful start there are no handles to close and no subsystem to stop. Otherwise
    // the handles must be closed before the subsystem goes.
    if (!impl_->available) return;
    for (const OpenController& device : impl_->devices) {
        if (device.controller) sdl().SDL_GameControllerClose(device.controller);
        if (device.joystick) sdl().SDL_JoystickClose(device.joystick);
    }
    sdl().SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool SDLControllerHub::isAvailable() const { return impl_->available; }

void SDLControllerHub::pump() {
    if (!impl_->available) return;
    // SDL_PeepEvents only reads the queue, so new device events have to be gathered first. The
    // loop then removes events of every type, including those that handle ignores.
    sdl().SDL_PumpEvents();
    SDL_Event event;
    while (sdl().SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) impl_->handle(event);
}

// In order of attachment, plain joysticks included.
std::vector<ControllerID> SDLControllerHub::controllers() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<ControllerID> ids;
    for (const OpenController& device : impl_->devices) ids.push_back(device.id);
    return ids;
}

std::optional<ControllerID> SDLControllerHub::current() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->current;
}

bool SDLControllerHub::hasExtendedGamepad(ControllerID id) const { return impl_->isGameController(id); }

std::optional<ControllerReading> SDLControllerHub::reading(ControllerID id) const {
    // Held for the whole reading, so that detach cannot close the handle halfway through.
    std::lock_guard lock(impl_->mutex);
    const OpenController* device = impl_->find(id);
    if (!device || !device->controller) return std::nullopt;
    SDL_GameController* c = device->controller;
    const auto button = [c](SDL_GameControllerButton b) { return sdl().SDL_GameControllerGetButton(c, b) != 0; };
    const auto axis = [c](SDL_GameControllerAxis a) { return unitAxis(sdl().SDL_GameControllerGetAxis(c, a)); };
    // Triggers rest at 0, so a negative value is reported as 0.
    const auto trigger = [&](SDL_GameControllerAxis a) { return std::max(axis(a), 0.0f); };

    ControllerReading r;
    r.buttonA = button(SDL_CONTROLLER_BUTTON_A);
    r.buttonB = button(SDL_CONTROLLER_BUTTON_B);
    r.buttonX = button(SDL_CONTROLLER_BUTTON_X);
    r.buttonY = button(SDL_CONTROLLER_BUTTON_Y);
    r.leftShoulder = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    r.rightShoulder = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    r.buttonMenu = button(SDL_CONTROLLER_BUTTON_START);
    // Stays at its default when the controller has no such button, instead of being reported as
    // released.
    if (sdl().SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_BACK)) r.buttonOptions = button(SDL_CONTROLLER_BUTTON_BACK);
    r.leftThumbstickButton = button(SDL_CONTROLLER_BUTTON_LEFTSTICK);
    r.rightThumbstickButton = button(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    r.buttonHome = button(SDL_CONTROLLER_BUTTON_GUIDE);
    r.leftTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    r.rightTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    // SDL's y axes point down; readings have up positive.
    r.leftThumbstickX = axis(SDL_CONTROLLER_AXIS_LEFTX);
    // A stick pushed fully up gives -32768, which becomes -1 and is reported as 1.
    r.leftThumbstickY = -axis(SDL_CONTROLLER_AXIS_LEFTY);
    r.rightThumbstickX = axis(SDL_CONTROLLER_AXIS_RIGHTX);
    r.rightThumbstickY = -axis(SDL_CONTROLLER_AXIS_RIGHTY);
    r.dpadUp = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    r.dpadDown = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    r.dpadLeft = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    r.dpadRight = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    return r;
}

std::string SDLControllerHub::name(ControllerID id) const {
    std::lock_guard lock(impl_->mutex);
    const OpenController* device = impl_->find(id);
    if (!device) return {};
    const char* name = device->controller ? sdl().SDL_GameControllerName(device->controller) : sdl().SDL_JoystickName(device->joystick);
    // SDL may return null for a device without a name, and a std::string must not be built from
    // null.
    return name ? name : "";
}

// Empty for unknown IDs, plain joysticks and types without a label here, so callers must expect an
// empty result even for a working gamepad.
std::string SDLControllerHub::productCategory(ControllerID id) const {
    std::lock_guard lock(impl_->mutex);
    const OpenController* device = impl_->find(id);
    if (!device || !device->controller) return {};
    switch (sdl().SDL_GameControllerGetType(device->controller)) {
    case SDL_CONTROLLER_TYPE_XBOX360: return "Xbox 360";
    case SDL_CONTROLLER_TYPE_XBOXONE: return "Xbox One";
    case SDL_CONTROLLER_TYPE_PS3: return "DualShock 3";
    case SDL_CONTROLLER_TYPE_PS4: return "DualShock 4";
    case SDL_CONTROLLER_TYPE_PS5: return "DualSense";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return "Switch Pro Controller";
    case SDL_CONTROLLER_TYPE_VIRTUAL: return "Virtual";
    case SDL_CONTROLLER_TYPE_AMAZON_LUNA: return "Luna";
    case SDL_CONTROLLER_TYPE_GOOGLE_STADIA: return "Stadia";
    case SDL_CONTROLLER_TYPE_NVIDIA_SHIELD: return "Shield";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return "Joy-Con (L)";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return "Joy-Con (R)";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return "Joy-Con (L/R)";
    default: return {};
    }
}

// Controllers already attached are not replayed to a new observer; it has to ask for the list
// itself.
ControllerHub::Subscription SDLControllerHub::observeChanges(std::function<void(Change, ControllerID)> observer) {
    auto entry = std::make_shared<ChangeObserver>();
    entry->call = std::move(observer);
    return subscribe(impl_->observers, &Observers::changes, std::move(entry));
}

// The ID is not checked against the list, so an observer for an absent controller is accepted and
// simply hears nothing.
ControllerHub::Subscription SDLControllerHub::observeValues(ControllerID id, std::function<void()> observer) {
    auto entry = std::make_shared<ValueObserver>();
    entry->id = id;
    entry->call = std::move(observer);
    return subscribe(impl_->observers, &Observers::values, std::move(entry));
}

// Replaces any earlier handler, and an empty one turns the notice off. Setting it does not call
// it, so existing subscriptions must be looked up through observerCount.
void SDLControllerHub::setOnListeningChanged(std::function<void()> handler) {
    std::lock_guard lock(listeningMutex);
    listeningHandler = std::move(handler);
}

std::size_t SDLControllerHub::observerCount() const {
    // Takes the lists' own mutex, not the device one, so counting does not wait for a controller
    // being opened.
    std::lock_guard lock(impl_->observers->mutex);
    return impl_->observers->changes.size() + impl_->observers->values.size();
}

}  // namespace vantle
