#pragma once

// The device ownership picture: which handheld holds this PC's one session, the device dock's rows
// in order with their role line and badge, the handheld the continuity panel speaks about, where its
// game is, its continuity controls, and a warning when several handhelds claim the session. Also
// the two rules that rewrite a stored snapshot after a session ended unobserved.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleModels/ContinuityControls.hpp"
#include "VantleModels/LiveContinuity.hpp"
#include "VantleModels/StoredText.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// What this PC's session engine reports about its own session, for the handheld it concerns.
struct SessionContinuityFacts {
    enum class Phase { idle, preparing, launching, streaming, exiting, backingUp, finished, failed };

    Phase phase = Phase::idle;
    bool armed = false;  // this PC holds an open session on the handheld
    bool failedAfterStreaming = false;
    std::optional<int64_t> deviceID{};
    std::optional<int64_t> gameID{};
    std::optional<std::string> romPath{};

    bool operator==(const SessionContinuityFacts&) const = default;
};

enum class DeviceDockRole { sessionOwner, selected, sessionOwnerAndSelected, listed };

// One row of the device dock.
struct OwnedDeviceRow {
    int64_t id = 0;
    DeviceDockRow dock{};
    DeviceDockRole role = DeviceDockRole::listed;
    std::string ownershipLine{};
    std::optional<std::string> badge{};
    bool needsAttention = false;
    std::optional<WallTime> updatedAt{};

    bool operator==(const OwnedDeviceRow&) const = default;
};

// Where the subject handheld's game is.
struct SessionLocationView {
    int64_t deviceID = 0;
    std::string deviceName{};
    std::optional<int64_t> gameID{};
    std::optional<std::string> gameTitle{};
    ContinuityStatus status{};
    std::string summary{};
    std::string residenceLabel{};
    std::string streamLabel{};
    std::string livenessLabel{};
    std::optional<std::string> transferLabel{};
    std::optional<std::string> detail{};

    bool operator==(const SessionLocationView&) const = default;
};

namespace DeviceOwnership {

// How adb sees a handheld now.
enum class DeviceSight { ready, unauthorized, offline, absent };

// One stored handheld.
struct Input {
    int64_t id = 0;
    std::string name{};  // the resolved name of the handheld
    DeviceSight sight = DeviceSight::absent;
    bool seenOnNetwork = false;
    std::optional<ContinuitySnapshot> stored{};
    std::optional<SessionContinuityFacts> projection{};  // only for the handheld the session concerns
    std::optional<std::string> gameTitle{};

    bool operator==(const Input&) const = default;
};

struct Resolved {
    ContinuityStatus status{};
    std::optional<std::string> detail{};
    std::optional<int64_t> gameID{};
    bool claimsMac = false;  // this handheld claims this PC's session

    bool operator==(const Resolved&) const = default;
};

struct Picture {
    SessionClaims claims{};
    std::vector<OwnedDeviceRow> rows{};  // in display order
    std::optional<int64_t> subjectDeviceID{};
    std::optional<SessionLocationView> location{};
    std::vector<ContinuityControl> controls{};
    std::optional<std::string> conflictLine{};

    // Whether the continuity panel is shown.
    bool showsPanel() const;

    bool operator==(const Picture&) const = default;
};

Picture picture(const std::vector<Input>& inputs, std::optional<int64_t> selectedID);

// The status text of the all-default status ("Not checked.").
const std::string& uncheckedSummary();

// Records that a session an earlier run left open may still have its game running on the handheld.
ContinuitySnapshot snapshotForInterruptedSession(int64_t deviceID, int64_t gameID,
                                                 const std::optional<std::string>& romPath,
                                                 const std::optional<ContinuitySnapshot>& existing, WallTime now);
// Corrects a stored snapshot that still puts the game on this PC although no session is open;
// nothing when the stored row stays as it is.
std::optional<ContinuitySnapshot> reconcileStored(const ContinuitySnapshot& snapshot, bool sessionIsOpen,
                                                  WallTime now);

ContinuityStatus displayStatus(const std::optional<ContinuitySnapshot>& stored,
                               const std::optional<ContinuityStatus>& projected, bool sessionArmedOnThisDevice);
Resolved resolve(const Input& input);
std::optional<ContinuityStatus> project(const SessionContinuityFacts& facts);
std::optional<std::string> projectionDetail(const SessionContinuityFacts& facts);
bool holdsMacSession(const SessionContinuityFacts& facts);

DevicePresence presence(DeviceSight sight, bool seenOnNetwork);
std::string presenceLabel(DevicePresence presence);
bool isActionable(const ContinuityStatus& status);
std::optional<std::string> dockSummary(const ContinuityStatus& status);
std::string residenceLabel(GameResidence residence);
std::string streamLabel(StreamHealth stream);
std::string livenessLabel(GameLiveness liveness, ContinuityRecovery recovery);
std::optional<std::string> transferLabel(TransferPhase transfer);
// False for the four presence labels, true for any other ownership line.
bool showsOwnershipLine(std::string_view line);

}  // namespace DeviceOwnership

template <>
struct StoredTexts<DeviceOwnership::DeviceSight> {
    using E = DeviceOwnership::DeviceSight;
    static constexpr std::array<std::pair<E, std::string_view>, 4> table{{
        {E::ready, "ready"}, {E::unauthorized, "unauthorized"}, {E::offline, "offline"}, {E::absent, "absent"}}};
};

template <>
struct StoredTexts<SessionContinuityFacts::Phase> {
    using E = SessionContinuityFacts::Phase;
    static constexpr std::array<std::pair<E, std::string_view>, 8> table{{{E::idle, "idle"},
                                                                          {E::preparing, "preparing"},
                                                                          {E::launching, "launching"},
                                                                          {E::streaming, "streaming"},
                                                                          {E::exiting, "exiting"},
                                                                          {E::backingUp, "backingUp"},
                                                                          {E::finished, "finished"},
                                                                          {E::failed, "failed"}}};
};

template <>
struct StoredTexts<DeviceDockRole> {
    using E = DeviceDockRole;
    static constexpr std::array<std::pair<E, std::string_view>, 4> table{{{E::sessionOwner, "sessionOwner"},
                                                                          {E::selected, "selected"},
                                                                          {E::sessionOwnerAndSelected,
                                                                           "sessionOwnerAndSelected"},
                                                                          {E::listed, "listed"}}};
};

}  // namespace vantle
