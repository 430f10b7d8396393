/*
 * Runs one scrcpy program at a time as the stream. A start waits for any other start, ends the
 * previous child, checks the installed version if no check has passed yet, spawns the new child
 * and claims the encoder gate. The child then ends in one of two ways: stopChild() takes it out
 * and ends it silently, or childTerminated() takes it out and reports the unexpected exit.
 * Whichever empties child_ under the mutex first does the cleanup. The mutex is not held while the
 * child, the version probe or the exit handler is called.
 */
#include "VantleStream/ScrcpyManager.hpp"

#include <thread>

#include "VantleADB/ADBError.hpp"
#include "VantleStream/ProcessScrcpyProcess.hpp"
#include "VantleStream/ScrcpyArguments.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/ScrcpyLocator.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

// The text up to the first line break, without surrounding spaces and tabs.
std::string firstLine(const std::string& output) {
    // Without a line break find_first_of gives npos, and substr then takes the whole text.
    return text::trimmedHorizontal(std::string_view(output).substr(0, output.find_first_of("\r\n")));
}

constexpr auto stopPollInterval = std::chrono::milliseconds{100};
constexpr auto stopGrace = std::chrono::seconds{2};

}  // namespace

// expectedVersion is copied here, not moved: the probe lambda captures it in the same call, and
// the order in which arguments are evaluated is unspecified.
ScrcpyManager::ScrcpyManager(std::string expectedVersion, std::optional<std::string> adbPath,
                             std::shared_ptr<CommandRunning> runner, Sleeper& sleeper)
    : ScrcpyManager(
          expectedVersion, std::move(adbPath), [] { return ScrcpyLocator::locate(); },
          [runner, expectedVersion](const std::string& path) { return probeVersion(*runner, path, expectedVersion); },
          [runner](const std::string& path, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment) -> std::shared_ptr<ScrcpyProcess> {
              return std::make_shared<ProcessScrcpyProcess>(runner, path, arguments, environment);
          },
          sleeper) {}

// The exit function sits behind a shared pointer so that a child's callback can hold it weakly and
// find out whether this manager still accepts calls.
ScrcpyManager::ScrcpyManager(std::string expectedVersion, std::optional<std::string> adbPath, Locate locate,
                             VersionProbe versionProbe, Spawn spawn, Sleeper& sleeper)
    : expectedVersion_(std::move(expectedVersion)),
      adbPath_(std::move(adbPath)),
      locate_(std::move(locate)),
      versionProbe_(std::move(versionProbe)),
      spawn_(std::move(spawn)),
      sleeper_(sleeper),
      onChildExit_(std::make_shared<std::function<void(std::int32_t, const std::shared_ptr<ScrcpyProcess>&)>>(
          [this](std::int32_t code, const std::shared_ptr<ScrcpyProcess>& child) { childTerminated(code, child); })) {}

ScrcpyManager::~ScrcpyManager() {
    stopChild();
    // A termination callback already under way holds the exit function; wait until it let go.
    std::weak_ptr<std::function<void(std::int32_t, const std::shared_ptr<ScrcpyProcess>&)>> inFlight = onChildExit_;
    // From here on a callback that tries to lock its weak pointer gets null, so no new call can
    // enter this object.
    onChildExit_.reset();
    while (!inFlight.expired()) std::this_thread::yield();
}

// "scrcpy 1.2 extra" gives "1.2"; "scrcpy v1.2" gives none, because a version may hold digits and
// dots only.
std::optional<std::string> ScrcpyManager::parseVersion(const std::string& output) {
    const auto pieces = text::split(firstLine(output), ' ');
    std::vector<std::string> words;
    // Repeated spaces produce empty pieces, which would otherwise shift the version away from
    // index 1.
    for (const auto& piece : pieces)
        if (!piece.empty()) words.push_back(piece);
    if (words.size() < 2 || words[0] != "scrcpy") return std::nullopt;
    const std::string& version = words[1];
    bool hasDigit = false;
    for (char c : version) {
        if (c >= '0' && c <= '9') {
            hasDigit = true;
        } else if (c != '.') {
            return std::nullopt;
        }
    }
    // Rejects a word made of dots alone, which passes the loop above.
    if (!hasDigit) return std::nullopt;
    return version;
}

std::string ScrcpyManager::probeVersion(CommandRunning& runner, const std::string& path,
                                        const std::string& expectedVersion) {
    try {
        return runner.run(path, {"--version"}, versionProbeTimeoutSeconds).stdoutText;
    } catch (const ADBError& error) {
        if (error.kind() == ADBError::Case::timeout) throw StreamError::versionMismatch("(timed out)", expectedVersion);
        // The program run here is scrcpy itself, so both of these runner errors are reported as
        // scrcpy not being found.
        if (error.kind() == ADBError::Case::adbNotFound || error.kind() == ADBError::Case::commandFailed)
            throw StreamError::scrcpyNotFound();
        throw;
    }
}

std::string ScrcpyManager::verifyInstallation() {
    auto path = locate_();
    if (!path) throw StreamError::scrcpyNotFound();
    const std::string output = versionProbe_(*path);
    auto version = parseVersion(output);
    // Output that can't be parsed is reported as the found version by its first line, so the
    // message shows what the program really said.
    if (!version) throw StreamError::versionMismatch(firstLine(output), expectedVersion_);
    if (*version != expectedVersion_) throw StreamError::versionMismatch(*version, expectedVersion_);
    std::lock_guard lock(mutex_);
    // Reached only when the version matches exactly; until one check has passed, each start probes
    // again.
    verifiedVersion_ = *version;
    return *version;
}

std::optional<std::int64_t> ScrcpyManager::start(const std::string& serial, StreamProfile profile, InputMode mode,
                                                 const std::optional<std::string>& windowTitle,
                                                 const std::optional<std::string>& /*displaySize*/,
                                                 const std::optional<std::string>& /*resumeComponent*/,
                                                 const std::optional<IntentExtras>& /*resumeExtras*/,
                                                 bool /*turnScreenOff*/, std::stop_token halt) {
    {
        std::unique_lock lock(mutex_);
        // Starts queue here, since the steps below release the mutex between them and two starts
        // could otherwise each spawn a child.
        startDone_.wait(lock, [this] { return !startInProgress_; });
        startInProgress_ = true;
    }
    // Runs on every way out, including the throws below; without it a failed start would leave all
    // later ones waiting forever.
    struct ClearOnExit {
        ScrcpyManager& manager;
        ~ClearOnExit() {
            {
                std::lock_guard lock(manager.mutex_);
                manager.startInProgress_ = false;
            }
            manager.startDone_.notify_all();
        }
    } clearOnExit{*this};

    stopChild();
    bool verified;
    {
        std::lock_guard lock(mutex_);
        verified = verifiedVersion_.has_value();
    }
    if (!verified) verifyInstallation();
    // Nothing has been spawned yet, so giving up here leaves no new child to undo. The previous
    // stream has already ended.
    if (halt.stop_requested()) throw CancellationError();
    auto path = locate_();
    if (!path) throw StreamError::scrcpyNotFound();
    std::map<std::string, std::string> environment;
    if (adbPath_) environment["ADB"] = *adbPath_;
    std::shared_ptr<ScrcpyProcess> child =
        spawn_(*path, ScrcpyArguments::build(serial, profile, mode, windowTitle), environment);
    {
        std::lock_guard lock(mutex_);
        child_ = child;
        serial_ = serial;
    }
    ScrcpyEncoderGate::claim(serial);
    std::weak_ptr<std::function<void(std::int32_t, const std::shared_ptr<ScrcpyProcess>&)>> onExit = onChildExit_;
    std::weak_ptr<ScrcpyProcess> weakChild = child;
    // Set last on purpose: a child that has already ended calls the handler at once on this
    // thread. childTerminated() must then find it in child_, and its release must come after the
    // claim. The weak pointers keep the callback from extending the life of the manager's exit
    // function or of the child that stores it.
    child->setOnTermination([onExit, weakChild](std::int32_t code) {
        auto handle = onExit.lock();
        auto exited = weakChild.lock();
        if (handle && exited) (*handle)(code, exited);
    });
    return std::nullopt;
}

void ScrcpyManager::stop() { stopChild(); }

void ScrcpyManager::stopChild() {
    std::shared_ptr<ScrcpyProcess> child;
    std::optional<std::string> serial;
    {
        std::lock_guard lock(mutex_);
        // Taking the child out under the mutex makes a racing childTerminated() return early, so
        // the gate is released once and a requested end is not reported as unexpected.
        child = std::move(child_);
        serial = std::move(serial_);
        child_.reset();
        serial_.reset();
    }
    if (!child) return;
    ScrcpyEncoderGate::release(serial);
    // Removed before the child is asked to end, so that this end doesn't fire the callback.
    child->setOnTermination({});
    child->terminate();
    // Counts the time slept, not a clock: at most 20 sleeps of 100 ms make up the 2 s grace, and
    // the loop leaves as soon as the child has ended.
    for (Duration waited{}; child->isRunning() && waited < stopGrace; waited += stopPollInterval)
        sleeper_.sleepFor(stopPollInterval);
    if (child->isRunning()) child->kill();
}

void ScrcpyManager::childTerminated(std::int32_t exitCode, const std::shared_ptr<ScrcpyProcess>& child) {
    UnexpectedExitHandler handler;
    std::optional<std::string> serial;
    {
        std::lock_guard lock(mutex_);
        // Ignores a child that was stopped or replaced in the meantime; its exit must not clear
        // the state of the current one.
        if (!child_ || child_ != child) return;
        child_.reset();
        serial = std::move(serial_);
        serial_.reset();
        handler = exitHandler_;
    }
    ScrcpyEncoderGate::release(serial);
    // Called without the mutex, so the handler may call back into this manager. The state is
    // already cleared by then, and isRunning() answers false unless a new child has been stored.
    if (handler) handler(StreamError::exitedUnexpectedly(exitCode, child->stderrTail()));
}

void ScrcpyManager::setUnexpectedExitHandler(UnexpectedExitHandler handler) {
    std::lock_guard lock(mutex_);
    exitHandler_ = std::move(handler);
}

bool ScrcpyManager::isRunning() {
    std::shared_ptr<ScrcpyProcess> child;
    {
        std::lock_guard lock(mutex_);
        child = child_;
    }
    return child && child->isRunning();
}

}  // namespace vantle
