#include "Library/UiWorkGate.hpp"

#include <QCoreApplication>

#include <mutex>
#include <shared_mutex>

namespace vantle::app::UiWorkGate {
namespace {

std::shared_mutex& gate() {
    static std::shared_mutex mutex;
    return mutex;
}

bool closed = false;                                  // guarded by gate()
const QCoreApplication* installedFor = nullptr;      // UI thread only

}  // namespace

bool run(const std::function<void()>& work) {
    std::shared_lock lock(gate());
    if (closed) return false;
    work();
    return true;
}

void close() {
    std::unique_lock lock(gate());
    closed = true;
}

void install() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || app == installedFor) return;
    installedFor = app;
    {
        std::unique_lock lock(gate());
        closed = false;
    }
    // Post routines run in the application object's destructor, before Qt's painting machinery
    // goes; aboutToQuit comes earlier still when the event loop is left by quit().
    qAddPostRoutine([] { close(); });
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { close(); });
}

}  // namespace vantle::app::UiWorkGate
