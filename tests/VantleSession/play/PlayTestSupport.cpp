/*
 * Builds the play setup that the play tests share, and the helpers they act and look through.
 * SetUp puts the configuration and a save file on the simulated handheld and opens a new library.
 * A test then calls makeManager, after which playOutcome, phases and chooseQuitGameOnThePauseSheet
 * work on that manager and its driver. An adb service can be wrapped in HookedADB, whose clients
 * report chosen commands to a hook before passing them on. TearDown ends the session before it
 * lets go of the drivers, and removes the log sink last because the sink writes into the fixture.
 */
#include "PlayTestSupport.hpp"

#include <random>

#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleSupport/Cancellation.hpp"

namespace vantle::playtest {

// Uses the steady clock, so a test's manual clock has no influence here. The limit is looked at
// only between calls: a condition that blocks is not interrupted.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more check after the deadline, so a state reached during the last sleep still counts and
    // a limit of zero still tests once.
    return condition();
}

// Words are joined without quoting, so the calls ["shell", "a b"] and ["shell", "a", "b"] both
// give "shell a b". A word that is not a JSON string makes get throw.
std::vector<std::string> commandLines(const std::vector<nlohmann::json>& argv) {
    std::vector<std::string> out;
    for (const auto& call : argv) {
        std::string line;
        for (const auto& word : call) {
            if (!line.empty()) line += ' ';
            line += word.get<std::string>();
        }
        out.push_back(line);
    }
    return out;
}

namespace {

// The hook runs on the calling thread before the inner call. A hook that throws therefore keeps
// the command from the inner client, and one that blocks delays it. Methods without a hook call,
// such as stat, pidof and forward, pass through unreported.
class HookedClient final : public ADBClientProtocol {
public:
    HookedClient(std::shared_ptr<ADBClientProtocol> inner, HookedADB::Hook hook)
        : inner_(std::move(inner)), hook_(std::move(hook)) {}
    const std::string& serial() const override { return inner_->serial(); }
    std::string shell(const std::string& c, std::stop_token s) override {
        hook_("shell " + c);
        return inner_->shell(c, s);
    }
    std::vector<RemoteFile> listFiles(const std::string& p, std::stop_token s) override { return inner_->listFiles(p, s); }
    RemoteFileStat stat(const std::string& p, std::stop_token s) override { return inner_->stat(p, s); }
    std::map<std::string, RemoteFileStat> stats(const std::vector<std::string>& p, std::stop_token s) override {
        hook_("stats");
        return inner_->stats(p, s);
    }
    std::vector<std::string> installedPackages(std::stop_token s) override { return inner_->installedPackages(s); }
    void startActivity(const std::string& c, const std::map<std::string, std::string>& e, std::optional<int> d, bool t,
                       const std::optional<std::string>& data, const std::optional<std::string>& a,
                       const std::optional<std::string>& m, std::stop_token s) override {
        hook_("startActivity " + c);
        inner_->startActivity(c, e, d, t, data, a, m, s);
    }
    void sendKey(const std::string& k, std::optional<int> d, std::stop_token s) override {
        hook_("key " + k);
        inner_->sendKey(k, d, s);
    }
    void sendKeys(const std::vector<std::string>& k, std::optional<int> d, std::stop_token s) override {
        // Reports each key separately, but all reports come before the single inner call, so a
        // hook cannot act between two keys.
        for (const auto& key : k) hook_("key " + key);
        inner_->sendKeys(k, d, s);
    }
    void focusDisplay(int d, std::stop_token s) override { inner_->focusDisplay(d, s); }
    int forward(int l, const std::string& r, std::stop_token s) override { return inner_->forward(l, r, s); }
    void removeForward(int l, std::stop_token s) override { inner_->removeForward(l, s); }
    void pull(const std::string& r, const std::string& l, std::stop_token s) override {
        hook_("pull " + r);
        inner_->pull(r, l, s);
    }
    void push(const std::string& l, const std::string& r, std::stop_token s) override {
        hook_("push " + r);
        inner_->push(l, r, s);
    }
    std::optional<std::int64_t> pidof(const std::string& n, std::stop_token s) override { return inner_->pidof(n, s); }
    bool isReachable(std::stop_token s) override { return inner_->isReachable(s); }
    Reachability probeReachability(std::stop_token s) override { return inner_->probeReachability(s); }

private:
    std::shared_ptr<ADBClientProtocol> inner_;
    HookedADB::Hook hook_;
};

}  // namespace

// Each call wraps the inner client anew with a copy of the hook. State that a hook shares between
// clients must therefore be captured by reference or pointer.
std::shared_ptr<ADBClientProtocol> HookedADB::client(const std::string& serial) {
    return std::make_shared<HookedClient>(inner_->client(serial), hook_);
}

void PlayRoad::SetUp() {
    SimulatedHandheld::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be asked
    // for here.
    if (HasFatalFailure()) return;
    // The skip leaves SetUp at once, yet GoogleTest still runs TearDown, which is why TearDown
    // tests its pointers for null.
    if (!testsupport::retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    // Lines may arrive from other threads, hence the lock, which logged() takes too.
    setLogSink([this](std::string_view line) {
        std::lock_guard lock(logMutex_);
        log_.emplace_back(line);
    });
    ScrcpyEncoderGate::reset();
    config_ = testsupport::withHandheldFolders(testsupport::retroArchWrittenConfig());
    putDemoQuest(config_);

    // A fresh library for every set-up (some tests set up once per case).
    store_.reset();
    // The store was built on the database, so both references go before the files beneath them are
    // removed.
    database_.reset();
    std::error_code ignored;
    fs::remove_all(databaseFile_.parent_path() / "Backups", ignored);
    // SQLite's side files go with the main file: a leftover journal or write-ahead log does not
    // belong to the new database. Files that do not exist are no error.
    for (const auto& suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(databaseFile_.string() + suffix, ignored);
    database_ = std::make_shared<VantleDatabase>(databaseFile_, clock_);
    store_ = std::make_shared<DatabaseSessionStore>(database_);
    const auto records = storeDemoQuest(*database_, simSerial, "Retroid Pocket 5", configPath);
    device_ = records.device;
    recipe_ = records.recipe;
    game_ = records.game;

    // The save file where RetroArch, configured as on the handheld, keeps it.
    const RetroArchConfig config(config_);
    // The adapter offers several paths; the first one ending in .srm is taken.
    const auto candidates = RetroArchAdapter(retroArchPackage, recipe_.coreFileName).savePathCandidates(game_, &config);
    for (const auto& candidate : candidates) {
        if (candidate.ends_with(".srm")) {
            savePath_ = candidate;
            break;
        }
    }
    ASSERT_FALSE(savePath_.empty());
    // The fixed seed gives the same 8192 bytes in each run, so a failed comparison can be
    // repeated.
    std::mt19937 random(7);
    saveBytes_.resize(8192);
    for (auto& byte : saveBytes_) byte = static_cast<char>(random() & 0xFF);
    put(savePath_, saveBytes_);

    factory_ = std::make_shared<RecordingSurfaceFactory>();
}

// The manager stops first, while its driver still exists. After makeManager without a driver,
// native_ and driver_ are the same object, so stop reaches it twice.
void PlayRoad::TearDown() {
    if (manager_) {
        manager_->emergencyStop();
        manager_.reset();
    }
    if (native_) native_->stop();
    if (driver_) driver_->stop();
    driver_.reset();
    native_.reset();
    if (factory_) factory_->main->shutdown();
    setLogSink({});
}

// The driver is only returned, not kept in native_. A caller that passes it to makeManager itself
// leaves native_ as it was.
std::shared_ptr<NativeStreamManager> PlayRoad::makeNativeDriver(std::shared_ptr<ADBServing> adb) {
    NativeStreamManager::Options options;
    options.serverPath = std::getenv("VANTLE_SIM_SCRCPY_SERVER");
    // The server's start-up time is the machine's: a busy one gets as long as it needs.
    options.sessionOptions.timings.connectTimeout = std::chrono::seconds(20);
    options.sessionOptions.timings.firstBytesTimeout = std::chrono::seconds(20);
    options.sessionOptions.timings.connectAttempts = 240;
    return NativeStreamManager::create(adb ? adb : adb_, preferences_, factory_, options);
}

// A given adb service goes to the manager alone; the native driver made here still uses adb_. To
// hook the driver's commands too, build it with makeNativeDriver and the same service and pass
// both.
void PlayRoad::makeManager(std::shared_ptr<StreamManaging> driver, std::shared_ptr<ADBServing> adb) {
    if (!driver) {
        native_ = makeNativeDriver();
        driver = native_;
    }
    driver_ = driver;
    manager_ = std::make_unique<SessionManager>(adb ? adb : adb_, driver_, store_, std::make_shared<RetroArchAdapter>(), backups_,
                                                SessionTimings{}, clock_, pacer_);
    manager_->setFocusWatchdogSleeper(watchdogSleeper_);
}

// Works over several polls: a round that finds the game not paused only asks for the pause, and a
// later one clicks. The click counts once the phase has become ending; otherwise the next round
// tries again. It needs native_, so the manager must run on the native driver.
bool PlayRoad::chooseQuitGameOnThePauseSheet() {
    bool chosen = false;
    return eventually([&] {
        bool paused = false;
        factory_->withNewest([&](RecordingPlayerSurface& window) {
            paused = window.model().phase() == PlayerSessionModel::Phase::paused;
            if (!paused) return;
            window.model().clickRow(PlayerSessionModel::SheetAction::saveAndQuit);
            chosen = window.model().phase() == PlayerSessionModel::Phase::ending;
        });
        if (!paused) native_->setGamePaused(true);
        return chosen;
    });
}

std::vector<SessionState::Kind> PlayRoad::phases() {
    std::vector<SessionState::Kind> out;
    for (const auto& state : manager_->states().drain()) out.push_back(state.kind);
    return out;
}

// Exceptions not derived from std::exception are not caught and reach the test.
std::string PlayRoad::playOutcome() {
    try {
        manager_->play(game_);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

bool PlayRoad::retroArchRuns() { return client_->pidof(retroArchPackage).has_value(); }

// A host state without the key counts as no forwards, so callers can compare arrays in both cases.
nlohmann::json PlayRoad::forwards() {
    const auto host = nlohmann::json::parse(control({"host-get"}));
    return host.contains("forwards") ? host["forwards"] : nlohmann::json::array();
}

std::vector<std::string> PlayRoad::eventKinds() {
    std::vector<std::string> out;
    for (const auto& event : database_->playEvents(game_.id)) out.emplace_back(toStoredText(event.kind));
    return out;
}

// The sqlite3 program opens the file by itself, so it sees only what the store has committed. A
// failing query marks the test as failed but does not end it. Trailing newlines are cut: "3\n"
// becomes "3", while breaks between rows stay.
std::string PlayRoad::sql(const std::string& query) {
    const auto result = runner_->run("/usr/bin/sqlite3", {databaseFile_.string(), query}, 60);
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    std::string out = result.stdoutText;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace vantle::playtest
