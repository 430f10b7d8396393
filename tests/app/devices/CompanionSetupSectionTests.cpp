/*
 * Drives the companion section of a handheld's page as a person would, with a fake control in
 * place of the real companion link. Each test seeds the fake's status map, shows the section,
 * finds its widgets by object name and opens the setup sheet from it. An install or a removal then
 * stays under way until the test calls answer(), so the working state can be checked before the
 * outcome. Statuses are read back from the same map, which a successful removal changes.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <map>

#include "Devices/CompanionControl.hpp"
#include "Devices/CompanionSetupSection.hpp"
#include "SheetTestSupport.hpp"

namespace vantle::app {
namespace {

using sheettest::waitFor;

// The coordinator's companion link is not part of these tests: this one keeps statuses in a map
// and holds each operation until the test answers it.
class HeldCompanion final : public CompanionControl {
public:
    // Keyed by device id; an id with no entry stands for a companion that has not answered.
    std::map<std::int64_t, AndroidCompanion::Status> statuses;
    std::vector<std::string> installs;
    int removals = 0;
    // The one operation under way. A second one started before answer() would replace it, and the
    // first would go unanswered.
    Done pending;

    std::optional<AndroidCompanion::Status> companionStatus(std::int64_t id) const override {
        const auto found = statuses.find(id);
        if (found == statuses.end()) return std::nullopt;
        return found->second;
    }
    // Records the network name and leaves the status map alone, even on success, so a later setup
    // still sees the old network.
    void installCompanion(const Device&, const std::string& network, Done done) override {
        installs.push_back(network);
        pending = std::move(done);
    }
    void removeCompanion(const Device& device, Done done) override {
        ++removals;
        // The device and the callback are captured by copy, because this runs from answer(), after
        // removeCompanion has returned and its parameters are gone.
        pending = [this, device, done](const std::optional<std::string>& failure) {
            if (!failure) {
                // Needs a device with an id. The entry goes before the signal and before done, so
                // a listener that asks for the status again already finds none.
                statuses.erase(*device.id);
                emit companionStatusesChanged();
            }
            done(failure);
        };
    }
    void answer(const std::optional<std::string>& failure = std::nullopt) {
        // Taken out and cleared before the call, so that an operation started from within done
        // keeps its own pending callback. Something must be pending when answer() is called.
        auto done = std::move(pending);
        pending = nullptr;
        done(failure);
    }
};

Device handheld(std::optional<std::int64_t> id) {
    Device device;
    device.id = id;
    device.serial = "RP5SIM0001";
    device.displayName = "Retroid Pocket 5";
    return device;
}

// Said whether the handheld is offline or connected: only the companion's status is unknown.
const QString unknown = QStringLiteral(
    "Companion status unknown — the companion has not answered from this handheld. Existing setup is retained.");

TEST(CompanionSetupSection, WithoutAStatusItOffersOnlySetUp) {
    // No id at all, and an id the empty map does not hold: both have to read as unknown.
    for (const auto id : {std::optional<std::int64_t>(), std::optional<std::int64_t>(7)}) {
        HeldCompanion control;
        CompanionSetupSection section(handheld(id), control);
        // isVisible() is true only when the parents are shown too, so without this the visibility
        // checks would fail.
        section.show();
        EXPECT_EQ(section.findChild<QLabel*>("companionStatus")->text(), unknown);
        EXPECT_TRUE(section.findChild<QPushButton*>("setUpCompanion")->isVisible());
        EXPECT_FALSE(section.findChild<QPushButton*>("removeCompanion")->isVisible());
        QPointer<QDialog> sheet = section.openSetup();
        EXPECT_EQ(sheet->findChild<QLineEdit*>("network")->text(), QString());
        sheet->reject();
    }
}

TEST(CompanionSetupSection, TheSheetPrefillsTheNetworkAndInstallsOnlyWithConsentAndAUsableName) {
    HeldCompanion control;
    // The fourth value is the network the sheet prefills, the fifth the sentence the section
    // shows.
    control.statuses[7] = AndroidCompanion::Status{3, true, true, "HomeNet", "Ready <b>to recover</b>", {}, {}, {}};
    CompanionSetupSection section(handheld(7), control);
    section.show();
    // The handheld's sentence is shown as it is, markup and all.
    EXPECT_EQ(section.findChild<QLabel*>("companionStatus")->text(), QStringLiteral("Ready <b>to recover</b>"));
    // A QLabel left on its default format would detect the tags and render them as bold.
    EXPECT_EQ(section.findChild<QLabel*>("companionStatus")->textFormat(), Qt::PlainText);

    QPointer<QDialog> sheet = section.openSetup();
    auto* network = sheet->findChild<QLineEdit*>("network");
    auto* consent = sheet->findChild<QCheckBox*>("consent");
    auto* install = sheet->findChild<QPushButton*>("install");
    EXPECT_EQ(network->text(), QStringLiteral("HomeNet"));
    EXPECT_FALSE(consent->isChecked());
    EXPECT_FALSE(install->isEnabled());
    QTest::keyClick(network, Qt::Key_Return);  // Return does nothing without consent
    EXPECT_TRUE(control.installs.empty());

    // Given before the table, so that from here the name alone decides whether Install is enabled.
    consent->setChecked(true);
    const struct {
        QString typed;
        bool usable;
    } names[] = {
        {QStringLiteral("   "), false},
        {QStringLiteral("123456789012345678901234567890123"), false},  // 33 bytes
        {QStringLiteral("Café Wi-Fi ÅÄÖ ü ü ü ü ü ü ü"), false},        // 28 characters, 39 bytes
        {QStringLiteral("bad\tname"), false},
        {QStringLiteral("12345678901234567890123456789012"), true},   // 32 bytes
        {QStringLiteral("  it's $(reboot) "), true},
    };
    // The last row stays in the field and is what Return submits below, so it has to be a usable
    // name.
    for (const auto& n : names) {
        network->setText(n.typed);
        EXPECT_EQ(install->isEnabled(), n.usable) << n.typed.toStdString();
    }
    QTest::keyClick(network, Qt::Key_Return);
    // The spaces around the name are trimmed, while the quote and the shell characters arrive
    // unchanged.
    ASSERT_EQ(control.installs, std::vector<std::string>{"it's $(reboot)"});
    // The QPointer turns null once the sheet is deleted.
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));

    // Working: the spinner, both buttons off, no message; then the success line.
    EXPECT_TRUE(section.busy());
    EXPECT_TRUE(section.findChild<QWidget*>("companionSpinner")->isVisible());
    EXPECT_FALSE(section.findChild<QPushButton*>("setUpCompanion")->isEnabled());
    EXPECT_FALSE(section.findChild<QPushButton*>("removeCompanion")->isEnabled());
    control.answer();
    EXPECT_FALSE(section.busy());
    EXPECT_EQ(section.findChild<QLabel*>("companionMessage")->text(),
              QStringLiteral("Companion installed. Open it on the handheld to add the Play on PC tile."));

    // The next setup starts from the companion's network again, consent off.
    sheet = section.openSetup();
    // HomeNet comes from the status in the map, not from the name typed last time.
    EXPECT_EQ(sheet->findChild<QLineEdit*>("network")->text(), QStringLiteral("HomeNet"));
    EXPECT_FALSE(sheet->findChild<QCheckBox*>("consent")->isChecked());
    sheet->reject();
}

TEST(CompanionSetupSection, AFailureIsItsTextAndARemovalFallsBackToOffline) {
    HeldCompanion control;
    control.statuses[7] = AndroidCompanion::Status{3, true, true, "HomeNet", "Recovery ready on HomeNet", {}, {}, {}};
    CompanionSetupSection section(handheld(7), control);
    section.show();
    QPointer<QDialog> sheet = section.openSetup();
    sheet->findChild<QCheckBox*>("consent")->setChecked(true);
    // The name is left as prefilled, so consent is enough to enable Install.
    QTest::mouseClick(sheet->findChild<QPushButton*>("install"), Qt::LeftButton);
    control.answer(AndroidCompanion::Failure::usbRequired().what());
    EXPECT_EQ(section.findChild<QLabel*>("companionMessage")->text().toStdString(),
              AndroidCompanion::Failure::usbRequired().what());

    // The failed install left the status in place, so the button is still there to click.
    QTest::mouseClick(section.findChild<QPushButton*>("removeCompanion"), Qt::LeftButton);
    EXPECT_EQ(control.removals, 1);
    // Starting the removal already hides the install's failure text, before any answer comes.
    EXPECT_FALSE(section.findChild<QLabel*>("companionMessage")->isVisible());
    control.answer();
    EXPECT_FALSE(section.findChild<QPushButton*>("removeCompanion")->isVisible());
    EXPECT_EQ(section.findChild<QLabel*>("companionStatus")->text(), unknown);
    EXPECT_FALSE(section.findChild<QLabel*>("companionMessage")->isVisible());  // no success line for a removal
}

}  // namespace
}  // namespace vantle::app
