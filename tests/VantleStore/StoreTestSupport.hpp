/*
 * Gives the store tests a temporary folder, builders for minimal records, file helpers and a way
 * to look at a database through the sqlite3 shell. The fixture opens a new store in its own folder
 * before each test, and its helpers add devices and games and hand back their ids. The shell
 * helper works on the file by its path, apart from any store object, so it can check what the
 * store wrote or prepare a file for it to open.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::testing {

// A temporary folder removed when the test ends.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer that holds
        // the whole path.
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-store-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        // The overload with an error code does not throw when removal fails, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces whatever the file held before; an empty text leaves a file of zero bytes.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Runs Debian's sqlite3 shell on `database` with `script` on its standard input and returns what
// it printed (standard error included). Fails the test when the shell reports an error.
inline std::string sqlite3Shell(const std::filesystem::path& database, const std::string& script,
                                bool expectSuccess = true) {
    // The script lies beside the database, so that folder must exist already. It is removed again
    // below, which tests that count the entries of the folder rely on.
    const auto scriptFile = database.parent_path() / "script.sql";
    writeFile(scriptFile, script);
    // With -bail the shell stops at the first error and returns a failing status, which the check
    // below turns into a test failure.
    const std::string command = "sqlite3 -batch -bail '" + database.string() + "' < '" + scriptFile.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run sqlite3");
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // Waits for the shell to finish, so its script is removed only afterwards.
    const int status = pclose(pipe);
    std::filesystem::remove(scriptFile);
    if (expectSuccess) {
        EXPECT_EQ(status, 0) << output;
    }
    return output;
}

inline WallTime at(double seconds) { return fromSeconds(seconds); }

inline Device makeDevice(std::string serial, std::string name = "Handheld") {
    Device d;
    d.serial = std::move(serial);
    d.displayName = std::move(name);
    return d;
}

inline Game makeGame(int64_t deviceID, std::string path, std::string name = "", GameSystem system = GameSystem::gba) {
    Game g;
    g.deviceID = deviceID;
    g.romPathOrURI = std::move(path);
    // Reads the field and not the parameter, because `path` has already been moved from.
    g.displayName = name.empty() ? g.romPathOrURI : std::move(name);
    g.system = system;
    g.provenance = Provenance::observed;
    g.status = GameStatus::unplayed;
    return g;
}

inline LaunchRecipe makeRecipe(std::string name, GameSystem system, Provenance provenance = Provenance::observed) {
    LaunchRecipe r;
    r.name = std::move(name);
    r.version = 1;
    r.system = system;
    r.packageName = "com.retroarch.aarch64";
    r.activityComponent = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";
    r.coreFileName = "mgba_libretro_android.so";
    r.coreDirectory = "/data/data/com.retroarch.aarch64/cores/";
    r.provenance = provenance;
    return r;
}

// Asserts that `body` throws StoreError equal to `expected`.
template <class F>
void expectStoreError(F&& body, const StoreError& expected) {
    try {
        body();
        // Does not throw, so the handler below cannot catch it. Exceptions of other types are not
        // caught here and reach GoogleTest.
        ADD_FAILURE() << "expected StoreError: " << expected.what();
    } catch (const StoreError& error) {
        EXPECT_TRUE(error == expected) << "got: " << error.what() << "\nexpected: " << expected.what();
    }
}

// A store in a temporary folder plus one device, for the table tests.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { store = std::make_unique<VantleDatabase>(folder / "vantle.sqlite"); }
    int64_t addDevice(const std::string& serial) { return *store->upsertDevice(makeDevice(serial)).id; }
    int64_t addGame(int64_t deviceID, const std::string& path) {
        return *store->upsertGames({makeGame(deviceID, path)}).front().id;
    }
    std::filesystem::path file() const { return folder / "vantle.sqlite"; }

    // Declared before the store, so it is destroyed after it: the database is closed before its
    // folder is removed.
    TempFolder folder;
    std::unique_ptr<VantleDatabase> store;
};

}  // namespace vantle::testing
