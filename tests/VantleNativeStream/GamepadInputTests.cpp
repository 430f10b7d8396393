#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GamepadVirtualController.hpp"
#include "VantleNativeStream/GamepadInputMixer.hpp"
#include "VantleNativeStream/InputSink.hpp"
#include "VantleNativeStream/GameplayInputGate.hpp"
#include "VantleNativeStream/MacControllerBridge.hpp"
#include "VantleNativeStream/SDLControllerHub.hpp"

using namespace vantle;
using Keymap::Action;
using ScrcpyWire::GamepadReport;
using Bytes = std::vector<std::uint8_t>;
using Bridge = MacControllerBridge;

namespace {

GamepadReport withHat(std::uint8_t hat) {
    GamepadReport r;
    r.hat = hat;
    return r;
}

GamepadReport withButtons(std::uint16_t buttons) {
    GamepadReport r;
    r.buttons = buttons;
    return r;
}

const Bytes neutralBytes{0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

TEST(GamepadInputMixer, KeysFoldIntoTheControllerReport) {
    GamepadReport stick;
    stick.lx = 100;
    stick.ry = 65535;
    stick.lt = 32767;
    stick.buttons = 0x0001;

    struct Row {
        const char* what;
        std::set<Action> keys;
        GamepadReport controller;
        std::uint16_t buttons;
        std::uint8_t hat;
    };
    const Row rows[] = {
        {"nothing", {}, {}, 0, 0},
        {"every button key", {Action::buttonA, Action::buttonB, Action::buttonX, Action::buttonY, Action::shoulderL,
                              Action::shoulderR, Action::triggerL, Action::triggerR, Action::start, Action::select},
         {}, 0x0CDB, 0},
        {"back and escape never reach the pad", {Action::back, Action::escape}, {}, 0, 0},
        {"keys add to controller buttons", {Action::buttonB}, withButtons(0x0801), 0x0803, 0},
        {"key up and right give up-right", {Action::dpadUp, Action::dpadRight}, {}, 0, 2},
        {"up, down and left give left", {Action::dpadUp, Action::dpadDown, Action::dpadLeft}, {}, 0, 7},
        {"left and right cancel, down stays", {Action::dpadLeft, Action::dpadRight, Action::dpadDown}, {}, 0, 5},
        {"controller up, key down", {Action::dpadDown}, withHat(1), 0, 0},
        {"controller up, key left", {Action::dpadLeft}, withHat(1), 0, 8},
        {"controller down-left, key right", {Action::dpadRight}, withHat(6), 0, 5},
        {"controller up-right, no keys", {}, withHat(2), 0, 2},
        {"controller hat out of range counts as centred", {}, withHat(9), 0, 0},
        {"controller hat out of range, key down", {Action::dpadDown}, withHat(15), 0, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const GamepadReport mixed = GamepadInputMixer::report(row.keys, row.controller);
        EXPECT_EQ(mixed.buttons, row.buttons);
        EXPECT_EQ(mixed.hat, row.hat);
    }

    // Sticks pass through; a trigger's key pulls that analog trigger all the way, with no button bit
    // (Android's layout for the pad reads the triggers only as axes), and the controller's own pull
    // counts where no key is held.
    struct TriggerRow {
        const char* what;
        std::set<Action> keys;
        std::uint16_t controllerLeft, controllerRight;
        std::uint16_t left, right;
    };
    const TriggerRow triggerRows[] = {
        {"keys alone", {Action::triggerL, Action::triggerR}, 0, 0, 32767, 32767},
        {"left key over a light pull", {Action::triggerL}, 1000, 0, 32767, 0},
        {"the controller's pull without a key", {Action::triggerR}, 20000, 12000, 20000, 32767},
        {"no keys", {}, 5, 32767, 5, 32767},
    };
    for (const TriggerRow& row : triggerRows) {
        SCOPED_TRACE(row.what);
        GamepadReport controller = stick;
        controller.lt = row.controllerLeft;
        controller.rt = row.controllerRight;
        const GamepadReport mixed = GamepadInputMixer::report(row.keys, controller);
        EXPECT_EQ(mixed.lx, 100);
        EXPECT_EQ(mixed.ly, 32768);
        EXPECT_EQ(mixed.ry, 65535);
        EXPECT_EQ(mixed.lt, row.left);
        EXPECT_EQ(mixed.rt, row.right);
        EXPECT_EQ(mixed.buttons, 0x0001);
    }

    // Everything released: the neutral report, byte for byte.
    EXPECT_EQ(GamepadInputMixer::report({}, GamepadReport{}).serialized(), neutralBytes);
}

TEST(GameplayInputGate, AControllerHeldWhenTheGateOpensIsRefusedUntilItRests) {
    GameplayInputGate gate;
    const GamepadReport held = withButtons(0x0001);
    EXPECT_FALSE(gate.acceptsController(held));
    EXPECT_FALSE(gate.acceptsController(GamepadReport{}));  // closed: nothing passes, nothing arms
    EXPECT_FALSE(gate.controllerArmed);

    gate.open();
    EXPECT_FALSE(gate.acceptsController(held));
    GamepadReport stickHeld;
    stickHeld.lx = 0;
    EXPECT_FALSE(gate.acceptsController(stickHeld));
    EXPECT_TRUE(gate.acceptsController(GamepadReport{}));
    EXPECT_TRUE(gate.controllerArmed);
    EXPECT_TRUE(gate.acceptsController(held));
    EXPECT_TRUE(gate.acceptsController(stickHeld));

    gate.open();  // every opening disarms again
    EXPECT_EQ(gate, (GameplayInputGate{true, false}));
    EXPECT_FALSE(gate.acceptsController(held));
    gate.close();
    EXPECT_EQ(gate, (GameplayInputGate{false, false}));
    EXPECT_FALSE(gate.acceptsController(GamepadReport{}));
}

TEST(MacControllerBridge, StickAndTriggerScales) {
    const std::pair<float, std::uint16_t> axes[] = {
        {0.0f, 32768},  {0.05f, 32768}, {-0.11999f, 32768}, {0.12f, 36700}, {-0.12f, 28835},
        {0.5f, 49151},  {-0.5f, 16384}, {1.0f, 65535},      {1.5f, 65535},  {-1.0f, 0},
        {-2.0f, 0},     {0.99999f, 65535},
    };
    for (const auto& [value, expected] : axes) EXPECT_EQ(Bridge::axis(value), expected) << value;

    // The gamepad's descriptor declares 0…32767 for the triggers.
    const std::pair<float, std::uint16_t> triggers[] = {
        {0.0f, 0}, {0.02f, 0}, {0.0499f, 0}, {0.05f, 1638}, {0.49f, 16055}, {0.5f, 16383}, {0.99f, 32439},
        {1.0f, 32767}, {1.2f, 32767}, {-0.3f, 0},
    };
    for (const auto& [value, expected] : triggers) EXPECT_EQ(Bridge::trigger(value), expected) << value;
}

TEST(MacControllerBridge, ReportOfAReading) {
    // At rest with a little drift: neutral.
    ControllerReading resting;
    resting.leftThumbstickX = 0.05f;
    resting.leftThumbstickY = -0.05f;
    resting.leftTrigger = 0.02f;
    resting.rightTrigger = 0.02f;
    resting.buttonOptions = false;
    EXPECT_EQ(Bridge::report(resting), GamepadReport{});

    ControllerReading r;
    r.buttonA = r.buttonB = r.buttonX = r.buttonY = true;
    r.leftShoulder = r.rightShoulder = r.buttonMenu = true;
    r.leftTrigger = 0.5f;    // the triggers are axes only: no button bit at any pull
    r.rightTrigger = 0.49f;
    r.leftThumbstickY = 1.0f;      // fully up
    r.rightThumbstickY = -1.0f;    // fully down
    r.leftThumbstickX = 0.5f;
    r.rightThumbstickX = -1.0f;
    const GamepadReport report = Bridge::report(r);
    EXPECT_EQ(report.buttons, 0x0001 | 0x0002 | 0x0008 | 0x0010 | 0x0040 | 0x0080 | 0x0800);
    EXPECT_EQ(report.ly, 0);
    EXPECT_EQ(report.ry, 65535);
    EXPECT_EQ(report.lx, 49151);
    EXPECT_EQ(report.rx, 0);
    EXPECT_EQ(report.lt, 16383);
    EXPECT_EQ(report.rt, 16055);

    // Select only from a controller that has an options button.
    r.buttonOptions = true;
    EXPECT_EQ(Bridge::report(r).buttons & 0x0400, 0x0400);
}

TEST(MacControllerBridge, PhysicalDpadHat) {
    struct Row {
        bool up, down, left, right;
        std::uint8_t hat;
    };
    const Row rows[] = {
        {false, false, false, false, 0}, {true, false, false, false, 1}, {true, false, false, true, 2},
        {false, false, false, true, 3},  {false, true, false, true, 4},  {false, true, false, false, 5},
        {false, true, true, false, 6},   {false, false, true, false, 7}, {true, false, true, false, 8},
        {true, true, false, false, 0},   {true, true, true, false, 0},   {false, false, true, true, 0},
        {true, false, true, true, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Bridge::hat(r.up, r.down, r.left, r.right), r.hat) << r.up << r.down << r.left << r.right;
    }
}

TEST(MacControllerBridge, MenuEdgesFireOncePerPress) {
    using E = MenuEdge;
    struct Row {
        const char* what;
        GamepadReport from, to;
        std::vector<MenuEdge> edges;
    };
    GamepadReport stickMoved;
    stickMoved.lx = 0;
    stickMoved.ly = 0;
    GamepadReport everything = withButtons(0x0001 | 0x0002 | 0x0800);
    everything.hat = 2;
    GamepadReport aHeldHatUp = withButtons(0x0001);
    aHeldHatUp.hat = 1;
    const Row rows[] = {
        {"A pressed", {}, withButtons(0x0001), {E::confirm}},
        {"A held", withButtons(0x0001), withButtons(0x0001), {}},
        {"A held, B pressed", withButtons(0x0001), withButtons(0x0003), {E::cancel}},
        {"A released", withButtons(0x0001), {}, {}},
        {"Start pressed", {}, withButtons(0x0800), {E::menu}},
        {"other buttons make no edges", {}, withButtons(0x0400 | 0x0008 | 0x0040 | 0x0100), {}},
        {"sticks make no edges", {}, stickMoved, {}},
        {"hat up to up-right", withHat(1), withHat(2), {E::right}},
        {"hat up-right to right", withHat(2), withHat(3), {}},
        {"hat down-left from centre", {}, withHat(6), {E::down, E::left}},
        {"everything at once, in order", {}, everything, {E::up, E::right, E::confirm, E::cancel, E::menu}},
        {"hat moves while A stays held", aHeldHatUp, withButtons(0x0001), {}},
    };
    for (const Row& row : rows) EXPECT_EQ(Bridge::edges(row.from, row.to), row.edges) << row.what;
}

// The sinks a stream's pad goes to. The gamepad sink makes the virtual gamepad once and sends each
// state as its report; a key-event sink sends a key event for each button that starts or stops
// being held, with its own key codes, and nothing for a button it has no key for.
TEST(InputSink, GamepadSinkMakesTheGamepadOnceAndEndsIt) {
    using ScrcpyWire::ControlMessage;
    auto sink = InputSink::gamepad();
    EXPECT_EQ(sink->kind(), InputSink::Kind::gamepad);
    GamepadReport pressed;
    pressed.buttons = GamepadReport::Button::a;
    EXPECT_EQ(sink->pad(pressed), (std::vector<ControlMessage>{GamepadReport::createMessage(), pressed.inputMessage()}));
    EXPECT_EQ(sink->pad(GamepadReport()), std::vector<ControlMessage>{GamepadReport().inputMessage()});
    EXPECT_TRUE(sink->prepareGamepad().empty());
    EXPECT_EQ(sink->teardown(), std::vector<ControlMessage>{ControlMessage::uhidDestroy(GamepadReport::hidID)});
    EXPECT_TRUE(sink->teardown().empty());
    // A server gone: what it had is forgotten, and the next state makes the gamepad again.
    sink->pad(pressed);
    sink->forget();
    EXPECT_EQ(sink->pad(pressed).front(), GamepadReport::createMessage());
}

TEST(InputSink, KeyEventSinksSendTheButtonsThatChangeAsTheirKeys) {
    using ScrcpyWire::ControlMessage;
    using Action = ControlMessage::Action;
    GameKeys game;  // a game that reads A as K, the D-pad's up as its own, and nothing else
    game.emulatorName = "RetroArch";
    game.set(GameKeys::Button::a, 39);
    game.set(GameKeys::Button::up, 19);
    const auto key = [](Action action, std::int32_t code) { return ControlMessage::injectKeycode(action, code, 0, 0); };
    const auto state = [](std::uint16_t buttons, std::uint8_t hat = 0, std::uint16_t lt = 0) {
        GamepadReport r;
        r.buttons = buttons;
        r.hat = hat;
        r.lt = lt;
        return r;
    };
    using B = GamepadReport::Button;
    struct Step {
        const char* what;
        GamepadReport state;
        std::vector<ControlMessage> android;  // Android's gamepad key codes
        std::vector<ControlMessage> own;      // the game's keys
    };
    const std::vector<Step> steps{
        {"A", state(B::a), {key(Action::down, 96)}, {key(Action::down, 39)}},
        {"A held", state(B::a), {}, {}},
        {"A and up-right", state(B::a, 2), {key(Action::down, 19), key(Action::down, 22)}, {key(Action::down, 19)}},
        {"A let go, up stays", state(0, 1), {key(Action::up, 96), key(Action::up, 22)}, {key(Action::up, 39)}},
        {"L2 at half", state(0, 1, GamepadReport::triggerMax / 2), {}, {}},
        {"L2 past half, Select, L3, R3, guide", state(B::select | B::l3 | B::r3 | B::mode, 1, GamepadReport::triggerMax),
         {key(Action::down, 104), key(Action::down, 106), key(Action::down, 107), key(Action::down, 109),
          key(Action::down, 110)},
         {}},
    };
    auto android = InputSink::keyEvents(std::nullopt);
    auto own = InputSink::keyEvents(game);
    EXPECT_EQ(android->kind(), InputSink::Kind::androidKeys);
    EXPECT_EQ(own->kind(), InputSink::Kind::gameKeys);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(android->pad(step.state), step.android);
        EXPECT_EQ(own->pad(step.state), step.own);
    }
    // No virtual device is ever made, and the end lets go of what is held.
    EXPECT_TRUE(android->prepareGamepad().empty());
    EXPECT_TRUE(android->prepareKeyboard().empty());
    EXPECT_TRUE(android->keyboard(ScrcpyWire::KeyboardReport({ScrcpyWire::KeyboardReport::Usage::escape})).empty());
    EXPECT_EQ(android->teardown(), (std::vector<ControlMessage>{key(Action::up, 104), key(Action::up, 106),
                                                                 key(Action::up, 107), key(Action::up, 109),
                                                                 key(Action::up, 110), key(Action::up, 19)}));
    EXPECT_EQ(own->teardown(), std::vector<ControlMessage>{key(Action::up, 19)});
    EXPECT_TRUE(own->teardown().empty());
}

// The rest drives the bridge through SDL itself with SDL's virtual controllers.
class GamepadThroughSDL : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub.isAvailable());
        hub.pump();
        ASSERT_TRUE(hub.controllers().empty()) << "a controller is attached to this machine";
    }
    void TearDown() override { hub.pump(); }

    std::unique_ptr<Bridge> makeBridge() {
        return std::make_unique<Bridge>(
            hub, [this](const GamepadReport& r) { reports.push_back(r); },
            [this](MenuEdge e) { edges.push_back(e); });
    }

    SDLControllerHub& hub = SDLControllerHub::shared();
    std::vector<GamepadReport> reports;
    std::vector<MenuEdge> edges;
};

using test::VirtualController;

TEST_F(GamepadThroughSDL, ControllerStateBecomesFifteenByteReports) {
    VirtualController pad;
    hub.pump();
    ASSERT_EQ(hub.controllers(), std::vector<ControllerID>{pad.id()});
    EXPECT_TRUE(hub.hasExtendedGamepad(pad.id()));

    auto bridge = makeBridge();
    bridge->start();
    // Choosing a controller publishes its state even when that equals the last report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].serialized(), neutralBytes);
    EXPECT_EQ(bridge->controller(), pad.id());

    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    pad.stick(SDL_CONTROLLER_AXIS_LEFTY, -1.0f);  // SDL: up is negative
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, 1.0f);
    pad.stick(SDL_CONTROLLER_AXIS_RIGHTY, 1.0f);
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1.0f);
    hub.pump();

    ASSERT_GE(reports.size(), 2u);
    const Bytes expected{
        0xFF, 0xFF,  // lx: full right
        0x00, 0x00,  // ly: full up
        0x00, 0x80,  // rx: centre
        0xFF, 0xFF,  // ry: full down
        0xFF, 0x7F,  // lt: fully pressed, 32767
        0x00, 0x00,  // rt: released
        0x01, 0x0C,  // buttons: A, Select, Start
        0x02,        // hat: up-right
    };
    EXPECT_EQ(reports.back().serialized(), expected);
    EXPECT_EQ(edges, (std::vector<MenuEdge>{MenuEdge::up, MenuEdge::right, MenuEdge::confirm, MenuEdge::menu}));

    // Holding changes nothing; only changes go out.
    const std::size_t sent = reports.size();
    hub.pump();
    EXPECT_EQ(reports.size(), sent);

    // Letting go of A and pressing it again is a new confirm.
    edges.clear();
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    hub.pump();
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    hub.pump();
    EXPECT_EQ(edges, std::vector<MenuEdge>{MenuEdge::confirm});
}

// The stick clicks and the guide button reach the handheld on the bits the real client gives them
// (L3 0x2000, R3 0x4000, guide 0x1000), each alone and all together, and none is a menu edge.
TEST_F(GamepadThroughSDL, StickClicksAndGuideReachTheReportOnTheClientsBits) {
    VirtualController pad;
    hub.pump();
    auto bridge = makeBridge();
    bridge->start();
    struct Case {
        const char* what;
        std::vector<SDL_GameControllerButton> held;
        std::uint16_t bits;
    };
    const std::vector<Case> cases{
        {"L3", {SDL_CONTROLLER_BUTTON_LEFTSTICK}, 0x2000},
        {"R3", {SDL_CONTROLLER_BUTTON_RIGHTSTICK}, 0x4000},
        {"guide", {SDL_CONTROLLER_BUTTON_GUIDE}, 0x1000},
        {"all three with A",
         {SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_GUIDE,
          SDL_CONTROLLER_BUTTON_A},
         0x7001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto b : c.held) pad.button(b, true);
        hub.pump();
        ASSERT_FALSE(reports.empty());
        const Bytes bytes = reports.back().serialized();
        EXPECT_EQ(bytes[12] | (bytes[13] << 8), c.bits);
        for (const auto b : c.held) pad.button(b, false);
        // SDL holds back a guide button's release that follows its press closely, and gives it once
        // the guide has been down a quarter of a second: the pad comes back to rest by then.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            hub.pump();
            if (reports.back().serialized() == neutralBytes || std::chrono::steady_clock::now() > limit) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(reports.back().serialized(), neutralBytes);
    }
    EXPECT_EQ(edges, std::vector<MenuEdge>{MenuEdge::confirm});  // A's press alone
}

TEST_F(GamepadThroughSDL, TriggerThresholdAndRestingDriftThroughSDL) {
    VirtualController pad(VirtualController::Kind::gamepadWithoutOptions);
    hub.pump();
    ASSERT_TRUE(hub.reading(pad.id()));
    EXPECT_EQ(hub.reading(pad.id())->buttonOptions, std::nullopt);
    auto bridge = makeBridge();
    bridge->start();
    reports.clear();

    // A stick resting off centre and triggers barely touched: still neutral, nothing sent.
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, 0.05f);
    pad.stick(SDL_CONTROLLER_AXIS_RIGHTY, -0.1f);
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0.02f);
    pad.button(SDL_CONTROLLER_BUTTON_MISC1, true);  // a button the report does not carry
    hub.pump();
    EXPECT_TRUE(reports.empty());

    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0.49f);
    hub.pump();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().buttons, 0);
    EXPECT_GT(reports.back().lt, 16000);

    // Pulled further, still the axis alone: the pad's report has no trigger buttons.
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0.51f);
    hub.pump();
    EXPECT_EQ(reports.back().buttons, 0);
    EXPECT_GT(reports.back().lt, 16500);
}

TEST_F(GamepadThroughSDL, ReachesTheHandheldOnlyThroughTheGateAndTheMixer) {
    VirtualController pad;
    pad.button(SDL_CONTROLLER_BUTTON_A, true);  // the press that launched the game
    hub.pump();

    GameplayInputGate gate;
    std::vector<Bytes> sent;  // what the handheld would receive
    const std::set<Action> heldKeys{Action::dpadLeft};
    Bridge bridge(hub, [&](const GamepadReport& report) {
        if (gate.acceptsController(report)) sent.push_back(GamepadInputMixer::report(heldKeys, report).serialized());
    });
    gate.open();
    bridge.start();
    EXPECT_TRUE(sent.empty());

    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, -1.0f);
    hub.pump();
    EXPECT_TRUE(sent.empty());  // still not at rest

    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, 0.0f);
    hub.pump();
    ASSERT_EQ(sent.size(), 1u);
    Bytes restWithLeftKey = neutralBytes;
    restWithLeftKey[14] = 7;
    EXPECT_EQ(sent[0], restWithLeftKey);

    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    hub.pump();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1][12], 0x01);
    EXPECT_EQ(sent[1][14], 8);  // controller up with the left key: up-left
}

TEST_F(GamepadThroughSDL, LosingTheControllerReturnsToNeutralOnce) {
    auto bridge = makeBridge();
    {
        VirtualController pad;
        hub.pump();
        bridge->start();
        pad.button(SDL_CONTROLLER_BUTTON_B, true);
        hub.pump();
        ASSERT_EQ(reports.back().buttons, GamepadReport::Button::b);
        reports.clear();
    }  // unplugged
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], GamepadReport{});
    EXPECT_EQ(bridge->controller(), std::nullopt);

    // Stopping when the last report is neutral sends nothing.
    bridge->stop();
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(GamepadThroughSDL, StartOnceStopToNeutralStartAgainPublishes) {
    VirtualController pad;
    hub.pump();
    const std::size_t before = hub.observerCount();
    auto bridge = makeBridge();
    bridge->start();
    const std::size_t started = hub.observerCount();
    EXPECT_EQ(started, before + 2);  // controller changes, and the chosen controller's values
    bridge->start();
    EXPECT_EQ(hub.observerCount(), started);

    pad.button(SDL_CONTROLLER_BUTTON_X, true);
    hub.pump();
    reports.clear();
    bridge->stop();
    EXPECT_EQ(hub.observerCount(), before);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], GamepadReport{});
    bridge->stop();
    EXPECT_EQ(reports.size(), 1u);

    // While stopped the controller is not followed.
    pad.button(SDL_CONTROLLER_BUTTON_Y, true);
    hub.pump();
    EXPECT_EQ(reports.size(), 1u);

    // Starting again brings the handheld to the controller's present state.
    bridge->start();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].buttons, GamepadReport::Button::x | GamepadReport::Button::y);

    // Ending the bridge's life leaves no observer behind.
    bridge.reset();
    EXPECT_EQ(hub.observerCount(), before);
}

TEST_F(GamepadThroughSDL, FollowsTheCurrentGamepadAndNeverAPlainJoystick) {
    VirtualController first(VirtualController::Kind::gamepad, "first pad");
    hub.pump();
    auto bridge = makeBridge();
    bridge->start();
    EXPECT_EQ(bridge->controller(), first.id());

    // A joystick without a gamepad mapping is attached and used: it becomes current, but is ignored.
    VirtualController stick(VirtualController::Kind::plainJoystick, "plain stick");
    hub.pump();
    stick.joystickButton(0, true);
    hub.pump();
    EXPECT_EQ(hub.current(), stick.id());
    EXPECT_FALSE(hub.hasExtendedGamepad(stick.id()));
    EXPECT_EQ(bridge->controller(), first.id());

    // A second gamepad is attached (it becomes current) and the bridge follows it.
    VirtualController second(VirtualController::Kind::gamepad, "second pad");
    hub.pump();
    EXPECT_EQ(bridge->controller(), second.id());

    // Using the first one makes it current again; the switch publishes its state.
    reports.clear();
    first.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    hub.pump();
    EXPECT_EQ(bridge->controller(), first.id());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().buttons, GamepadReport::Button::l1);

    // Input on the one not followed does not reach the handheld... until it is used and so followed.
    reports.clear();
    second.stick(SDL_CONTROLLER_AXIS_LEFTX, 0.3f);  // a small move: not "used"
    hub.pump();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(bridge->controller(), first.id());
}

TEST_F(GamepadThroughSDL, UnpluggingTheCurrentGamepadFollowsTheOneUsedMostRecently) {
    VirtualController first(VirtualController::Kind::gamepad, "first pad");
    VirtualController second(VirtualController::Kind::gamepad, "second pad");
    hub.pump();
    auto bridge = makeBridge();
    bridge->start();
    EXPECT_EQ(bridge->controller(), second.id());  // attached last
    first.button(SDL_CONTROLLER_BUTTON_A, true);
    hub.pump();
    EXPECT_EQ(bridge->controller(), first.id());
    {
        VirtualController third(VirtualController::Kind::gamepad, "third pad");
        hub.pump();
        EXPECT_EQ(bridge->controller(), third.id());
        reports.clear();
    }  // unplugged: the first pad was used after the second was attached
    EXPECT_EQ(hub.current(), first.id());
    EXPECT_EQ(bridge->controller(), first.id());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().buttons, GamepadReport::Button::a);
}
