#include "App/DisplayLoss.hpp"

#include <QString>
#include <QtGlobal>

#include <unistd.h>

#include <array>
#include <atomic>
#include <string_view>
#include <utility>

namespace vantle::app {
namespace {

QtMessageHandler previousHandler = nullptr;
std::function<void(const std::string&)>* leaveOnLoss = nullptr;  // set once, never freed: used up to the end
std::atomic<bool> lossHeard{false};

// How each of Qt's platforms begins its word that the display's connection is gone.
constexpr std::array<std::string_view, 3> lossWords{
    "The X11 connection broke",
    "The Wayland connection broke",
    "The Wayland connection experienced a fatal error",
};

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && leaveOnLoss && isDisplayLoss(message.toStdString())) {
        if (!lossHeard.exchange(true)) (*leaveOnLoss)(message.toStdString());
        // Another thread heard it first and is stopping the process's threads: Qt's exit from here
        // would cut that short. The leaving thread ends the process.
        for (;;) ::pause();
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

bool isDisplayLoss(const std::string& message) {
    for (const auto words : lossWords) {
        if (message.starts_with(words)) return true;
    }
    return false;
}

void watchForDisplayLoss(std::function<void(const std::string& what)> leave) {
    if (leaveOnLoss) return;
    leaveOnLoss = new std::function<void(const std::string&)>(std::move(leave));
    previousHandler = qInstallMessageHandler(handleMessage);
}

}  // namespace vantle::app
