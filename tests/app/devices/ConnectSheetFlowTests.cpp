// The connect sheet's attempts as its model runs them, without the sheet: each way of reaching a
// handheld through the real device link over the simulated handheld, and the stages it goes
// through to its end.
#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Devices/ConnectSheetModel.hpp"
#include "SheetTestSupport.hpp"

namespace vantle::app {
namespace {

using sheettest::waitFor;
using Kind = ConnectSheetModel::Stage::Kind;

constexpr const char* handheldHost = "192.168.1.42";

class ConnectFlow : public sheettest::SheetRig {
protected:
    void SetUp() override {
        SheetRig::SetUp();
        if (HasFatalFailure()) return;
        addWiFiHandheld(handheldHost);
    }

    // The model over the rig's device link, with every stage it says recorded.
    std::unique_ptr<ConnectSheetModel> open(const ConnectRequest& request) {
        auto model = std::make_unique<ConnectSheetModel>(*link_, request);
        QObject::connect(model.get(), &ConnectSheetModel::changed, model.get(), [this, m = model.get()] {
            const Kind kind = m->stage().kind;
            if (kind != Kind::idle && (stages_.empty() || stages_.back() != kind)) stages_.push_back(kind);
        });
        QObject::connect(model.get(), &ConnectSheetModel::succeeded, model.get(), [this] { ++succeeded_; });
        return model;
    }

    // This PC's adb is Debian 12's, without pairing, and the link has learnt it.
    void adbWithoutPairing(ConnectSheetModel& model) {
        control({"host-set", "/adbVersion", "29.0.6-debian"});
        bool cycled = false;
        link_->refreshDiscovery([&] { cycled = true; });
        ASSERT_TRUE(waitFor([&] { return cycled; }));
        ASSERT_TRUE(model.pairingUnavailable());
        ASSERT_TRUE(waitFor([&] { return model.usbHandheld.has_value(); }));
    }

    std::vector<Kind> stages_;  // every stage but idle the model said, each once in a row
    int succeeded_ = 0;
};

struct Road {
    const char* name;
    ConnectRequest request;
    // Sets the handheld and this PC up, then starts the attempt on the model.
    std::function<void(ConnectFlow&, ConnectSheetModel&)> start;
    std::vector<Kind> stages;      // the stages said, in order, from the attempt's start
    std::string status;            // what the status line holds at the end (a part of it)
    std::string absent;            // what it never holds (the typed code, "Paired")
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class ConnectRoads : public ConnectFlow, public ::testing::WithParamInterface<Road> {
public:
    // For the table's steps, which run outside the fixture.
    using ConnectFlow::adbWithoutPairing;
    using ConnectFlow::control;
    using ConnectFlow::set;
    sheettest::GateSleeper& gate() { return *sleeper_; }
};

// Each way of reaching a handheld, to each of its ends: the stages in order, and the end's words.
TEST_P(ConnectRoads, EndsAsTheLinkAnswers) {
    const Road& road = GetParam();
    auto model = open(road.request);
    road.start(*this, *model);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return model->stage().kind == Kind::succeeded || model->stage().kind == Kind::failed; }))
        << model->statusText();
    EXPECT_EQ(stages_, road.stages) << model->statusText();
    const std::string status = model->statusText();
    EXPECT_NE(status.find(road.status), std::string::npos) << status;
    if (!road.absent.empty()) EXPECT_EQ(status.find(road.absent), std::string::npos) << status;
    EXPECT_EQ(succeeded_, model->stage().kind == Kind::succeeded ? 1 : 0);
    // A failure is said in the person's words, as sentences, never in adb's own.
    if (model->stage().kind == Kind::failed) {
        EXPECT_EQ(status.back(), '.') << status;
        for (const char* adbsOwn : {"Failed:", "failed to connect to", "Wrong password"})
            EXPECT_EQ(status.find(adbsOwn), std::string::npos) << status;
    }
    // A failure gives the controls back; a success keeps them until the sheet has closed.
    EXPECT_EQ(model->controlsLocked(), model->stage().kind == Kind::succeeded);
}

// Types the six digits of a code pairing and presses Pair.
std::function<void(ConnectFlow&, ConnectSheetModel&)> pairWith(std::string pairing, std::string typed,
                                                                 std::function<void(ConnectRoads&)> before = {}) {
    return [pairing, typed, before](ConnectFlow& flow, ConnectSheetModel& model) {
        auto& rig = static_cast<ConnectRoads&>(flow);
        rig.control({"pairing", std::string(handheldHost) + ":37123", pairing});
        if (before) before(rig);
        rig.gate().open();
        model.setCode(typed);
        ASSERT_TRUE(model.canPair());
        model.pair();
    };
}

std::function<void(ConnectFlow&, ConnectSheetModel&)> connectTo(std::string port, std::function<void(ConnectRoads&)> before = {}) {
    return [port, before](ConnectFlow& flow, ConnectSheetModel& model) {
        auto& rig = static_cast<ConnectRoads&>(flow);
        if (before) before(rig);
        rig.gate().open();
        model.manualConnectPort = port;
        ASSERT_TRUE(model.canConnectOnly());
        model.connectOnly();
        EXPECT_EQ(model.statusText(), "Connecting to 192.168.1.42:" + port + "\u2026");
    };
}

std::function<void(ConnectFlow&, ConnectSheetModel&)> switchToWiFi(std::function<void(ConnectRoads&)> before = {}) {
    return [before](ConnectFlow& flow, ConnectSheetModel& model) {
        auto& rig = static_cast<ConnectRoads&>(flow);
        rig.gate().open();
        rig.adbWithoutPairing(model);
        if (::testing::Test::HasFatalFailure()) return;
        if (before) before(rig);
        model.moveToWiFi();
        EXPECT_EQ(model.statusText(), "Switching " + model.usbHandheld->name + " to Wi-Fi\u2026");
    };
}

// The QR code is scanned: the handheld announces the code's service and takes its password (or,
// refusing, another one).
void scannedTakingPassword(ConnectFlow& flow, ConnectSheetModel& model, bool takes) {
    auto& rig = static_cast<ConnectRoads&>(flow);
    ASSERT_TRUE(model.chooseMethod(ConnectSheetModel::Method::qr));
    ASSERT_EQ(model.stage().kind, Kind::waiting);
    // The first look at adb's list has happened and found nothing.
    ASSERT_TRUE(waitFor([&] { return rig.gate().sleeps() >= 1; }));
    const ADBPairingQRCode qr = model.qr();
    rig.control({"mdns", "add", qr.serviceName, "_adb-tls-pairing._tcp", std::string(handheldHost) + ":41234"});
    rig.control({"pairing", std::string(handheldHost) + ":41234", takes ? qr.password : std::string("0123456789")});
    rig.gate().open();
}

void scanned(ConnectFlow& flow, ConnectSheetModel& model) { scannedTakingPassword(flow, model, true); }
void scannedButRefused(ConnectFlow& flow, ConnectSheetModel& model) { scannedTakingPassword(flow, model, false); }

void notScanned(ConnectFlow& flow, ConnectSheetModel& model) {
    ASSERT_TRUE(model.chooseMethod(ConnectSheetModel::Method::qr));
    static_cast<ConnectRoads&>(flow).gate().open();  // 120 s of the manual clock pass
}

void refuseConnects(ConnectRoads& rig) { rig.control({"endpoint", std::string(handheldHost) + ":5555", "refuse"}); }

const Road roads[] = {
    {"CodePairingConnects", {handheldHost, "37123"}, pairWith("482913", "482913"),
     {Kind::pairing, Kind::connecting, Kind::succeeded}, "Connected \u2014 Retroid Pocket 5", "482913"},
    {"PairRefused", {handheldHost, "37123"}, pairWith("482913", "135790"), {Kind::pairing, Kind::failed},
     "Pairing with the handheld at 192.168.1.42:37123 failed: the code was wrong, or its pairing dialog closed. Enter "
     "the code the dialog shows now",
     "135790"},
    {"ConnectRefusedAfterPairing", {handheldHost, "37123"}, pairWith("482913", "482913", refuseConnects),
     {Kind::pairing, Kind::connecting, Kind::failed}, "Couldn't connect to the handheld at 192.168.1.42:5555. Check that",
     "482913"},
    {"ConnectByAddress", {handheldHost, ""}, connectTo("5555"), {Kind::connecting, Kind::succeeded},
     "Connected \u2014 Retroid Pocket 5", "Paired"},
    {"ConnectByAddressRefused", {handheldHost, ""}, connectTo("5555", refuseConnects), {Kind::connecting, Kind::failed},
     "Couldn't connect to the handheld at 192.168.1.42:5555. Check that", "Paired"},
    {"QRCodeScanned", {}, scanned, {Kind::waiting, Kind::pairing, Kind::connecting, Kind::succeeded},
     "Connected \u2014 Retroid Pocket 5", ""},
    {"QRPairingRefused", {}, scannedButRefused, {Kind::waiting, Kind::pairing, Kind::failed},
     "Pairing with the handheld at 192.168.1.42:41234 failed. Reopen \u201cPair device with QR code\u201d on the "
     "handheld and try again.",
     ""},
    {"QRCodeNeverScanned", {}, notScanned, {Kind::waiting, Kind::failed}, std::string(ConnectSheetModel::noScanText), ""},
    {"SwitchToWiFi", {}, switchToWiFi([](ConnectRoads& rig) { rig.set("/wifiIp", R"("192.168.1.50")"); }),
     {Kind::connecting, Kind::succeeded}, "Connected \u2014 ", "Paired"},
    {"SwitchToWiFiOffWiFi", {}, switchToWiFi(), {Kind::connecting, Kind::failed}, "isn't on Wi-Fi", "Paired"},
};

INSTANTIATE_TEST_SUITE_P(ConnectSheetModel, ConnectRoads, ::testing::ValuesIn(roads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// The model goes while its code pairing is under way: the work is not stopped (the handheld is
// paired, connected and recorded), only its answers are dropped.
TEST_F(ConnectFlow, AModelGoneMidPairingLeavesTheHandheldConnected) {
    control({"pairing", std::string(handheldHost) + ":37123", "482913"});
    auto model = open({handheldHost, "37123"});
    model->setCode("482913");
    model->pair();
    EXPECT_EQ(model->stage().kind, Kind::pairing);
    model.reset();
    sleeper_->open();
    ASSERT_TRUE(waitFor([&] { return coordinator_->ensureStore()->device(std::string(handheldHost) + ":5555").has_value(); }));
    EXPECT_EQ(stages_, std::vector<Kind>{Kind::pairing});
}

// Closing ends the QR wait at once: its answer is dropped unseen, and nothing is left to say.
TEST_F(ConnectFlow, ClosingEndsTheQRWaitAndDropsItsAnswer) {
    auto model = open({});
    ASSERT_TRUE(model->chooseMethod(ConnectSheetModel::Method::qr));
    ASSERT_TRUE(waitFor([&] { return sleeper_->sleeps() >= 1; }));
    EXPECT_EQ(model->close(), "");
    ASSERT_TRUE(waitFor([&] { return sleeper_->stoppedWaits() == 1 && model->droppedAnswers() == 1; }));
    EXPECT_EQ(model->stage().kind, Kind::waiting);
    EXPECT_EQ(stages_, std::vector<Kind>{Kind::waiting});
    // A closed model starts no new wait.
    model->setStage(ConnectSheetModel::Stage::failed("No scan."));
    model->retry();
    EXPECT_EQ(model->stage().kind, Kind::idle);
    EXPECT_EQ(sleeper_->sleeps(), 1);
}

// The model says it changed only when what it shows did: the link telling of its endpoints, its
// adb and its network discovery with nothing new says nothing.
TEST_F(ConnectFlow, TheLinkTellingNothingNewSaysNothing) {
    sleeper_->open();
    auto model = open({});
    bool cycled = false;
    link_->refreshDiscovery([&] { cycled = true; });
    ASSERT_TRUE(waitFor([&] { return cycled; }));  // what this PC's adb can do is learnt
    int changes = 0;
    QObject::connect(model.get(), &ConnectSheetModel::changed, model.get(), [&] { ++changes; });
    emit link_->networkEndpointsChanged();
    emit link_->adbCanPairChanged();
    emit link_->networkDiscoveryChanged();
    emit coordinator_->adbStatesChanged();
    emit coordinator_->devicesChanged();
    EXPECT_EQ(changes, 0);
}

// Without a device link the model holds its rules only: no attempt starts.
TEST(ConnectSheetModelAlone, StartsNoAttempt) {
    ConnectSheetModel model(ConnectRequest{handheldHost, "37123"});
    model.setCode("482913");
    model.manualConnectPort = "5555";
    ASSERT_TRUE(model.canPair() && model.canConnectOnly());
    model.pair();
    model.connectOnly();
    EXPECT_TRUE(model.chooseMethod(ConnectSheetModel::Method::qr));
    EXPECT_EQ(model.stage().kind, Kind::idle);
}

}  // namespace
}  // namespace vantle::app
