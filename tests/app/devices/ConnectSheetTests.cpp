#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QTest>

#include "../../support/ShownNotifications.hpp"
#include "Design/QtDesign.hpp"
#include "Devices/ConnectSheet.hpp"
#include "Devices/PairingQRView.hpp"
#include "Devices/SheetSymbols.hpp"
#include "SheetTestSupport.hpp"
#include "../../support/InOwnProcess.hpp"
#include "../Contrast.hpp"
#include "VantleADB/ProcessRunner.hpp"

namespace vantle::app {
namespace {

using sheettest::shownTexts;
using sheettest::StderrCapture;
using sheettest::waitFor;
using Kind = ConnectSheetModel::Stage::Kind;

constexpr const char* wifiHost = "192.168.1.42";

class ConnectSheetTest : public sheettest::SheetRig {
protected:
    void SetUp() override {
        SheetRig::SetUp();
        if (HasFatalFailure()) return;
        addWiFiHandheld(wifiHost);
        adbCommands();
    }

    // A sheet whose delayed close waits for the test to run it.
    ConnectSheet* openSheet(const ConnectRequest& request, QWidget* over = nullptr) {
        ConnectSheetOptions options;
        options.schedule = [this](int ms, std::function<void()> action) {
            scheduledMs_.push_back(ms);
            scheduled_.push_back(std::move(action));
        };
        auto* sheet = new ConnectSheet(*link_, request, over, options);
        sheet->show();
        return sheet;
    }

    static QLineEdit* field(ConnectSheet* sheet, const char* name) { return sheet->findChild<QLineEdit*>(name); }
    static QPushButton* button(ConnectSheet* sheet, const char* name) { return sheet->findChild<QPushButton*>(name); }

    std::string allArgv() {
        std::string all;
        for (const auto& line : adbCommands()) all += line.dump() + "\n";
        return all;
    }

    // What zbarimg reads from a grab of the sheet's QR card.
    static std::string scanned(ConnectSheet* sheet) {
        auto* view = sheet->findChild<PairingQRView*>("qrCode");
        EXPECT_TRUE(view && view->hasCode());
        const QImage image = view->grab().toImage();
        sessiontest::TempDir folder;
        const auto file = folder.path() / "code.png";
        EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
        ProcessRunner runner;
        const auto result = runner.run("/usr/bin/zbarimg", {"--raw", "-q", file.string()}, 60);
        std::string text = result.stdoutText;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    std::vector<int> scheduledMs_;
    std::vector<std::function<void()>> scheduled_;
};

TEST_F(ConnectSheetTest, CodePairingConnectsClosesAfterTheDelayAndKeepsTheCodeSecret) {
    control({"pairing", std::string(wifiHost) + ":37123", "482913"});
    sleeper_->open();
    StderrCapture stderrText;
    ShownNotifications shown;
    // Over a window of its own, as the application opens it over the main window.
    QWidget owner;
    owner.resize(800, 600);
    owner.show();
    QPointer<ConnectSheet> sheet = openSheet({wifiHost, "37123"}, &owner);
    EXPECT_EQ(sheet->findChild<QLabel*>("discoveryHint")->text(),
              QStringLiteral("Found the handheld at 192.168.1.42 — just enter the code"));
    QTest::keyClicks(field(sheet, "code"), "48a29 13x9");
    EXPECT_EQ(field(sheet, "code")->text(), QStringLiteral("482913"));
    ASSERT_TRUE(button(sheet, "pair")->isEnabled());
    QTest::keyClick(field(sheet, "code"), Qt::Key_Return);  // Return presses Pair
    EXPECT_EQ(sheet->model().stage().kind, Kind::pairing);
    EXPECT_EQ(button(sheet, "dismiss")->text(), QStringLiteral("Close"));
    EXPECT_FALSE(field(sheet, "code")->isEnabled());

    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::succeeded; }))
        << sheet->model().statusText();
    EXPECT_EQ(sheet->findChild<QLabel*>("status")->text(), QStringLiteral("Connected — Retroid Pocket 5"));
    EXPECT_EQ(button(sheet, "dismiss")->text(), QStringLiteral("Done"));
    // Each step of the pairing is said once; the connection itself is said by the main window once
    // the sheet has closed (the sheet's own words would go with it).
    shown.settle();
    EXPECT_EQ(shown.names, (QStringList{QStringLiteral("Pairing…"), QStringLiteral("Paired — connecting…")}));
    // Said by the window the sheet opened over, which outlives the sheet: a screen reader that
    // reads the words after the sheet has closed still finds them.
    EXPECT_EQ(shown.windows, (QList<const QWidget*>{&owner, &owner}));
    const QStringList texts = shownTexts(sheet, {QStringLiteral("code")});
    EXPECT_FALSE(texts.join('\n').contains(QStringLiteral("482913"))) << texts.join('\n').toStdString();
    ASSERT_TRUE(coordinator_->ensureStore()->device(std::string(wifiHost) + ":5555"));

    // It closes itself 1.4 s later, and only then.
    ASSERT_EQ(scheduledMs_, std::vector<int>{1400});
    EXPECT_TRUE(sheet->isVisible());
    scheduled_.front()();
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));

    const std::string argv = allArgv();
    EXPECT_NE(argv.find(R"(["pair","192.168.1.42:37123"])"), std::string::npos) << argv;
    EXPECT_EQ(argv.find("482913"), std::string::npos) << argv;
    EXPECT_EQ(stderrText.text().find("482913"), std::string::npos);
}

TEST_F(ConnectSheetTest, AWrongCodeIsOneInlineLineThatNeverHoldsTheCode) {
    control({"pairing", std::string(wifiHost) + ":37123", "482913"});
    sleeper_->open();
    StderrCapture stderrText;
    QPointer<ConnectSheet> sheet = openSheet({wifiHost, "37123"});
    QTest::keyClicks(field(sheet, "code"), "135790");
    QTest::mouseClick(button(sheet, "pair"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::failed; }));

    const QString line = sheet->findChild<QLabel*>("status")->text();
    EXPECT_FALSE(line.isEmpty());
    EXPECT_FALSE(line.contains('\n'));
    EXPECT_TRUE(line.contains(QStringLiteral("the code was wrong"))) << line.toStdString();
    const QString texts = shownTexts(sheet, {QStringLiteral("code")}).join('\n');
    EXPECT_FALSE(texts.contains(QStringLiteral("135790")));
    EXPECT_FALSE(texts.contains(QStringLiteral("482913")));
    for (auto* widget : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QMessageBox*>(widget), nullptr);
    // The controls come back, the sheet stays open and nothing closes it later.
    EXPECT_TRUE(button(sheet, "pair")->isEnabled());
    EXPECT_EQ(button(sheet, "dismiss")->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(scheduled_.empty());
    EXPECT_FALSE(sheet->findChild<QPushButton*>("tryAgain")->isVisible());  // code mode has no Try Again

    EXPECT_EQ(allArgv().find("135790"), std::string::npos);
    EXPECT_EQ(stderrText.text().find("135790"), std::string::npos);
    sheet->reject();
}

TEST_F(ConnectSheetTest, TypedInputIsCheckedBeforeAnythingReachesAdb) {
    QPointer<ConnectSheet> sheet = openSheet({});
    auto* code = field(sheet, "code");
    QTest::keyClicks(code, "ab");
    EXPECT_EQ(code->text(), QString());
    QTest::keyClicks(code, "1234567");
    EXPECT_EQ(code->text(), QStringLiteral("123456"));
    code->clear();
    code->insert(QStringLiteral("12 34 56"));
    EXPECT_EQ(code->text(), QStringLiteral("123456"));
    code->clear();
    code->insert(QStringLiteral("12٣45"));
    EXPECT_EQ(code->text(), QStringLiteral("1245"));
    code->setText(QStringLiteral("482913"));

    // No target: nothing to pair with.
    EXPECT_FALSE(button(sheet, "pair")->isEnabled());
    QTest::mouseClick(sheet->findChild<QToolButton*>("manualToggle"), Qt::LeftButton);
    field(sheet, "host")->setText(QStringLiteral("-x"));
    field(sheet, "pairingPort")->setText(QStringLiteral("37000"));
    field(sheet, "connectPort")->setText(QStringLiteral("5555"));
    EXPECT_FALSE(button(sheet, "pair")->isEnabled());
    EXPECT_FALSE(button(sheet, "connect")->isEnabled());
    EXPECT_TRUE(sheet->findChild<QLabel*>("addressProblem")->isVisible());
    field(sheet, "host")->setText(QStringLiteral("192.168.1.42"));
    field(sheet, "pairingPort")->setText(QStringLiteral("0"));
    EXPECT_FALSE(button(sheet, "pair")->isEnabled());
    EXPECT_TRUE(button(sheet, "connect")->isEnabled());
    field(sheet, "pairingPort")->setText(QStringLiteral("37000"));
    EXPECT_TRUE(button(sheet, "pair")->isEnabled());
    EXPECT_FALSE(sheet->findChild<QLabel*>("addressProblem")->isVisible());
    EXPECT_TRUE(adbCommands().empty());

    // Connect only, at the typed address.
    sleeper_->open();
    QTest::mouseClick(button(sheet, "connect"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::succeeded; })) << sheet->model().statusText();
    EXPECT_EQ(sheet->model().statusText(), "Connected — Retroid Pocket 5");
    sheet->reject();
}

TEST_F(ConnectSheetTest, TheQRCardReadsBackAsThePayloadAndNoScanEndsWithTryAgain) {
    QPointer<ConnectSheet> sheet = openSheet({});
    sheet->setMethod(ConnectSheetModel::Method::qr);
    EXPECT_EQ(sheet->model().stage().kind, Kind::waiting);
    EXPECT_EQ(sheet->findChild<QLabel*>("status")->text(), QStringLiteral("Waiting for the handheld to scan…"));
    EXPECT_FALSE(button(sheet, "pair")->isVisible());
    EXPECT_TRUE(sheet->findChild<QWidget*>("methodPicker")->isEnabled());

    const std::string first = scanned(sheet);
    EXPECT_EQ(first, sheet->model().qr().payload());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^WIFI:T:ADB;S:studio-[a-z0-9]{8};P:[a-z0-9]{10};;$"))
                    .match(QString::fromStdString(first))
                    .hasMatch())
        << first;

    // 120 s of the manual clock pass without the service appearing.
    const auto startedAt = clock_.now();
    sleeper_->open();
    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::failed; }));
    EXPECT_GE(clock_.now() - startedAt, std::chrono::seconds(120));
    EXPECT_EQ(sheet->findChild<QLabel*>("status")->text(),
              QStringLiteral("No scan detected — reopen “Pair device with QR code” on the handheld and try again."));
    auto* tryAgain = sheet->findChild<QPushButton*>("tryAgain");
    ASSERT_TRUE(tryAgain->isVisible());

    // Back in code mode the failure stays; returning to QR shows it again and starts no wait.
    sheet->setMethod(ConnectSheetModel::Method::code);
    EXPECT_EQ(sheet->model().stage().kind, Kind::failed);
    sheet->setMethod(ConnectSheetModel::Method::qr);
    EXPECT_EQ(sheet->model().stage().kind, Kind::failed);

    QTest::mouseClick(tryAgain, Qt::LeftButton);
    EXPECT_EQ(sheet->model().stage().kind, Kind::waiting);
    const std::string second = scanned(sheet);
    EXPECT_EQ(second, sheet->model().qr().payload());
    EXPECT_NE(second, first);
    sheet->reject();
}

TEST_F(ConnectSheetTest, TheAdvertisedQRServicePairsAndConnects) {
    StderrCapture stderrText;
    QPointer<ConnectSheet> sheet = openSheet({});
    sheet->setMethod(ConnectSheetModel::Method::qr);
    const ADBPairingQRCode qr = sheet->model().qr();
    // The first look at adb's list has happened and found nothing.
    ASSERT_TRUE(waitFor([&] { return sleeper_->sleeps() >= 1; }));
    // A handheld scanning an older code announces another name: ignored.
    control({"mdns", "add", "studio-oldoldol", "_adb-tls-pairing._tcp", "192.168.1.43:40001"});
    control({"pairing", "192.168.1.43:40001", "oldpassword"});
    control({"mdns", "add", qr.serviceName, "_adb-tls-pairing._tcp", std::string(wifiHost) + ":41234"});
    control({"pairing", std::string(wifiHost) + ":41234", qr.password});
    sleeper_->open();

    ASSERT_TRUE(waitFor([&] { return !sheet || sheet->model().stage().kind == Kind::succeeded ||
                                     sheet->model().stage().kind == Kind::failed; }));
    ASSERT_EQ(sheet->model().stage().kind, Kind::succeeded) << sheet->model().statusText();
    EXPECT_EQ(sheet->model().statusText(), "Connected — Retroid Pocket 5");
    EXPECT_FALSE(sheet->findChild<QWidget*>("methodPicker")->isEnabled());
    ASSERT_EQ(scheduledMs_, std::vector<int>{1400});
    scheduled_.front()();
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));

    const std::string argv = allArgv();
    EXPECT_NE(argv.find(R"(["pair","192.168.1.42:41234"])"), std::string::npos) << argv;
    EXPECT_EQ(argv.find("192.168.1.43:40001"), std::string::npos) << argv;
    EXPECT_EQ(argv.find(qr.password), std::string::npos);
    EXPECT_EQ(stderrText.text().find(qr.password), std::string::npos);
}

// Without the QR library the QR pane shows no code and says why, naming the library and its package,
// and points to the pairing code; its own texts stay and its wait runs as with a code (no handheld can
// scan, so it ends in the no-scan failure). The library is opened once per process, so the test runs
// again in a process of its own with it named as one that is not there.
TEST_F(ConnectSheetTest, WithoutTheQRLibraryTheQRPaneSaysWhyAndPointsToThePairingCode) {
    if (!std::getenv("VANTLE_TEST_SONAME_LIBQRENCODE")) {
        EXPECT_TRUE(testsupport::passesInOwnProcess({{"VANTLE_TEST_SONAME_LIBQRENCODE", "libqrencode-vantle-absent.so.4"}}))
            << "the test failed without the library";
        return;
    }
    QPointer<ConnectSheet> sheet = openSheet({});
    QTest::mouseClick(button(sheet, "qrSegment"), Qt::LeftButton);
    auto* code = sheet->findChild<PairingQRView*>("qrCode");
    auto* problem = sheet->findChild<QLabel*>("qrProblem");
    ASSERT_TRUE(code && problem);
    EXPECT_FALSE(code->isVisible());
    EXPECT_TRUE(problem->isVisible());
    const QString text = problem->text();
    // In plain words: which file is missing and which package brings it, then what to do meanwhile.
    EXPECT_TRUE(text.contains(QStringLiteral("libqrencode-vantle-absent.so.4"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Install libqrencode-vantle-absent4,"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("No such file"))) << "the linker's own words: " << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" Pair with a pairing code instead."))) << text.toStdString();
    // The pane's own texts and its wait are as with a code.
    EXPECT_EQ(sheet->model().stage().kind, Kind::waiting);
    int pointers = 0;
    for (auto* label : sheet->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Point the handheld's camera at this code.")) {
            ++pointers;
            EXPECT_TRUE(label->isVisible());
        }
    }
    EXPECT_EQ(pointers, 1);

    // The pairing code pane is as it always is.
    QTest::mouseClick(button(sheet, "codeSegment"), Qt::LeftButton);
    EXPECT_FALSE(problem->isVisible());
    EXPECT_EQ(sheet->model().stage().kind, Kind::idle);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
}

namespace {

using apptest::contrast;

// The colour most pixels of `area` have (a segment's fill: its title covers few of them), and the
// pixel that stands out from it the most (the core of the title's strokes).
std::pair<QRgb, QRgb> fillAndInk(const QImage& shot, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y) | 0xff000000u];
    }
    const QRgb fill = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    QRgb ink = fill;
    for (const auto& [colour, count] : counts) {
        if (contrast(colour, fill) > contrast(ink, fill)) ink = colour;
    }
    return {fill, ink};
}

}  // namespace

// Which way of pairing is chosen shows at a glance in either appearance: the chosen segment's fill
// stands apart from the other's, and its title stands out from that fill, after a click on either.
TEST_F(ConnectSheetTest, TheChosenWayOfPairingStandsOutInLightAndDark) {
    for (const auto mode : {AppAppearanceMode::light, AppAppearanceMode::dark}) {
        SCOPED_TRACE(mode == AppAppearanceMode::dark ? "dark" : "light");
        QtAppearanceApplier().setAppearance(mode, false);
        QPointer<ConnectSheet> sheet = openSheet({});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        for (const char* chosen : {"qrSegment", "codeSegment"}) {
            SCOPED_TRACE(chosen);
            QPushButton* on = button(sheet, chosen);
            QPushButton* off = button(sheet, std::string_view(chosen) == "qrSegment" ? "codeSegment" : "qrSegment");
            QTest::mouseClick(on, Qt::LeftButton);
            ASSERT_TRUE(on->isChecked() && !off->isChecked());
            const QImage shot = sheet->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const auto inside = [&](QPushButton* segment) {
                const QRect box(segment->mapTo(sheet.data(), QPoint(0, 0)), segment->size());
                return box.adjusted(3, 3, -3, -3);
            };
            const auto [onFill, onInk] = fillAndInk(shot, inside(on));
            const auto [offFill, offInk] = fillAndInk(shot, inside(off));
            EXPECT_GE(contrast(onFill, offFill), 1.5) << "chosen " << qPrintable(QColor(onFill).name()) << ", other "
                                                      << qPrintable(QColor(offFill).name());
            EXPECT_GE(contrast(onInk, onFill), 4.5) << "title " << qPrintable(QColor(onInk).name()) << " on "
                                                    << qPrintable(QColor(onFill).name());
            EXPECT_GE(contrast(offInk, offFill), 4.5) << "title " << qPrintable(QColor(offInk).name()) << " on "
                                                      << qPrintable(QColor(offFill).name());
        }
        QTest::keyClick(sheet, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
    }
    QtAppearanceApplier().setAppearance(std::nullopt, false);
}

// Assistive technology's toggle on a segment chooses that way of pairing, as a click does: the
// pane follows the checked segment.
TEST_F(ConnectSheetTest, TheSegmentsToggleActionSwitchesThePane) {
    QPointer<ConnectSheet> sheet = openSheet({});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto* code = sheet->findChild<QWidget*>("qrCode");
    ASSERT_TRUE(code);
    for (const char* chosen : {"qrSegment", "codeSegment"}) {
        SCOPED_TRACE(chosen);
        QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(button(sheet, chosen));
        ASSERT_TRUE(segment && segment->actionInterface());
        EXPECT_EQ(segment->role(), QAccessible::RadioButton);
        segment->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QApplication::processEvents();
        EXPECT_TRUE(button(sheet, chosen)->isChecked());
        const bool qr = std::string_view(chosen) == "qrSegment";
        EXPECT_EQ(sheet->model().method(), qr ? ConnectSheetModel::Method::qr : ConnectSheetModel::Method::code);
        EXPECT_EQ(sheet->model().stage().kind, qr ? Kind::waiting : Kind::idle) << "the QR wait runs only on its pane";
        EXPECT_EQ(code->isVisibleTo(sheet), qr);
    }
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
}

TEST_F(ConnectSheetTest, LeavingTheQRPaneEndsTheWaitSilently) {
    QPointer<ConnectSheet> sheet = openSheet({});
    sheet->setMethod(ConnectSheetModel::Method::qr);
    ASSERT_TRUE(waitFor([&] { return sleeper_->sleeps() >= 1; }));

    // Switching to code mode: the wait stops at once, and its answer is dropped unseen.
    QTest::mouseClick(button(sheet, "codeSegment"), Qt::LeftButton);
    EXPECT_EQ(sheet->model().stage().kind, Kind::idle);
    EXPECT_FALSE(sheet->findChild<QWidget*>("statusRow")->isVisible());
    ASSERT_TRUE(waitFor([&] { return sleeper_->stoppedWaits() == 1 && sheet->droppedAnswers() == 1; }));
    EXPECT_EQ(sheet->model().stage().kind, Kind::idle);
    EXPECT_FALSE(sheet->findChild<QWidget*>("statusRow")->isVisible());

    // Back to QR: a new wait for the same code; closing the sheet ends it too.
    const auto qr = sheet->model().qr();
    QTest::mouseClick(button(sheet, "qrSegment"), Qt::LeftButton);
    EXPECT_EQ(sheet->model().stage().kind, Kind::waiting);
    EXPECT_EQ(sheet->model().qr(), qr);
    ASSERT_TRUE(waitFor([&] { return sleeper_->sleeps() >= 2; }));
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return sheet.isNull() && sleeper_->stoppedWaits() == 2; }));
}

}  // namespace
}  // namespace vantle::app

namespace vantle::app {
namespace {

TEST_F(ConnectSheetTest, AnAdvertisedPairingDialogBecomesTheTargetWhileTheSheetIsOpen) {
    sleeper_->open();
    QPointer<ConnectSheet> sheet = openSheet({});
    auto* hint = sheet->findChild<QLabel*>("discoveryHint");
    EXPECT_EQ(hint->text(), QStringLiteral("Listening for the pairing dialog…"));
    control({"mdns", "add", "adb-RP5WIFI01-Ab12cd", "_adb-tls-pairing._tcp", std::string(wifiHost) + ":38011"});
    control({"pairing", std::string(wifiHost) + ":38011", "246810"});
    bool cycled = false;
    link_->refreshDiscovery([&] { cycled = true; });
    ASSERT_TRUE(waitFor([&] { return cycled; }));
    EXPECT_EQ(hint->text(), QStringLiteral("Found the handheld at 192.168.1.42 — just enter the code"));

    QTest::keyClicks(field(sheet, "code"), "246810");
    QTest::mouseClick(button(sheet, "pair"), Qt::LeftButton);
    // Closing the sheet does not stop the pairing: the handheld is paired, connected and recorded.
    sheet->reject();
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
    ASSERT_TRUE(waitFor([&] { return coordinator_->ensureStore()->device(std::string(wifiHost) + ":5555").has_value(); }));
    EXPECT_NE(allArgv().find(R"(["pair","192.168.1.42:38011"])"), std::string::npos);
    EXPECT_TRUE(scheduled_.empty());
}

}  // namespace
}  // namespace vantle::app

namespace vantle::app {
namespace {

// Every visible label's text, for what the sheet shows at a glance.
QStringList visibleTexts(QWidget* sheet) {
    QStringList texts;
    for (auto* label : sheet->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

bool anySpinnerShown(QWidget* sheet) {
    for (auto* spinner : sheet->findChildren<Spinner*>()) {
        if (spinner->isVisible()) return true;
    }
    return false;
}

// Debian 12's adb (29) has no pairing: once the link knows it, the open sheet leads with that and
// the way out, offers no QR code, code field or spinner that could not succeed, and still offers
// what works: USB, and connecting a handheld paired before at the address its screen shows.
TEST_F(ConnectSheetTest, AnAdbThatCannotPairLeadsWithTheWayOutAndStillConnectsByAddress) {
    control({"host-set", "/adbVersion", "29.0.6-debian"});
    sleeper_->open();
    QPointer<ConnectSheet> sheet = openSheet({wifiHost, ""});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // Until adb has said its version, the sheet is the usual one.
    EXPECT_TRUE(button(sheet, "pair")->isVisible());
    bool cycled = false;
    link_->refreshDiscovery([&] { cycled = true; });
    ASSERT_TRUE(waitFor([&] { return cycled; }));
    ASSERT_EQ(link_->adbCanPair(), std::optional<bool>(false));

    // Re-rendered in place: the notice comes first, above the steps, and says what to get and how
    // to point Vantle at it.
    auto* notice = sheet->findChild<QWidget*>("noPairing");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_LT(notice->y(), sheet->findChild<QLabel*>("stepTwo")->mapTo(sheet.data(), QPoint(0, 0)).y());
    const QString says = sheet->findChild<QLabel*>("noPairingText")->text();
    for (const char* part : {"can't pair over Wi-Fi", "adb 30 or newer", "29.0.6-debian", "Android SDK Platform-Tools",
                             "developer.android.com/tools/releases/platform-tools", "VANTLE_ADB_PATH", "PATH",
                             "restart Vantle"}) {
        EXPECT_TRUE(says.contains(QString::fromUtf8(part))) << part << " missing from: " << says.toStdString();
    }
    // Nothing that cannot succeed.
    EXPECT_FALSE(sheet->findChild<QWidget*>("methodPicker")->isVisible());
    EXPECT_FALSE(sheet->findChild<PairingQRView*>("qrCode")->isVisible());
    EXPECT_FALSE(field(sheet, "code")->isVisible());
    EXPECT_FALSE(field(sheet, "pairingPort")->isVisible());
    EXPECT_FALSE(button(sheet, "pair")->isVisible());
    EXPECT_FALSE(anySpinnerShown(sheet));
    EXPECT_FALSE(visibleTexts(sheet).join('\n').contains(QStringLiteral("Listening"))) << visibleTexts(sheet).join('\n').toStdString();
    sheet->setMethod(ConnectSheetModel::Method::qr);
    EXPECT_EQ(sheet->model().method(), ConnectSheetModel::Method::code);
    EXPECT_EQ(sheet->model().stage().kind, Kind::idle);

    // What works: USB, and the address of a handheld paired before, whose fields are open.
    EXPECT_TRUE(sheet->findChild<QLabel*>("meanwhile")->isVisible());
    EXPECT_TRUE(sheet->findChild<QLabel*>("meanwhile")->text().contains(QStringLiteral("USB")));
    ASSERT_TRUE(field(sheet, "host")->isVisible());
    ASSERT_TRUE(field(sheet, "connectPort")->isVisible());
    field(sheet, "connectPort")->setText(QStringLiteral("5555"));
    QTest::mouseClick(button(sheet, "connect"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::succeeded ||
                                     sheet->model().stage().kind == Kind::failed; }));
    EXPECT_EQ(sheet->model().statusText(), "Connected — Retroid Pocket 5");
    const std::string argv = allArgv();
    EXPECT_EQ(argv.find(R"("pair")"), std::string::npos) << argv;
    EXPECT_NE(argv.find(R"(["connect","192.168.1.42:5555"])"), std::string::npos) << argv;
    sheet->reject();
}

// Without the Avahi daemon (here: no system bus to reach one) the sheet does not listen for ever:
// it says that network discovery is off and how to turn it on, opens the address fields, and a
// pairing by the typed address and code goes through.
TEST_F(ConnectSheetTest, WithoutTheAvahiDaemonTheSheetSaysDiscoveryIsOffAndLeadsToTheAddress) {
    sessiontest::TempDir nowhere;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (nowhere.path() / "no-bus").string()).c_str(), 1);
    link_->bonjour().start();
    ASSERT_TRUE(waitFor([&] { return link_->networkDiscovery() != NetworkDiscovery::unknown; }));
    EXPECT_EQ(link_->networkDiscovery(), NetworkDiscovery::noDaemon);
    control({"pairing", std::string(wifiHost) + ":37123", "482913"});
    sleeper_->open();
    QPointer<ConnectSheet> sheet = openSheet({});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));

    auto* off = sheet->findChild<QLabel*>("discoveryOff");
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->isVisible());
    for (const char* part : {"Network discovery is off", "the Avahi daemon isn't running", "sudo apt install avahi-daemon",
                             "sudo systemctl enable --now avahi-daemon", "enter the IP address and pairing port"}) {
        EXPECT_TRUE(off->text().contains(QString::fromUtf8(part))) << part << " missing from: " << off->text().toStdString();
    }
    EXPECT_FALSE(visibleTexts(sheet).join('\n').contains(QStringLiteral("Listening"))) << visibleTexts(sheet).join('\n').toStdString();
    EXPECT_FALSE(anySpinnerShown(sheet));
    // Led to the address: the fields are open.
    ASSERT_TRUE(field(sheet, "host")->isVisible());
    ASSERT_TRUE(field(sheet, "pairingPort")->isVisible());

    field(sheet, "host")->setText(QString::fromUtf8(wifiHost));
    field(sheet, "pairingPort")->setText(QStringLiteral("37123"));
    // A typed target is one: the line goes, the hint says where the code goes.
    EXPECT_FALSE(off->isVisible());
    QTest::keyClicks(field(sheet, "code"), "482913");
    ASSERT_TRUE(button(sheet, "pair")->isEnabled());
    QTest::mouseClick(button(sheet, "pair"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::succeeded ||
                                     sheet->model().stage().kind == Kind::failed; }));
    EXPECT_EQ(sheet->model().stage().kind, Kind::succeeded) << sheet->model().statusText();
    sheet->reject();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Debian 12's adb (29) meets a handheld whose Wireless debugging port speaks TLS. The sheet does not
// send the person there: it asks for USB debugging and offers the switch to Wi-Fi. An address typed
// anyway is tried as what it is (no "Paired"), and when adb 29 cannot use it the line says why and
// what works, and adb is left as it was: no address kept offline, no dock row about a cable.
TEST_F(ConnectSheetTest, WithAdb29AWirelessDebuggingPortIsExplainedAndLeavesNothingOffline) {
    control({"host-set", "/adbVersion", "29.0.6-debian"});
    control({"host-set", "/tlsGiveUpMs", "0"});  // real adb 29 waits ten seconds
    set("/wifiAddress", R"("192.168.1.50:37123")");
    set("/wifiTLS", "true");
    sleeper_->open();
    QPointer<ConnectSheet> sheet = openSheet({});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    bool cycled = false;
    link_->refreshDiscovery([&] { cycled = true; });
    ASSERT_TRUE(waitFor([&] { return cycled; }));
    ASSERT_EQ(link_->adbCanPair(), std::optional<bool>(false));

    // The steps lead to USB and the switch, not to Wireless debugging.
    const QString stepOne = sheet->findChild<QLabel*>("stepOne")->text();
    EXPECT_TRUE(stepOne.contains(QStringLiteral("USB debugging"))) << stepOne.toStdString();
    EXPECT_FALSE(stepOne.contains(QStringLiteral("Wireless"))) << stepOne.toStdString();
    EXPECT_TRUE(sheet->findChild<QLabel*>("stepTwo")->text().contains(QStringLiteral("adb tcpip 5555")));
    EXPECT_TRUE(sheet->findChild<QWidget*>("usbRow")->isVisible());
    EXPECT_EQ(field(sheet, "connectPort")->text(), QStringLiteral("5555"));

    field(sheet, "host")->setText(QStringLiteral("192.168.1.50"));
    field(sheet, "connectPort")->setText(QStringLiteral("37123"));
    QTest::mouseClick(button(sheet, "connect"), Qt::LeftButton);
    EXPECT_EQ(sheet->model().statusText(), "Connecting to 192.168.1.50:37123\u2026");
    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::failed ||
                                     sheet->model().stage().kind == Kind::succeeded; }));
    const std::string line = sheet->model().statusText();
    for (const char* part : {"192.168.1.50:37123", "Wireless debugging port", "29.0.6-debian", "adb 30 or newer",
                             "Nothing was changed", "USB", "Switch to Wi-Fi"}) {
        EXPECT_NE(line.find(part), std::string::npos) << part << " missing from: " << line;
    }
    EXPECT_EQ(line.find("Paired"), std::string::npos) << line;

    // adb holds no offline transport for the address, so nothing anywhere lists it.
    const std::string argv = allArgv();
    EXPECT_NE(argv.find(R"(["disconnect","192.168.1.50:37123"])"), std::string::npos) << argv;
    ProcessRunner runner;
    const auto listed = runner.run(adbPath_, {"devices"}, 30);
    EXPECT_EQ(listed.stdoutText.find("192.168.1.50:37123"), std::string::npos) << listed.stdoutText;
    for (const auto& entry : coordinator_->adbStates()) EXPECT_NE(entry.serial, "192.168.1.50:37123");
    sheet->reject();
}

// The road that works with Debian 12's adb: the handheld on USB is switched to Wi-Fi from the sheet.
// Off Wi-Fi, the sheet says so and nothing is restarted; on Wi-Fi, its address is read, adbd is
// restarted on port 5555 and the PC connects there, and the handheld is named as connected.
TEST_F(ConnectSheetTest, WithAdb29TheHandheldOnUSBIsSwitchedToWiFiOverTcpip) {
    control({"host-set", "/adbVersion", "29.0.6-debian"});
    sleeper_->open();
    QPointer<ConnectSheet> sheet = openSheet({});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    bool cycled = false;
    link_->refreshDiscovery([&] { cycled = true; });
    ASSERT_TRUE(waitFor([&] { return cycled; }));
    ASSERT_EQ(link_->adbCanPair(), std::optional<bool>(false));
    auto* move = button(sheet, "moveToWiFi");
    ASSERT_TRUE(move && move->isVisible());
    ASSERT_TRUE(waitFor([&] { return move->isEnabled(); }));
    const QString onUSB = sheet->findChild<QLabel*>("usbHandheld")->text();
    EXPECT_TRUE(onUSB.startsWith(QStringLiteral("On USB: "))) << onUSB.toStdString();
    EXPECT_TRUE(move->accessibleName().startsWith(QStringLiteral("Switch to Wi-Fi: "))) << move->accessibleName().toStdString();
    adbCommands();

    // Not on Wi-Fi: said in the person's words; adbd is not restarted.
    QTest::mouseClick(move, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::failed; }));
    EXPECT_NE(sheet->model().statusText().find("isn't on Wi-Fi"), std::string::npos) << sheet->model().statusText();
    EXPECT_EQ(allArgv().find("tcpip"), std::string::npos);

    // On Wi-Fi, but the PC cannot reach it there (another network): tried while adbd restarts, then
    // said so; the handheld stays on USB.
    set("/wifiIp", R"("192.168.1.50")");
    control({"endpoint", "192.168.1.50:5555", "refuse"});
    ASSERT_TRUE(move->isEnabled());
    QTest::mouseClick(move, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::failed; }));
    // The system's reason is named once, in brackets; adb's own sentence around it is not repeated.
    EXPECT_NE(sheet->model().statusText().find("couldn't reach it at 192.168.1.50:5555 (Connection refused). "),
              std::string::npos)
        << sheet->model().statusText();
    EXPECT_NE(sheet->model().statusText().find("stays connected by USB"), std::string::npos);
    EXPECT_EQ(sheet->model().statusText().find("failed to connect to"), std::string::npos) << sheet->model().statusText();
    const std::string tried = allArgv();
    std::size_t attempts = 0;
    for (std::size_t at = 0; (at = tried.find(R"(["connect","192.168.1.50:5555"])", at)) != std::string::npos; ++at) ++attempts;
    EXPECT_EQ(attempts, std::size_t(DeviceLink::wifiConnectAttempts));
    // An address that does not answer at all is not waited on again.
    control({"endpoint", "192.168.1.50:5555", "timeout"});
    QTest::mouseClick(move, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::failed && !sheet->model().isBusy(); }));
    const std::string once = allArgv();
    ASSERT_NE(once.find(R"(["connect","192.168.1.50:5555"])"), std::string::npos) << once;
    EXPECT_EQ(once.find(R"(["connect","192.168.1.50:5555"])"), once.rfind(R"(["connect","192.168.1.50:5555"])")) << once;
    EXPECT_NE(sheet->model().statusText().find("(Connection timed out). "), std::string::npos) << sheet->model().statusText();
    control({"endpoint", "192.168.1.50:5555", "clear"});

    QTest::mouseClick(move, Qt::LeftButton);
    EXPECT_NE(sheet->model().statusText().find("to Wi-Fi\u2026"), std::string::npos) << sheet->model().statusText();
    ASSERT_TRUE(waitFor([&] { return sheet->model().stage().kind == Kind::succeeded ||
                                     sheet->model().stage().kind == Kind::failed; }));
    EXPECT_EQ(sheet->model().stage().kind, Kind::succeeded) << sheet->model().statusText();
    EXPECT_EQ(sheet->model().statusText(), "Connected \u2014 " + *sheet->model().stage().name);
    const std::string argv = allArgv();
    const auto read = argv.find(R"(["-s","RP5SIM0001","shell","ip -f inet addr show wlan0"])");
    const auto restart = argv.find(R"(["-s","RP5SIM0001","tcpip","5555"])");
    const auto connected = argv.find(R"(["connect","192.168.1.50:5555"])");
    ASSERT_NE(read, std::string::npos) << argv;
    ASSERT_NE(restart, std::string::npos) << argv;
    ASSERT_NE(connected, std::string::npos) << argv;
    EXPECT_LT(read, restart);
    EXPECT_LT(restart, connected);
    ProcessRunner runner;
    const auto listed = runner.run(adbPath_, {"devices"}, 30);
    EXPECT_NE(listed.stdoutText.find("192.168.1.50:5555\tdevice"), std::string::npos) << listed.stdoutText;
    sheet->reject();
}

}  // namespace
}  // namespace vantle::app
