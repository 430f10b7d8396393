#pragma once

// Several handheld commands in one `adb shell` call: each command runs as a line of the handheld's
// shell, one after the other, whatever the one before it did, and each one's standard output, standard
// error and exit status come back on their own. One adb call costs far more than the commands
// themselves, so independent reads are asked together.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleADB/CommandRunning.hpp"
#include "VantleADB/RemoteFile.hpp"

namespace vantle {

// What one command of a batched call printed and how it ended. Its readers answer as the client's
// single-command operation of the same kind does (shell, stat, pidof, installedPackages); a command
// the reply never finished (`answered` false) is no answer at all, and its readers throw
// ADBError::unexpectedOutput.
struct ShellPart {
    std::string command;
    CommandResult result;  // standard output with CR LF made LF and trailing line feeds removed
    bool answered = false;

    // shell(): the output; a non-zero exit status fails with ADBError::commandFailed.
    std::string output() const;
    // stat() of one path ("stat -c '%s %Y' PATH"): a missing path is an answer; a denied one fails.
    RemoteFileStat fileStat() const;
    // pidof(): the first process id; nothing when the command failed or printed none.
    std::optional<std::int64_t> processID() const;
    // installedPackages() ("pm list packages").
    std::vector<std::string> packages() const;
};

namespace shellbatch {

// How the client reads the result of one command of each kind, alone or in a batch.
RemoteFileStat readStat(const std::string& command, const CommandResult& result);
std::optional<std::int64_t> readProcessID(const CommandResult& result);
std::vector<std::string> readPackages(const std::string& command, const CommandResult& result);

// The command lines of the single-command reads, for a batch.
std::string statCommand(const std::string& path);
std::string pidofCommand(const std::string& processName);
inline constexpr const char* packagesCommand = "pm list packages";
inline constexpr const char* activityDumpCommand = "dumpsys activity activities";

// The shell line that runs `commands` as one batch, each followed by the end mark `mark` (written
// with the command's exit status on standard output, and alone on standard error).
std::string line(const std::vector<std::string>& commands, std::string_view mark);
// Splits the reply of such a line into one part per command, in order. A part whose end mark is
// missing or unreadable, and every part after it, is not answered.
std::vector<ShellPart> split(const std::vector<std::string>& commands, std::string_view standardOutput,
                             std::string_view standardError, std::string_view mark);
// A fresh end mark: a text no command's output holds by chance.
std::string newMark();

}  // namespace shellbatch

}  // namespace vantle
