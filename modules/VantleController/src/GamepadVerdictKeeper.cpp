// The gamepad verdicts' keeper: each handheld's verdict kept in the library with its record (found
// by the hardware identity the handheld answers, whichever connection it answers on), under the
// Android build it was learnt on.

#include "VantleController/GamepadVerdictKeeper.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ShellBatch.hpp"
#include "VantleController/HandheldLink.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

// The handheld at a serial: its record in the library and the Android build it runs now.
struct Handheld {
    std::int64_t deviceID = 0;
    std::string buildFingerprint;
};

// Returns nothing when the handheld names no build or has no record with an id. It catches no
// exceptions itself: recall and keep each wrap the call, so a failing adb or library ends up as a
// dropped-failure log line there.
std::optional<Handheld> identify(VantleDatabase& store, ADBServing& adb, const std::string& serial) {
    const auto client = adb.client(serial);
    // The answers are read back by position: 0 is the build, 1 to 3 are the identity reads.
    // Reordering the commands means changing the indexes below.
    const auto parts = client->shellBatch({"getprop ro.build.fingerprint", "getprop ro.serialno",
                                           "getprop ro.boot.serialno", "settings get secure android_id"});
    const auto answer = [&](std::size_t i) -> std::optional<std::string> {
        // A part that is missing, unanswered or exited non-zero counts as no answer, so one failed
        // identity read still leaves the others to find the record.
        if (i >= parts.size() || !parts[i].answered || parts[i].result.exitCode != 0) return std::nullopt;
        return parts[i].result.stdoutText;
    };
    Handheld handheld;
    handheld.buildFingerprint = text::trimmed(answer(0).value_or(""));
    if (handheld.buildFingerprint.empty()) return std::nullopt;  // no build to keep a verdict under
    std::optional<Device> device;
    // Identities are tried in the order they were read, and the first one with a record wins.
    for (const auto& identity : HandheldLink::hardwareIdentities({answer(1), answer(2), answer(3)})) {
        device = store.deviceWithHardwareSerial(identity);
        if (device) break;
    }
    // With no match by identity, a record stored under this adb serial still serves.
    if (!device) device = store.device(serial);
    if (!device || !device->id) return std::nullopt;
    handheld.deviceID = *device->id;
    return handheld;
}

}  // namespace

GamepadVerdicts::Keeper gamepadVerdictKeeper(std::shared_ptr<VantleDatabase> store, std::shared_ptr<ADBServing> adb,
                                             std::function<WallTime()> now) {
    GamepadVerdicts::Keeper keeper;
    // The answer has three states: true for refused, false for taken, and nothing when no usable
    // verdict exists. Every failure gives nothing, so it is never mistaken for a verdict.
    keeper.recall = [store, adb](const std::string& serial) -> std::optional<bool> {
        try {
            const auto handheld = identify(*store, *adb, serial);
            if (!handheld) return std::nullopt;
            const auto kept = store->gamepadVerdict(handheld->deviceID);
            if (!kept) return std::nullopt;
            // A verdict counts only for the exact build it was stored with. One kept under build A
            // and recalled under build B gives nothing; the stored row is not touched here.
            if (kept->buildFingerprint != handheld->buildFingerprint) {
                logLine(logtag::stream, "the handheld's Android build changed since it " +
                                            std::string(kept->refused ? "refused" : "took") +
                                            " the virtual gamepad: it is asked again");
                return std::nullopt;
            }
            return kept->refused;
        } catch (const std::exception& error) {
            logDropped(logtag::stream, "recall the handheld's gamepad verdict (it is asked again)", error);
            return std::nullopt;
        }
    };
    // The handheld is identified afresh, so the verdict is filed under the build running at the
    // time of keeping, and the clock is read only when there is something to write.
    keeper.keep = [store, adb, now = std::move(now)](const std::string& serial, bool refused) {
        try {
            const auto handheld = identify(*store, *adb, serial);
            if (!handheld) {
                logLine(logtag::stream, "the gamepad verdict is kept for this run only: the handheld is not in the library "
                                        "or names no Android build");
                return;
            }
            store->setGamepadVerdict(handheld->deviceID, GamepadVerdict{refused, handheld->buildFingerprint}, now());
        } catch (const std::exception& error) {
            logDropped(logtag::stream, "keep the handheld's gamepad verdict (it holds for this run)", error);
        }
    };
    return keeper;
}

}  // namespace vantle
