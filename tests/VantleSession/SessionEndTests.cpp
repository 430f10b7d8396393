// Ending a session on the simulated handheld: quit, emergency stop, drops and reattach, and the
// promise behind all of them: every save that exists on the handheld is, byte for byte, either
// still there or copied here whole, whatever fails on the way.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include "SessionTestSupport.hpp"
#include "VantleSession/ProtectedSaveTransfer.hpp"
#include "VantleSupport/Image.hpp"

using namespace vantle;
using namespace vantle::sessiontest;
namespace fs = std::filesystem;
using Kind = SessionState::Kind;

namespace {

constexpr const char* emulatorPackage = "org.sim.emulator";

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Every regular file below a folder, by path.
std::map<fs::path, std::string> filesBelow(const fs::path& root) {
    std::map<fs::path, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) out[entry.path()] = readFile(entry.path());
    }
    return out;
}

// Every path below a folder, for a folder that changes while it is read: what vanishes is left out.
std::vector<fs::path> pathsBelow(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        out.push_back(it->path());
        std::error_code kind;
        if (it->is_directory(kind) && !it->is_symlink(kind)) {
            for (auto& inner : pathsBelow(it->path())) out.push_back(std::move(inner));
        }
    }
    return out;
}

// A standalone emulator on the simulated handheld. Whether it runs is what the handheld says (its
// process); how it answers the request to quit is the test's choice: it writes its final save and
// exits, ignores the request, or crashes half-way through writing.
class SimEmulator final : public LaunchAdapting {
public:
    enum class Manner { exits, ignores, crashes };
    Manner manner = Manner::exits;
    std::vector<std::string> candidates;
    // Shell text run on the handheld when the request arrives, before the emulator reacts.
    std::string onQuitRequest;
    std::vector<std::string> exitKeys{"KEYCODE_BACK"};
    // Runs once the emulator has left on the request to quit.
    std::function<void()> onExited;

    const std::string& packageName() const override { return package_; }
    std::optional<std::string> configPath() const override { return std::nullopt; }
    LaunchCommand command(const Game&, const LaunchRecipe&) const override { return {}; }
    std::vector<std::string> gracefulExitKeyEvents() const override { return exitKeys; }
    bool isRunning(ADBClientProtocol& client) const override { return client.pidof(package_).has_value(); }
    void requestGracefulExit(ADBClientProtocol& client, const std::optional<std::string>&) override {
        if (manner == Manner::ignores) return;
        std::string line = onQuitRequest.empty() ? std::string("true") : onQuitRequest;
        client.shell(line + "; am force-stop " + package_);
        if (onExited) onExited();
    }
    std::vector<std::string> savePathCandidates(const Game&, const RetroArchConfig*) const override {
        if (candidatesFail) throw std::runtime_error("the save folder setting can't be read");
        return candidates;
    }
    bool candidatesFail = false;
    std::vector<std::pair<std::string, std::string>> managedConfigPatch() const override { return {}; }

private:
    std::string package_ = emulatorPackage;
};

// The handheld's adb client, with a hook that runs as each pull starts, and one that runs before
// each look at several files' stats (with the count of looks so far, this one included).
class HookedClient final : public ADBClientProtocol {
public:
    HookedClient(std::shared_ptr<ADBClientProtocol> inner) : inner_(std::move(inner)) {}
    std::function<void(const std::string&)> onPull;
    std::function<void(int)> onStats;
    int statsCalls = 0;

    const std::string& serial() const override { return inner_->serial(); }
    std::string shell(const std::string& c, std::stop_token s) override { return inner_->shell(c, s); }
    std::vector<RemoteFile> listFiles(const std::string& p, std::stop_token s) override { return inner_->listFiles(p, s); }
    RemoteFileStat stat(const std::string& p, std::stop_token s) override { return inner_->stat(p, s); }
    std::map<std::string, RemoteFileStat> stats(const std::vector<std::string>& p, std::stop_token s) override {
        ++statsCalls;
        if (onStats) onStats(statsCalls);
        return inner_->stats(p, s);
    }
    std::vector<std::string> installedPackages(std::stop_token s) override { return inner_->installedPackages(s); }
    void startActivity(const std::string& c, const std::map<std::string, std::string>& e, std::optional<int> d, bool t,
                       const std::optional<std::string>& data, const std::optional<std::string>& a,
                       const std::optional<std::string>& m, std::stop_token s) override {
        inner_->startActivity(c, e, d, t, data, a, m, s);
    }
    void sendKey(const std::string& k, std::optional<int> d, std::stop_token s) override { inner_->sendKey(k, d, s); }
    void sendKeys(const std::vector<std::string>& k, std::optional<int> d, std::stop_token s) override {
        inner_->sendKeys(k, d, s);
    }
    void focusDisplay(int d, std::stop_token s) override { inner_->focusDisplay(d, s); }
    int forward(int l, const std::string& r, std::stop_token s) override { return inner_->forward(l, r, s); }
    void removeForward(int l, std::stop_token s) override { inner_->removeForward(l, s); }
    void pull(const std::string& r, const std::string& l, std::stop_token s) override {
        if (onPull) {
            auto hook = std::exchange(onPull, nullptr);
            hook(r);
        }
        inner_->pull(r, l, s);
    }
    void push(const std::string& l, const std::string& r, std::stop_token s) override { inner_->push(l, r, s); }
    std::optional<std::int64_t> pidof(const std::string& n, std::stop_token s) override { return inner_->pidof(n, s); }
    bool isReachable(std::stop_token s) override { return inner_->isReachable(s); }
    std::function<void()> onProbe;  // before each reachability probe
    Reachability probeReachability(std::stop_token s) override {
        if (onProbe) onProbe();
        const auto answer = inner_->probeReachability(s);
        std::lock_guard lock(mutex_);
        probes_.push_back(answer);
        return answer;
    }
    // The reachability probes answered since the last call, in order.
    std::vector<Reachability> takeProbes() {
        std::lock_guard lock(mutex_);
        return std::exchange(probes_, {});
    }

private:
    std::shared_ptr<ADBClientProtocol> inner_;
    std::mutex mutex_;
    std::vector<Reachability> probes_;
};

// A stream driver whose graceful-exit preparation can run a step of the test.
class QuitStream final : public StreamManaging {
public:
    ScriptedStream inner;
    std::function<void()> onPrepareForGracefulExit;
    std::function<std::optional<std::int64_t>()> onStart;
    std::vector<std::string> starts;

    std::string verifyInstallation() override { return inner.verifyInstallation(); }
    std::optional<std::int64_t> start(const std::string& serial, StreamProfile p, InputMode m,
                                      const std::optional<std::string>& title, const std::optional<std::string>& size,
                                      const std::optional<std::string>& component,
                                      const std::optional<IntentExtras>& extras, bool screenOff,
                                      std::stop_token halt) override {
        starts.push_back(serial + " " + title.value_or("-") + " " + component.value_or("-") + " " +
                         (extras && extras->count("ROM") ? extras->at("ROM") : "-") + (screenOff ? " off" : " on"));
        inner.start(serial, p, m, title, size, component, extras, screenOff, halt);
        return onStart ? onStart() : std::nullopt;
    }
    void stop() override { inner.stop(); }
    void closePlayerWindow() override {
        calls.push_back("closePlayerWindow");
        if (closeFails) throw std::runtime_error("the game window is already gone");
    }
    bool closeFails = false;
    void setUnexpectedExitHandler(UnexpectedExitHandler h) override { inner.setUnexpectedExitHandler(h); }
    bool isRunning() override { return false; }
    void togglePauseMenu() override {}
    void setGamePaused(bool value) override { calls.push_back(value ? "pause" : "unpause"); }
    void setPauseMenuHandler(PauseMenuHandler handler) override {
        if (handler) calls.push_back("setPauseMenuHandler");
    }
    void setSessionInfo(const PlayerSessionInfo& info) override { calls.push_back("setSessionInfo " + info.gameTitle); }
    bool supportsPhysicalDisconnectRecovery() override { return inner.physicalRecovery; }
    void armPhysicalDisconnectRecovery(const std::string& component, std::int64_t task, std::int64_t pid) override {
        calls.push_back("arm " + component + " " + std::to_string(task) + " " + std::to_string(pid));
        if (failArming) throw StreamError::serverStartFailed("physical-display recovery could not be armed");
    }
    void darkenHandheldScreen() override { calls.push_back("darken"); }
    bool failArming = false;
    bool isGamePaused() override { return inner.paused; }
    std::optional<std::vector<std::uint8_t>> lastFramePNG() override { return inner.lastFrame; }
    void prepareForGracefulExit() override {
        calls.push_back("prepareForGracefulExit");
        if (onPrepareForGracefulExit) std::exchange(onPrepareForGracefulExit, nullptr)();
    }
    void restorePauseOverlay() override { calls.push_back("restorePauseOverlay"); }
    void holdEnding(const std::string& line) override { calls.push_back("holdEnding " + line); }
    std::vector<std::string> calls;
    int stops() const {
        const auto all = inner.calls();
        return static_cast<int>(std::count(all.begin(), all.end(), "stop"));
    }
};

class SessionEnd : public SimulatedHandheld {
protected:
    // A game armed with `saveBytes` in its save file `save`, then quit while its handheld stays silent
    // (its state answered only after 6.5 s): the session's id and the game's backups before the quit.
    std::pair<int64_t, std::size_t> quitWithTheHandheldSilent(const std::string& save, const std::string& saveBytes) {
        emulator_->candidates = {save};
        put(save, saveBytes);
        const int64_t sid = arm();
        const auto backupsBefore = database_->backups(*game_.id).size();
        set("/hardwareSerial", std::string("\"") + simSerial + "\"");
        set("/faults/lateGetState", R"({"delayMs": 6500})");
        manager_->requestQuit();
        return {sid, backupsBefore};
    }
    // The handheld's USB connection gone and the same handheld answering over Wi-Fi: its serial there.
    std::string answerOnWifi() {
        const std::string wifi = "192.168.1.42:5555";
        set("/serial", "\"" + wifi + "\"");
        set("/transport", "\"tcp\"");
        set("/connected", "true");
        set("/faults", "{}");
        return wifi;
    }
    void SetUp() override {
        SimulatedHandheld::SetUp();
        if (HasFatalFailure()) return;
        control({"install", simDevice, emulatorPackage, "--activity", ".Main"});
        database_ = store_->database();
        device_ = database_->upsertDevice(Device{.serial = simSerial, .displayName = "Retroid Pocket 5"});
        Game game;
        game.deviceID = *device_.id;
        game.displayName = "Demo Quest";
        game.system = GameSystem::snes;
        game.romPathOrURI = "/sdcard/ROMs/snes/Demo Quest.sfc";
        game.totalPlaySeconds = 100;
        game_ = database_->upsertGames({game}).front();
        client_ = hooked_ = std::make_shared<HookedClient>(adb_->client(simSerial));
        manager_ = makeManager(adb_, stream_, store_, emulator_, backupsDir_, clock_);
    }

    void TearDown() override {
        // The scenario's row of the table "files on handheld / files backed up / lost".
        if (!table_.empty()) std::cout << table_ << "\n";
    }

    // Places the saves on the handheld and names them as the emulator's candidates.
    void placeSaves(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [path, bytes] : files) {
            put(path, bytes);
            emulator_->candidates.push_back(path);
        }
    }

    // Backs the saves up in a child process that is killed (SIGKILL) while the handheld answers the
    // `slowPull`th pull slowly, once that pull's staging folder is there and, when named, the whole
    // copy made before it. Answers the staging folder seen.
    std::optional<fs::path> killedWhilePulling(const std::vector<SessionManager::SaveEntry>& saves, int64_t sid,
                                               int slowPull, const std::optional<std::string>& copiedBefore) {
        const pid_t child = ::fork();
        if (child < 0) return std::nullopt;
        if (child == 0) {
            ::setpgid(0, 0);
            std::function<void(int)> arm = [&](int pull) {
                hooked_->onPull = [&, pull](const std::string&) {
                    if (pull == slowPull) control({"set", simDevice, "/faults/slowMs", "600000"});
                    else arm(pull + 1);
                };
            };
            arm(1);
            manager_->pullBackups(*client_, *game_.id, sid, saves);
            ::_exit(0);
        }
        ::setpgid(child, child);
        const auto seen = [&](const std::function<bool(const fs::path&)>& wanted) -> std::optional<fs::path> {
            for (int i = 0; i < 12000; ++i) {
                for (const auto& path : pathsBelow(backupsDir_)) {
                    if (wanted(path)) return path;
                }
                ::usleep(10000);
            }
            return std::nullopt;
        };
        bool ready = !copiedBefore || seen([&](const fs::path& p) { return p.filename() == *copiedBefore; });
        std::optional<fs::path> staging;
        if (ready) staging = seen([](const fs::path& p) { return p.filename().string().starts_with(".pull-"); });
        ::kill(-child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        set("/faults/slowMs", "0");
        return staging;
    }

    // A game running on the handheld, streamed, its session recorded as the play road leaves it.
    int64_t arm() {
        client_->startActivity(std::string(emulatorPackage) + "/.Main", {}, std::nullopt, true);
        EXPECT_TRUE(client_->pidof(emulatorPackage));
        const auto claim = manager_->claimSession(SessionState::launching());
        const auto row = store_->recordSession(Session{.gameID = *game_.id, .deviceID = *device_.id,
                                                       .startedAt = clock_.now()});
        manager_->updateContext(claim, [&](SessionManager::SessionContext& c) {
            c.currentGame = game_;
            c.currentSessionID = row.id;
            c.currentDevice = device_;
            c.lastClient = client_;
            c.sessionStartedAt = clock_.now();
            c.prePlayStatus = GameStatus::unplayed;
            LaunchCommand command;
            command.component = std::string(emulatorPackage) + "/.Main";
            command.extras = {{"ROM", game_.romPathOrURI}};
            c.activeCommand = command;
        });
        manager_->advance(claim, SessionState::launching(), SessionState::streaming());
        manager_->states().drain();
        clock_.advance(std::chrono::seconds(42));
        return *row.id;
    }

    std::vector<Kind> phases() {
        std::vector<Kind> out;
        for (const auto& state : manager_->states().drain()) out.push_back(state.kind);
        return out;
    }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& notice : manager_->quitNotices().drain()) out.push_back(notice.message);
        return out;
    }

    // The promise, checked for every save the handheld held: its newest bytes are on the handheld
    // or in a copy here; no copy here differs from the handheld bytes it was taken of, and no
    // staged or partial file is left. `expected` maps each handheld path to the bytes it must hold
    // now. Adds a row to the scenario table.
    void checkNothingLost(const std::string& scenario, const std::map<std::string, std::string>& expected,
                          std::optional<int> backedUpExpected = std::nullopt) {
        const auto copies = filesBelow(backupsDir_);
        int onHandheld = 0, backedUp = 0, lost = 0;
        for (const auto& [path, bytes] : expected) {
            const bool there = fs::exists(local(path)) && readFile(local(path)) == bytes;
            bool copied = false;
            for (const auto& recorded : database_->backups(*game_.id)) {
                if (recorded.remotePath == path && fs::exists(recorded.localPath) &&
                    readFile(recorded.localPath) == bytes && recorded.sizeBytes == static_cast<int64_t>(bytes.size()) &&
                    recorded.sessionID) {
                    copied = true;
                }
            }
            onHandheld += there;
            backedUp += copied;
            if (!there && !copied) ++lost;
            EXPECT_TRUE(there || copied) << scenario << ": " << path << " is lost";
        }
        for (const auto& [file, bytes] : copies) {
            const std::string name = file.filename().string();
            EXPECT_FALSE(name.ends_with(".partial")) << file;
            EXPECT_EQ(file.string().find("/.pull-"), std::string::npos) << file;
            if (name.starts_with(".")) continue;
            bool matches = false;
            for (const auto& [path, original] : expected) matches = matches || original == bytes;
            for (const auto& [path, original] : earlier_) matches = matches || original == bytes;
            EXPECT_TRUE(matches) << scenario << ": " << file << " is a copy of nothing the handheld held";
        }
        if (backedUpExpected) {
            EXPECT_EQ(backedUp, *backedUpExpected) << scenario;
        }
        table_ += "| " + scenario + " | " + std::to_string(onHandheld) + " of " + std::to_string(expected.size()) +
                  " | " + std::to_string(backedUp) + " | " + std::to_string(lost) + " |";
        EXPECT_EQ(lost, 0);
    }

    // The quit ended as it should whatever came between: the game closed, one backup of the changed
    // save was made and said, and the session's row records how it ended.
    void expectClosedWithOneBackup(int64_t sid, SessionExitKind exitKind, std::size_t backupsBefore,
                                   const std::string& savePath, const std::string& saveBytes,
                                   const std::string& scenario) {
        EXPECT_EQ(notices(), (std::vector<std::string>{"Demo Quest closed", "Save backup created for Demo Quest on this PC"}))
            << scenario;
        const auto ended = row(sid);
        ASSERT_TRUE(ended) << scenario;
        EXPECT_EQ(ended->exitKind, exitKind) << scenario;
        ASSERT_EQ(database_->backups(*game_.id).size(), backupsBefore + 1) << scenario;
        checkNothingLost(scenario, {{savePath, saveBytes}}, 1);
    }

    std::optional<Session> row(int64_t id) {
        for (const auto& s : database_->sessions(game_.id)) {
            if (s.id == id) return s;
        }
        return std::nullopt;
    }
    std::vector<PlayEventKind> events() {
        std::vector<PlayEventKind> out;
        for (const auto& e : database_->playEvents(game_.id)) out.push_back(e.kind);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The keys of each `input keyevent` the handheld received, one list per call.
    std::vector<std::vector<std::string>> keyCalls() {
        std::vector<std::vector<std::string>> out;
        for (const auto& entry : state("/inputLog")) {
            if (entry.value("command", "") == "keyevent") out.push_back(entry["args"].get<std::vector<std::string>>());
        }
        return out;
    }
    std::vector<std::string> keysSent() {
        std::vector<std::string> out;
        for (const auto& call : keyCalls()) out.insert(out.end(), call.begin(), call.end());
        return out;
    }

    ManualClock clock_;
    TempDir dataRoot_;
    fs::path backupsDir_ = dataRoot_.path() / "Backups";
    std::shared_ptr<QuitStream> stream_ = std::make_shared<QuitStream>();
    std::shared_ptr<DatabaseSessionStore> store_ = memoryStore(clock_);
    std::shared_ptr<VantleDatabase> database_;
    std::shared_ptr<SimEmulator> emulator_ = std::make_shared<SimEmulator>();
    std::shared_ptr<HookedClient> hooked_;
    std::unique_ptr<SessionManager> manager_;
    Device device_;
    Game game_;
    std::map<std::string, std::string> earlier_;  // bytes the saves held before the test changed them
    std::string table_;
};

const std::string srm = "/sdcard/RetroArch/saves/snes/Demo Quest.srm";
const std::string state1 = "/sdcard/RetroArch/states/snes/Demo Quest.state1";
const std::string shot = "/sdcard/RetroArch/states/snes/Demo Quest.state1.PNG";

}  // namespace

TEST_F(SessionEnd, AnEmulatorThatSavesAndExitsIsBackedUpBeforeTheSessionLetsGo) {
    const std::string saveBytes = randomBytes(32768, 1), stateBytes = randomBytes(300000, 2);
    placeSaves({{srm, saveBytes}, {state1, stateBytes}, {shot, "\x89PNG"}});
    earlier_[srm] = saveBytes;
    // On the request to quit the emulator writes its final save, then exits.
    emulator_->onQuitRequest = "printf 'final' >> '/sdcard/RetroArch/saves/snes/Demo Quest.srm'";
    stream_->inner.lastFrame = *Image::filled(64, 48, {90, 120, 200, 255}).encodedPNG();
    const int64_t sid = arm();

    // A play asked for while the saves are copied is refused: the emulator is not relaunched.
    bool playRefused = false;
    SessionState phaseDuringPull;
    hooked_->onPull = [&](const std::string&) {
        phaseDuringPull = manager_->state();
        try {
            manager_->claimSession(SessionState::preflighting());
        } catch (const SessionError& error) {
            playRefused = error.errorCase() == SessionError::Case::sessionAlreadyActive;
        }
    };
    manager_->requestQuit();

    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
    EXPECT_EQ(phaseDuringPull, SessionState::backingUp());
    EXPECT_TRUE(playRefused);
    EXPECT_EQ(notices(), (std::vector<std::string>{"Demo Quest closed", "Save backup created for Demo Quest on this PC"}));
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_FALSE(client_->pidof(emulatorPackage));
    const auto ended = row(sid);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitKind, SessionExitKind::graceful);
    ASSERT_TRUE(ended->saveBackupID);
    ASSERT_TRUE(ended->lastFramePath);
    EXPECT_EQ(database_->game(*game_.id)->lastFramePath, ended->lastFramePath);
    EXPECT_EQ(database_->game(*game_.id)->totalPlaySeconds, 142);
    EXPECT_EQ(database_->game(*game_.id)->status, GameStatus::started);
    EXPECT_EQ(events(), (std::vector<PlayEventKind>{PlayEventKind::exited, PlayEventKind::backedUp}));
    EXPECT_EQ(stream_->stops(), 1);
    // The picture beside the state is left on the handheld and not copied.
    EXPECT_EQ(database_->backups(*game_.id).size(), 2u);
    checkNothingLost("emulator exits (final save written on quit), Play asked during the backup",
                     {{srm, saveBytes + "final"}, {state1, stateBytes}, {shot, "\x89PNG"}}, 2);
}

// After the emulator has gone, the saves have settled once two answered looks in a row find the
// same files there. Looks that find no file never settle: a game's first save may still be written
// after the emulator's task has gone, so the quit looks until the settle's deadline (5 s on the
// clock) and backs up a save that appears meanwhile, byte for byte, and says so. A look the
// handheld does not answer agrees with nothing.
TEST_F(SessionEnd, TheSavesSettleOnceTwoAnsweredLooksFindTheSameFiles) {
    using std::chrono::milliseconds;
    struct Case {
        std::string scenario;
        bool savedBefore;                  // the game has a save on the handheld before the quit
        std::optional<milliseconds> late;  // its first save appears this long after the task left
        int unanswered;                    // the first looks the handheld does not answer
    };
    const std::vector<Case> cases = {
        {"never saved", false, std::nullopt, 0},
        {"never saved, the first look unanswered", false, std::nullopt, 1},
        {"saved, the first two looks unanswered", true, std::nullopt, 2},
        {"first save 0 ms after the task left", false, milliseconds(0), 0},
        {"first save 400 ms after the task left", false, milliseconds(400), 0},
        {"first save 1200 ms after the task left", false, milliseconds(1200), 0},
        {"first save 2500 ms after the task left", false, milliseconds(2500), 0},
        {"first save 4000 ms after the task left", false, milliseconds(4000), 0},
    };
    emulator_->candidates = {srm, state1};
    unsigned seed = 21;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string saveBytes = randomBytes(4000, ++seed);
        fs::remove(local(srm));
        if (c.savedBefore) put(srm, saveBytes);
        const bool saved = c.savedBefore || c.late.has_value();
        const int64_t sid = arm();
        std::optional<MonotonicTime> left;
        emulator_->onExited = [&] { left = clock_.monotonicNow(); };
        std::vector<MonotonicTime> looks;
        bool placed = false;
        if (c.unanswered > 0) {
            set("/faults", R"({"failCommand": [{"match": "stat -c", "stderr": "stat: Permission denied", "exitCode": 1}]})");
        }
        hooked_->onStats = [&](int call) {
            looks.push_back(clock_.monotonicNow());
            if (call == c.unanswered + 1) set("/faults", "{}");
            if (c.late && !placed && left && clock_.monotonicNow() - *left >= *c.late) {
                put(srm, saveBytes);
                placed = true;
            }
        };
        hooked_->statsCalls = 0;
        manager_->requestQuit();
        hooked_->onStats = nullptr;
        emulator_->onExited = nullptr;
        set("/faults", "{}");
        ASSERT_TRUE(left) << "the emulator never left";
        ASSERT_FALSE(looks.empty());
        std::vector<std::string> expected = {"Demo Quest closed"};
        if (saved) expected.push_back("Save backup created for Demo Quest on this PC");
        EXPECT_EQ(notices(), expected);
        EXPECT_FALSE(manager_->hasArmedSession());
        std::vector<SaveBackup> backups;
        for (const auto& backup : database_->backups(*game_.id)) {
            if (backup.sessionID == sid) backups.push_back(backup);
        }
        ASSERT_EQ(backups.size(), saved ? 1u : 0u);
        if (saved) {
            EXPECT_EQ(backups[0].remotePath, srm);
            EXPECT_TRUE(readFile(backups[0].localPath) == saveBytes) << "the copy differs from the save";
            EXPECT_EQ(backups[0].sizeBytes, 4000);
        }
        if (!saved) {
            // Looked at until the deadline.
            EXPECT_GE(looks.back() - looks.front(), std::chrono::seconds(5));
        } else if (!c.late || *c.late == milliseconds(0)) {
            // Two answered looks that agree, after the unanswered ones.
            EXPECT_EQ(hooked_->statsCalls, c.unanswered + 2);
        }
        if (saved) {
            checkNothingLost(c.scenario, {{srm, saveBytes}}, 1);
        } else {
            checkNothingLost(c.scenario, {}, 0);
        }
        earlier_["the save of: " + c.scenario] = saveBytes;
    }
}

// The quit asks whether the handheld is still there before it asks the emulator to close. An
// answer that comes too late for the probe's time limit (a loaded machine, a busy adb server) says
// nothing about the handheld: the quit asks again, and a handheld that is there has its game closed
// gracefully and its save backed up, byte for byte. Only adb's word that the handheld is gone (not
// found, unauthorized, offline) takes the road of a drop, at its first answer.
TEST_F(SessionEnd, AReachabilityProbeThatAnswersLateIsAskedAgainAndOnlyAGoneHandheldIsADrop) {
    struct Case {
        std::string scenario;
        int lateAnswers;        // get-state answers that come after the probe's time limit
        std::string stateWord;  // what adb sees when the quit asks ("device": there)
        bool lateBeforeCopy;    // the late answers are those of the probes before the save is copied
    };
    const std::vector<Case> cases = {
        {"the first probe answers late", 1, "device", false},
        {"the first two probes answer late", 2, "device", false},
        {"the probe before the copy answers late", 1, "device", true},
        {"the handheld has gone (not found)", 0, "absent", false},
        {"the handheld is unauthorized", 0, "unauthorized", false},
        {"the handheld is offline", 0, "offline", false},
    };
    emulator_->candidates = {srm};
    unsigned seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        set("/state", "\"device\"");
        const std::string saveBytes = randomBytes(6000, ++seed);
        put(srm, saveBytes);
        const int64_t sid = arm();
        const auto backupsBefore = database_->backups(*game_.id).size();
        set("/inputLog", "[]");
        // Later than the probe's limit of 5 s.
        const std::string late = R"({"delayMs": 6500, "times": )" + std::to_string(c.lateAnswers) + "}";
        if (c.lateAnswers > 0 && !c.lateBeforeCopy) set("/faults/lateGetState", late);
        // The saves are looked at once the emulator has closed, after the quit's own probe.
        bool lateToCome = c.lateBeforeCopy;
        hooked_->onStats = [&](int) {
            if (std::exchange(lateToCome, false)) set("/faults/lateGetState", late);
        };
        if (c.stateWord != "device") set("/state", "\"" + c.stateWord + "\"");

        hooked_->takeProbes();
        manager_->requestQuit();
        hooked_->onStats = nullptr;
        set("/faults", "{}");
        const bool there = c.stateWord == "device";
        // A loaded machine may leave more probes unanswered than the switch does; those are asked
        // again too. What counts is that no answer was taken for another.
        using Reachability = ADBClientProtocol::Reachability;
        const auto probes = hooked_->takeProbes();
        ASSERT_FALSE(probes.empty());
        const auto unanswered = std::count(probes.begin(), probes.end(), Reachability::unanswered);
        EXPECT_FALSE(manager_->hasArmedSession());
        const auto ended = row(sid);
        ASSERT_TRUE(ended);
        if (there) {
            EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
            EXPECT_EQ(notices(),
                      (std::vector<std::string>{"Demo Quest closed", "Save backup created for Demo Quest on this PC"}));
            EXPECT_EQ(ended->exitKind, SessionExitKind::graceful);
            EXPECT_FALSE(client_->pidof(emulatorPackage)) << "the emulator was asked to close";
            // The late answers, then one in time; and one before the save is copied.
            EXPECT_GE(unanswered, c.lateAnswers);
            EXPECT_EQ(std::count(probes.begin(), probes.end(), Reachability::unreachable), 0);
            EXPECT_EQ(std::count(probes.begin(), probes.end(), Reachability::reachable), 2);
            const auto backups = database_->backups(*game_.id);
            ASSERT_EQ(backups.size(), backupsBefore + 1);
            EXPECT_TRUE(ended->saveBackupID);
            EXPECT_EQ(backups.front().sessionID, sid);
            EXPECT_TRUE(readFile(backups.front().localPath) == saveBytes) << "the copy differs from the save";
            checkNothingLost(c.scenario, {{srm, saveBytes}});
        } else {
            EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::finished, Kind::idle}));
            EXPECT_TRUE(notices().empty());
            EXPECT_EQ(ended->exitKind, SessionExitKind::wifiDropped);
            EXPECT_EQ(probes.back(), Reachability::unreachable);
            EXPECT_EQ(std::count(probes.begin(), probes.end(), Reachability::unreachable), 1)
                << "adb's word that the handheld is gone is taken at once";
            EXPECT_TRUE(keysSent().empty()) << "a gone handheld is not asked to close its game";
            EXPECT_EQ(database_->backups(*game_.id).size(), backupsBefore);
            set("/state", "\"device\"");
            client_->shell(std::string("am force-stop ") + emulatorPackage);
        }
        earlier_["the save of: " + c.scenario] = saveBytes;
    }
}

// A handheld that answers none of the quit's probes in time may still be running the game: the
// quit keeps the session armed and says so, leaves the stream's end to itself, and once the
// handheld answers it closes the game and backs its saves up as any quit does.
TEST_F(SessionEnd, AQuitThatFindsTheHandheldSilentGoesOnWhenItAnswers) {
    emulator_->candidates = {srm};
    const std::string saveBytes = randomBytes(6000, 83);
    put(srm, saveBytes);
    const int64_t sid = arm();
    const auto backupsBefore = database_->backups(*game_.id).size();
    set("/faults/lateGetState", R"({"delayMs": 6500})");  // every probe answers after its limit

    using Clock = std::chrono::steady_clock;
    const auto since = [begun = Clock::now()] {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()) + " ms";
    };
    manager_->requestQuit();
    std::cout << "[ figure ] quit with a silent handheld: armed and waiting after " << since() << "\n";
    const std::string waiting =
        "Couldn't reach Retroid Pocket 5 \u2014 its game may still be running; Vantle backs up its saves when it "
        "answers.";
    EXPECT_EQ(manager_->states().drain(),
              (std::vector<SessionState>{SessionState::exiting(), SessionState::awaitingAnswer(waiting)}));
    EXPECT_TRUE(manager_->hasArmedSession());
    EXPECT_TRUE(notices().empty());
    EXPECT_FALSE(row(sid)->endedAt) << "nothing is recorded while the game may still run";
    EXPECT_TRUE(client_->pidof(emulatorPackage)) << "the game was not stopped";
    EXPECT_EQ(database_->backups(*game_.id).size(), backupsBefore);
    EXPECT_TRUE(std::count(stream_->calls.begin(), stream_->calls.end(), "holdEnding " + waiting))
        << "the game window does not say what the quit waits for";
    EXPECT_FALSE(std::count(stream_->calls.begin(), stream_->calls.end(), "restorePauseOverlay"))
        << "the pause sheet came back while the quit waits";

    // The stream ends while the handheld is silent: the waiting quit records it; nothing ends yet.
    manager_->streamDidDrop(sid, StreamError::exitedUnexpectedly(1, "video socket closed"));
    EXPECT_TRUE(manager_->hasArmedSession());
    EXPECT_FALSE(row(sid)->endedAt);

    // The handheld answers again.
    set("/faults", "{}");
    const std::string answeredAt = since();
    for (int i = 0; i < 1200 && manager_->hasArmedSession(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(manager_->hasArmedSession()) << "the quit did not go on once the handheld answered";
    manager_->awaitBackups(false);
    std::cout << "[ figure ] quit with a silent handheld: closed and backed up " << since()
              << " after the quit was asked (the handheld answered again at " << answeredAt << ")\n";
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
    EXPECT_TRUE(row(sid)->saveBackupID);
    EXPECT_FALSE(client_->pidof(emulatorPackage)) << "the emulator was asked to close";
    // The stream's end came with the handheld's silence, which the quit waited out: the game was
    // closed and its save backed up as any quit does, and that is what is recorded.
    expectClosedWithOneBackup(sid, SessionExitKind::graceful, backupsBefore, srm, saveBytes,
                              "handheld silent at the quit, then answering");
}

// The backup waits for a handheld slow to answer no longer than the backup is wanted: once its
// time is up no further probe is asked, and the saves stay on the handheld as they were.
TEST_F(SessionEnd, TheBackupsWaitForASlowHandheldEndsWithTheBackupsTime) {
    emulator_->candidates = {srm};
    const std::string saveBytes = randomBytes(6000, 87);
    put(srm, saveBytes);
    const int64_t sid = arm();
    const auto backupsBefore = database_->backups(*game_.id).size();
    // Once the saves are looked at (after the quit's own probe), every probe answers after its
    // limit, and the first of them lasts past the backup's time.
    std::atomic<bool> looked{false};
    hooked_->onStats = [&](int) {
        if (!looked.exchange(true)) set("/faults/lateGetState", R"({"delayMs": 6500})");
    };
    std::atomic<bool> late{false};
    hooked_->onProbe = [&] {
        if (looked && !late.exchange(true)) clock_.advance(manager_->timings().backupTimeLimit + std::chrono::seconds(1));
    };
    hooked_->takeProbes();
    manager_->requestQuit();
    hooked_->onStats = nullptr;
    hooked_->onProbe = nullptr;
    set("/faults", "{}");

    using Reachability = ADBClientProtocol::Reachability;
    const auto probes = hooked_->takeProbes();
    ASSERT_TRUE(late);
    EXPECT_EQ(std::count(probes.begin(), probes.end(), Reachability::unanswered), 1)
        << "the backup asked again after its time was up";
    EXPECT_EQ(notices(), (std::vector<std::string>{"Demo Quest closed",
                                                   "Demo Quest closed. Saves could not be backed up to this PC."}));
    EXPECT_EQ(row(sid)->exitKind, SessionExitKind::graceful);
    EXPECT_EQ(database_->backups(*game_.id).size(), backupsBefore);
    EXPECT_EQ(readFile(local(srm)), saveBytes);
    earlier_["the save of the backup out of time"] = saveBytes;
}

// An emergency stop while a quit waits for a silent handheld ends the wait with the session.
TEST_F(SessionEnd, AnEmergencyStopEndsAQuitsWaitForASilentHandheld) {
    const int64_t sid = arm();
    set("/faults/lateGetState", R"({"delayMs": 6500})");
    manager_->requestQuit();
    ASSERT_EQ(manager_->state().kind, Kind::failed);
    set("/faults", "{}");
    manager_->emergencyStop();
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_EQ(row(sid)->exitKind, SessionExitKind::forced);
    phases();
    // However long the waiting quit would have taken, it no longer acts on anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(phases().empty());
}

// A step of the quit whose failure changes nothing that follows (the game window that will not
// close) leaves the quit to go on: the game closes and its save is backed up. What was tried and
// why it failed is a debug line of the log.
TEST_F(SessionEnd, AQuitStepThatFailsIsLoggedByItsNameAndTheQuitGoesOn) {
    const std::string saveBytes = randomBytes(3000, 21);
    placeSaves({{srm, saveBytes}});
    const int64_t sid = arm();
    const auto backupsBefore = database_->backups(*game_.id).size();
    stream_->closeFails = true;
    std::mutex logMutex;
    std::vector<std::string> log;
    setLogSink([&](std::string_view line) {
        std::lock_guard lock(logMutex);
        log.emplace_back(line);
    });
    setDebugLogging(true);
    manager_->requestQuit();
    setDebugLogging(false);
    setLogSink({});

    expectClosedWithOneBackup(sid, SessionExitKind::graceful, backupsBefore, srm, saveBytes,
                              "a game window that fails to close");
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "[session] couldn't close the game window of the quit game: the game window is already gone\n"),
              1)
        << testing::PrintToString(log);
}

// A quit that cannot work out where the game keeps its saves closes the game all the same and says
// that nothing was backed up, as a failure kept for the next start, not as silence.
TEST_F(SessionEnd, AQuitThatCannotTellWhereTheSavesAreSaysNoneWereBackedUp) {
    placeSaves({{srm, randomBytes(2000, 5)}});
    const int64_t sid = arm();
    emulator_->candidatesFail = true;
    manager_->requestQuit();

    const auto said = manager_->quitNotices().drain();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].message, "Demo Quest closed");
    EXPECT_EQ(said[1], (QuitNotice{"Demo Quest closed. Vantle couldn't work out where its saves are, so none were "
                                   "backed up to this PC. They stay on the handheld as they are; copy them off it "
                                   "yourself if you need a copy now.",
                                   false, true, game_.id}));
    EXPECT_EQ(row(sid)->exitKind, SessionExitKind::graceful);
    EXPECT_TRUE(database_->backups(*game_.id).empty());
    EXPECT_FALSE(manager_->hasArmedSession());
}

// An emergency stop that cannot be sure the game has ended says so, with what to do, as a notice
// that stays: the handheld gone as the force-stop goes out. One that closed the game says nothing.
TEST_F(SessionEnd, AnEmergencyStopThatCannotCloseTheGameSaysSo) {
    struct Case {
        const char* name;
        const char* fault;  // faults set before the stop, or none
        std::vector<std::string> said;
    };
    const std::vector<Case> cases{
        {"the handheld gone at the force-stop", R"({"vanish": {"afterMs": 0, "match": "force-stop"}})",
         {"Emergency Stop couldn't close the game on Retroid Pocket 5 \u2014 it may still be running there. Close it "
          "on the handheld itself."}},
        {"the game closed", nullptr, {}},
    };
    for (const auto& c : cases) {
        set("/faults", "{}");
        set("/state", "\"device\"");
        notices();
        const int64_t sid = arm();
        if (c.fault) set("/faults", c.fault);
        manager_->emergencyStop();
        EXPECT_FALSE(manager_->hasArmedSession()) << c.name;
        EXPECT_EQ(row(sid)->exitKind, SessionExitKind::forced) << c.name;
        EXPECT_EQ(notices(), c.said) << c.name;
    }
}

// Until the session is no longer armed (a quit going on in the background), at most a minute.
static bool sessionEnds(SessionManager& manager) {
    for (int i = 0; i < 1200 && manager.hasArmedSession(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !manager.hasArmedSession();
}

// Leave on Handheld chosen while a quit waits for a silent handheld is refused at once, in words,
// and the session goes on saying what the quit waits for; once the handheld answers, the quit
// closes the game and backs its saves up as it promised.
TEST_F(SessionEnd, ALeaveWhileAQuitWaitsForASilentHandheldIsRefusedAndTheQuitKeepsItsPromise) {
    emulator_->candidates = {srm};
    const std::string saveBytes = randomBytes(6000, 89);
    put(srm, saveBytes);
    const int64_t sid = arm();
    const auto backupsBefore = database_->backups(*game_.id).size();
    set("/faults/lateGetState", R"({"delayMs": 6500})");
    manager_->requestQuit();
    ASSERT_TRUE(manager_->state().awaitingHandheld) << describe(manager_->state());
    phases();

    const auto leave = manager_->leaveOnDevice();
    EXPECT_EQ(leave, (SessionManager::LeaveOutcome{SessionManager::LeaveOutcome::Kind::failed,
                                                   "The game can't be left on Retroid Pocket 5 while it doesn't answer. "
                                                   "Vantle quits it and backs up its saves when it answers."}));
    EXPECT_TRUE(phases().empty()) << "the refused leave changed the session's phase";
    EXPECT_TRUE(manager_->state().awaitingHandheld);
    EXPECT_TRUE(client_->pidof(emulatorPackage)) << "the refused leave touched the game";
    // Nor does a reattach turn the waiting quit into a stream.
    manager_->reattachStream();
    EXPECT_TRUE(phases().empty()) << "a reattach ended the quit's wait";

    set("/faults", "{}");
    ASSERT_TRUE(sessionEnds(*manager_)) << "the quit did not go on once the handheld answered";
    manager_->awaitBackups(false);
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
    EXPECT_FALSE(client_->pidof(emulatorPackage)) << "the emulator was not asked to close";
    expectClosedWithOneBackup(sid, SessionExitKind::graceful, backupsBefore, srm, saveBytes,
                              "a leave refused while the quit waits, then the handheld answering");
}

// The handheld silent at a quit comes back on another connection (its USB cable out, Wi-Fi in):
// the waiting quit follows the handheld, not its first serial, and goes on there.
TEST_F(SessionEnd, AQuitWaitingForASilentHandheldFollowsItToAnotherConnection) {
    const std::string saveBytes = randomBytes(6000, 97);
    const auto silent = quitWithTheHandheldSilent(srm, saveBytes);
    const int64_t sid = silent.first;
    const auto backupsBefore = silent.second;
    ASSERT_TRUE(manager_->state().awaitingHandheld) << describe(manager_->state());

    // The USB connection is gone; the same handheld is connected over Wi-Fi and answers there.
    const std::string wifi = answerOnWifi();
    ASSERT_TRUE(sessionEnds(*manager_)) << "the quit stayed tied to the USB serial";
    manager_->awaitBackups(false);
    EXPECT_FALSE(adb_->client(wifi)->pidof(emulatorPackage)) << "the emulator was not asked to close";
    expectClosedWithOneBackup(sid, SessionExitKind::graceful, backupsBefore, srm, saveBytes,
                              "the silent handheld back on Wi-Fi (quit on that connection)");
}

// The stream of the silent connection may report its end at any moment, on its own thread: while
// the quit still waits, as the quit goes on over Wi-Fi, or while the saves are copied. Whenever it
// comes, it is the silence the quit waited out: the session is recorded as it ended (the game
// closed, its save backed up), and the backup is said once.
enum class SilentStreamEnd { whileWaiting, asTheQuitGoesOn, duringTheBackup };

class SilentQuitOnWifi : public SessionEnd, public ::testing::WithParamInterface<SilentStreamEnd> {};

TEST_P(SilentQuitOnWifi, IsRecordedAsTheGracefulQuitItWasAndItsBackupSaidOnce) {
    const std::string saveBytes = randomBytes(6000, 101);
    const auto silent = quitWithTheHandheldSilent(srm, saveBytes);
    const int64_t sid = silent.first;
    const auto backupsBefore = silent.second;
    ASSERT_TRUE(manager_->state().awaitingHandheld) << describe(manager_->state());

    const auto streamEnds = [this, sid] {
        manager_->streamDidDrop(sid, StreamError::exitedUnexpectedly(1, "video socket closed"));
    };
    switch (GetParam()) {
    case SilentStreamEnd::whileWaiting: streamEnds(); break;
    case SilentStreamEnd::asTheQuitGoesOn: stream_->onPrepareForGracefulExit = streamEnds; break;
    case SilentStreamEnd::duringTheBackup: hooked_->onPull = [&](const std::string&) { streamEnds(); }; break;
    }
    const std::string wifi = answerOnWifi();
    ASSERT_TRUE(sessionEnds(*manager_)) << "the quit stayed tied to the USB serial";
    manager_->awaitBackups(false);

    const auto ended = row(sid);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitKind, SessionExitKind::graceful);
    EXPECT_EQ(events(), (std::vector<PlayEventKind>{PlayEventKind::exited, PlayEventKind::backedUp}));
    EXPECT_EQ(notices(), (std::vector<std::string>{"Demo Quest closed", "Save backup created for Demo Quest on this PC"}));
    ASSERT_EQ(database_->backups(*game_.id).size(), backupsBefore + 1);
    checkNothingLost("the silent handheld back on Wi-Fi, its stream ending late", {{srm, saveBytes}}, 1);
}

INSTANTIATE_TEST_SUITE_P(EachMoment, SilentQuitOnWifi,
                         ::testing::Values(SilentStreamEnd::whileWaiting, SilentStreamEnd::asTheQuitGoesOn,
                                           SilentStreamEnd::duringTheBackup),
                         [](const auto& info) {
                             switch (info.param) {
                             case SilentStreamEnd::whileWaiting: return std::string("WhileWaiting");
                             case SilentStreamEnd::asTheQuitGoesOn: return std::string("AsTheQuitGoesOn");
                             case SilentStreamEnd::duringTheBackup: return std::string("DuringTheBackup");
                             }
                             return std::string("Unknown");
                         });

// With the handheld's connections known to whoever keeps the handhelds' identities (the device
// link), the waiting quit takes the other connection from there: it asks no connection which
// handheld it is, however long it waits, and still goes on on the Wi-Fi connection.
TEST_F(SessionEnd, AQuitWaitingForASilentHandheldTakesItsOtherConnectionFromTheDeviceLink) {
    emulator_->candidates = {srm};
    const std::string saveBytes = randomBytes(6000, 89);
    put(srm, saveBytes);
    const int64_t sid = arm();
    const auto backupsBefore = database_->backups(*game_.id).size();
    const std::string wifi = "192.168.1.42:5555";
    // What the device link knows of the handheld's ready connections: the Wi-Fi one once it is up.
    std::atomic<bool> identified{false};
    std::atomic<int> asked{0};
    manager_->setHandheldConnections([&](const Device& device) -> std::optional<SessionManager::ReadyConnections> {
        EXPECT_EQ(device.id, device_.id);
        ++asked;
        if (!identified) return SessionManager::ReadyConnections{};
        return SessionManager::ReadyConnections{{wifi}, {}};
    });
    set("/hardwareSerial", std::string("\"") + simSerial + "\"");
    set("/faults/lateGetState", R"({"delayMs": 6500})");
    manager_->requestQuit();
    ASSERT_TRUE(manager_->state().awaitingHandheld) << describe(manager_->state());
    adbCommands();

    set("/serial", "\"" + wifi + "\"");
    set("/transport", "\"tcp\"");
    set("/connected", "true");
    set("/faults", "{}");
    identified = true;
    ASSERT_TRUE(sessionEnds(*manager_)) << "the quit stayed tied to the USB serial";
    manager_->awaitBackups(false);
    EXPECT_GT(asked.load(), 0) << "the device link was never asked";
    for (const auto& call : adbCommands()) {
        EXPECT_EQ(call.dump().find("ro.serialno"), std::string::npos) << "a connection was asked who it is: " << call.dump();
    }
    EXPECT_EQ(row(sid)->exitKind, SessionExitKind::graceful) << "the session was not quit on the Wi-Fi connection";
    EXPECT_FALSE(adb_->client(wifi)->pidof(emulatorPackage)) << "the emulator was not asked to close";
    ASSERT_EQ(database_->backups(*game_.id).size(), backupsBefore + 1);
    checkNothingLost("the silent handheld back on Wi-Fi, found through the device link", {{srm, saveBytes}}, 1);
}

// The application's own quit asked while a quit backs the saves up (Ctrl+Q right after Quit Game)
// lets that backup finish instead of cutting it short: the saves are copied, and nothing is left
// armed for the application's quit to fail on.
TEST_F(SessionEnd, TheApplicationsQuitLetsTheBackupOfAQuitUnderWayFinish) {
    emulator_->candidates = {srm};
    const std::string saveBytes = randomBytes(6000, 101);
    put(srm, saveBytes);
    const int64_t sid = arm();
    const auto backupsBefore = database_->backups(*game_.id).size();
    // The saves' looks wait on the handheld until the application's quit has been asked.
    set("/faults/holdCommand", R"({"match": "stat -c"})");
    std::thread quit([this] { manager_->requestQuit(); });
    for (int i = 0; i < 1200 && manager_->state().kind != Kind::backingUp; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(manager_->state().kind, Kind::backingUp);
    std::thread application([this] { manager_->quitBeforeExit(); });
    set("/faults", "{}");
    application.join();
    quit.join();
    EXPECT_FALSE(manager_->hasArmedSession());
    expectClosedWithOneBackup(sid, SessionExitKind::graceful, backupsBefore, srm, saveBytes,
                              "the application quit while the quit's backup runs");
}

// A quit asked again while the backup waits for a handheld slow to answer ends that wait at once:
// the backup asks no more and copies nothing, the user is told the saves were not backed up, and
// the save stays on the handheld as it was.
TEST_F(SessionEnd, AQuitAskedAgainEndsTheBackupsWaitForASlowHandheld) {
    emulator_->candidates = {srm};
    set("/state", "\"device\"");
    const std::string saveBytes = randomBytes(6000, 71);
    put(srm, saveBytes);
    const int64_t sid = arm();
    const auto backupsBefore = database_->backups(*game_.id).size();
    set("/inputLog", "[]");
    // Once the saves are looked at (after the quit's own probe), every probe answers after its limit.
    std::atomic<bool> looked{false};
    hooked_->onStats = [&](int) {
        if (!looked.exchange(true)) set("/faults/lateGetState", R"({"delayMs": 6500, "times": 3})");
    };
    std::thread again;
    hooked_->onProbe = [&] {
        if (looked && !again.joinable()) again = std::thread([this] { manager_->requestQuit(); });
    };
    hooked_->takeProbes();
    manager_->requestQuit();
    if (again.joinable()) again.join();
    hooked_->onStats = nullptr;
    hooked_->onProbe = nullptr;
    set("/faults", "{}");

    using Reachability = ADBClientProtocol::Reachability;
    const auto probes = hooked_->takeProbes();
    ASSERT_TRUE(looked);
    EXPECT_EQ(std::count(probes.begin(), probes.end(), Reachability::unanswered), 1)
        << "the backup asked again after the quit";
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
    EXPECT_EQ(notices(), (std::vector<std::string>{"Demo Quest closed",
                                                   "Demo Quest closed. Saves could not be backed up to this PC."}));
    EXPECT_FALSE(manager_->hasArmedSession());
    const auto ended = row(sid);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitKind, SessionExitKind::graceful);
    EXPECT_EQ(database_->backups(*game_.id).size(), backupsBefore);
    EXPECT_EQ(readFile(local(srm)), saveBytes);
    earlier_["the save of the quit asked again"] = saveBytes;
}

TEST_F(SessionEnd, AnEmulatorThatIgnoresTheQuitKeepsTheSessionArmedUntilEmergencyStop) {
    const std::string saveBytes = randomBytes(5000, 3);
    placeSaves({{srm, saveBytes}});
    emulator_->manner = SimEmulator::Manner::ignores;
    const int64_t sid = arm();
    set("/inputLog", "[]");

    manager_->requestQuit();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::failed}));
    EXPECT_EQ(manager_->state(),
              SessionState::failed("org.sim.emulator did not finish saving and closing. The game is still running "
                                   "\u2014 leave it on the handheld, or use Emergency Stop to force it closed."));
    EXPECT_TRUE(manager_->hasArmedSession());
    EXPECT_TRUE(client_->pidof(emulatorPackage)) << "nothing is forced while the session is recorded";
    EXPECT_FALSE(row(sid)->endedAt);
    // Wake, the exit key, and the one nudge after 2.5 s; checks every 0.5 s until 6 s.
    EXPECT_EQ(keysSent(), (std::vector<std::string>{"KEYCODE_WAKEUP", "KEYCODE_BACK", "KEYCODE_BACK"}));
    EXPECT_EQ(stream_->calls, (std::vector<std::string>{"prepareForGracefulExit", "pause", "restorePauseOverlay"}));
    EXPECT_TRUE(notices().empty());

    manager_->emergencyStop();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::idle}));
    EXPECT_FALSE(client_->pidof(emulatorPackage));
    EXPECT_EQ(row(sid)->exitKind, SessionExitKind::forced);
    EXPECT_EQ(events(), (std::vector<PlayEventKind>{PlayEventKind::forceStopped}));
    checkNothingLost("emulator ignores the graceful exit, then Emergency Stop", {{srm, saveBytes}});
}

// The road of a quit that did not happen: the session stays armed and the user reattaches. The new
// window gets the game's facts and the pause menu (without them its picture stays frozen), and a
// driver that recovers a game after a disconnect darkens the handheld only once its watcher guards
// the game on the handheld's screen again; when the watcher cannot be armed the screen stays on.
TEST_F(SessionEnd, AReattachAfterAFailedQuitShowsTheGameAndGuardsItBeforeTheHandheldGoesDark) {
    emulator_->manner = SimEmulator::Manner::ignores;
    for (const bool armingFails : {false, true}) {
        SCOPED_TRACE(armingFails ? "the watcher cannot be armed" : "the watcher is armed");
        const int64_t sid = arm();
        manager_->requestQuit();
        ASSERT_TRUE(manager_->state().isFailed());
        ASSERT_TRUE(manager_->hasArmedSession());
        const auto task = state("/tasks");
        ASSERT_EQ(task.size(), 1u);
        stream_->calls.clear();
        stream_->starts.clear();
        stream_->failArming = armingFails;

        manager_->reattachStream();
        EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::failed, Kind::launching, Kind::streaming}));
        ASSERT_EQ(stream_->starts.size(), 1u);
        EXPECT_TRUE(stream_->starts[0].ends_with(" on")) << "the screen went dark before the watcher was armed: "
                                                          << stream_->starts[0];
        std::vector<std::string> expected{"setSessionInfo Demo Quest", "setPauseMenuHandler",
                                          "arm " + std::string(emulatorPackage) + "/.Main " +
                                              std::to_string(task[0]["taskId"].get<int64_t>()) + " " +
                                              std::to_string(task[0]["pid"].get<int64_t>())};
        if (!armingFails) expected.push_back("darken");
        EXPECT_EQ(stream_->calls, expected);
        EXPECT_EQ(manager_->currentSessionID(), sid);

        manager_->emergencyStop();
        phases();
    }
}

TEST_F(SessionEnd, TheExitKeysGoToTheHandheldInOneCall) {
    // Every adb call starts the handheld's input tool anew: the list goes in one, in its order.
    emulator_->manner = SimEmulator::Manner::ignores;
    emulator_->exitKeys = {"KEYCODE_WAKEUP", "KEYCODE_ESCAPE", "KEYCODE_ESCAPE", "KEYCODE_BACK", "KEYCODE_BACK"};
    arm();
    set("/inputLog", "[]");

    manager_->requestQuit();
    EXPECT_EQ(keyCalls(), (std::vector<std::vector<std::string>>{
                              {"KEYCODE_WAKEUP"},
                              {"KEYCODE_WAKEUP", "KEYCODE_ESCAPE", "KEYCODE_ESCAPE", "KEYCODE_BACK", "KEYCODE_BACK"},
                              {"KEYCODE_BACK"},  // the nudge after 2.5 s
                          }));
    manager_->emergencyStop();
}

TEST_F(SessionEnd, ALaunchWithoutASessionRowIsForcedOnlyAfterItsSavesAreCopied) {
    const std::string saveBytes = randomBytes(7000, 4);
    placeSaves({{srm, saveBytes}});
    emulator_->manner = SimEmulator::Manner::ignores;
    client_->startActivity(std::string(emulatorPackage) + "/.Main", {}, std::nullopt, true);
    const auto claim = manager_->claimSession(SessionState::launching());
    manager_->updateContext(claim, [&](SessionManager::SessionContext& c) {
        c.currentGame = game_;
        c.lastClient = client_;
        c.emulatorTouched = true;  // the launch had started the emulator
    });
    manager_->states().drain();
    bool runningWhileCopied = false;
    hooked_->onPull = [&](const std::string&) { runningWhileCopied = client_->pidof(emulatorPackage).has_value(); };

    manager_->requestQuit();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::idle}));
    EXPECT_TRUE(runningWhileCopied) << "the copy comes before the force-stop";
    EXPECT_FALSE(client_->pidof(emulatorPackage));
    EXPECT_EQ(events(), (std::vector<PlayEventKind>{PlayEventKind::forceStopped, PlayEventKind::backedUp}));
    for (const auto& event : database_->playEvents(game_.id)) {
        if (event.kind != PlayEventKind::forceStopped) continue;
        EXPECT_EQ(event.detail, "forced after the emulator did not close; 1 save file(s) backed up first");
        EXPECT_FALSE(event.sessionID);
    }
    ASSERT_EQ(database_->backups(*game_.id).size(), 1u);
    EXPECT_EQ(readFile(database_->backups(*game_.id)[0].localPath), saveBytes);
    EXPECT_FALSE(manager_->hasArmedSession());
    table_ = "| launch without a session row ignores the graceful exit (copied, then forced) | 1 of 1 | 1 | 0 |";
}

TEST_F(SessionEnd, AnEmulatorThatCrashesMidQuitLeavesItsHalfWrittenSaveBackedUpAsTheHandheldHasIt) {
    const std::string saveBytes = randomBytes(20000, 5);
    placeSaves({{srm, saveBytes}});
    // The emulator truncates its save to rewrite it, gets half-way and dies.
    emulator_->manner = SimEmulator::Manner::crashes;
    emulator_->onQuitRequest = "head -c 9000 '/sdcard/RetroArch/saves/snes/Demo Quest.srm' > /data/local/tmp/half && "
                               "cat /data/local/tmp/half > '/sdcard/RetroArch/saves/snes/Demo Quest.srm'";
    earlier_[srm] = saveBytes;
    const int64_t sid = arm();
    manager_->requestQuit();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
    EXPECT_EQ(row(sid)->exitKind, SessionExitKind::graceful);
    checkNothingLost("emulator crashes mid-quit (half-written save)", {{srm, saveBytes.substr(0, 9000)}}, 1);
}

TEST_F(SessionEnd, AHandheldThatVanishesMidPullGivesAPartialBackupAndNoPartialFile) {
    const std::string first = randomBytes(4096, 6), second = randomBytes(200000, 7);
    placeSaves({{srm, first}, {state1, second}});
    const int64_t sid = arm();
    // The handheld goes half-way through the second file.
    hooked_->onPull = [&](const std::string&) { set("/faults/vanish", R"({"afterBytes": 65536, "match": "state1"})"); };
    manager_->requestQuit();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
    EXPECT_EQ(notices(), (std::vector<std::string>{
                             "Demo Quest closed",
                             "Save backup for Demo Quest on this PC is incomplete: 1 of 2 file(s) copied. The others "
                             "are still on the handheld."}));
    EXPECT_EQ(row(sid)->saveBackupID, database_->backups(*game_.id).at(0).id);
    EXPECT_FALSE(client_->isReachable());
    checkNothingLost("handheld vanishes mid-pull", {{srm, first}, {state1, second}}, 1);
}

TEST_F(SessionEnd, AFullDiskOnThisPCSkipsTheCopyThatDoesNotFitAndSaysSo) {
    const std::string small = randomBytes(2000, 8), big = randomBytes(400000, 9);
    placeSaves({{srm, small}, {state1, big}});
    const int64_t sid = arm();
    adbCommands();  // keeps the simulator's own log small
    // This PC has room for 128 KiB per file: the limit reaches adb, which writes the copies.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small_{128 * 1024, before.rlim_max};
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small_), 0);
    manager_->requestQuit();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
    const auto said = notices();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_TRUE(said[1].starts_with("Save backup for Demo Quest on this PC is incomplete: 1 of 2")) << said[1];
    EXPECT_TRUE(row(sid)->saveBackupID);
    checkNothingLost("storage full on this PC (file size limit 128 KiB)", {{srm, small}, {state1, big}}, 1);
}

// The library's file refuses the backup's record (SQLite's own refusal, raised by a trigger of this
// connection only): the copy stays in its folder and the notice says where it is, since the game's
// backups will not list it; the save stays on the handheld.
TEST_F(SessionEnd, ABackupTheLibraryCannotRecordIsSaidWithWhereTheCopyIs) {
    const std::string saveBytes = randomBytes(4000, 12);
    placeSaves({{srm, saveBytes}});
    const int64_t sid = arm();
    database_->dbQueue().write([](sql::Database& db) {
        db.execute("CREATE TEMP TRIGGER refuse_backups BEFORE INSERT ON save_backups "
                   "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END");
    });
    manager_->requestQuit();

    const auto said = notices();
    ASSERT_EQ(said.size(), 2u);
    const auto copies = filesBelow(backupsDir_);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.begin()->second, saveBytes);
    EXPECT_EQ(said[1], "Demo Quest closed. Its saves were copied to " + copies.begin()->first.parent_path().string() +
                           ", but the library could not record the backup, so it is not listed with the game. The "
                           "saves stay on the handheld too.");
    EXPECT_FALSE(row(sid)->saveBackupID);
    EXPECT_EQ(readFile(local(srm)), saveBytes);
}

TEST_F(SessionEnd, SavesOfOneLocalNameAndTwoBackupsInOneSecondNeverMeet) {
    const std::string a = randomBytes(3000, 10), b = randomBytes(3001, 11);
    const std::string other = "/sdcard/Other Emulator/saves/snes/Demo Quest.srm";
    placeSaves({{srm, a}, {other, b}});
    const int64_t sid = arm();
    manager_->requestQuit();
    const auto saves = manager_->settledSaveFiles(*client_, game_, std::nullopt);
    // Two more backups of the game within one second.
    const auto first = manager_->pullBackups(*client_, *game_.id, sid, saves);
    const auto second = manager_->pullBackups(*client_, *game_.id, sid, saves);
    EXPECT_TRUE(first.complete() && second.complete());
    EXPECT_EQ(first.folder->filename().string() + "-2", second.folder->filename().string());

    std::set<std::string> folders, names;
    for (const auto& backup : database_->backups(*game_.id)) {
        folders.insert(fs::path(backup.localPath).parent_path().filename().string());
        names.insert(fs::path(backup.localPath).filename().string());
        EXPECT_EQ(readFile(backup.localPath), backup.remotePath == srm ? a : b) << backup.localPath;
    }
    EXPECT_EQ(folders.size(), 3u);
    EXPECT_EQ(names, (std::set<std::string>{"snes_Demo Quest.srm", "snes_Demo Quest (2).srm"}));
    EXPECT_EQ(database_->backups(*game_.id).size(), 6u);
    checkNothingLost("two saves with one local name; three backups, two in one second", {{srm, a}, {other, b}}, 2);
}

TEST_F(SessionEnd, ADropDuringTheQuitIsRecordedAndTheSavesStillCopied) {
    const std::string saveBytes = randomBytes(10000, 13);
    placeSaves({{srm, saveBytes}});
    const int64_t sid = arm();
    stream_->onPrepareForGracefulExit = [&] {
        manager_->streamDidDrop(sid, StreamError::exitedUnexpectedly(1, "link lost"));
    };
    manager_->requestQuit();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
    EXPECT_EQ(row(sid)->exitKind, SessionExitKind::wifiDropped);
    std::vector<PlayEventKind> inOrder;
    for (const auto& event : database_->playEvents(game_.id)) inOrder.push_back(event.kind);
    std::reverse(inOrder.begin(), inOrder.end());  // the store answers newest first
    EXPECT_EQ(inOrder, (std::vector<PlayEventKind>{PlayEventKind::exited, PlayEventKind::dropped, PlayEventKind::backedUp}));
    checkNothingLost("stream drop during a quit", {{srm, saveBytes}}, 1);
}

TEST_F(SessionEnd, ADropOrAQuitDuringTheBackupNeitherWipesNorCutsTheCopyInHand) {
    const std::string first = randomBytes(10000, 14), second = randomBytes(10000, 15);
    placeSaves({{srm, first}, {state1, second}});
    const int64_t sid = arm();
    hooked_->onPull = [&](const std::string&) {
        manager_->streamDidDrop(sid, StreamError::exitedUnexpectedly(1, "gone"));
        manager_->streamDidDrop();
        EXPECT_EQ(manager_->state(), SessionState::backingUp());
        EXPECT_TRUE(manager_->hasArmedSession());
        manager_->requestQuit();  // a second quit: the copy stops before its next file
    };
    manager_->requestQuit();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
    EXPECT_EQ(row(sid)->exitKind, SessionExitKind::graceful);
    EXPECT_EQ(database_->backups(*game_.id).size(), 1u);
    checkNothingLost("stream drop and a second quit during the backup (copy cut short)", {{srm, first}, {state1, second}},
                     1);
    manager_->awaitBackups(true);  // nothing runs: returns at once
}

TEST_F(SessionEnd, AKillMidBackupLeavesNoPartialFileAndTheNextStartReportsAndResumes) {
    const std::string first = randomBytes(6000, 16), second = randomBytes(250000, 17);
    placeSaves({{srm, first}, {state1, second}});
    const auto saves = manager_->settledSaveFiles(*client_, game_, std::nullopt);
    ASSERT_EQ(saves.size(), 2u);
    const int64_t sid = *store_->recordSession(Session{.gameID = *game_.id, .deviceID = *device_.id,
                                                       .startedAt = clock_.now()}).id;
    // The application is killed while the second file is being pulled (the handheld answers slowly).
    const auto stagingSeen = killedWhilePulling(saves, sid, 2, "snes_Demo Quest.srm");
    ASSERT_TRUE(stagingSeen);

    // The restart: the interrupted run is reported, its staging is gone, its one whole copy stays.
    auto restarted = makeManager(adb_, stream_, store_, emulator_, backupsDir_, clock_);
    const auto interrupted = restarted->recoverInterruptedCopies();
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_EQ(readFile(interrupted[0] / "snes_Demo Quest.srm"), first);
    EXPECT_FALSE(fs::exists(*stagingSeen));
    EXPECT_TRUE(restarted->recoverInterruptedCopies().empty()) << "reported once";
    // And the backup is taken again, whole.
    clock_.advance(std::chrono::seconds(1));
    const auto report = restarted->pullBackups(*client_, *game_.id, sid, saves);
    EXPECT_TRUE(report.complete());
    checkNothingLost("application killed (SIGKILL) mid-backup, then restarted", {{srm, first}, {state1, second}}, 2);
}

// A backup killed before it had copied anything: the next start takes its run away and leaves no
// empty folder among the backups, not even the game's.
TEST_F(SessionEnd, AKillBeforeTheFirstCopyLeavesNoFolderAfterTheNextStart) {
    placeSaves({{srm, randomBytes(250000, 18)}});
    const auto saves = manager_->settledSaveFiles(*client_, game_, std::nullopt);
    ASSERT_EQ(saves.size(), 1u);
    const int64_t sid = *store_->recordSession(Session{.gameID = *game_.id, .deviceID = *device_.id,
                                                       .startedAt = clock_.now()}).id;
    ASSERT_TRUE(killedWhilePulling(saves, sid, 1, std::nullopt));

    auto restarted = makeManager(adb_, stream_, store_, emulator_, backupsDir_, clock_);
    EXPECT_EQ(restarted->recoverInterruptedCopies().size(), 1u);
    EXPECT_EQ(pathsBelow(backupsDir_), std::vector<fs::path>{}) << "a folder is left among the backups";
}

TEST_F(SessionEnd, ADropKeepsAReachableSessionForAReattachAndEndsAnUnreachableOneWithItsStream) {
    const int64_t sid = arm();
    manager_->streamDidDrop(sid + 1, StreamError::exitedUnexpectedly(1, ""));  // another session's report
    EXPECT_TRUE(phases().empty());

    // The legacy kind of driver cannot recover from a disconnect: a handheld that answers keeps it open.
    stream_->inner.physicalRecovery = false;
    manager_->streamDidDrop(sid, StreamError::exitedUnexpectedly(1, "server died"));
    EXPECT_EQ(manager_->state(), SessionState::failed(SessionManager::streamEndedText));
    EXPECT_TRUE(manager_->hasArmedSession());
    EXPECT_FALSE(row(sid)->endedAt);

    stream_->onStart = [] { return std::optional<std::int64_t>(5); };
    manager_->reattachStream();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::failed, Kind::launching, Kind::streaming}));
    ASSERT_EQ(stream_->starts.size(), 1u);
    EXPECT_EQ(stream_->starts[0], std::string(simSerial) + " Demo Quest (" + std::string(displayName(GameSystem::snes)) +
                                      ") org.sim.emulator/.Main /sdcard/ROMs/snes/Demo Quest.sfc off");
    EXPECT_FALSE(manager_->context().activeDisplayID) << "the display a reattach reports is not kept";
    manager_->reattachStream();  // while streaming: nothing
    EXPECT_TRUE(phases().empty());

    // A probe that answers after its time limit (a loaded machine) is asked again: the handheld
    // is there, and the session stays for a reattach.
    set("/faults/lateGetState", R"({"delayMs": 6500, "times": 1})");
    manager_->streamDidDrop(sid, StreamError::exitedUnexpectedly(1, "server died"));
    EXPECT_EQ(manager_->state(), SessionState::failed(SessionManager::streamEndedText));
    EXPECT_TRUE(manager_->hasArmedSession());
    EXPECT_FALSE(row(sid)->endedAt);
    manager_->reattachStream();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::failed, Kind::launching, Kind::streaming}));

    // The handheld leaves: the drop ends the session and takes the stream down with it.
    set("/state", "\"absent\"");
    const int stopsBefore = stream_->stops();
    manager_->streamDidDrop();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::idle}));
    EXPECT_EQ(stream_->stops(), stopsBefore + 1);
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_EQ(row(sid)->exitKind, SessionExitKind::wifiDropped);
    EXPECT_EQ(events(), (std::vector<PlayEventKind>{PlayEventKind::dropped}));
    EXPECT_EQ(database_->game(*game_.id)->totalPlaySeconds, 142);
}

TEST_F(SessionEnd, AServerThatEndsWithCodeZeroIsAQuit) {
    placeSaves({{srm, randomBytes(1000, 20)}});
    const int64_t sid = arm();
    manager_->streamDidDrop(sid, StreamError::exitedUnexpectedly(0, ""));
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle}));
    EXPECT_EQ(row(sid)->exitKind, SessionExitKind::graceful);
}
