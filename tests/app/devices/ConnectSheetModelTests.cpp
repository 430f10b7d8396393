/*
 * Checks the connect sheet's rules on models built without a device link, so no adb, network or
 * event loop takes part. Most tests run a table of inputs through a static parser or a fresh
 * model, and the others set the model's public fields in steps and ask again after each. What is
 * typed or discovered becomes a target, and the target together with the code decides which
 * actions are offered. The stage, the discovery state and adb's abilities decide the texts.
 */
#include <gtest/gtest.h>

#include "Devices/ConnectSheetModel.hpp"

namespace vantle::app {
namespace {

using Model = ConnectSheetModel;
using Kind = Model::Stage::Kind;

// Takes the full service name, the kind that pairing targets are picked by, then the address.
ADBServiceEndpoint endpoint(std::string name, std::string kind, std::string host, int port) {
    return {std::move(name), std::move(kind), std::move(host), port};
}

// setCode filters and does not reject: it drops what is not an ASCII digit and stops after six,
// then returns what it kept. "12ab34" gives "1234", which is kept although it is too short to pair
// with.
TEST(ConnectSheetModel, TheCodeFieldKeepsOnlySixASCIIDigits) {
    const struct {
        std::string typed;
        std::string kept;
    } cases[] = {
        {"12ab34", "1234"},
        {"123456", "123456"},
        {"1234567", "123456"},     // a seventh digit drops
        {"12 34 56", "123456"},    // a pasted code with spaces
        {"\t482913 ", "482913"},
        {"12٣456", "12456"},       // an Arabic-Indic three is a number, not an ASCII digit
        {"１２３４５６", ""},         // nor are full-width digits
        {"code: 48-29-13!", "482913"},
    };
    for (const auto& c : cases) {
        Model model(ConnectRequest{});
        EXPECT_EQ(model.setCode(c.typed), c.kept) << c.typed;
    }
    // isPairingCode does no filtering: the whole text has to be six ASCII digits already.
    EXPECT_TRUE(Model::isPairingCode("000000"));
    EXPECT_FALSE(Model::isPairingCode("12345"));
    EXPECT_FALSE(Model::isPairingCode("12٣456"));
}

// One leading plus is accepted, but spaces are not, so a port has to be typed exactly. The twenty
// nines do not fit in 64 bits and must come back as no port, not as a wrapped number.
TEST(ConnectSheetModel, PortsAreWholeNumbersFromOneTo65535) {
    const struct {
        std::string text;
        std::optional<int> port;
    } cases[] = {
        {"5555", 5555}, {"+5555", 5555}, {"1", 1}, {"65535", 65535}, {"0", std::nullopt},
        {"-1", std::nullopt}, {"65536", std::nullopt}, {"99999", std::nullopt}, {"5555 ", std::nullopt},
        {" 5555", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"55a5", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"٣٣", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Model::parsePort(c.text), c.port) << c.text;
    // Both ends of the 64-bit range: the minimum parses, though its magnitude has no positive
    // counterpart, and one past the maximum gives nothing.
    EXPECT_EQ(Model::parseWholeInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Model::parseWholeInteger("9223372036854775808"), std::nullopt);
}

// A host with a leading dash could be taken for a command-line option, so it is refused. Digits
// and dots that do not form an IPv4 address, such as "192.168.1", are not accepted as a host name
// instead. The row with the NUL passes its length of 5, since a plain literal would end at "rp5",
// which is valid.
TEST(ConnectSheetModel, HostsAreAddressesOrHostNamesAndNeverOptions) {
    const struct {
        std::string host;
        bool valid;
    } cases[] = {
        {"192.168.1.50", true},
        {"[fe80::1]", true},
        {"[fe80::1%wlan0]", true},
        {"[::ffff:192.168.1.5]", true},
        {"retroid.local", true},
        {"rp5", true},
        {"-x", false},
        {"--help", false},
        {"fe80::1", false},              // an IPv6 address goes in brackets
        {"[fe80::1", false},
        {"[not-ipv6]", false},
        {"192.168.1.500", false},
        {"192.168.1", false},
        {"host name", false},
        {"host;reboot", false},
        {"a..b", false},
        {"-rp5.local", false},
        {"rp5-.local", false},
        {"", false},
        {std::string("rp5\0x", 5), false},
        {"rp5\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Model::isValidHost(c.host), c.valid) << c.host;
}

TEST(ConnectSheetModel, APairingTargetComesFromAnAdvertisedServiceOrAValidTypedAddress) {
    Model model(ConnectRequest{});
    model.setCode("482913");
    // Six digits alone are not enough: nothing has been discovered or typed yet.
    EXPECT_FALSE(model.pairTarget());
    EXPECT_FALSE(model.canPair());
    EXPECT_EQ(model.discoveryHint(), "Listening for the pairing dialog…");

    // Discovered: the first pairing service, six digits are enough.
    model.endpoints = {endpoint("adb-A-1._adb-tls-connect._tcp", "connect", "10.0.0.9", 5555),
                       endpoint("adb-A-1._adb-tls-pairing._tcp", "pairing", "10.0.0.9", 37001),
                       endpoint("adb-B-2._adb-tls-pairing._tcp", "pairing", "10.0.0.7", 37002)};
    // The connect service comes first in the list but is skipped for its kind. The name is what
    // precedes the service type, so "adb-A-1._adb-tls-pairing._tcp" becomes "adb-A-1".
    EXPECT_EQ(model.pairTarget(), (Model::PairTarget{"10.0.0.9", 37001, "adb-A-1"}));
    EXPECT_EQ(model.discoveryHint(), "Found the handheld at 10.0.0.9 — just enter the code");
    EXPECT_TRUE(model.canPair());
    // The target still stands here; the fifth digit is the last one, and canPair needs both.
    model.setCode("48291");
    EXPECT_FALSE(model.canPair());
    model.setCode("482913");

    // A typed host picks the service on it; one matching none, without a port, gives no target.
    model.manualHost = "10.0.0.7";
    EXPECT_EQ(model.pairTarget(), (Model::PairTarget{"10.0.0.7", 37002, "adb-B-2"}));
    // The typed host is not dropped in favour of a discovered one, or the code would go to another
    // handheld than the one named.
    model.manualHost = "10.0.0.8";
    EXPECT_FALSE(model.pairTarget());
    EXPECT_FALSE(model.canPair());

    // Typed address and port: a manual target without a service name, spaces around the host ignored.
    model.manualHost = " 10.0.0.8\t";
    // The plus is accepted as in parsePort, giving 41000.
    model.manualPairingPort = "+41000";
    EXPECT_EQ(model.pairTarget(), (Model::PairTarget{"10.0.0.8", 41000, std::nullopt}));
    EXPECT_TRUE(model.canPair());

    // Refused before adb: port 0, a host starting with "-".
    model.manualPairingPort = "0";
    EXPECT_FALSE(model.pairTarget());
    EXPECT_EQ(model.addressProblem(), "The pairing port is a number from 1 to 65535.");
    model.manualPairingPort = "41000";
    model.manualHost = "-x";
    EXPECT_FALSE(model.pairTarget());
    EXPECT_EQ(model.addressProblem(), "Enter an IPv4 address, an IPv6 address in brackets or a host name.");

    // An advertised service with an unusable address is no target either.
    Model advertised(ConnectRequest{});
    advertised.setCode("482913");
    // One service has a bad host and a good port, the other a good host and port 0, so each check
    // is needed to refuse them both.
    advertised.endpoints = {endpoint("x._adb-tls-pairing._tcp", "pairing", "-oProxy", 37001),
                            endpoint("y._adb-tls-pairing._tcp", "pairing", "10.0.0.3", 0)};
    EXPECT_FALSE(advertised.pairTarget());
}

TEST(ConnectSheetModel, ConnectOnlyNeedsAValidHostAndConnectPort) {
    // The request's first value fills the typed host; its empty second value leaves no pairing
    // port. No code is set in this test, because connecting without pairing does not ask for one.
    Model model(ConnectRequest{"192.168.1.42", ""});
    EXPECT_EQ(model.manualHost, "192.168.1.42");
    EXPECT_FALSE(model.canConnectOnly());
    model.manualConnectPort = "5555";
    EXPECT_EQ(model.connectOnlyTarget(), (std::pair<std::string, int>{"192.168.1.42", 5555}));
    model.manualHost = "  192.168.1.42 ";
    EXPECT_EQ(model.connectOnlyTarget(), (std::pair<std::string, int>{"192.168.1.42", 5555}));
    // Unlike the host, the port is not trimmed, so one trailing space makes it unusable.
    model.manualConnectPort = "5555 ";
    EXPECT_FALSE(model.canConnectOnly());
    EXPECT_EQ(model.addressProblem(), "The connect port is a number from 1 to 65535.");
    model.manualConnectPort = "0";
    EXPECT_FALSE(model.canConnectOnly());
}

TEST(ConnectSheetModel, StagesDecideTheLockTheDismissTitleAndTheStatusLine) {
    // The controls lock from pairing on and stay locked after success; a failure unlocks them for
    // another attempt. Waiting for a scan does not lock, so the person can still change method.
    // Success without a name means paired but not yet seen as connected, and has its own sentence.
    const struct {
        Model::Stage stage;
        bool locked;
        std::string dismiss;
        std::string status;
        // Set only for pairing and connecting; waiting has a status line but no spinner label.
        std::optional<std::string> spinner;
    } cases[] = {
        {Model::Stage::idle(), false, "Cancel", "", std::nullopt},
        {Model::Stage::waiting(), false, "Cancel", "Waiting for the handheld to scan…", std::nullopt},
        {Model::Stage::pairing(), true, "Close", "Pairing…", "Pairing handheld"},
        {Model::Stage::connecting(), true, "Close", "Paired — connecting…", "Connecting handheld"},
        {Model::Stage::succeeded("RP5"), true, "Done", "Connected — RP5", std::nullopt},
        {Model::Stage::succeeded(std::nullopt), true, "Done", "Paired — the handheld will appear on its own shortly",
         std::nullopt},
        {Model::Stage::failed("Boom"), false, "Cancel", "Boom", std::nullopt},
    };
    for (const auto& c : cases) {
        Model model(ConnectRequest{});
        model.setStage(c.stage);
        EXPECT_EQ(model.controlsLocked(), c.locked) << c.status;
        EXPECT_EQ(model.dismissTitle(), c.dismiss) << c.status;
        EXPECT_EQ(model.statusText(), c.status);
        EXPECT_EQ(model.spinnerLabel(), c.spinner) << c.status;
    }
}

TEST(ConnectSheetModel, AMethodChangeEndsOnlyAQRWaitAndTryAgainDrawsANewCode) {
    Model model(ConnectRequest{});
    EXPECT_EQ(model.method(), Model::Method::code);
    EXPECT_NE(model.stepTwoText().find("Pair device with pairing code"), std::string::npos);
    model.setMethod(Model::Method::qr);
    EXPECT_NE(model.stepTwoText().find("Pair device with QR code"), std::string::npos);
    model.setStage(Model::Stage::waiting());
    // Leaving the QR method ends the wait, as its code is no longer on show.
    model.setMethod(Model::Method::code);
    EXPECT_EQ(model.stage().kind, Kind::idle);

    model.setStage(Model::Stage::failed("No luck"));
    // A failure outlives the change of method, so its text can still be read.
    model.setMethod(Model::Method::qr);
    EXPECT_EQ(model.stage(), Model::Stage::failed("No luck"));
    const auto before = model.qr();
    model.tryAgain();
    EXPECT_EQ(model.stage().kind, Kind::idle);
    // Compared with the code drawn before the failure: a new attempt does not reuse the old
    // service name and password.
    EXPECT_NE(model.qr(), before);
    EXPECT_NE(Model(ConnectRequest{}).qr(), Model(ConnectRequest{}).qr());
}

// What the sheet says while nothing is found, by what the PC's discovery and adb can do; a target
// found (here typed) always wins, and an adb without pairing shows no discovery line at all.
TEST(ConnectSheetModel, WhileNothingIsFoundTheHintSaysWhyDiscoveryCannotHear) {
    struct Case {
        NetworkDiscovery discovery;
        // Empty while it is not known whether adb can pair. That is not treated as a no: the
        // noLibrary row still shows the notice, while the last row, with false, hides it.
        std::optional<bool> adbCanPair;
        bool offShown;
        std::string hintStart;
    };
    const std::vector<Case> cases = {
        {NetworkDiscovery::unknown, std::nullopt, false, "Listening for the pairing dialog…"},
        {NetworkDiscovery::on, true, false, "Listening for the pairing dialog…"},
        {NetworkDiscovery::noDaemon, true, true, "Network discovery is off: the Avahi daemon isn't running"},
        {NetworkDiscovery::noLibrary, std::nullopt, true,
         "Network discovery is off: the Avahi client library can't be opened"},
        {NetworkDiscovery::noDaemon, false, false, "Network discovery is off"},
    };
    for (const auto& c : cases) {
        Model model(ConnectRequest{});
        model.discovery = c.discovery;
        model.adbCanPair = c.adbCanPair;
        EXPECT_EQ(model.discoveryOffShown(), c.offShown) << c.hintStart;
        // rfind from position 0 matches only at the start, so this is a prefix test and the rest
        // of the hint is free to change.
        EXPECT_EQ(model.discoveryHint().rfind(c.hintStart, 0), 0u) << model.discoveryHint();
        // A typed address is enough for a target with no service discovered, and it replaces the
        // hint even when discovery is off.
        model.manualHost = "10.0.0.9";
        model.manualPairingPort = "37001";
        EXPECT_FALSE(model.discoveryOffShown());
        EXPECT_EQ(model.discoveryHint(), "Found the handheld at 10.0.0.9 — just enter the code");
    }
    Model old(ConnectRequest{});
    // With pairing known to be impossible, the steps change to the USB way: USB debugging first,
    // then adb tcpip.
    old.adbCanPair = false;
    old.adbVersion = "29.0.6-debian";
    EXPECT_TRUE(old.pairingUnavailable());
    EXPECT_NE(old.noPairingText().find("this PC has adb 29.0.6-debian"), std::string::npos) << old.noPairingText();
    // Its Wi-Fi road starts on USB: no step sends the person to Wireless debugging.
    EXPECT_NE(old.stepOneText().find("USB debugging"), std::string::npos) << old.stepOneText();
    EXPECT_EQ(old.stepOneText().find("Wireless"), std::string::npos) << old.stepOneText();
    EXPECT_NE(old.stepTwoText().find("adb tcpip 5555"), std::string::npos) << old.stepTwoText();
    EXPECT_EQ(old.usbText(), "No handheld on USB yet \u2014 plug one in with USB debugging on.");
    // The serial comes first, then the name, which is the part the text shows.
    old.usbHandheld = Model::USBHandheld{"RP5SIM0001", "Retroid Pocket 5"};
    EXPECT_EQ(old.usbText(), "On USB: Retroid Pocket 5");
}

// The empty dock, the tray and Home offer pairing only where this PC's adb can pair; the first ready
// USB entry of adb's list is the one the sheet can switch to Wi-Fi.
TEST(ConnectSheetModel, PairingIsOfferedOnlyWhereThisPCsAdbCanPair) {
    EXPECT_EQ(Model::addHandheldPrompt(true), "Pair over Wi-Fi or plug in USB");
    EXPECT_EQ(Model::addHandheldPrompt(false).find("Pair"), std::string::npos);
    // An empty list of setup issues counts as able to pair; only the issue about adb without
    // pairing is shown to change that.
    EXPECT_TRUE(Model::adbCanPairIn({}));
    EXPECT_FALSE(Model::adbCanPairIn({SetupIssue::adbWithoutPairing("29.0.6-debian")}));

    Device stored;
    stored.serial = "RP5SIM0001";
    stored.displayName = "Retroid Pocket 5";
    // The first two entries are ready but reached over the network, one by address and port, one
    // by service name. The third is on USB but not authorized, which leaves the fourth as the
    // first that qualifies.
    const std::vector<ADBDeviceState> states = {
        {"192.168.1.42:5555", ADBDeviceStatus::device},
        {"adb-RP5-Ab12cd._adb-tls-connect._tcp", ADBDeviceStatus::device},
        {"UNAUTH01", ADBDeviceStatus::unauthorized},
        {"RP5SIM0001", ADBDeviceStatus::device},
        {"ODIN0002", ADBDeviceStatus::device},
    };
    // The name is looked up among the stored devices by serial.
    EXPECT_EQ(Model::firstUSBHandheld(states, {stored}), (Model::USBHandheld{"RP5SIM0001", "Retroid Pocket 5"}));
    // This handheld is not stored, so its serial serves as its name as well.
    EXPECT_EQ(Model::firstUSBHandheld({states[4]}, {stored}), (Model::USBHandheld{"ODIN0002", "ODIN0002"}));
    EXPECT_EQ(Model::firstUSBHandheld({states[0], states[2]}, {stored}), std::nullopt);
}

}  // namespace
}  // namespace vantle::app
