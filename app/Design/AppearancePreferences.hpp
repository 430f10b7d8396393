#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Design/AppIconCatalog.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle::app {

enum class AppAppearanceMode { system, light, dark };
enum class AppIconMode { app, system, light, dark };
enum class SystemIconStyle { regular, clear, tinted, unknown };
const char* rawValue(AppAppearanceMode mode);
const char* rawValue(AppIconMode mode);

// Whether the desktop is in dark mode now.
class SystemAppearanceProviding {
public:
    virtual ~SystemAppearanceProviding() = default;
    virtual bool isDark() const = 0;
};

// Calls `handler` on the main thread whenever the desktop's colour scheme may have changed.
class SystemThemeObserving {
public:
    virtual ~SystemThemeObserving() = default;
    virtual void startObserving(std::function<void()> handler) = 0;
    virtual void stopObserving() = 0;
};

// Applies the result to the application: its palette and its icon (none: the installed application
// icon). With no forced appearance the palette follows the desktop: the light one, or the dark one
// while `systemIsDark`.
class AppearanceApplying {
public:
    virtual ~AppearanceApplying() = default;
    virtual void setAppearance(std::optional<AppAppearanceMode> forced, bool systemIsDark) = 0;
    virtual void setApplicationIcon(const IconImageRef& image) = 0;
};

// The application's look towards the desktop: the app appearance (follow the desktop, light or
// dark), and which catalog icon the window icon shows for the light and the dark side. Keeps five
// preferences under "app.vantle.appearance.", repairs what it cannot read, validates icon ids
// against the catalog and applies the result, re-applying when the desktop's scheme changes.
// Main thread only. The desktop's icon style is always `regular` here (Linux desktops draw the
// application's own icon).
class AppearancePreferences {
public:
    AppearancePreferences(std::shared_ptr<Preferences> defaults, AppIconCatalog catalog,
                          std::shared_ptr<SystemAppearanceProviding> systemAppearance,
                          std::shared_ptr<SystemThemeObserving> themeObserver,
                          std::shared_ptr<AppearanceApplying> applicator, IconLogSink log = {},
                          bool iconWaitsForRelease = false);
    ~AppearancePreferences();
    AppearancePreferences(const AppearancePreferences&) = delete;
    AppearancePreferences& operator=(const AppearancePreferences&) = delete;

    // Observes the desktop's scheme (once) and applies again, the icon always.
    void start();
    // Made with iconWaitsForRelease, the window icon is neither resolved nor applied until this
    // call (building it decodes the catalog's large rasters, work the first window need not wait
    // for); then it is applied once. Later calls do nothing.
    void releaseIcon();
    void refreshSystemAppearance();

    bool systemIsDark() const { return systemIsDark_; }
    SystemIconStyle systemIconStyle() const { return SystemIconStyle::regular; }
    AppAppearanceMode appAppearance() const { return appAppearance_; }
    AppIconMode iconMode() const { return iconMode_; }
    const std::string& lightIconID() const { return lightIconID_; }
    const std::string& darkIconID() const { return darkIconID_; }
    bool showsLettering() const { return showsLettering_; }
    bool effectiveIconIsDark() const;
    const AppIconCatalog& catalog() const { return catalog_; }

    // Each assignment writes all five keys and applies, also when the value is unchanged; a
    // rejected icon id is logged and the previous one kept.
    void setAppAppearance(AppAppearanceMode mode);
    void setIconMode(AppIconMode mode);
    void setLightIconID(const std::string& id);
    void setDarkIconID(const std::string& id);
    void setShowsLettering(bool value);

    // Called after every change of a value above (views re-render).
    void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    static std::string canonical(const std::optional<std::string>& stored, IconSide side,
                                 const AppIconCatalog& catalog, bool logReplacements, const IconLogSink& log);

    static constexpr const char* modeKey = "app.vantle.appearance.mode";
    static constexpr const char* iconModeKey = "app.vantle.appearance.iconMode";
    static constexpr const char* lightIconKey = "app.vantle.appearance.lightIconID";
    static constexpr const char* darkIconKey = "app.vantle.appearance.darkIconID";
    static constexpr const char* letteringKey = "app.vantle.appearance.showsLettering";

private:
    void commitIcon(std::string& property, IconSide side, const std::string& oldValue);
    void writeAll();
    void apply(bool forceIcon);
    IconImageRef resolvedIconImage();
    void log(const std::string& line) const;
    void notify();

    std::shared_ptr<Preferences> defaults_;
    AppIconCatalog catalog_;
    std::shared_ptr<SystemAppearanceProviding> systemAppearance_;
    std::shared_ptr<SystemThemeObserving> themeObserver_;
    std::shared_ptr<AppearanceApplying> applicator_;
    IconLogSink log_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    bool suppress_ = false;
    bool didStartObserving_ = false;
    bool didApplyAppearance_ = false;
    std::optional<AppAppearanceMode> appliedAppearance_;
    bool didApplyIcon_ = false;
    bool iconHeld_ = false;
    IconImageRef appliedIconImage_;
    bool systemIsDark_ = false;
    bool appliedSystemDark_ = false;  // the desktop's scheme the palette last followed
    AppAppearanceMode appAppearance_ = AppAppearanceMode::system;
    AppIconMode iconMode_ = AppIconMode::system;
    std::string lightIconID_;
    std::string darkIconID_;
    bool showsLettering_ = true;
    std::vector<std::function<void()>> observers_;
};

}  // namespace vantle::app
