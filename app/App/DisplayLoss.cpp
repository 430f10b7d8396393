#include "App/DisplayLoss.hpp"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <utility>

namespace vantle::app {
namespace {

QtMessageHandler previousHandler = nullptr;
std::function<void(const std::string&)>* leaveOnLoss = nullptr;  // set once, never freed: used up to the end
std::atomic<bool> lossHeard{false};

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && leaveOnLoss && isDisplayLoss(message.toStdString()) && !lossHeard.exchange(true)) {
        (*leaveOnLoss)(message.toStdString());
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

bool isDisplayLoss(const std::string& message) { return message.starts_with("The X11 connection broke"); }

void watchForDisplayLoss(std::function<void(const std::string& what)> leave) {
    if (leaveOnLoss) return;
    leaveOnLoss = new std::function<void(const std::string&)>(std::move(leave));
    previousHandler = qInstallMessageHandler(handleMessage);
}

}  // namespace vantle::app
