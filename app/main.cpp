#include <QApplication>

#include <cstdio>

#include "App/CommandLine.hpp"
#include "App/DisplayLoss.hpp"
#include "App/SessionBus.hpp"
#include "App/SingleInstance.hpp"
#include "App/VantleApplication.hpp"
#include "VantleSupport/Paths.hpp"

int main(int argc, char** argv) {
    // --version and --help are answered before anything starts, with no display needed.
    if (const auto status = vantle::app::answerCommandLine(argc, argv, stdout)) return *status;
    // Before the first thread: the bus library must never start a session bus from a thread later.
    vantle::app::settleSessionBusAddress();
    QApplication app(argc, argv);
    // One Vantle per data folder: a second start shows the running one's window and ends.
    const auto folder = vantle::paths::dataFolder();
    vantle::app::SingleInstance instance(folder);
    switch (instance.claim()) {
    case vantle::app::SingleInstance::Claim::first: break;
    case vantle::app::SingleInstance::Claim::handedOver: return 0;
    case vantle::app::SingleInstance::Claim::unanswered:
        std::fprintf(stderr, "Vantle is already running on %s but did not answer; nothing was started.\n",
                     folder.c_str());
        return 1;
    }
    vantle::app::VantleApplication vantleApp;
    // The display gone (the X server ended): the stream's and the session's threads are stopped and
    // Vantle ends, before Qt's exit() would destroy what they use.
    vantle::app::watchForDisplayLoss([&vantleApp](const std::string& what) { vantleApp.leaveForLostDisplay(what); });
    vantleApp.start();
    vantleApp.answerLaterStarts(instance);
    return app.exec();
}
