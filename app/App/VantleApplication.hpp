#pragma once

#include <memory>

namespace vantle::app {

class MainWindow;
class QSettingsPreferences;

// Owns the application's long-lived objects: the preferences and the main window.
class VantleApplication {
public:
    VantleApplication();
    ~VantleApplication();

    void start();
    MainWindow* mainWindow() const { return mainWindow_.get(); }

private:
    std::unique_ptr<QSettingsPreferences> preferences_;
    std::unique_ptr<MainWindow> mainWindow_;
};

}  // namespace vantle::app
