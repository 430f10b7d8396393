/*
 * Tells in one line which Qt platform the application runs on and, on a Wayland desktop where Qt
 * took X11, why. A PlatformStartWatch collects Qt's platform messages through the process-wide
 * message handler while it lives, so it has to exist before Qt picks its platform. Its facts()
 * adds the chosen platform and the environment, and describePlatformChoice() turns these into the
 * line from its argument alone.
 */
#include "App/PlatformChoice.hpp"

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

namespace vantle::app {
namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as not set.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

bool saidAny(const PlatformFacts& facts, std::string_view words) {
    for (const auto& said : facts.qtSaid) {
        if (said.find(words) != std::string::npos) return true;
    }
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    // "a" and "b" become "a / b"; an empty list gives an empty text.
    for (const auto& line : lines) text += (text.empty() ? "" : " / ") + line;
    return text;
}

// The watch's state: one watch at a time, made and ended on the main thread; Qt may speak from another.
std::mutex heardMutex;
std::vector<std::string>* heard = nullptr;
QtMessageHandler handlerBefore = nullptr;

void keepPlatformWords(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string_view category = context.category ? context.category : "";
    const std::string text = message.toStdString();
    // The prefix takes in subcategories such as qt.qpa.plugin; the wl_display failure is known by
    // its text, whatever its category.
    if (category.starts_with("qt.qpa") || text.starts_with("Failed to create wl_display")) {
        std::lock_guard lock(heardMutex);
        if (heard) heard->push_back(text);
    }
    // Kept or not, each message still goes on to the handler that was there before, outside the
    // lock.
    if (handlerBefore) handlerBefore(type, context, message);
}

}  // namespace

std::string describePlatformChoice(const PlatformFacts& facts) {
    const std::string x11 = facts.x11Display ? "DISPLAY=" + *facts.x11Display : std::string("no DISPLAY");
    const std::string compositor =
        facts.waylandDisplay ? "WAYLAND_DISPLAY=" + *facts.waylandDisplay : std::string("no WAYLAND_DISPLAY");
    // Either sign is enough: a session type of "wayland" counts even with no WAYLAND_DISPLAY.
    const bool waylandDesktop = facts.waylandDisplay || facts.sessionType == "wayland";
    const std::string asked = facts.asked ? ", as QT_QPA_PLATFORM=" + *facts.asked + " asks" : std::string();
    std::string line = "Qt's platform: " + facts.chosen;
    if (facts.chosen.starts_with("wayland")) return line + " (native Wayland, " + compositor + ")" + asked + ".";
    if (facts.chosen != "xcb") return line + asked + ".";
    if (!waylandDesktop) return line + " (X11, " + x11 + ")" + asked + ".";
    line += " (X11 through XWayland, " + x11 + ")";
    // "xcb" ends here as a plain request for X11; "wayland;xcb" goes on, since Wayland was wanted
    // and the reason it failed matters.
    if (facts.asked && facts.asked->find("wayland") == std::string::npos) {
        return line + asked + "; the Wayland compositor (" + compositor + ") is not used natively.";
    }
    // Tested before the wider "\"wayland" below, which this message contains too.
    if (saidAny(facts, "Could not find the Qt platform plugin \"wayland")) {
        return line + ": Qt's Wayland platform plugin is not installed (Debian's package qt6-wayland), so Vantle "
                      "does not run natively on the Wayland compositor (" + compositor + "). Qt said: " +
               joined(facts.qtSaid);
    }
    if (saidAny(facts, "\"wayland")) {
        return line + ": Qt could not start on the Wayland compositor (" + compositor + "). Qt said: " +
               joined(facts.qtSaid);
    }
    return line + asked + "; the Wayland compositor (" + compositor + ") was not tried.";
}

PlatformStartWatch::PlatformStartWatch() {
    std::lock_guard lock(heardMutex);
    heard = new std::vector<std::string>;
    handlerBefore = qInstallMessageHandler(keepPlatformWords);
}

PlatformStartWatch::~PlatformStartWatch() {
    // The old handler returns first; a call still running on another thread then finds either the
    // whole list or null, under the lock.
    qInstallMessageHandler(handlerBefore);
    std::lock_guard lock(heardMutex);
    delete std::exchange(heard, nullptr);
    handlerBefore = nullptr;
}

PlatformFacts PlatformStartWatch::facts() const {
    PlatformFacts facts;
    facts.chosen = QGuiApplication::platformName().toStdString();
    facts.asked = environment("QT_QPA_PLATFORM");
    facts.waylandDisplay = environment("WAYLAND_DISPLAY");
    facts.sessionType = environment("XDG_SESSION_TYPE");
    facts.x11Display = environment("DISPLAY");
    std::lock_guard lock(heardMutex);
    // Copied under the lock, so the facts outlive the watch.
    if (heard) facts.qtSaid = *heard;
    return facts;
}

}  // namespace vantle::app
