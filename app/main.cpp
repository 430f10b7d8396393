#include <QApplication>

#include <cstdio>
#include <memory>

#include "App/CommandLine.hpp"
#include "App/DisplayLoss.hpp"
#include "App/PlatformChoice.hpp"
#include "App/SessionBus.hpp"
#include "App/SingleInstance.hpp"
#include "App/VantleApplication.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Paths.hpp"

int main(int argc, char** argv) {
    // --version and --help are answered before anything starts, with no display needed.
    if (const auto status = vantle::app::answerCommandLine(argc, argv, stdout)) return *status;
    // Before the first thread: the bus library must never start a session bus from a thread later.
    vantle::app::settleSessionBusAddress();
    // Which window system Qt runs on, and why it fell back where it did (its words come while the
    // application is made).
    auto platformWatch = std::make_unique<vantle::app::PlatformStartWatch>();
    QApplication app(argc, argv);
    const auto platform = platformWatch->facts();
    platformWatch.reset();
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
    vantle::logLine("[app] ", vantle::app::describePlatformChoice(platform));
    vantle::app::VantleApplication vantleApp;
    // The display gone (the X server or the Wayland compositor ended): the stream's and the
    // session's threads are stopped and Vantle ends, before Qt's exit would destroy what they use
    // or end the process without a word.
    vantle::app::watchForDisplayLoss([&vantleApp](const std::string& what) { vantleApp.leaveForLostDisplay(what); });
    vantleApp.start();
    vantleApp.answerLaterStarts(instance);
    return app.exec();
}
