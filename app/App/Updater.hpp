#pragma once

#include <string>

namespace vantle::app {

// The software-update service behind "Check for Updates…".
class Updater {
public:
    virtual ~Updater() = default;
    // Whether a check can be started now; the menu item is enabled exactly then.
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    // How this copy of Vantle gets its updates, for the item's tooltip.
    virtual std::string explanation() const = 0;
};

// The Linux build has no update feed: Vantle comes from the distribution's package manager or
// from its source, and updates arrive the same way. Nothing is ever downloaded or run from here,
// and the check is never offered.
class PackageManagedUpdater final : public Updater {
public:
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
    std::string explanation() const override {
        return "Vantle is updated by your package manager, or by building a newer copy of its source.";
    }
};

}  // namespace vantle::app
