// A test program with an X server of its own: Xvfb on a free display, so that tests can drive real
// windows with real X11 events (xdotool). Without Xvfb the tests run on Qt's offscreen platform and
// those that need the X server skip.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <string>

#include "XvfbDisplay.hpp"

namespace {

pid_t server = -1;

// Starts Xvfb and answers its display (":N"), or an empty text when it could not start.
std::string startXvfb() {
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0) return {};
    const pid_t parent = ::getpid();
    server = ::fork();
    if (server == 0) {
        // A test program that crashes takes its X server with it: ctest would otherwise wait on the
        // server's hold of the output until the test's time is up.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::close(pipeFDs[0]);
        const std::string fd = std::to_string(pipeFDs[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFDs[1]);
    if (server < 0) {
        ::close(pipeFDs[0]);
        return {};
    }
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    char c;
    while (::read(pipeFDs[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipeFDs[0]);
    if (number.empty()) return {};
    return ":" + number;
}

}  // namespace

namespace vantle::testing {
bool hasXServer = false;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string display = GTEST_FLAG_GET(list_tests) ? std::string() : startXvfb();
    if (!display.empty()) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        vantle::testing::hasXServer = true;
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (server > 0) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    }
    return result;
}
