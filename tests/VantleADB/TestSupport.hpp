#pragma once

// Helpers shared by the adb transport's tests: a scratch folder and a recording fake `adb`.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VantleADB/ADBError.hpp"

namespace vantle {
// Readable failures: gtest prints an ADBError by its text.
inline void PrintTo(const ADBError& error, std::ostream* os) { *os << "ADBError(" << error.message() << ")"; }
}  // namespace vantle

namespace vantle::testing {

namespace fs = std::filesystem;

// The ADBError that `f` throws; a test failure when it throws none.
template <class F>
ADBError errorOf(F&& f) {
    try {
        f();
    } catch (const ADBError& e) {
        return e;
    }
    ADD_FAILURE() << "no ADBError thrown";
    return ADBError::adbNotFound();
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "vantle-adb-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A real executable standing in for adb. It records every call's arguments (one file per call),
// answers with canned output when a test sets one, and otherwise behaves as a tiny handheld: `shell`
// runs the command line in mksh with toybox's ls, stat and pidof first on the PATH (in a UTF-8
// locale, as Android's C library always is), `pull` and
// `push` copy files, `get-state` says "device". `pair` without a code prompts and reads the code
// from standard input, as adb does.
class FakeADB {
public:
    FakeADB() {
        const fs::path dir = scratch_.path();
        fs::create_directories(dir / "calls");
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "cwd");
        for (const char* tool : {"ls", "stat", "pidof"}) fs::create_symlink("/usr/bin/toybox", dir / "bin" / tool);
        const std::string script = R"SH(#!/bin/sh
dir=')SH" + dir.string() + R"SH('
call="$dir/calls/$(date +%s%N).$$"
for a in "$@"; do printf '%s\0' "$a"; done > "$call"
if [ "$1" = pair ] && [ $# -eq 2 ]; then
  printf 'Enter pairing code: '
  IFS= read -r code
  printf '%s' "$code" > "$call.stdin"
fi
if [ -f "$dir/rendezvous" ]; then
  : > "$dir/arrived.$$"
  i=0
  while [ "$(ls "$dir" | grep -c '^arrived\.')" -lt 2 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done
  if [ $i -lt 200 ]; then echo together; else echo alone; fi
  exit 0
fi
if [ -f "$dir/delay" ]; then
  sleep "$(cat "$dir/delay")" & sleeper=$!
  trap 'kill $sleeper; exit 143' TERM
  wait $sleeper
  trap - TERM
fi
if [ -f "$dir/canned" ]; then
  cat "$dir/stdout"
  cat "$dir/stderr" >&2
  exit "$(cat "$dir/exit")"
fi
if [ "$1" = "-s" ]; then shift 2; fi
case "$1" in
  shell) cd "$dir/cwd" && LC_ALL=C.UTF-8 PATH="$dir/bin:$PATH" exec mksh -c "$2" ;;
  pull|push) exec cp -- "$2" "$3" ;;
  get-state) echo device ;;
  *) echo "fake adb: unsupported $*" >&2; exit 1 ;;
esac
)SH";
        writeFile(dir / "adb", script);
        fs::permissions(dir / "adb", fs::perms::owner_all);
    }

    std::string path() const { return (scratch_.path() / "adb").string(); }
    const fs::path& folder() const { return scratch_.path(); }
    // The shell's working folder: a command that escaped its quotes would leave files here.
    fs::path shellFolder() const { return scratch_.path() / "cwd"; }

    void answer(const std::string& out, const std::string& err = "", int exitCode = 0) {
        writeFile(folder() / "stdout", out);
        writeFile(folder() / "stderr", err);
        writeFile(folder() / "exit", std::to_string(exitCode));
        writeFile(folder() / "canned", "");
    }
    void actAsHandheld() { fs::remove(folder() / "canned"); }
    void delay(double seconds) { writeFile(folder() / "delay", std::to_string(seconds)); }
    void meetEachOther() { writeFile(folder() / "rendezvous", ""); }

    // Every call's arguments, oldest first.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder() / "calls"))
            if (entry.path().extension() != ".stdin") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::string>> out;
        for (const auto& file : files) {
            const std::string raw = readFile(file);
            std::vector<std::string> args;
            std::string current;
            for (const char c : raw) {
                if (c == '\0') {
                    args.push_back(current);
                    current.clear();
                } else {
                    current.push_back(c);
                }
            }
            out.push_back(args);
        }
        return out;
    }
    std::vector<std::string> lastCall() const {
        const auto all = calls();
        return all.empty() ? std::vector<std::string>{} : all.back();
    }
    // What the last `pair` call read from its standard input.
    std::optional<std::string> pairingInput() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder() / "calls"))
            if (entry.path().extension() == ".stdin") files.push_back(entry.path());
        if (files.empty()) return std::nullopt;
        std::sort(files.begin(), files.end());
        return readFile(files.back());
    }
    void forgetCalls() {
        for (const auto& entry : fs::directory_iterator(folder() / "calls")) fs::remove(entry.path());
    }

private:
    ScratchFolder scratch_;
};

}  // namespace vantle::testing
