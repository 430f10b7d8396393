/*
 * Runs the streaming server of a simulated handheld as a process that can stand in for
 * `app_process`. serverMain works out from its arguments whether to become the clean-up process or
 * the server. As the server, it checks the options against the device's stored state, listens on a
 * Unix socket named after the scid, and builds a Session that the detached threads share. One
 * thread accepts the sockets and starts the video, audio and control threads, others refresh the
 * view and wait for signals, and the main thread sleeps on the session's wake pipe. A call to
 * Session::requestEnd wakes it, and it then undoes the changes made to the device's state and ends
 * the process.
 */
#include "StreamServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sim::stream {

namespace {

constexpr const char* kServerClass = "com.genymobile.scrcpy.Server";
constexpr const char* kCleanUpClass = "com.genymobile.scrcpy.CleanUp";
// The first line of a server file the simulated handheld can run (the rest is ignored).
constexpr const char* kServerFileMagic = "SIMSCRCPY-SERVER";

// The write end of the pipe made in serverMain. It is a global because a signal handler receives
// nothing but the signal number, and it is set before the handlers are installed.
int gSignalPipe = -1;

// Does no more than write one byte, because few functions may be called inside a signal handler
// and write is one of them. The byte is the signal's number: SIGTERM arrives as 15, the signal
// thread turns it into requestEnd(-15), and the main thread finally raises 15 again.
void onSignal(int signal) {
    unsigned char byte = static_cast<unsigned char>(signal);
    ssize_t ignored = ::write(gSignalPipe, &byte, 1);
    (void)ignored;
}

// Only the exact text "true" switches an option on. "TRUE", "1" and an empty value all count as
// false and are not refused.
bool parseBool(const std::string& value) { return value == "true"; }

// What the server prints for an exception that ends its start: its log's error line, then the
// exception with the top of its stack.
std::string javaFailure(const std::string& exception, const std::string& message, const std::string& where) {
    return "[server] ERROR: " + message + "\n" + exception + ": " + message + "\n\tat " + where;
}

// Java's Integer.parseInt(value, 16): an optional sign, hex digits, and a value that fits 32 bits.
int32_t parseJavaHexInt(const std::string& value) {
    // Builds the exception without throwing it, so that each exit below reads as a throw and they
    // all share one message.
    auto refuse = [&] {
        return StartRefused(javaFailure("java.lang.NumberFormatException",
                                        "For input string: \"" + value + "\" under radix 16",
                                        "java.lang.Integer.parseInt(Integer.java:652)"));
    };
    size_t at = 0;
    bool negative = false;
    if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
        negative = value[0] == '-';
        at = 1;
    }
    // An empty value, or a sign with nothing after it, has no digits to read.
    if (at >= value.size()) throw refuse();
    int64_t magnitude = 0;
    for (; at < value.size(); ++at) {
        char c = value[at];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) throw refuse();
        magnitude = magnitude * 16 + digit;
        // Checked after every digit, so the magnitude cannot outgrow 64 bits however long the text
        // is: "ffffffff" is refused at its eighth digit. Exactly 2^31 passes here because
        // "-80000000" is the smallest 32-bit number; the same digits without the minus are refused
        // by the range check after the loop.
        if (magnitude > int64_t{1} << 31) throw refuse();
    }
    int64_t number = negative ? -magnitude : magnitude;
    if (number > INT32_MAX || number < INT32_MIN) throw refuse();
    return static_cast<int32_t>(number);
}

// Takes the whole text as one decimal number or refuses the start. "12x" fails because strtol
// stops at the x, and a number too large for a long fails through errno, which is cleared first
// because strtol leaves it alone on success. The empty text needs its own test, since strtol then
// stops at the terminator just as it does after a good number.
long parseNumber(const std::string& key, const std::string& value) {
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0) {
        throw StartRefused("Exception in thread \"main\" java.lang.NumberFormatException: For input string: \"" + value +
                           "\" (option " + key + ")");
    }
    return number;
}

// The version written in a server file, or nothing when the file is not one.
std::optional<std::string> serverFileVersion(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // A folder or a device can be opened for reading too, so a path that is not a regular file is
    // turned away before the read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // Up to 255 bytes are looked at, and only the first line of those. The magic, and the version
    // if there is one, have to lie within them.
    char head[256] = {};
    ssize_t size = ::read(fd, head, sizeof head - 1);
    ::close(fd);
    if (size <= 0) return std::nullopt;
    std::string line(head, static_cast<size_t>(size));
    line = line.substr(0, line.find('\n'));
    if (!startsWith(line, kServerFileMagic)) return std::nullopt;
    // The version assumed when the first line carries no "version=" mark. Otherwise everything
    // after the mark, up to the end of the line, is the version with its surrounding blanks
    // trimmed. serverMain compares the result with the client's first argument.
    std::string version = "4.1";
    size_t at = line.find("version=");
    if (at != std::string::npos) version = trim(line.substr(at + 8));
    return version;
}

std::string classNotFound(const std::string& className, const std::string& classPath) {
    return "Exception in thread \"main\" java.lang.ClassNotFoundException: Didn't find class \"" + className +
           "\" on path: DexPathList[[" + (classPath.empty() ? std::string() : "zip file \"" + classPath + "\"") +
           "],nativeLibraryDirectories=[/system/lib64, /system_ext/lib64]]";
}

std::string socketPath(const ServerOptions& options) {
    const char* deviceDir = std::getenv("SIM_DEVICE_DIR");
    if (deviceDir == nullptr || *deviceDir == '\0') throw StartRefused("[server] ERROR: not running on the simulated handheld");
    char name[32];
    // 0xFFFFFFFF is what parseServerOptions stores for a scid of -1, meaning none, and gives the
    // plain name. Other values are padded to eight hex digits, so 0x1a2b becomes
    // "scrcpy_00001a2b".
    if (options.scid == 0xFFFFFFFFu) std::snprintf(name, sizeof name, "scrcpy");
    else std::snprintf(name, sizeof name, "scrcpy_%08x", options.scid);
    return std::string(deviceDir) + "/abstract/" + name;
}

int listenOn(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= because the copy below takes the terminating zero too, which needs a
    // byte of its own. The temporary name further down is eight characters longer and is tested
    // again for the same reason.
    if (path.size() >= sizeof address.sun_path) throw StartRefused("[server] ERROR: socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::string folder = path.substr(0, path.rfind('/'));
    ::mkdir(folder.c_str(), 0755);
    // A file at this path may be left from a server that died. Connecting tells the two cases
    // apart: it succeeds only while somebody listens, and then the start is refused. A dead
    // leftover refuses the connection and is replaced by the rename below.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::close(probe);
        throw StartRefused("java.io.IOException: Address already in use");
    }
    ::close(probe);
    // The socket is bound under a temporary name and renamed into place once it listens, so the
    // name never appears before a connection to it can be taken (a client that sees the name may
    // connect at once).
    std::string binding = path + ".binding";
    if (binding.size() >= sizeof address.sun_path) throw StartRefused("[server] ERROR: socket path too long: " + path);
    std::memcpy(address.sun_path, binding.c_str(), binding.size() + 1);
    ::unlink(binding.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The steps stop at the first failure, so errno belongs to the step that failed. The rename
    // replaces a leftover file of that name in one step, and the socket stays reachable because
    // the bound file itself is what moves.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::rename(binding.c_str(), path.c_str()) != 0) {
        // Kept before the unlink, which may set errno to something else.
        std::string reason = std::strerror(errno);
        ::unlink(binding.c_str());
        throw StartRefused("java.io.IOException: " + reason);
    }
    return fd;
}

// Waits for a connection or a wake-up; -1 when the server is ending.
int acceptOne(int listenFd, int wakeFd) {
    // Both descriptors are polled together because a plain accept would not notice that the server
    // is ending. The wake byte is not read here, so it stays in the pipe and the other threads
    // that poll it see it too.
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (true) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The wake-up is looked at before the connection, so a client that arrives while the
        // server is ending is not taken.
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) return -1;
        if ((fds[0].revents & POLLIN) != 0) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return fd;
            // A client may give up between the poll and the accept. That, like an interrupted
            // call, means waiting for the next one; other errors are treated as the end.
            if (errno != EINTR && errno != ECONNABORTED) return -1;
        }
    }
}

// "WxH", "WxH/DPI", "/DPI" or "": the virtual display's size and density, defaults from display 0.
void parseNewDisplay(const std::string& text, const Json& mainDisplay, int* width, int* height, int* density) {
    *width = mainDisplay.value("overrideWidth", mainDisplay.value("width", 1080));
    *height = mainDisplay.value("overrideHeight", mainDisplay.value("height", 1920));
    *density = mainDisplay.value("overrideDensity", mainDisplay.value("density", 320));
    // With no slash, find gives npos and the whole text is the size. "1280x720/240" splits into
    // the size "1280x720" and the density 240, while "/240" leaves the size empty, so the width
    // and height of display 0 stay.
    std::string size = text.substr(0, text.find('/'));
    if (text.find('/') != std::string::npos) *density = static_cast<int>(parseNumber("new_display", text.substr(text.find('/') + 1)));
    if (!size.empty()) {
        size_t x = size.find('x');
        if (x == std::string::npos) throw StartRefused("[server] ERROR: Invalid size format (expected <width>x<height>): " + size);
        *width = static_cast<int>(parseNumber("new_display", size.substr(0, x)));
        *height = static_cast<int>(parseNumber("new_display", size.substr(x + 1)));
    }
    // Tested after the defaults are filled in, so a zero or negative size is refused whether it
    // came from the option or from the stored state of display 0.
    if (*width <= 0 || *height <= 0 || *density <= 0) throw StartRefused("[server] ERROR: Invalid virtual display size: " + text);
}

int createVirtualDisplay(const Device& device, const ServerOptions& options) {
    int id = -1;
    // The id is chosen and recorded within one update, along with the counter that the next
    // virtual display will start from.
    device.update([&](Json& state) {
        const Json* main = nullptr;
        // Starting at 1 makes 2 the lowest id a virtual display can get, even when display 0 is
        // the only one.
        int highest = 1;
        int shellDisplays = 0;
        for (const auto& display : state["displays"]) {
            int displayId = display.value("id", 0);
            if (displayId == 0) main = &display;
            highest = std::max(highest, displayId);
            if (startsWith(display.value("uniqueId", ""), "virtual:com.android.shell")) ++shellDisplays;
        }
        int width = 0, height = 0, density = 0;
        // `main` points into the display list, so it has to be used before the push_back below,
        // which may move the list's elements.
        parseNewDisplay(*options.newDisplay, main != nullptr ? *main : Json::object(), &width, &height, &density);
        // The stored counter keeps the id of a removed display from being given out again, and the
        // highest id in use guards against a counter that is missing or too low. With only display
        // 0 and no counter, the new display gets 2 and the counter becomes 3.
        id = std::max(state.value("nextDisplayId", 2), highest + 1);
        state["nextDisplayId"] = id + 1;
        char scid[16];
        std::snprintf(scid, sizeof scid, "%08x", options.scid);
        state["displays"].push_back(Json{{"id", id},
                                         {"width", width},
                                         {"height", height},
                                         {"density", density},
                                         {"name", "scrcpy"},
                                         {"uniqueId", "virtual:com.android.shell,2000,scrcpy," + std::to_string(shellDisplays)},
                                         {"streamServer", scid}});
    });
    return id;
}

void setScreenOn(const Device& device) {
    device.update([](Json& state) { state["screenOn"] = true; });
}

// As the server's clean-up process does for `stay_awake`: the global setting
// stay_on_while_plugged_in becomes 7 (AC, USB and wireless) while the server runs. The value it
// replaced comes back when the server ends, when it was a number other than 7; an unset or odd
// value is not restored.
std::optional<std::string> keepAwake(const Device& device) {
    constexpr const char* kStayOn = "7";
    std::optional<std::string> restore;
    device.update([&](Json& state) {
        Json& global = state["settings"]["global"];
        if (global.contains("stay_on_while_plugged_in") && global["stay_on_while_plugged_in"].is_string()) {
            const std::string old = global["stay_on_while_plugged_in"].get<std::string>();
            char* end = nullptr;
            errno = 0;
            long number = std::strtol(old.c_str(), &end, 10);
            // Only text that is a number in full and fits 32 bits is remembered, and it is written
            // back in its plain form: "03" comes back as "3". "007" reads as 7, so there is
            // nothing to restore.
            if (!old.empty() && *end == '\0' && errno == 0 && number >= INT32_MIN && number <= INT32_MAX &&
                number != 7) {
                restore = std::to_string(number);
            }
        }
        global["stay_on_while_plugged_in"] = kStayOn;
    });
    return restore;
}

// Does nothing when keepAwake found no value worth restoring. A failed update is swallowed here so
// that the rest of the shutdown still runs.
void restoreStayOn(const Device& device, const std::optional<std::string>& restore) {
    if (!restore) return;
    try {
        device.update([&](Json& state) { state["settings"]["global"]["stay_on_while_plugged_in"] = *restore; });
    } catch (const std::exception&) {
        // the device's folder is gone
    }
}

// The server's clean-up process: `app_process / com.genymobile.scrcpy.CleanUp CONFIG`, started in a
// session of its own with a pipe from the server as its standard input. It waits for that pipe to
// end (the server is gone, however it died, SIGKILL included), then puts back the stay-awake
// setting it was given ("stayOn=N"; -1: nothing to put back) and switches on a display the server
// left off. The server tells it of every change of the display's power ('o' off, 'n' on), and 'd'
// when its own end has already put everything back.
int cleanUpMain(const std::vector<std::string>& args) {
    std::optional<std::string> restore;
    for (const auto& arg : args) {
        if (startsWith(arg, "stayOn=") && arg != "stayOn=-1") restore = arg.substr(7);
    }
    bool displayOff = false;
    bool done = false;
    while (true) {
        char byte = 0;
        ssize_t got = ::read(0, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        // read gives 0 once the last write end of the pipe is closed, which the kernel does when
        // the server dies in whatever way. A read error other than an interruption is treated the
        // same.
        if (got <= 0) break;
        // The bytes are applied in the order sent, so the last 'o' or 'n' decides. A 'd' does not
        // end the loop; the process still waits for the server to be gone.
        if (byte == 'o') displayOff = true;
        if (byte == 'n') displayOff = false;
        if (byte == 'd') done = true;
    }
    const char* deviceDir = std::getenv("SIM_DEVICE_DIR");
    if (done || deviceDir == nullptr || *deviceDir == '\0') return 0;
    Device device{fs::path(deviceDir)};
    restoreStayOn(device, restore);
    if (displayOff) {
        try {
            setScreenOn(device);
        } catch (const std::exception&) {
            // the device's folder is gone
        }
    }
    return 0;
}

// Starts the clean-up process; returns the server's end of its pipe (-1 when it could not start).
int startCleanUp(const char* self, const std::optional<std::string>& restore) {
    int fds[2];
    // Close-on-exec matters for the write end: the child's copy goes away when it executes the
    // clean-up program. If it stayed open there, the clean-up process would hold its own input
    // open and never see it end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    // "-1" stands for nothing to restore, and cleanUpMain skips exactly that text.
    const std::string config = "stayOn=" + restore.value_or("-1");
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    // The child gets a session of its own so that signals sent to the server's process group or by
    // its terminal do not end it as well. The descriptors made by dup2 do not inherit
    // close-on-exec, so its standard input and output survive the exec while the originals close.
    if (pid == 0) {
        ::setsid();
        ::dup2(fds[0], 0);
        // Without this the clean-up process would keep the server's output streams open, and a
        // client reading them to their end would go on waiting after the server has gone.
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Shaped like a normal app_process call, so serverMain in the new process steps over "/"
        // as the folder and finds the clean-up class. The program's own path is tried first, and a
        // search for app_process is the fallback.
        const char* argv[] = {"app_process", "/", kCleanUpClass, config.c_str(), nullptr};
        ::execv(self, const_cast<char* const*>(argv));
        ::execvp("app_process", const_cast<char* const*>(argv));
        // Reached only when both execs fail. _Exit leaves out the exit handlers and the output
        // buffers that fork copied from the server, which would otherwise be run and written
        // twice.
        std::_Exit(127);
    }
    ::close(fds[0]);
    // The server keeps this end open for as long as it lives, since its closing is the signal the
    // clean-up process waits for.
    return fds[1];
}

}  // namespace

// ---------------------------------------------------------------- options

ServerOptions parseServerOptions(const std::vector<std::string>& arguments) {
    // Options that are accepted and have no effect here. They are listed so that they do not bring
    // up the warning for unknown options.
    static const char* ignored[] = {"audio_source", "audio_dup", "audio_bit_rate", "angle", "crop", "show_touches",
                                    "video_codec_options", "audio_codec_options", "video_encoder",
                                    "audio_encoder", "power_off_on_close", "clipboard_autosync", "downsize_on_error",
                                    "list_encoders", "list_displays", "list_cameras", "list_camera_sizes",
                                    "list_apps", "camera_id", "camera_size", "camera_facing", "camera_ar", "camera_fps",
                                    "camera_high_speed", "capture_orientation", "display_ime_policy", "raw_stream",
                                    "lock_video_orientation", "vd_system_decorations"};
    ServerOptions options;
    for (const auto& argument : arguments) {
        // Splits at the first equals sign, so a value may contain more of them. When a key is
        // given twice, the later one overwrites the earlier.
        size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            throw StartRefused("Exception in thread \"main\" java.lang.IllegalArgumentException: Invalid key=value pair: \"" +
                               argument + "\"");
        }
        std::string key = argument.substr(0, equals);
        std::string value = argument.substr(equals + 1);
        if (key == "scid") {
            int32_t scid = parseJavaHexInt(value);
            // "-1" is the one negative value allowed. The cast below turns it into 0xFFFFFFFF, the
            // value socketPath tests for.
            if (scid < -1) {
                const std::string message = "scid may not be negative (except -1 for 'none'): " + std::to_string(scid);
                throw StartRefused(javaFailure("java.lang.IllegalArgumentException", message,
                                               "com.genymobile.scrcpy.Options.parse(Options.java:348)"));
            }
            options.scid = static_cast<uint32_t>(scid);  // -1: none
        } else if (key == "log_level") {
            // Ln.Level.valueOf(value.toUpperCase()): one of the five levels, in any case.
            std::string level;
            for (char c : value) level += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            bool known = false;
            for (const char* name : {"VERBOSE", "DEBUG", "INFO", "WARN", "ERROR"}) known = known || level == name;
            if (!known) {
                throw StartRefused(javaFailure("java.lang.IllegalArgumentException",
                                               "No enum constant com.genymobile.scrcpy.util.Ln.Level." + level,
                                               "java.lang.Enum.valueOf(Enum.java:273)"));
            }
            // Back to lower case because Session::logs compares the level with lower-case names.
            for (char& c : level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            options.logLevel = level;
        } else if (key == "stay_awake") {
            options.stayAwake = parseBool(value);
        } else if (key == "video") {
            options.video = parseBool(value);
        } else if (key == "audio") {
            options.audio = parseBool(value);
        } else if (key == "control") {
            options.control = parseBool(value);
        } else if (key == "video_codec") {
            options.videoCodec = value;
        } else if (key == "audio_codec") {
            options.audioCodec = value;
        } else if (key == "video_source") {
            options.videoSource = value;
        } else if (key == "max_size") {
            // Clearing the low three bits rounds down to a multiple of 8: 1023 becomes 1016. A
            // value from 1 to 7 becomes 0, which videoSize takes as no limit.
            options.maxSize = static_cast<int>(parseNumber(key, value)) & ~7;
        } else if (key == "video_bit_rate") {
            options.videoBitRate = parseNumber(key, value);
        } else if (key == "max_fps") {
            char* end = nullptr;
            options.maxFps = std::strtod(value.c_str(), &end);
            // parseNumber cannot read a text that starts with x, so this call always throws. It
            // gives a malformed or negative rate the same kind of refusal as the whole-number
            // options.
            if (value.empty() || *end != '\0' || options.maxFps < 0) parseNumber(key, "x" + value);
        } else if (key == "display_id") {
            options.displayId = static_cast<int>(parseNumber(key, value));
        } else if (key == "new_display") {
            options.newDisplay = value;
        } else if (key == "vd_destroy_content") {
            options.vdDestroyContent = parseBool(value);
        } else if (key == "tunnel_forward") {
            options.tunnelForward = parseBool(value);
        } else if (key == "send_frame_meta") {
            options.sendFrameMeta = parseBool(value);
        } else if (key == "send_device_meta") {
            options.sendDeviceMeta = parseBool(value);
        } else if (key == "send_stream_meta" || key == "send_codec_meta") {
            options.sendStreamMeta = parseBool(value);
        } else if (key == "send_dummy_byte") {
            options.sendDummyByte = parseBool(value);
        } else if (key == "power_on") {
            options.powerOn = parseBool(value);
        } else if (key == "cleanup") {
            options.cleanup = parseBool(value);
        } else {
            bool known = false;
            for (const char* name : ignored) known = known || key == name;
            // The server warns and goes on, whatever its log level.
            if (!known) std::fprintf(stderr, "[server] WARN: Unknown server option: %s\n", key.c_str());
        }
    }
    return options;
}

// Missing or odd-shaped settings leave the defaults in place. For the frame counts -1 means off,
// and 0 acts on the first frame already. undecodableFrames is a length, where 0 means without end:
// undecodableAfterFrames 10 with undecodableFrames 3 spoils frames 10, 11 and 12.
StreamFaults readStreamFaults(const Json& state) {
    StreamFaults faults;
    if (!state.contains("faults") || !state["faults"].contains("stream")) return faults;
    const Json& stream = state["faults"]["stream"];
    if (!stream.is_object()) return faults;
    faults.noFirstByte = stream.value("noFirstByte", false);
    faults.stallAfterFrames = stream.value("stallAfterFrames", -1L);
    faults.undecodableAfterFrames = stream.value("undecodableAfterFrames", -1L);
    faults.undecodableFrames = stream.value("undecodableFrames", 0L);
    faults.closeVideoAfterFrames = stream.value("closeVideoAfterFrames", -1L);
    faults.killAfterFrames = stream.value("killAfterFrames", -1L);
    faults.exitLingerMs = stream.value("exitLingerMs", 0L);
    faults.displayUnannounced = stream.value("displayUnannounced", false);
    return faults;
}

// ---------------------------------------------------------------- what the display shows

DisplayView viewOf(const Json& state, int displayId) {
    // When no display has the id, `exists` stays unset and the caller decides: serverMain refuses
    // the start, and the video thread ends the server. The override sizes win over the display's
    // own.
    DisplayView view;
    for (const auto& display : state["displays"]) {
        if (display.value("id", 0) != displayId) continue;
        view.exists = true;
        view.width = display.value("overrideWidth", display.value("width", 0));
        view.height = display.value("overrideHeight", display.value("height", 0));
    }
    view.label = displayLabel(state, displayId);
    view.black = ::sim::displayIsBlack(state, displayId);
    return view;
}

std::pair<int, int> videoSize(int width, int height, int maxSize) {
    // Scales by the longer side and keeps the proportions, whichever way the display is turned.
    // 1080x2400 with a limit of 1024 gives 1080 * 1024 / 2400 = 460.8, rounded to 461, and then
    // 464x1024 once the sides are made multiples of 8.
    int longer = std::max(width, height);
    int shorter = std::min(width, height);
    if (maxSize > 0 && longer > maxSize) {
        int scaled = static_cast<int>(std::lround(static_cast<double>(shorter) * maxSize / longer));
        shorter = scaled;
        longer = maxSize;
    }
    // The longer side is rounded down so that it stays within the limit, and the shorter one to
    // the nearest multiple of 8. Neither drops below 8, so a very narrow display still gives a
    // picture the encoder can be opened for.
    longer &= ~7;
    shorter = std::max(8, (shorter + 4) & ~7);
    longer = std::max(8, longer);
    return width >= height ? std::make_pair(longer, shorter) : std::make_pair(shorter, longer);
}

// ---------------------------------------------------------------- session

Session::Session(Device device, ServerOptions options, StreamFaults faults, int displayId)
    : device_(std::move(device)), options_(std::move(options)), faults_(faults), displayId_(displayId) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw StartRefused("[server] ERROR: pipe failed");
}

// Returns a copy taken under the lock, because the refresh thread may replace the view while the
// video thread is drawing from it.
DisplayView Session::view() const {
    std::lock_guard lock(mutex_);
    return view_;
}

void Session::setView(DisplayView view) {
    std::lock_guard lock(mutex_);
    view_ = std::move(view);
}

void Session::setControlDrain(std::function<void()> drain) {
    std::lock_guard lock(mutex_);
    controlDrain_ = std::move(drain);
}

// The function is copied under the lock and called after it is released, so it may use session
// methods that take the same lock. Nothing happens when no drain was set.
void Session::drainControl() {
    std::function<void()> drain;
    {
        std::lock_guard lock(mutex_);
        drain = controlDrain_;
    }
    if (drain) drain();
}

// Kept in two places: the flag serves the server's own orderly end, and the byte tells the
// clean-up process, which has to act when the server is killed and cannot. A negative descriptor
// means that no such process was started.
void Session::setDisplayTurnedOff(bool off) {
    displayTurnedOff_ = off;
    const int fd = cleanupPipe_.load();
    if (fd < 0) return;
    const char byte = off ? 'o' : 'n';
    ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
}

bool Session::logs(const std::string& level) const {
    static const char* order[] = {"verbose", "debug", "info", "warn", "error"};
    // Compares positions in the list: with the level "warn" at 3, "error" at 4 is printed and
    // "info" at 2 is not. A name that is not in the list counts as 0, like "verbose".
    int threshold = 0, asked = 0;
    for (int i = 0; i < 5; ++i) {
        if (options_.logLevel == order[i]) threshold = i;
        if (level == order[i]) asked = i;
    }
    return asked >= threshold;
}

void Session::noteStreamSocket(int fd) {
    std::lock_guard lock(mutex_);
    streamSockets_.push_back(fd);
}

void Session::shutStreamSockets() {
    std::lock_guard lock(mutex_);
    // Shut down rather than closed: the client sees the end of the stream and blocked threads
    // wake, while the numbers stay taken, so a thread still using one cannot hit an unrelated
    // file.
    for (int fd : streamSockets_) ::shutdown(fd, SHUT_RDWR);
}

void Session::requestEnd(int status) {
    bool expected = false;
    // Only the first caller gets past this point, so the first reason to end decides the status
    // and exactly one byte goes into the pipe.
    if (!ending_.compare_exchange_strong(expected, true)) return;
    // Stored before the byte is written, because the main thread reads the status as soon as the
    // pipe wakes it. It must not go by ending() alone, which already turns true before the status
    // is in place.
    status_ = status;
    unsigned char byte = 0;
    ssize_t ignored = ::write(wake_[1], &byte, 1);
    (void)ignored;
}

// Counts on the clock that sleepUntilMicros sleeps by, so its values can be used as deadlines, and
// a change of the wall clock does not disturb the streams' timing.
uint64_t monotonicMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void sleepUntilMicros(uint64_t deadline) {
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadline / 1000000u);
    at.tv_nsec = static_cast<long>((deadline % 1000000u) * 1000u);
    // The deadline is absolute, so a sleep cut short by a signal is simply started again without
    // growing longer, and a deadline already past returns at once. clock_nanosleep hands back the
    // error number itself instead of setting errno.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

void removeServerTraces(const Device& device, uint32_t scid, std::optional<int> virtualDisplay, bool destroyContent) {
    char scidText[16];
    std::snprintf(scidText, sizeof scidText, "%08x", scid);
    try {
        device.update([&](Json& state) {
            if (state.contains("hidDevices")) {
                Json kept = Json::array();
                for (const auto& hid : state["hidDevices"]) {
                    // Input devices carry the scid of the server that made them as eight hex
                    // digits. Those of other servers running on the same handheld are kept.
                    if (hid.value("server", "") != scidText) kept.push_back(hid);
                }
                state["hidDevices"] = kept;
            }
            // Leaves only the update function, so the input devices removed above are still saved.
            // This is the case of a server that streamed an existing display.
            if (!virtualDisplay) return;
            Json displays = Json::array();
            for (const auto& display : state["displays"]) {
                if (display.value("id", 0) != *virtualDisplay) displays.push_back(display);
            }
            state["displays"] = displays;
            // The display's tasks are destroyed with it, or moved to the handheld's screen when its
            // content is kept.
            Json tasks = Json::array();
            Json moved = Json::array();
            for (auto& task : state["tasks"]) {
                if (task.value("display", 0) != *virtualDisplay) {
                    tasks.push_back(task);
                } else if (!destroyContent) {
                    task["display"] = 0;
                    moved.push_back(task);
                }
            }
            // Tasks that move to display 0 come to its front with the state they had, so whatever
            // was resumed there is paused first. Pausing after the moved tasks are added would
            // pause them too. Without moved tasks, display 0 is left as it is.
            if (!moved.empty()) {
                for (auto& task : tasks) {
                    if (task.value("display", 0) == 0 && task.value("state", "") == "RESUMED") task["state"] = "PAUSED";
                }
                for (auto& task : moved) tasks.push_back(task);
            }
            state["tasks"] = tasks;
            // The focus must not stay on a display that no longer exists.
            if (state.value("focusedDisplay", 0) == *virtualDisplay) state["focusedDisplay"] = 0;
        });
    } catch (const std::exception&) {
        // The device's folder is gone: nothing left to undo.
    }
}

// ---------------------------------------------------------------- main

int serverMain(int argc, char** argv) {
    // For `app_process / com.genymobile.scrcpy.Server 4.1 scid=1a` the list begins with "/", which
    // is stepped over as the folder. Next comes the class, then the client's version, and what
    // remains are key=value options.
    std::vector<std::string> args(argv + 1, argv + argc);
    // app_process [vm options] DIR [--options] CLASS ARGS…
    size_t i = 0;
    while (i < args.size() && startsWith(args[i], "-")) ++i;
    if (i >= args.size()) {
        std::fprintf(stderr, "Error: no class name or --zygote supplied.\n");
        return 1;
    }
    ++i;  // the command's folder
    while (i < args.size() && startsWith(args[i], "--")) ++i;
    if (i >= args.size()) {
        std::fprintf(stderr, "Error: no class name or --zygote supplied.\n");
        return 1;
    }
    std::string className = args[i++];
    // Decided before CLASSPATH is looked at, since the clean-up process needs no server file.
    if (className == kCleanUpClass) return cleanUpMain(std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()));
    const char* classPathValue = std::getenv("CLASSPATH");
    std::string classPath = classPathValue != nullptr ? classPathValue : "";
    std::optional<std::string> fileVersion = classPath.empty() ? std::nullopt : serverFileVersion(classPath);
    // A missing or foreign server file and an unknown class end alike, as a class that was not
    // found. The path is named in the message only when the file itself was good.
    if (!fileVersion || className != kServerClass) {
        std::fprintf(stderr, "%s\n", classNotFound(className, fileVersion ? classPath : "").c_str());
        return 1;
    }
    // A real server is a Java program: its virtual machine takes a while to start before the
    // server reads a single argument (`streamServerStartMs` in device.json; 0 by default).
    if (const char* deviceDir = std::getenv("SIM_DEVICE_DIR"); deviceDir != nullptr && *deviceDir != '\0') {
        long startMs = 0;
        try {
            startMs = Device{fs::path(deviceDir)}.load().value("streamServerStartMs", 0L);
        } catch (const std::exception&) {
            // An unreadable device file starts at once, the default of device.json.
        }
        if (startMs > 0) sleepUntilMicros(monotonicMicros() + static_cast<uint64_t>(startMs) * 1000u);
    }
    std::vector<std::string> serverArgs(args.begin() + static_cast<long>(i), args.end());
    if (serverArgs.empty()) {
        std::fprintf(stderr, "[server] ERROR: Missing client version\n");
        return 1;
    }
    // The versions must be equal as text; there is no notion of a compatible one.
    if (serverArgs[0] != *fileVersion) {
        // The real server's words, then the stack of the exception that carried them.
        const std::string words = "The server version (" + *fileVersion + ") does not match the client (" + serverArgs[0] + ")";
        std::fprintf(stderr,
                     "[server] ERROR: %s\n"
                     "java.lang.IllegalArgumentException: %s\n"
                     "\tat com.genymobile.scrcpy.Options.parse(Options.java:330)\n"
                     "\tat com.genymobile.scrcpy.Server.internalMain(Server.java:197)\n"
                     "\tat com.genymobile.scrcpy.Server.main(Server.java:177)\n"
                     "\tat com.android.internal.os.RuntimeInit.nativeFinishInit(Native Method)\n"
                     "\tat com.android.internal.os.RuntimeInit.main(RuntimeInit.java:355)\n",
                     words.c_str(), words.c_str());
        return 1;
    }

    // Declared outside the try block so that the handlers below can see how far the start got and
    // undo just that much.
    int listenFd = -1;
    std::string path;
    std::optional<int> virtualDisplay;
    ServerOptions options;
    std::unique_ptr<Session> session;
    int sdk = 33;
    std::optional<Device> handheld;
    std::optional<std::string> restoreStayOnValue;
    int cleanupPipe = -1;
    // The server's own end puts back what it changed: nothing is left for the clean-up process.
    const auto cleanedUp = [&cleanupPipe] {
        if (cleanupPipe < 0) return;
        const char done = 'd';
        ssize_t ignored = ::write(cleanupPipe, &done, 1);
        (void)ignored;
    };
    try {
        options = parseServerOptions(std::vector<std::string>(serverArgs.begin() + 1, serverArgs.end()));
        const char* deviceDir = std::getenv("SIM_DEVICE_DIR");
        if (deviceDir == nullptr || *deviceDir == '\0') throw StartRefused("[server] ERROR: not running on the simulated handheld");
        Device device{fs::path(deviceDir)};
        handheld = device;
        Json state = device.load();
        sdk = state.value("sdk", 33);
        if (options.newDisplay && sdk < 29) {
            // Refused before anything is changed or listened on; the server logs why and ends
            // without a stack trace, and with status 0.
            std::fprintf(stderr, "[server] ERROR: New virtual display is not supported before Android 10\n");
            return 0;
        }
        // This and the checks up to the socket's path come before the first change to the device,
        // so a refusal among them has nothing to put back.
        if (options.videoSource != "display") throw StartRefused("[server] ERROR: Camera not available on the simulated handheld");
        if (options.video && options.videoCodec != "h264") {
            throw StartRefused("[server] ERROR: Could not find video encoder for " + options.videoCodec +
                               " (the simulated handheld encodes h264 only)");
        }
        if (options.audio && options.audioCodec != "raw") {
            throw StartRefused("[server] ERROR: Could not find audio encoder for " + options.audioCodec +
                               " (the simulated handheld sends raw audio only)");
        }
        if (!options.tunnelForward) throw StartRefused("java.io.IOException: Connection refused (no reverse tunnel)");
        int displayId = options.displayId.value_or(0);
        // A new display has no id yet, so only a stream of an existing display can be checked
        // here.
        if (!options.newDisplay && !viewOf(state, displayId).exists) {
            throw StartRefused("[server] ERROR: Display " + std::to_string(displayId) + " not found");
        }
        path = socketPath(options);
        // Runs before the clean-up process is started, because that process is given the old value
        // on its command line.
        if (options.cleanup && options.stayAwake) restoreStayOnValue = keepAwake(device);
        // Before any thread of the server starts: the clean-up process is forked from it.
        if (options.cleanup) cleanupPipe = startCleanUp("/proc/self/exe", restoreStayOnValue);
        int signalPipe[2];
        if (::pipe2(signalPipe, O_CLOEXEC) != 0) throw StartRefused("[server] ERROR: pipe failed");
        // Set before the handlers are installed, since a signal may arrive right after that. One
        // that comes before the signal thread runs waits in the pipe as a byte.
        gSignalPipe = signalPipe[1];
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // SIGPIPE is ignored in the next step so that writing to a socket the client has closed
        // gives an error, which the streams turn into an end request, instead of killing the
        // process before it has tidied up.
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
        ::signal(SIGPIPE, SIG_IGN);

        // Listening comes before the virtual display is made, so a socket name already in use
        // refuses the start without leaving a display behind.
        listenFd = listenOn(path);
        if (options.newDisplay) {
            displayId = createVirtualDisplay(device, options);
            virtualDisplay = displayId;
        }
        session = std::make_unique<Session>(device, options, readStreamFaults(state), displayId);
        session->setCleanupPipe(cleanupPipe);
        // The state is loaded again because a display created above is not in the copy read
        // earlier. The view must be in place before the video thread starts, which would otherwise
        // find no display and end the server.
        session->setView(viewOf(device.load(), displayId));
        // Verbose, debug and info lines go to standard output, warnings and errors to standard error.
        if (session->logs("info")) {
            std::fprintf(stdout, "[server] INFO: Device: [%s] %s (Android %s)\n", state.value("manufacturer", "").c_str(),
                         state.value("model", "").c_str(),
                         state.value("androidVersion", "").c_str());
            std::fflush(stdout);
        }

        // Signals and the stream threads' end requests both wake the main thread.
        std::thread([signalFd = signalPipe[0], s = session.get()] {
            unsigned char byte = 0;
            while (::read(signalFd, &byte, 1) != 1) {
            }
            // A negative status stands for death by that signal, and the end of serverMain tells
            // it from an exit status by the sign.
            s->requestEnd(-static_cast<int>(byte));
        }).detach();
    } catch (const StartRefused& refused) {
        std::fprintf(stderr, "%s\n", refused.what());
        // The name is removed only when this server got to listen on it. After a refusal because
        // the address is in use, the file belongs to the other server.
        if (listenFd >= 0) ::unlink(path.c_str());
        if (handheld) restoreStayOn(*handheld, restoreStayOnValue);
        cleanedUp();
        return 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "[server] ERROR: %s\n", failure.what());
        if (listenFd >= 0) ::unlink(path.c_str());
        if (handheld) restoreStayOn(*handheld, restoreStayOnValue);
        cleanedUp();
        return 1;
    }

    // The threads below keep this reference and are never joined. It stays valid because the
    // process ends inside this function, without the session being destroyed.
    Session& s = *session;
    // What the display shows is read again five times a second.
    std::thread([&s] {
        while (!s.ending()) {
            try {
                s.setView(viewOf(s.device().load(), s.displayId()));
            } catch (const std::exception&) {
                s.requestEnd(0);  // the device's folder is gone
                return;
            }
            ::usleep(200000);
        }
    }).detach();

    std::thread([&s, listenFd, sdk] {
        const ServerOptions& o = s.options();
        std::vector<int> held;
        if (s.faults().noFirstByte) {
            // Accepts whatever connects and never says a word.
            while (true) {
                int fd = acceptOne(listenFd, s.wakeFd());
                if (fd < 0) return;
                held.push_back(fd);
            }
        }
        int videoFd = -1, audioFd = -1, controlFd = -1;
        int first = -1;
        // The sockets are told apart only by the order in which the client connects: video, audio,
        // control, leaving out those switched off. With audio off, the second connection is the
        // control socket.
        for (int* slot : {&videoFd, &audioFd, &controlFd}) {
            bool wanted = slot == &videoFd ? o.video : slot == &audioFd ? o.audio : o.control;
            if (!wanted) continue;
            *slot = acceptOne(listenFd, s.wakeFd());
            if (*slot < 0) return;
            s.noteStreamSocket(*slot);
            // The byte goes out as soon as the first connection is taken and not after the loop,
            // because a client may wait for it before it opens the next socket.
            if (first < 0) {
                first = *slot;
                if (o.sendDummyByte) {
                    uint8_t dummy = 0;
                    if (!sendAll(first, &dummy, 1)) {
                        s.requestEnd(0);
                        return;
                    }
                }
            }
        }
        if (first >= 0 && o.sendDeviceMeta) {
            // A field of fixed size: the model is cut to 63 bytes and the rest is zeros, so a
            // terminator is always there. It is sent before the stream threads start, so it comes
            // ahead of anything they write to the same socket.
            char name[64] = {};
            std::string model = s.device().load().value("model", "");
            std::memcpy(name, model.data(), std::min(model.size(), sizeof name - 1));
            if (!sendAll(first, name, sizeof name)) {
                s.requestEnd(0);
                return;
            }
        }
        if (videoFd >= 0) std::thread([&s, videoFd] { runVideo(s, videoFd); }).detach();
        if (audioFd >= 0) std::thread([&s, audioFd, sdk] { runAudio(s, audioFd, sdk); }).detach();
        if (controlFd >= 0) std::thread([&s, controlFd] { runControl(s, controlFd); }).detach();
    }).detach();

    pollfd wake{s.wakeFd(), POLLIN, 0};
    // A signal handler that runs on this thread interrupts the poll, so it is repeated. The end
    // itself comes through the wake pipe, once the signal thread has asked for it.
    while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
    }
    int status = s.endStatus();
    // Control bytes already sent still count, whatever ended the server (a signal, or the client
    // closing its sockets, which the video thread may notice before the control reader).
    s.drainControl();
    // As the server's clean-up process does: a display this server switched off is switched on.
    if (options.cleanup && s.displayTurnedOff()) {
        try {
            setScreenOn(s.device());
        } catch (const std::exception&) {
            // the device's folder is gone
        }
    }
    restoreStayOn(s.device(), restoreStayOnValue);
    // Sent only after both settings are back. If the server is killed before this, the clean-up
    // process does the work instead, and putting the same values back a second time changes
    // nothing.
    cleanedUp();
    ::unlink(path.c_str());
    removeServerTraces(s.device(), options.scid, virtualDisplay, options.vdDestroyContent);
    // _Exit and a fatal signal both skip the flushing of stdio buffers, so it is done by hand.
    std::fflush(stderr);
    // With this fault the client sees its sockets end while the process itself stays alive for the
    // given time.
    if (s.faults().exitLingerMs > 0) {
        s.shutStreamSockets();
        ::usleep(static_cast<useconds_t>(s.faults().exitLingerMs) * 1000u);
    }
    // -15 restores the default action of SIGTERM and raises it, so a waiting parent sees a process
    // killed by the signal and not one that exited with a number.
    if (status < 0) {
        // Ended by a signal: die by it, as the process on Android does.
        ::signal(-status, SIG_DFL);
        ::raise(-status);
    }
    // Skips destructors and exit handlers on purpose: the detached threads may still be using the
    // session and the library's global state.
    std::_Exit(status);
}

}  // namespace sim::stream

int main(int argc, char** argv) { return sim::stream::serverMain(argc, argv); }
