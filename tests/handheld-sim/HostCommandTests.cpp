// Host commands of the simulated adb, checked against real adb's texts and the captures.
#include "SimHarness.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

using namespace simtest;

namespace {

class SimHostCommands : public SimTest {};

TEST_F(SimHostCommands, DevicesListsStatesWithTabsAndLongFormMatchesCaptures) {
    addDevice({"--serial", "ZY223C9PWR", "--state", "unauthorized", "--json", R"({"usb": "1-4", "transportId": 1})"});
    addDevice({"--serial", "198.18.3.42:5555", "--transport", "tcp", "--model", "rk3288",
               "--json", R"({"product": "rk3288", "device": "rk3288", "connected": true, "transportId": 1})"});
    addDevice({"--serial", "emulator-5554", "--state", "offline", "--json", R"({"usb": "", "transportId": 1})"});
    addDevice({"--serial", "gone01", "--state", "absent"});

    Result plain = adb({"devices"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out,
              "List of devices attached\nZY223C9PWR\tunauthorized\n198.18.3.42:5555\tdevice\nemulator-5554\toffline\n\n");

    Result listing = adb({"devices", "-l"});
    auto got = lines(listing.out);
    ASSERT_EQ(got.size(), 5u) << listing.out;
    EXPECT_EQ(got[0], "List of devices attached");
    EXPECT_EQ(got[1], fixtureLines("adb-host/devices-l-unauthorized-usb-flutter105147.txt").at(2));
    EXPECT_EQ(got[2], fixtureLines("adb-host/devices-l-ipport-and-already-connected-scrcpy5339.txt").at(2));
    EXPECT_EQ(got[3], fixtureLines("adb-host/devices-l-coldstart-offline-flutter65744-a.txt").at(3));
    EXPECT_EQ(got[4], "");
}

TEST_F(SimHostCommands, EmptyListAndServerStartMessagesOnStandardError) {
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\n\n");
    ASSERT_EQ(adb({"kill-server"}).status, 0);
    Result cold = adb({"devices"});
    EXPECT_EQ(cold.out, "List of devices attached\n\n");
    EXPECT_EQ(cold.err, "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n");
    EXPECT_EQ(adb({"devices"}).err, "");
}

struct DeviceErrorCase {
    const char* name;
    std::vector<std::string> args;
    std::string stderrText;
};

TEST_F(SimHostCommands, DeviceSelectionErrorsUseAdbTexts) {
    // No device at all.
    for (const DeviceErrorCase& row : std::vector<DeviceErrorCase>{
             {"shell", {"shell", "true"}, "error: no devices/emulators found\n"},
             {"get-state", {"get-state"}, "error: no devices/emulators found\n"},
             {"unknown serial", {"-s", "XYZ", "shell", "true"}, "error: device 'XYZ' not found\n"},
             {"forward", {"-s", "XYZ", "forward", "tcp:0", "localabstract:x"}, "adb: error: device 'XYZ' not found\n"},
             {"remove forward", {"forward", "--remove", "tcp:1234"}, "adb: error: no devices/emulators found\n"},
         }) {
        Result result = adb(row.args);
        EXPECT_EQ(result.status, 1) << row.name;
        EXPECT_EQ(result.err, row.stderrText) << row.name;
    }
    // The file sync reports on standard output, as captured.
    Result pull = adb({"-s", "192.168.1.87:5555", "pull", "/sdcard/x", scratch_.string()});
    EXPECT_EQ(pull.status, 1);
    EXPECT_EQ(pull.out, fixtureLines("adb-host/error-failed-feature-set-device-not-found-scrcpy1682.txt").at(0) + "\n");

    addDevice({"--serial", "AAA", "--state", "unauthorized"});
    addDevice({"--serial", "BBB", "--state", "offline"});
    Result two = adb({"shell", "true"});
    EXPECT_EQ(two.err, "error: more than one device/emulator\n");
    Result unauthorized = adb({"-s", "AAA", "shell", "true"});
    EXPECT_EQ(unauthorized.status, 1);
    EXPECT_EQ(lines(unauthorized.err).at(0), "error: device unauthorized.");
    Result offline = adb({"-s", "BBB", "shell", "true"});
    EXPECT_EQ(offline.err, "error: device offline\n");
    // get-state reports every attached state as a word.
    EXPECT_EQ(adb({"-s", "AAA", "get-state"}).out, "unauthorized\n");
    EXPECT_EQ(adb({"-s", "BBB", "get-state"}).out, "offline\n");
}

// A USB handheld this PC does not let adb open (Debian 12's adb without Android's udev rules): listed
// with adb 29's phrase, without model fields in the long form, and every command for it, get-state
// too, fails with adb's advice. Its Wi-Fi connection is not held back by that.
TEST_F(SimHostCommands, AHandheldWithoutUSBPermissionIsListedAndRefusedAsAdbDoes) {
    const std::string id = addDevice({"--serial", "RP5", "--state", "no permissions", "--wifi", "10.0.0.9:5555", "--json",
               R"({"usb": "1-4", "transportId": 1})"});
    const std::string phrase =
        "no permissions (user in plugdev group; are your udev rules wrong?); see [http://developer.android.com/tools/device.html]";
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\nRP5\t" + phrase + "\n\n");
    EXPECT_EQ(adb({"devices", "-l"}).out,
              "List of devices attached\nRP5                    " + phrase + " usb:1-4 transport_id:1\n\n");
    const std::string advice = "error: insufficient permissions for device: user in plugdev group; are your udev rules wrong?\n"
                               "See [http://developer.android.com/tools/device.html] for more information\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-s", "RP5", "shell", "true"}, {"-s", "RP5", "get-state"}, {"shell", "getprop"}}) {
        Result result = adb(args);
        EXPECT_EQ(result.status, 1) << args[args.size() - 2];
        EXPECT_EQ(result.err, advice) << args[args.size() - 2];
        EXPECT_EQ(result.out, "") << args[args.size() - 2];
    }
    set(id, "/wifiConnected", "true");
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\nRP5\t" + phrase + "\n10.0.0.9:5555\tdevice\n\n");
    EXPECT_EQ(adb({"-s", "10.0.0.9:5555", "shell", "echo", "hi"}).out, "hi\n");
}

TEST_F(SimHostCommands, ArgvLogRecordsEveryCommandLineAsJson) {
    addDevice({"--serial", "RP5"});
    adb({"devices", "-l"});
    adb({"-s", "RP5", "shell", "echo 'a b'"});
    adb({"-s", "nope", "get-state"});
    auto logged = lines(readText(home_ / "argv.log"));
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(logged[0]), nlohmann::json({"devices", "-l"}));
    EXPECT_EQ(nlohmann::json::parse(logged[1]), nlohmann::json({"-s", "RP5", "shell", "echo 'a b'"}));
    EXPECT_EQ(nlohmann::json::parse(logged[2]), nlohmann::json({"-s", "nope", "get-state"}));
}

TEST_F(SimHostCommands, ForwardChoosesPortListsAndRemoves) {
    addDevice({"--serial", "RP5"});
    Result chosen = adb({"-s", "RP5", "forward", "tcp:0", "localabstract:scrcpy_1"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    ASSERT_TRUE(std::regex_match(chosen.out, std::regex("[1-9][0-9]*\n"))) << chosen.out;
    std::string port = chosen.out.substr(0, chosen.out.size() - 1);
    EXPECT_EQ(adb({"forward", "--list"}).out, "RP5 tcp:" + port + " localabstract:scrcpy_1\n");
    EXPECT_EQ(adb({"-s", "RP5", "forward", "--remove", "tcp:" + port}).status, 0);
    EXPECT_EQ(adb({"forward", "--list"}).out, "");
    Result again = adb({"-s", "RP5", "forward", "--remove", "tcp:" + port});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "adb: error: listener 'tcp:" + port + "' not found\n");
}

TEST_F(SimHostCommands, ConnectDisconnectAndNetworkListing) {
    addDevice({"--id", "rp5", "--serial", "RP5", "--wifi", "192.168.1.34:38177"});
    addDevice({"--id", "tv", "--serial", "10.0.0.9:5555", "--transport", "tcp"});
    // A network device is listed only after connect.
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\nRP5\tdevice\n\n");
    EXPECT_EQ(adb({"connect", "10.0.0.9"}).out, "connected to 10.0.0.9:5555\n");
    EXPECT_EQ(adb({"connect", "10.0.0.9:5555"}).out, "already connected to 10.0.0.9:5555\n");
    EXPECT_EQ(adb({"connect", "192.168.1.34:38177"}).out, "connected to 192.168.1.34:38177\n");
    EXPECT_EQ(adb({"devices"}).out,
              "List of devices attached\nRP5\tdevice\n192.168.1.34:38177\tdevice\n10.0.0.9:5555\tdevice\n\n");
    // The same handheld over Wi-Fi answers under its network serial.
    EXPECT_EQ(shell("192.168.1.34:38177", "getprop ro.serialno").out, "RP5\n");

    Result refused = adb({"connect", "127.0.0.1:7555"});
    EXPECT_EQ(refused.out, fixtureLines("adb-host/connect-refused-macos-wxread4.txt").at(1) + "\n");
    ASSERT_EQ(ctl({"endpoint", "10.1.1.1:5555", "timeout"}).status, 0);
    EXPECT_EQ(adb({"connect", "10.1.1.1:5555"}).out, "failed to connect to '10.1.1.1:5555': Connection timed out\n");

    EXPECT_EQ(adb({"disconnect", "10.0.0.9:5555"}).out, "disconnected 10.0.0.9:5555\n");
    Result unknown = adb({"disconnect", "10.0.0.9:5555"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "error: no such device '10.0.0.9:5555'\n");
    EXPECT_EQ(adb({"disconnect"}).out, "disconnected everything\n");
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\nRP5\tdevice\n\n");

    // One address is one handheld: a second one at the Wi-Fi address of the first, or at the
    // address of a network handheld, is refused with the reason, and the first is left as it was.
    for (const auto& taken : std::vector<std::vector<std::string>>{
             {"--id", "rp5w", "--serial", "192.168.1.34:38177", "--transport", "tcp"},
             {"--id", "rp5w", "--serial", "RP5W", "--wifi", "10.0.0.9:5555"}}) {
        Result refusedAddress = ctl([&] {
            std::vector<std::string> args{"add-device"};
            args.insert(args.end(), taken.begin(), taken.end());
            return args;
        }());
        EXPECT_NE(refusedAddress.status, 0);
        EXPECT_NE(refusedAddress.err.find("two handhelds cannot share one network address"), std::string::npos)
            << refusedAddress.err;
    }
    EXPECT_FALSE(fs::exists(home_ / "devices" / "rp5w"));
    EXPECT_EQ(shell("RP5", "getprop ro.serialno").out, "RP5\n");
    // The same handheld on its other transport is no second handheld: its Wi-Fi connection at its
    // own Wi-Fi address is taken.
    Result sameHandheld = ctl({"add-device", "--id", "rp5tcp", "--serial", "192.168.1.34:38177", "--transport", "tcp",
                               "--json", R"({"hardwareSerial": "RP5"})"});
    EXPECT_EQ(sameHandheld.status, 0) << sameHandheld.err;
    EXPECT_EQ(ctl({"remove-device", "rp5tcp"}).status, 0);

    // An unauthorized handheld reached over the network.
    set("tv", "/state", "\"unauthorized\"");
    EXPECT_EQ(adb({"connect", "10.0.0.9:5555"}).out, "failed to authenticate to 10.0.0.9:5555\n");
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\nRP5\tdevice\n10.0.0.9:5555\tunauthorized\n\n");
}

TEST_F(SimHostCommands, MdnsSerialWithSpaceIsOneSerial) {
    const std::string serial = "adb-4c753791-lL2him (2)._adb-tls-connect._tcp";
    addDevice({"--id", "mdns", "--serial", serial, "--transport", "tcp", "--json", R"({"connected": true, "transportId": 3})"});
    // As captured: tab-separated in the short list, one space after a serial longer than the column.
    EXPECT_EQ(lines(adb({"devices"}).out).at(1), fixtureLines("adb-host/devices-and-connect-mdns-serial-with-space-scrcpy6289.txt").at(2).substr(2));
    EXPECT_EQ(lines(adb({"devices", "-l"}).out).at(1),
              serial + " device product:RP5 model:Retroid_Pocket_5 device:RP5 transport_id:3");
    EXPECT_EQ(shell(serial, "getprop ro.product.model").out, "Retroid Pocket 5\n");
}

TEST_F(SimHostCommands, PairingWithCodeArgumentOrStandardInput) {
    ASSERT_EQ(ctl({"pairing", "192.168.1.128:45271", "047485", "--guid", "adb-R9ANA0V4WMJ-qQP0PV"}).status, 0);
    Result wrong = adb({"pair", "192.168.1.128:45271", "000000"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "Failed: Wrong password or connection was dropped.\n");
    Result prompted = adb({"pair", "192.168.1.128:45271"}, "047485\n");
    EXPECT_EQ(prompted.status, 0);
    EXPECT_EQ(prompted.out, "Enter pairing code: " + fixtureLines("adb-host/pair-success-shizuku1172.txt").at(5) + "\n");
    EXPECT_EQ(adb({"pair", "192.168.1.128:40000", "1"}).out, "Failed: Unable to start pairing client.\n");
    Result badPort = adb({"pair", "192.168.1.114:836263", "1"});
    EXPECT_EQ(badPort.err, fixtureLines("adb-host/pair-failures-hacks74.txt").at(11) + "\n");

    ASSERT_EQ(ctl({"pairing", "192.168.0.7:38353", "1", "--protocol-fault"}).status, 0);
    EXPECT_EQ(adb({"pair", "192.168.0.7:38353", "1"}).err,
              fixtureLines("adb-host/pair-protocol-fault-termux24984.txt").at(4) + "\n");
}

TEST_F(SimHostCommands, MdnsServicesListing) {
    EXPECT_EQ(adb({"mdns", "services"}).out, "List of discovered mdns services\n");
    ASSERT_EQ(ctl({"mdns", "add", "adb-4c753791-lL2him (2)", "_adb-tls-connect._tcp", "192.168.1.2:6666"}).status, 0);
    ASSERT_EQ(ctl({"mdns", "add", "adb-4c753791-lL2him", "_adb-tls-pairing._tcp", "192.168.1.2:37001"}).status, 0);
    EXPECT_EQ(adb({"mdns", "services"}).out,
              "List of discovered mdns services\n"
              "adb-4c753791-lL2him (2)\t_adb-tls-connect._tcp\t192.168.1.2:6666\n"
              "adb-4c753791-lL2him\t_adb-tls-pairing._tcp\t192.168.1.2:37001\n");
}

TEST_F(SimHostCommands, PushAndPullRoundTripThroughTheHandheldsLinks) {
    addDevice({"--id", "rp5", "--serial", "RP5"});
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7 % 256);
    fs::path local = scratch_ / "game.nes";
    {
        std::ofstream out(local, std::ios::binary);
        out << bytes;
    }
    Result push = adb({"-s", "RP5", "push", local.string(), "/sdcard/roms/nes/"});
    ASSERT_EQ(push.status, 0) << push.out << push.err;
    EXPECT_TRUE(std::regex_match(push.out, std::regex(".*game\\.nes: 1 file pushed, 0 skipped\\. .* \\(70000 bytes in .*\\)\n")))
        << push.out;
    // /sdcard is /storage/emulated/0 on the handheld and fs/storage/emulated/0 in the state folder.
    EXPECT_EQ(readText(fsRoot("rp5") / "storage/emulated/0/roms/nes/game.nes"), bytes);
    EXPECT_EQ(shell("RP5", "stat -c '%s' /storage/emulated/0/roms/nes/game.nes").out, "70000\n");

    fs::path back = scratch_ / "back.nes";
    Result pull = adb({"-s", "RP5", "pull", "/sdcard/roms/nes/game.nes", back.string()});
    ASSERT_EQ(pull.status, 0) << pull.out << pull.err;
    EXPECT_EQ(readText(back), bytes);

    // A folder goes by its name into an existing folder, or becomes a new one.
    fs::create_directories(scratch_ / "library/nes");
    std::ofstream(scratch_ / "library/nes/a.nes") << "aa";
    std::ofstream(scratch_ / "library/top.txt") << "t";
    Result folder = adb({"-s", "RP5", "push", (scratch_ / "library").string(), "/sdcard/"});
    ASSERT_EQ(folder.status, 0) << folder.out << folder.err;
    EXPECT_NE(folder.out.find(": 2 files pushed, 0 skipped."), std::string::npos) << folder.out;
    EXPECT_EQ(readText(fsRoot("rp5") / "storage/emulated/0/library/nes/a.nes"), "aa");
    ASSERT_EQ(adb({"-s", "RP5", "push", (scratch_ / "library").string(), "/sdcard/Roms2"}).status, 0);
    EXPECT_EQ(readText(fsRoot("rp5") / "storage/emulated/0/Roms2/top.txt"), "t");

    Result missing = adb({"-s", "RP5", "pull", "/sdcard/nope.bin", scratch_.string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "adb: error: failed to stat remote object '/sdcard/nope.bin': No such file or directory\n");
    EXPECT_FALSE(fs::exists(scratch_ / "nope.bin"));
    EXPECT_FALSE(fs::exists(scratch_ / "nope.bin.sim-partial"));
}

TEST_F(SimHostCommands, PullOfAFolderCopiesItsTreeWithoutFollowingLinks) {
    addDevice({"--id", "rp5", "--serial", "RP5"});
    fs::path saves = fsRoot("rp5") / "storage/emulated/0/RetroArch/saves";
    fs::create_directories(saves / "nes/empty");
    std::string big;
    for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 13 % 256);
    std::ofstream(saves / "nes/Super Game (USA).srm", std::ios::binary) << big;
    std::ofstream(saves / "top.txt") << "t";
    fs::create_symlink("/etc/passwd", saves / "link-out");
    fs::create_directory_symlink(scratch_, saves / "dir-link");

    // Into an existing folder it goes by its name; elsewhere the local path becomes the folder.
    Result pull = adb({"-s", "RP5", "pull", "/sdcard/RetroArch/saves", scratch_.string()});
    ASSERT_EQ(pull.status, 0) << pull.out << pull.err;
    EXPECT_TRUE(std::regex_match(pull.out, std::regex("/sdcard/RetroArch/saves/: 2 files pulled, 0 skipped\\. .* \\(200001 bytes in .*\\)\n")))
        << pull.out;
    EXPECT_EQ(readText(scratch_ / "saves/nes/Super Game (USA).srm"), big);
    EXPECT_EQ(readText(scratch_ / "saves/top.txt"), "t");
    EXPECT_TRUE(fs::is_directory(scratch_ / "saves/nes/empty"));
    // Links on the handheld are not followed, nor recreated here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_ / "saves/link-out")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_ / "saves/dir-link")));

    fs::path fresh = scratch_ / "copy";
    ASSERT_EQ(adb({"-s", "RP5", "pull", "/sdcard/RetroArch/saves/", fresh.string()}).status, 0);
    EXPECT_EQ(readText(fresh / "top.txt"), "t");
    EXPECT_EQ(readText(fresh / "nes/Super Game (USA).srm"), big);

    // A file the shell may not read fails the pull.
    ASSERT_EQ(shell("RP5", "chmod 000 /sdcard/RetroArch/saves/top.txt").status, 0);
    Result denied = adb({"-s", "RP5", "pull", "/sdcard/RetroArch/saves", (scratch_ / "denied").string()});
    EXPECT_EQ(denied.status, 1);
    EXPECT_NE(denied.out.find("adb: error: failed to copy '/sdcard/RetroArch/saves'"), std::string::npos) << denied.out;
}

TEST_F(SimHostCommands, VersionIsACurrentAdbUnlessDebians29IsAskedFor) {
    Result version = adb({"version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Android Debug Bridge version 1.0.41\nVersion 34.0.5-debian\nInstalled as " + adbPath_ + "\n");

    // Debian 12's adb 29, word for word: no pairing and no mDNS browser.
    ASSERT_EQ(ctl({"host-set", "/adbVersion", "29.0.6-debian"}).status, 0);
    EXPECT_EQ(adb({"version"}).out, "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as " + adbPath_ + "\n");
    Result pair = adb({"pair", "127.0.0.1:37000", "123456"});
    EXPECT_EQ(pair.status, 1);
    EXPECT_EQ(pair.out, "");
    EXPECT_EQ(pair.err, "adb: unknown command pair\n");
    Result mdns = adb({"mdns", "services"});
    EXPECT_EQ(mdns.status, 1);
    EXPECT_EQ(mdns.err, "adb: unknown command mdns\n");
}

// Android 11's Wireless debugging port asks for TLS. adb 30 and newer speak it; Debian 12's adb 29
// does not: as real adb 29 against such a port, its connect waits (ten seconds there), says it
// failed without a reason, keeps the address listed offline, and calls a second connect "already
// connected" until the address is disconnected.
TEST_F(SimHostCommands, AWirelessDebuggingPortSpeaksTLSWhichAdb29CannotUse) {
    addDevice({"--id", "rp5", "--serial", "RP5", "--wifi", "127.0.0.1:37123", "--json", R"({"wifiTLS": true})"});
    ASSERT_EQ(ctl({"host-set", "/tlsGiveUpMs", "0"}).status, 0);
    EXPECT_EQ(adb({"connect", "127.0.0.1:37123"}).out, "connected to 127.0.0.1:37123\n");
    EXPECT_EQ(adb({"disconnect", "127.0.0.1:37123"}).out, "disconnected 127.0.0.1:37123\n");

    ASSERT_EQ(ctl({"host-set", "/adbVersion", "29.0.6-debian"}).status, 0);
    Result failed = adb({"connect", "127.0.0.1:37123"});
    EXPECT_EQ(failed.status, 0);
    EXPECT_EQ(failed.out, "failed to connect to 127.0.0.1:37123\n");
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\nRP5\tdevice\n127.0.0.1:37123\toffline\n\n");
    EXPECT_EQ(adb({"devices", "-l"}).out.find("127.0.0.1:37123        offline transport_id:") != std::string::npos, true)
        << adb({"devices", "-l"}).out;
    EXPECT_EQ(adb({"connect", "127.0.0.1:37123"}).out, "already connected to 127.0.0.1:37123\n");
    Result shellThere = shell("127.0.0.1:37123", "true");
    EXPECT_EQ(shellThere.status, 1);
    EXPECT_EQ(shellThere.err, "error: device offline\n");
    EXPECT_EQ(adb({"disconnect", "127.0.0.1:37123"}).out, "disconnected 127.0.0.1:37123\n");
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\nRP5\tdevice\n\n");
}

// The road that works with adb 29: over USB, `adb tcpip 5555` restarts adbd listening on port 5555
// without TLS; the handheld's shell tells its Wi-Fi address as Android's `ip` does; a classic
// connect to that address and port then lists the handheld a second time.
TEST_F(SimHostCommands, TcpipRestartsAdbdOnAClassicPortAtTheWiFiAddress) {
    addDevice({"--id", "rp5", "--serial", "RP5", "--wifi", "192.168.1.42:37123", "--json", R"({"wifiTLS": true})"});
    ASSERT_EQ(ctl({"host-set", "/adbVersion", "29.0.6-debian"}).status, 0);
    EXPECT_EQ(shell("RP5", "ip -f inet addr show wlan0").out,
              "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000\n"
              "    inet 192.168.1.42/24 brd 192.168.1.255 scope global wlan0\n"
              "       valid_lft forever preferred_lft forever\n");
    Result missing = shell("RP5", "ip -f inet addr show eth9");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Device \"eth9\" does not exist.\n");

    const auto capture = fixtureLines("adb-host/tcpip-connect-devices-tabs-scrcpy3212.txt");
    Result restarted = adb({"-s", "RP5", "tcpip", "5555"});
    EXPECT_EQ(restarted.status, 0);
    EXPECT_EQ(restarted.out, capture.at(1) + "\n");
    EXPECT_EQ(adb({"connect", "192.168.1.42:5555"}).out, "connected to 192.168.1.42:5555\n");
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\nRP5\tdevice\n192.168.1.42:5555\tdevice\n\n");
    EXPECT_EQ(shell("192.168.1.42:5555", "getprop ro.serialno").out, "RP5\n");

    // Off Wi-Fi: no address to show, and nothing listens on the network.
    addDevice({"--id", "rg", "--serial", "RG405", "--json", R"({"order": 2})"});
    EXPECT_EQ(shell("RG405", "ip -f inet addr show wlan0").out, "");
    EXPECT_EQ(adb({"-s", "RG405", "tcpip", "5555"}).status, 0);
    EXPECT_EQ(adb({"-s", "RG405", "tcpip", "port"}).status, 1);
}

TEST_F(SimHostCommands, InstallReadsSimulatedPackages) {
    addDevice({"--id", "rp5", "--serial", "RP5"});
    fs::path apk = scratch_ / "vantle-companion.apk";
    std::ofstream(apk) << "SIMAPK package=app.vantle.companion versionCode=7 activities=.PauseActivity\nbinary";
    Result install = adb({"-s", "RP5", "install", "-r", apk.string()});
    EXPECT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(install.out, "Performing Streamed Install\nSuccess\n");
    EXPECT_EQ(shell("RP5", "pm list packages --show-versioncode app.vantle").out,
              "package:app.vantle.companion versionCode:7\n");
    fs::path junk = scratch_ / "junk.apk";
    std::ofstream(junk) << "PK\x03\x04 not a simulated package";
    Result bad = adb({"-s", "RP5", "install", junk.string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("Failure [INSTALL_PARSE_FAILED_NOT_APK"), std::string::npos) << bad.out;
}

TEST_F(SimHostCommands, ParallelCallsOnOneHandheldLoseNoChange) {
    std::string id = addDevice({"--serial", "RP5"});
    const int count = 6;
    for (int i = 0; i < count; ++i) ASSERT_EQ(ctl({"install", id, "org.sim.app" + std::to_string(i)}).status, 0);
    ASSERT_EQ(ctl({"argv", "--clear"}).status, 0);
    std::vector<Result> results(2 * count);
    std::vector<std::thread> callers;
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        callers.emplace_back([&, i, n] { results[2 * i] = shell("RP5", "am start -n org.sim.app" + n + "/.Main"); });
        callers.emplace_back([&, i, n] { results[2 * i + 1] = shell("RP5", "settings put system key" + n + " " + n); });
    }
    for (auto& caller : callers) caller.join();
    for (const auto& result : results) EXPECT_EQ(result.status, 0) << result.err;

    nlohmann::json device = state(id);
    std::set<std::string> started;
    for (const auto& task : device["tasks"]) started.insert(task.value("package", ""));
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        EXPECT_TRUE(started.count("org.sim.app" + n)) << n;
        EXPECT_EQ(device["settings"]["system"].value("key" + n, ""), n);
    }
    // Every command line is one whole JSON line of the log.
    auto logged = lines(readText(home_ / "argv.log"));
    EXPECT_EQ(logged.size(), results.size());
    for (const auto& line : logged) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

// Whether some process waits for a flock(2) on the file with this inode (/proc/locks lists the
// waiters with "->").
bool someoneWaitsToLock(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string mark = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
    }
    return false;
}

// A reader takes the command log (reads it, then empties it) while adb is called: the line of
// that call waits for the take to end and is kept for the next reader, never emptied away
// unread. The test stands between the take's read and its emptying while the call comes.
TEST_F(SimHostCommands, ACommandLineLoggedWhileTheLogIsTakenIsKept) {
    addDevice({"--serial", "RP5"});
    ASSERT_EQ(adb({"-s", "RP5", "get-state"}).status, 0);
    const fs::path log = home_ / "argv.log";
    const int fd = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const std::string taken = readText(log);
    auto call = std::async(std::launch::async, [&] { return adb({"-s", "RP5", "get-serialno"}); });
    // The call either waits for the lock or (a log written without it) has logged and ended; the
    // bound only ends a hung test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (call.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && !someoneWaitsToLock(info.st_ino) &&
           std::chrono::steady_clock::now() < giveUp) {
    }
    const bool emptied = ::ftruncate(fd, 0) == 0;
    ::close(fd);
    const Result serial = call.get();
    ASSERT_TRUE(emptied);
    EXPECT_EQ(serial.status, 0) << serial.err;
    EXPECT_EQ(lines(taken), std::vector<std::string>{R"(["-s","RP5","get-state"])"});

    const Result next = ctl({"argv", "--take"});
    EXPECT_EQ(lines(next.out), std::vector<std::string>{R"(["-s","RP5","get-serialno"])"}) << "the line logged during the take";
    EXPECT_EQ(ctl({"argv"}).out, "") << "a take empties the log";
}

}  // namespace
