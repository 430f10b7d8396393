// The companion setup sheet as a person opens it, for the tests and screenshots that look at it: the
// setup section of a handheld before its first companion setup, in a window of its own, and the
// sheet it opens over that window.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

#include "Devices/CompanionControl.hpp"
#include "Devices/CompanionSetupSection.hpp"
#include "VantleModels/Records.hpp"

namespace vantle::apptest {

// A handheld before its first companion setup: no status known yet. (The sheet's look does not
// depend on the control; the real one needs a handheld on adb, so nothing is installed or removed.)
class NoCompanionYet final : public app::CompanionControl {
public:
    std::optional<AndroidCompanion::Status> companionStatus(std::int64_t) const override { return std::nullopt; }
    void installCompanion(const Device&, const std::string&, Done done) override {
        done(std::string("Not installed: no handheld behind this sheet."));
    }
    void removeCompanion(const Device&, Done done) override {
        done(std::string("Not removed: no handheld behind this sheet."));
    }
};

class CompanionSheetOverHost {
public:
    explicit CompanionSheetOverHost(const Device& device) {
        host_.resize(520, 200);
        section_ = new app::CompanionSetupSection(device, companion_, &host_);
        section_->setGeometry(20, 20, 480, 160);
    }

    // Shows the window holding the setup section; false when it was not on screen within `limitMs`.
    bool showHost(int limitMs) {
        host_.show();
        return QTest::qWaitForWindowExposed(&host_, limitMs);
    }

    // Opens the setup sheet over the shown window; null when it did not open, or was not on screen
    // within `limitMs`.
    QDialog* openSheet(int limitMs) {
        QPointer<QDialog> sheet = section_->openSetup();
        if (!sheet || !QTest::qWaitForWindowExposed(sheet, limitMs)) return nullptr;
        return sheet;
    }

private:
    NoCompanionYet companion_;
    QWidget host_;
    app::CompanionSetupSection* section_ = nullptr;
};

}  // namespace vantle::apptest
