/*
 * Checks where data and resource folders are found, how log lines reach a sink, and how attempt
 * reports a step that failed. The environment, the log sink and the debug switch are shared by the
 * whole process, so each test puts back what it changes. EnvGuard does so for variables; the log
 * tests do it by hand before their final checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Paths.hpp"

using namespace vantle;

namespace {
// Sets a variable for one scope, or unsets it when value is null, and restores the earlier state
// on leaving. An old value that was absent is kept apart from an empty one, so absence is restored
// as absence.
struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    EnvGuard(const char* n, const char* value) : name(n) {
        // Copied before the change, because setenv or unsetenv may invalidate the pointer from
        // getenv.
        if (const char* v = std::getenv(n)) old = v;
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~EnvGuard() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};
}  // namespace

TEST(Paths, DataFolderOverrideThenXdgThenHome) {
    {
        EnvGuard a("VANTLE_DATA_DIR", "/tmp/vantle-override"), b("XDG_DATA_HOME", "/xdg");
        EXPECT_EQ(paths::dataFolder(), "/tmp/vantle-override");
    }
    {
        // HOME is set as well, to show that XDG_DATA_HOME goes before it.
        EnvGuard a("VANTLE_DATA_DIR", nullptr), b("XDG_DATA_HOME", "/xdg"), c("HOME", "/home/u");
        EXPECT_EQ(paths::dataFolder(), "/xdg/Vantle");
    }
    {
        // A relative XDG_DATA_HOME counts as not set, so the folder falls back to the one under
        // HOME.
        EnvGuard a("VANTLE_DATA_DIR", nullptr), b("XDG_DATA_HOME", "relative/ignored"), c("HOME", "/home/u");
        EXPECT_EQ(paths::dataFolder(), "/home/u/.local/share/Vantle");
    }
}

TEST(Paths, ResourcesFolderOverride) {
    EnvGuard a("VANTLE_RESOURCES_DIR", "/opt/res");
    EXPECT_EQ(paths::resourcesFolder(), "/opt/res");
}

TEST(Log, LinesStayWholeAcrossThreads) {
    std::vector<std::string> lines;
    // The sink appends without a lock of its own, so it relies on the logger handing over one line
    // at a time. It also refers to a local vector and must be removed before that vector goes
    // away.
    setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) logLine(logtag::decoder, "frame " + std::to_string(t));
        });
    for (auto& th : threads) th.join();
    logLine(logtag::stream, "ends with newline already\n");
    setLogSink({});
    // Four threads with 100 lines each, plus one written after the joins, which is why that one is
    // last. Its own newline is not doubled.
    ASSERT_EQ(lines.size(), 401u);
    for (std::size_t i = 0; i < 400; ++i) {
        EXPECT_EQ(lines[i].rfind("[dec] frame ", 0), 0u);
        EXPECT_EQ(lines[i].back(), '\n');
    }
    EXPECT_EQ(lines.back(), "[stream] ends with newline already\n");
}

// A step whose failure is passed over says what it tried and what went wrong, as a debug line on
// its tag: written only while debug lines are on. A failure that is not a std::exception is not
// taken for one and goes on to the caller.
TEST(Log, APassedOverFailureIsADebugLineNamingWhatWasTried) {
    std::vector<std::string> lines;
    setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    const bool before = debugLogging();
    const auto failing = [] { throw std::runtime_error("device 'R5' not found"); };

    setDebugLogging(false);
    // The false result does not depend on debug logging; just the line about it does.
    EXPECT_FALSE(attempt("close the game window", failing));
    logDebug(logtag::stream, "not written");
    EXPECT_TRUE(lines.empty());

    setDebugLogging(true);
    EXPECT_FALSE(attempt("close the game window", failing));
    EXPECT_FALSE(attempt("focus the game's display", failing, logtag::stream));
    int ran = 0;
    EXPECT_TRUE(attempt("count", [&] { ++ran; }));
    // The thrown int passes through attempt and leaves no line, so two lines remain: one on the
    // default session tag and one on the stream tag.
    EXPECT_THROW(attempt("throw a number", [] { throw 7; }), int);
    setDebugLogging(before);
    setLogSink({});

    EXPECT_EQ(ran, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"[session] couldn't close the game window: device 'R5' not found\n",
                                               "[stream] couldn't focus the game's display: device 'R5' not found\n"}));
}
