/*
 * Loads five stored settings, replaces those it cannot use, writes all five back and applies the
 * look a first time. Later a setter changes its field, writes the settings, calls apply and then
 * notifies the observers; an icon id the catalog does not accept is put back instead of being
 * written. A change of the desktop's scheme arrives through refreshSystemAppearance, which applies
 * and notifies without writing. apply remembers what it last handed to the applicator and, unless
 * forced, passes on only what differs. Its icon half stays idle until releaseIcon when the object
 * was made to wait.
 */
#include "Design/AppearancePreferences.hpp"

#include "VantleSupport/Log.hpp"

namespace vantle::app {
namespace {

constexpr std::string_view appearanceTag = "[appearance] ";

// Keeps an absent key apart from one of the wrong type: absent gives none and the default stays
// silently, while a wrong type gives a text that matches no mode name, so the constructor logs it
// as corrupt.
std::optional<std::string> storedText(const Preferences& defaults, const char* key) {
    const auto value = defaults.value(key);
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    return std::string("\x01");  // present, not a text: never a raw value
}

std::string trimmed(const std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

const char* rawValue(AppAppearanceMode mode) {
    switch (mode) {
    case AppAppearanceMode::system: return "system";
    case AppAppearanceMode::light: return "light";
    case AppAppearanceMode::dark: return "dark";
    }
    return "system";
}

const char* rawValue(AppIconMode mode) {
    switch (mode) {
    case AppIconMode::app: return "app";
    case AppIconMode::system: return "system";
    case AppIconMode::light: return "light";
    case AppIconMode::dark: return "dark";
    }
    return "system";
}

AppearancePreferences::AppearancePreferences(std::shared_ptr<Preferences> defaults, AppIconCatalog catalog,
                                             std::shared_ptr<SystemAppearanceProviding> systemAppearance,
                                             std::shared_ptr<SystemThemeObserving> themeObserver,
                                             std::shared_ptr<AppearanceApplying> applicator, IconLogSink log,
                                             bool iconWaitsForRelease)
    : defaults_(std::move(defaults)),
      catalog_(std::move(catalog)),
      systemAppearance_(std::move(systemAppearance)),
      themeObserver_(std::move(themeObserver)),
      applicator_(std::move(applicator)),
      log_(std::move(log)),
      iconHeld_(iconWaitsForRelease) {
    // Needed before the first apply below, which picks the palette and, in system mode, the icon
    // side from it.
    systemIsDark_ = systemAppearance_ && systemAppearance_->isDark();

    const auto mode = storedText(*defaults_, modeKey);
    if (mode) {
        if (*mode == "system") appAppearance_ = AppAppearanceMode::system;
        else if (*mode == "light") appAppearance_ = AppAppearanceMode::light;
        else if (*mode == "dark") appAppearance_ = AppAppearanceMode::dark;
        else this->log(std::string("AppearancePreferences: corrupt app appearance in ") + modeKey + "; using system.");
    }
    const auto icon = storedText(*defaults_, iconModeKey);
    if (icon) {
        if (*icon == "system") iconMode_ = AppIconMode::system;
        else if (*icon == "light") iconMode_ = AppIconMode::light;
        else if (*icon == "dark") iconMode_ = AppIconMode::dark;
        else if (*icon == "app") {
            // A stored "app" is turned into the fixed mode that matches the app appearance, so the
            // appearance must be read first. With appearance dark it becomes dark; with system it
            // becomes system. The writeAll below then stores the converted mode.
            iconMode_ = appAppearance_ == AppAppearanceMode::light  ? AppIconMode::light
                        : appAppearance_ == AppAppearanceMode::dark ? AppIconMode::dark
                                                                    : AppIconMode::system;
        } else {
            this->log(std::string("AppearancePreferences: corrupt icon mode in ") + iconModeKey + "; using system.");
        }
    }
    // Unlike storedText, a value of the wrong type counts as absent here, so canonical puts the
    // default in its place without a log line.
    const auto storedID = [this](const char* key) -> std::optional<std::string> {
        const auto value = defaults_->value(key);
        if (!value) return std::nullopt;
        if (const auto* text = std::get_if<std::string>(&*value)) return *text;
        return std::nullopt;  // not a text: as if absent
    };
    // Goes through the member log, so replacements are still reported when no sink was given.
    const IconLogSink sink = [this](const std::string& line) { this->log(line); };
    lightIconID_ = canonical(storedID(lightIconKey), IconSide::light, catalog_, true, sink);
    darkIconID_ = canonical(storedID(darkIconKey), IconSide::dark, catalog_, true, sink);
    // An absent key leaves lettering on without a message; a key that is present but gives no
    // boolean is logged.
    if (defaults_->contains(letteringKey)) {
        if (const auto value = defaults_->boolValue(letteringKey)) showsLettering_ = *value;
        else this->log(std::string("AppearancePreferences: corrupt button lettering in ") + letteringKey + "; using on.");
    }
    // Must follow all the reads above, because it overwrites every key, with the repaired values
    // and the defaults.
    writeAll();
    // Not forced, yet the palette is sent because nothing has been applied before; so is the icon,
    // unless it is held.
    apply(false);
}

AppearancePreferences::~AppearancePreferences() {
    *alive_ = false;
    // The flag is cleared first, so a handler that still runs during or after this call finds it
    // false, or gone, and does not touch this object.
    if (themeObserver_) themeObserver_->stopObserving();
}

// Trims the stored id and picks between it and the side's default. A stored " x1 " that the
// catalog accepts as "x1" is kept in trimmed form and still logged, since the result differs from
// the stored text.
std::string AppearancePreferences::canonical(const std::optional<std::string>& stored, IconSide side,
                                             const AppIconCatalog& catalog, bool logReplacements,
                                             const IconLogSink& log) {
    const auto fallback = catalog.defaultVariantID(side);
    const auto candidate = stored ? trimmed(*stored) : std::string();
    std::string result;
    if (!catalog.rows().empty()) result = catalog.accepts(candidate, side) ? candidate : fallback;
    else result = candidate.empty() ? fallback : candidate;
    if (stored && !stored->empty() && logReplacements && result != *stored && log) {
        log(std::string("AppearancePreferences: replacing ") + sideName(side) + " icon id " + *stored + " with " +
            result + ".");
    }
    return result;
}

void AppearancePreferences::log(const std::string& line) const {
    if (log_) log_(line);
    else logLine(appearanceTag, line);
}

void AppearancePreferences::notify() {
    // Loops over a copy, because an observer may call addObserver, which can reallocate the list.
    // An observer added this way is first called at the next notification.
    const auto observers = observers_;
    for (const auto& observer : observers) observer();
}

void AppearancePreferences::start() {
    if (!didStartObserving_) {
        didStartObserving_ = true;
        if (themeObserver_) {
            // The handler holds the flag weakly, so it neither keeps it alive nor relies on the
            // observer dropping the handler when this object goes.
            std::weak_ptr<bool> alive = alive_;
            themeObserver_->startObserving([this, alive] {
                const auto lock = alive.lock();
                if (lock && *lock) refreshSystemAppearance();
            });
        }
    }
    // Catches a scheme change that happened between construction and observing. The forced apply
    // then sends the icon even if unchanged, but not while it is held.
    refreshSystemAppearance();
    apply(true);
}

void AppearancePreferences::refreshSystemAppearance() {
    const bool dark = systemAppearance_ && systemAppearance_->isDark();
    // The handler may fire without a real change; this keeps such calls from applying and
    // notifying for nothing.
    if (dark == systemIsDark_) return;
    systemIsDark_ = dark;
    apply(false);
    notify();
}

bool AppearancePreferences::effectiveIconIsDark() const {
    switch (iconMode_) {
    case AppIconMode::light: return false;
    case AppIconMode::dark: return true;
    case AppIconMode::system: return systemIsDark_;
    // The constructor converts a stored app mode, but setIconMode can still set it; it then
    // follows the app appearance, and the desktop when that is system.
    case AppIconMode::app:
        if (appAppearance_ == AppAppearanceMode::light) return false;
        if (appAppearance_ == AppAppearanceMode::dark) return true;
        return systemIsDark_;
    }
    return false;
}

void AppearancePreferences::setAppAppearance(AppAppearanceMode mode) {
    appAppearance_ = mode;
    if (!suppress_) {
        writeAll();
        apply(false);
    }
    notify();
}

void AppearancePreferences::setIconMode(AppIconMode mode) {
    iconMode_ = mode;
    if (!suppress_) {
        writeAll();
        apply(false);
    }
    notify();
}

void AppearancePreferences::setShowsLettering(bool value) {
    showsLettering_ = value;
    if (!suppress_) {
        writeAll();
        apply(false);
    }
    notify();
}

void AppearancePreferences::setLightIconID(const std::string& id) {
    const auto old = lightIconID_;
    lightIconID_ = id;
    // The field already holds the new id here, and commitIcon restores the old one through the
    // reference if the id is refused. The notification follows in both cases, so a view showing
    // the refused id renders the kept one again.
    commitIcon(lightIconID_, IconSide::light, old);
    notify();
}

void AppearancePreferences::setDarkIconID(const std::string& id) {
    const auto old = darkIconID_;
    darkIconID_ = id;
    commitIcon(darkIconID_, IconSide::dark, old);
    notify();
}

void AppearancePreferences::commitIcon(std::string& property, IconSide side, const std::string& oldValue) {
    if (suppress_) return;
    if (catalog_.accepts(property, side)) {
        writeAll();
        apply(false);
        return;
    }
    log(std::string("AppearancePreferences: rejected ") + sideName(side) + " icon id " + property + "; keeping " +
        oldValue + ".");
    suppress_ = true;
    property = oldValue;
    suppress_ = false;
}

// Stores the fields as they stand, so callers must have validated the icon ids before.
void AppearancePreferences::writeAll() {
    defaults_->setText(modeKey, rawValue(appAppearance_));
    defaults_->setText(iconModeKey, rawValue(iconMode_));
    defaults_->setText(lightIconKey, lightIconID_);
    defaults_->setText(darkIconKey, darkIconID_);
    defaults_->setBool(letteringKey, showsLettering_);
}

void AppearancePreferences::apply(bool forceIcon) {
    std::optional<AppAppearanceMode> target;
    if (appAppearance_ != AppAppearanceMode::system) target = appAppearance_;
    // Following the desktop, its change of scheme is a change of the palette too.
    const bool followedChange = !target && appliedSystemDark_ != systemIsDark_;
    if (!didApplyAppearance_ || target != appliedAppearance_ || followedChange) {
        if (applicator_) applicator_->setAppearance(target, systemIsDark_);
        appliedAppearance_ = target;
        appliedSystemDark_ = systemIsDark_;
        didApplyAppearance_ = true;
    }
    // The palette is already up to date at this point. Leaving before the lookup avoids decoding,
    // and a forced call is held back as well.
    if (iconHeld_) return;
    // The icon style is always regular on this desktop: the chosen image is used.
    auto image = resolvedIconImage();
    // Compares pointers, not pixels. This works because the catalog returns the same object while
    // it is cached and its files are unchanged; a newly decoded image counts as a change.
    // didApplyIcon_ is needed because a first result of none would equal the initial empty
    // reference.
    if (!forceIcon && didApplyIcon_ && image == appliedIconImage_) return;
    if (applicator_) applicator_->setApplicationIcon(image);
    appliedIconImage_ = std::move(image);
    didApplyIcon_ = true;
}

void AppearancePreferences::releaseIcon() {
    if (!iconHeld_) return;
    // Must be cleared before apply, which would otherwise return without touching the icon.
    iconHeld_ = false;
    apply(true);
}

// Tries the chosen id of the active side, then that side's default, and otherwise returns none,
// which the applicator takes as the installed icon. The stored choice is not changed by a
// fallback, so it is tried first again at the next apply.
IconImageRef AppearancePreferences::resolvedIconImage() {
    const bool dark = effectiveIconIsDark();
    const auto side = dark ? IconSide::dark : IconSide::light;
    const auto& id = dark ? darkIconID_ : lightIconID_;
    if (auto image = catalog_.loadVariant(id, showsLettering_, false)) return image;
    const auto fallback = catalog_.defaultVariantID(side);
    // When the chosen id is itself the default, a second lookup would only repeat the failed one.
    if (fallback != id) {
        if (auto image = catalog_.loadVariant(fallback, showsLettering_, false)) {
            log("AppearancePreferences: no raster for " + id + "; using " + fallback + ".");
            return image;
        }
    }
    log("AppearancePreferences: no raster for " + id + ". The window icon stays the installed icon until quit.");
    return nullptr;
}

}  // namespace vantle::app
