#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VantleModels/Records.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// The phase of the session engine, as the coordinator sees it. Two phases are equal when their
// kinds are, and for `failed` also their messages (and whether they wait for the handheld), for
// `exiting` whether it is a leave.
struct SessionState {
    enum class Kind { idle, preflighting, launching, streaming, exiting, backingUp, finished, failed };

    Kind kind = Kind::idle;
    // The user-facing text of `failed`; empty for every other kind.
    std::string message;
    // A `failed` that is not an end: a quit found the handheld silent and goes on once it answers
    // (the message says so). The session stays armed; nothing dropped.
    bool awaitingHandheld = false;
    // An `exiting` that ends the stream and leaves the game running on the handheld (a leave), not
    // one that closes the game: it is said in its own words.
    bool leavesGameRunning = false;
    // Whether the engine had a session armed when it published this phase (the engine sets it as it
    // publishes): a reader applying the phase later, on another thread, applies the flag that went
    // with it, not the engine's flag of that later moment. Not part of the phase's equality.
    bool armed = false;

    static SessionState idle() { return {Kind::idle, {}}; }
    static SessionState preflighting() { return {Kind::preflighting, {}}; }
    static SessionState launching() { return {Kind::launching, {}}; }
    static SessionState streaming() { return {Kind::streaming, {}}; }
    static SessionState exiting() { return {Kind::exiting, {}}; }
    static SessionState leaving() {
        SessionState state{Kind::exiting, {}};
        state.leavesGameRunning = true;
        return state;
    }
    static SessionState backingUp() { return {Kind::backingUp, {}}; }
    static SessionState finished() { return {Kind::finished, {}}; }
    static SessionState failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static SessionState awaitingAnswer(std::string message) { return {Kind::failed, std::move(message), true}; }

    // True while an operation is under way: preflighting, launching, streaming, exiting, backingUp.
    bool isActive() const;
    bool isFailed() const { return kind == Kind::failed; }

    bool operator==(const SessionState& other) const {
        return kind == other.kind && message == other.message && awaitingHandheld == other.awaitingHandheld &&
               leavesGameRunning == other.leavesGameRunning;
    }
};

// "preflighting", "failed(<message>)": for logs and test output.
std::string describe(const SessionState& state);

// How a session ended, as its end was to be recorded when the library could not take it (a full
// disk): kept by the coordinator to be recorded at a later start.
struct UnrecordedEnd {
    std::int64_t sessionID = 0;
    std::string gameName;
    WallTime endedAt;
    SessionExitKind kind = SessionExitKind::graceful;
    std::vector<PlayEventKind> events;
    std::optional<std::string> detail;

    bool operator==(const UnrecordedEnd&) const = default;
};

// What the quit tells the user once it is done; `returnToLibrary` asks for the library window.
struct QuitNotice {
    std::string message;
    bool returnToLibrary = false;
    // Saves that were not (all) backed up: said until the person dismisses it, never only for a moment.
    bool failure = false;
    // The library id of the game whose backup after a quit this notice tells of, made or not.
    std::optional<int64_t> backupOf = std::nullopt;
    // A session whose end the library could not record: the notice says so, and the end is kept to
    // be recorded later.
    std::optional<UnrecordedEnd> unrecordedEnd = std::nullopt;
    // A backup this PC's disk kept out: the folder it could not write, and what is said of the
    // missed backup once that folder takes writes again (the disk's trouble is then past).
    std::optional<std::string> troubleFolder = std::nullopt;
    std::string onceMended = {};

    bool operator==(const QuitNotice&) const = default;
};

// What the session engine publishes, phases and quit notices alike, in one order.
using SessionEvent = std::variant<SessionState, QuitNotice>;

}  // namespace vantle
