// The session configuration override that every RetroArch launch runs with, and the readers of the
// handheld's display geometry.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "VantleADB/Crypto.hpp"
#include "VantleSession/ProtectedSaveTransfer.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The value is copied without escaping, so it must not hold a double quote. The line break is left
// to the caller.
std::string settingLine(std::string_view key, std::string_view value) {
    std::string line(key);
    line += " = \"";
    line += value;
    line += "\"";
    return line;
}

// Lines split at every line break Unicode knows (LF, CR, CR LF as one, VT, FF, NEL, LS, PS);
// empty lines dropped.
std::vector<std::string_view> displayLines(std::string_view text) {
    // The pieces are views into the input, so the input must outlive them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    // Closes the line at `end` and resumes at `next`, past the break. For "a\r\n\nb" the first cut
    // keeps "a" and skips to 3, the second has nothing between start and end and is dropped, and
    // "b" is added after the loop.
    auto cut = [&](std::size_t end, std::size_t next) {
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = next;
        i = next;
    };
    while (i < text.size()) {
        // Plain char may be signed, and then a byte such as 0xC2 would be negative and match none
        // of the comparisons below.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f') {
            cut(i, i + 1);
        } else if (c == '\r') {
            cut(i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            // The longer breaks are UTF-8 sequences. Each test checks the length before reading
            // ahead, so a sequence cut off at the end counts as ordinary text.
            cut(i, i + 2);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cut(i, i + 3);
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// A whole decimal integer: an optional sign, then digits only.
std::optional<int64_t> wholeNumber(std::string_view s) {
    // Sign and digits are handled apart so that the magnitude can be read unsigned. "+", "12px"
    // and an empty text give nothing.
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative range reaches one further: 9223372036854775808 passes only with a minus sign,
    // and 0 - magnitude then wraps to the smallest int64_t.
    if (magnitude > max + (negative ? 1 : 0)) return std::nullopt;
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The last line starting with `override`, else the last starting with `physical`.
std::optional<std::string_view> preferredLine(std::string_view output, std::string_view override,
                                              std::string_view physical) {
    // An override wins wherever it stands in the output. Lines must begin with the label exactly,
    // so an indented one is ignored. The result is a view into `output`.
    std::optional<std::string_view> overrideLine;
    std::optional<std::string_view> physicalLine;
    for (const auto line : displayLines(output)) {
        if (line.starts_with(override)) overrideLine = line;
        else if (line.starts_with(physical)) physicalLine = line;
    }
    return overrideLine ? overrideLine : physicalLine;
}

}  // namespace

std::string SessionManager::sessionConfigText(const std::optional<std::string>& includedPath,
                                              std::optional<double> aspectRatio) const {
    // The path is later placed between quotes without escaping, so it is checked before any text
    // is built.
    if (includedPath && !isIncludablePath(*includedPath)) {
        throw SessionError::preflightFailed(
            "The emulator configuration path holds a character that can't be passed to the emulator safely. "
            "Launch was stopped to preserve the handheld's save settings.");
    }
    std::shared_ptr<LaunchAdapting> bound;
    bool keepAutoLoad = true;
    bool hideSplash = true;
    {
        // The adapter and both switches are copied under one lock, so they belong to the same
        // moment; the adapter itself is called after the lock is released.
        std::lock_guard lock(mutex_);
        bound = adapter_;
        keepAutoLoad = autoLoadState_;
        hideSplash = hideLoadSplash_;
    }
    std::string text;
    for (const auto& [key, value] : bound->managedConfigPatch()) {
        // Leaving the key out, instead of writing it as false, lets a value in the included
        // configuration stand.
        if (key == "savestate_auto_load" && !keepAutoLoad) continue;
        text += settingLine(key, value) + "\n";
    }
    if (hideSplash && bound->sessionConfigPath()) text += settingLine("menu_show_load_content_animation", "false") + "\n";
    // RetroArch keeps the first definition of a key, and the handheld's own configuration sets these
    // too: they stand above its include, or the game would keep the handheld's picture shape.
    if (aspectRatio) text += aspectLines(*aspectRatio);
    if (includedPath) text += "#include \"" + *includedPath + "\"\n";
    // The result is not empty even when there is nothing to set: it is then a single line break.
    return text.empty() ? std::string("\n") : text;
}

std::optional<double> SessionManager::gameAspectRatio(GameSystem system) {
    const auto size = virtualDisplaySize(system);
    if (!size) return std::nullopt;
    const auto x = size->find('x');
    if (x == std::string::npos) return std::nullopt;
    const auto width = wholeNumber(std::string_view(*size).substr(0, x));
    const auto height = wholeNumber(std::string_view(*size).substr(x + 1));
    // wholeNumber() accepts signs and zero, so they are ruled out here, which also prevents a
    // division by zero. "1280x960" gives 1.333...
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return static_cast<double>(*width) / static_cast<double>(*height);
}

std::string SessionManager::decimalText(double value) {
    char buffer[64];
    // to_chars ignores the locale, so the separator is a point on every system, and it writes the
    // shortest text that reads back as the same value.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return "0.0";
    std::string text(buffer, end);
    // Whole values get a fraction: 2 becomes "2.0". Text with a point or an exponent is left
    // alone, and so are infinity and NaN.
    if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

// Each of the three lines ends with its own break, so the include can follow directly. A ratio of
// 4/3 is written as "1.3333333333333333".
std::string SessionManager::aspectLines(double ratio) {
    return settingLine("aspect_ratio_index", "20") + "\n" + settingLine("video_aspect_ratio", decimalText(ratio)) +
           "\n" + settingLine("video_scale_integer", "false") + "\n";
}

// The text goes to a hidden staging file and is renamed when complete, so the final name doesn't
// show a half-written file. The returned file is left for the caller to remove.
fs::path SessionManager::sessionConfigFile(const std::string& text) const {
    const fs::path folder = fs::temp_directory_path();
    const std::string uuid = crypto::randomUUID();
    const fs::path target = folder / ("vantle-session-" + uuid + ".cfg");
    const fs::path staging = folder / (".vantle-session-" + uuid + ".cfg.partial");
    // Takes the error code by value, so removing the staging file can't change the code that is
    // reported.
    const auto failure = [&](const std::string& what, int code) {
        std::error_code ignored;
        fs::remove(staging, ignored);
        return Error("Couldn't write the session configuration " + target.string() + ": " + what + " (" +
                     std::strerror(code) + ")");
    };
    // O_EXCL refuses a name that already exists, mode 0600 keeps other users out, and O_CLOEXEC
    // keeps the descriptor from programs this process starts.
    const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw failure("create", errno);
    std::size_t written = 0;
    // write() may take only part of the text, so the loop goes on from what was written. An
    // interrupted call is simply repeated.
    while (written < text.size()) {
        const auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close(), which may overwrite errno.
            const int code = errno;
            ::close(fd);
            throw failure("write", code);
        }
        written += static_cast<std::size_t>(n);
    }
    // Checked because some file systems report a failed write only at close.
    if (::close(fd) != 0) throw failure("close", errno);
    // A refusal that leaves errno at 0 is reported as an existing file.
    if (!ProtectedSaveTransfer::moveWithoutReplacing(staging, target)) throw failure("rename", errno ? errno : EEXIST);
    return target;
}

// "Physical size: 1920x1080" followed by "Override size: 1280x720" gives "1280x720". Both labels
// contain the colon, so the search for it below can't fail.
std::optional<std::string> SessionManager::physicalDisplaySize(std::string_view output) {
    const auto line = preferredLine(output, "Override size:", "Physical size:");
    if (!line) return std::nullopt;
    const auto colon = line->find(':');
    const std::string_view rest = text::trimmedHorizontalView(line->substr(colon + 1));
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The bound includes the size itself, so a trailing 'x' leads to one last empty piece, which
    // is dropped before the loop ends.
    while (start <= rest.size()) {
        const auto x = rest.find('x', start);
        const auto piece = rest.substr(start, x == std::string_view::npos ? std::string_view::npos : x - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (x == std::string_view::npos) break;
        start = x + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    const auto width = wholeNumber(pieces[0]);
    const auto height = wholeNumber(pieces[1]);
    // Limits the width to 320-4096 and the height to 240-4096. The text is rebuilt from the
    // numbers, so "01280x720" comes out as "1280x720".
    if (!width || !height || *width < 320 || *width > 4096 || *height < 240 || *height > 4096) return std::nullopt;
    return std::to_string(*width) + "x" + std::to_string(*height);
}

std::optional<int> SessionManager::displayDensity(std::string_view output) {
    const auto line = preferredLine(output, "Override density:", "Physical density:");
    if (!line) return std::nullopt;
    // Keeps the last non-empty piece between colons: "Physical density: 420" gives " 420", trimmed
    // below. With nothing after the colon, the label itself is kept and then fails as a number.
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= line->size()) {
        const auto colon = line->find(':', start);
        const auto piece = line->substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!piece.empty()) last = piece;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (!last) return std::nullopt;
    const std::string_view digits = text::trimmedHorizontalView(*last);
    if (digits.empty()) return std::nullopt;
    const auto density = wholeNumber(digits);
    // The 72-1000 range also guarantees that the cast to int below loses nothing.
    if (!density || *density < 72 || *density > 1000) return std::nullopt;
    return static_cast<int>(*density);
}

std::string SessionManager::liveDisplaySize(ADBClientProtocol& client) {
    const std::string sizeOutput = client.shell("wm size");
    const std::string densityOutput = client.shell("wm density");
    const auto size = physicalDisplaySize(sizeOutput);
    const auto density = displayDensity(densityOutput);
    // Both values are required: a size without a density stops the launch instead of going on with
    // a guess. A full answer looks like "1920x1080/420".
    if (!size || !density) throw SessionError::preflightFailed(SessionError::unreadableDisplay);
    return *size + "/" + std::to_string(*density);
}

}  // namespace vantle
