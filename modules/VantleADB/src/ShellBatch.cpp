/*
 * Runs several shell commands as one script and takes the joined output apart again. line() writes
 * an end mark after each command on both output streams, and split() cuts the streams at those
 * marks into one ShellPart per command. Both need the same commands in the same order and the same
 * mark, which newMark() supplies. The ShellPart accessors then read a part, and throw if its
 * command was never seen to finish.
 */
#include "VantleADB/ShellBatch.hpp"

#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBOutputParser.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {
namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// CR LF made LF, nothing else (the end marks are found in this form).
std::string unifiedLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the CR directly before an LF is dropped: a lone CR stays, and CR CR LF becomes CR
        // LF.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

void requireAnswered(const ShellPart& part) {
    if (!part.answered) throw ADBError::unexpectedOutput(part.command, part.result.stdoutText);
}

}  // namespace

std::string ShellPart::output() const {
    requireAnswered(*this);
    if (result.exitCode != 0) throw ADBError::commandFailed(command, result.exitCode, text::trimmed(result.stderrText));
    return result.stdoutText;
}

RemoteFileStat ShellPart::fileStat() const {
    requireAnswered(*this);
    return shellbatch::readStat(command, result);
}

std::optional<std::int64_t> ShellPart::processID() const {
    requireAnswered(*this);
    return shellbatch::readProcessID(result);
}

std::vector<std::string> ShellPart::packages() const {
    requireAnswered(*this);
    return shellbatch::readPackages(command, result);
}

namespace shellbatch {

RemoteFileStat readStat(const std::string& command, const CommandResult& result) {
    if (result.exitCode == 0) {
        const auto parsed = ADBOutputParser::parseStat(result.stdoutText);
        if (!parsed) throw ADBError::unexpectedOutput(command, result.stdoutText);
        return RemoteFileStat{true, parsed->sizeBytes, parsed->mtime};
    }
    // Both streams are searched, so a refusal is recognised on either one. It throws, while any
    // other failed stat gives a default RemoteFileStat.
    const std::string combined = result.stderrText + result.stdoutText;
    if (contains(combined, "Permission denied"))
        throw ADBError::commandFailed(command, result.exitCode, text::trimmed(combined));
    return RemoteFileStat{};
}

std::optional<std::int64_t> readProcessID(const CommandResult& result) {
    if (result.exitCode != 0) return std::nullopt;
    std::string_view out = result.stdoutText;
    const auto start = out.find_first_not_of(" \n\r");
    if (start == std::string_view::npos) return std::nullopt;
    out.remove_prefix(start);
    // Only the first number counts when several processes match: "812 977\n" gives 812.
    return ADBOutputParser::readInteger(out.substr(0, out.find_first_of(" \n\r")));
}

std::vector<std::string> readPackages(const std::string& command, const CommandResult& result) {
    if (result.exitCode != 0) throw ADBError::commandFailed(command, result.exitCode, text::trimmed(result.stderrText));
    return ADBOutputParser::parsePackages(result.stdoutText);
}

std::string statCommand(const std::string& path) { return "stat -c '%s %Y' " + shell::quoted(path, "path"); }

std::string pidofCommand(const std::string& processName) {
    // Quoting alone is not enough here: a name starting with '-' would still reach pidof as an
    // option.
    shell::requireSafeProcessName(processName);
    return "pidof " + shell::quoted(processName, "process name");
}

// Commands and mark go in unescaped, so each command must already be quoted and the mark must hold
// no single quote. The status has to be printed first, since the second printf would replace "$?"
// with its own.
std::string line(const std::vector<std::string>& commands, std::string_view mark) {
    // The mark follows a line feed of its own, so output without a final line break still ends
    // before it; "$?" is the status of the command just before.
    std::string out;
    for (const auto& command : commands) {
        out += command;
        out += "\nprintf '\\n%s %s\\n' '";
        out += mark;
        out += "' \"$?\"; printf '\\n%s\\n' '";
        out += mark;
        out += "' >&2\n";
    }
    return out;
}

// With mark M, the output "a\n\nM 0\n" has its end mark "\nM " at index 2, so the text is "a\n",
// the status is 0 and the next part starts at index 7. Parts after the first missing or malformed
// mark keep answered == false.
std::vector<ShellPart> split(const std::vector<std::string>& commands, std::string_view standardOutput,
                             std::string_view standardError, std::string_view mark) {
    std::vector<ShellPart> parts(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) parts[i].command = commands[i];
    const std::string out = unifiedLineEnds(standardOutput);
    const std::string err = unifiedLineEnds(standardError);
    std::string outMark = "\n";
    outMark.append(mark);
    std::string errMark = outMark;
    outMark += ' ';
    errMark += '\n';
    std::size_t outAt = 0;
    std::size_t errAt = 0;
    for (auto& part : parts) {
        const auto end = out.find(outMark, outAt);
        if (end == std::string::npos) break;
        const auto statusAt = end + outMark.size();
        const auto lineEnd = out.find('\n', statusAt);
        if (lineEnd == std::string::npos) break;
        const auto status = ADBOutputParser::readInteger(std::string_view(out).substr(statusAt, lineEnd - statusAt));
        // An exit status fits in 0 to 255; anything else means the mark line is damaged, and the
        // later cuts could not be relied on.
        if (!status || *status < 0 || *status > 255) break;
        part.result.stdoutText = adbNormalizedOutput(std::string_view(out).substr(outAt, end - outAt));
        part.result.exitCode = static_cast<std::int32_t>(*status);
        part.answered = true;
        outAt = lineEnd + 1;
        const auto errEnd = err.find(errMark, errAt);
        // A missing mark on standard error does not fail the part: it takes all the remaining
        // error text, and later parts get none.
        const auto errStop = errEnd == std::string::npos ? err.size() : errEnd;
        part.result.stderrText = adbNormalizedOutput(std::string_view(err).substr(errAt, errStop - errAt));
        errAt = errEnd == std::string::npos ? err.size() : errEnd + errMark.size();
    }
    return parts;
}

// A new UUID each time keeps a command's own output from being mistaken for an end mark.
std::string newMark() { return "@vantle-end-" + crypto::randomUUID(); }

}  // namespace shellbatch
}  // namespace vantle
