/*
 * Scans the arguments for the few options that can be answered with plain text, prints that answer
 * and hands back exit status 0, or nullopt so that the start goes on.
 */
#include "App/CommandLine.hpp"

#include <string_view>

#ifndef VANTLE_VERSION
// Used when the build defines no version: --version then prints the name with nothing after it and
// still returns 0.
#define VANTLE_VERSION ""
#endif

namespace vantle::app {
namespace {

// Kept in step with the manual page (vantle(1), packaging/vantle.1).
constexpr const char* helpText =
    "Usage: vantle [OPTION]\n"
    "The control center for Android retro-gaming handhelds: finds the handheld over adb, keeps the library\n"
    "of its games, starts them and streams them to a window on this PC.\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this text and end\n"
    "  --version    show Vantle's version and end\n"
    "Qt's own options (-platform, -display, -style, \u2026) are taken too.\n"
    "\n"
    "Environment:\n"
    "  VANTLE_ADB_PATH        the adb program (else adb on PATH, ~/Android/Sdk/platform-tools,\n"
    "                         /usr/local/bin, /usr/bin)\n"
    "  VANTLE_DATA_DIR        the data folder (else $XDG_DATA_HOME/Vantle, ~/.local/share/Vantle)\n"
    "  VANTLE_SCRCPY_SERVER   the stream server file pushed to the handheld\n"
    "  VANTLE_RESOURCES_DIR   the folder of the read-only resources\n"
    "  VANTLE_ARTWORK_NETWORK 0: no network request for box art\n"
    "  VANTLE_LOG_DEBUG       1: also log the steps whose failure changes nothing\n"
    "\n"
    "Files:\n"
    "  ~/.config/Vantle/Vantle.conf   the preferences\n"
    "  ~/.local/share/Vantle/         the library (vantle.sqlite), save backups, box art\n"
    "\n"
    "The manual: man vantle\n";

}  // namespace

std::optional<int> answerCommandLine(int argc, const char* const* argv, std::FILE* out) {
    bool version = false;
    bool help = false;
    // Starts at 1 because argv[0] is the program's own name. The whole line is read before
    // anything is printed, so the order of the options doesn't matter: `-h --version` sets both
    // flags and prints the version alone.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Whole arguments are compared, so `--version=1` does not match and falls through to
        // nullopt.
        if (argument == "--version") version = true;
        if (argument == "--help" || argument == "-h") help = true;
    }
    if (version) {
        std::fprintf(out, "Vantle %s\n", VANTLE_VERSION);
        return 0;
    }
    if (help) {
        std::fputs(helpText, out);
        return 0;
    }
    return std::nullopt;
}

}  // namespace vantle::app
