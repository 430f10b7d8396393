/*
 * Checks the records that describe a game running on a handheld and its transfer between displays,
 * above all their JSON form. Two helpers do most of the work: one proves that an enumeration's
 * stored texts parse only in their exact spelling, the other that a record survives encoding and
 * decoding and encodes to the same text again. Individual tests then damage a valid JSON document
 * in one place and expect ModelsError. The rest covers the list of supported systems and the
 * comparison of adoption verdicts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VantleModels/ContinuityServices.hpp"
#include "VantleModels/JSONForm.hpp"
#include "VantleModels/LiveContinuity.hpp"
#include "VantleSupport/Text.hpp"

using namespace vantle;
using nlohmann::json;

namespace {

// Works for enumerations that allCasesOf can list. The upper-case check requires at least one
// small letter in each stored text; a text already in capitals would equal its upper-case form and
// fail here.
template <typename E>
void expectStoredTextsAreExact() {
    for (auto value : allCasesOf<E>()) {
        const std::string text(toStoredText(value));
        EXPECT_EQ(fromStoredText<E>(text), value) << text;
        // The local variable named text does not hide the namespace: a name in front of :: is
        // looked up among namespaces, types and templates only.
        EXPECT_EQ(fromStoredText<E>(text::uppercased(text)), std::nullopt) << text;
        EXPECT_EQ(fromStoredText<E>(text + " "), std::nullopt) << text;
    }
    EXPECT_EQ(fromStoredText<E>(""), std::nullopt);
}

// Comparing the records alone would miss a field left out of their equality or a changed spelling
// in the output, so the second check compares the encoded text too.
template <typename Record>
void expectContinuityRoundTrip(const Record& record) {
    const std::string text = encodeJSON(record);
    EXPECT_EQ(decodeJSON<Record>(text), record) << text;
    EXPECT_EQ(encodeJSON(decodeJSON<Record>(text)), text);
}

// The five microseconds make a loss of sub-second precision visible in the round trips.
const WallTime when = WallTime{std::chrono::seconds{1772368496} + std::chrono::microseconds{5}};

// Only the display differs between two observations, so a pair of them describes one task in one
// process that has moved, which is the situation the transfer result below records.
RunningTaskObservation observation(int64_t display) {
    return RunningTaskObservation{.packageName = "com.retroarch.aarch64",
                                  .component = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture",
                                  .taskID = 41,
                                  .pid = 5120,
                                  .displayID = display,
                                  .activityState = "RESUMED",
                                  .intentExtras = {{"ROM", "/storage/emulated/0/ROMs/gba/a.gba"}, {"LIBRETRO", "/x.so"}},
                                  .ambiguous = false,
                                  .recordCount = 1,
                                  .rawExcerpt = "* Task{41 ...}"};
}

}  // namespace

TEST(LiveContinuity, EveryEnumerationKeepsItsExactStoredTexts) {
    // Each enumeration is named by hand; a new one is not covered until it is added here.
    expectStoredTextsAreExact<GameResidence>();
    expectStoredTextsAreExact<GameLiveness>();
    expectStoredTextsAreExact<StreamHealth>();
    expectStoredTextsAreExact<ContinuityRecovery>();
    expectStoredTextsAreExact<TransferDirection>();
    expectStoredTextsAreExact<TransferPhase>();
    expectStoredTextsAreExact<TransferMechanism>();
    expectStoredTextsAreExact<ActivityContinuity>();
    expectStoredTextsAreExact<DevicePresence>();
    expectStoredTextsAreExact<ContinuityCommand>();

    EXPECT_EQ(toStoredText(ContinuityRecovery::transferFailedLocationUnknown), "transferFailedLocationUnknown");
    EXPECT_EQ(toStoredText(TransferMechanism::preserveContentOnVirtualDisplayTeardown),
              "preserveContentOnVirtualDisplayTeardown");
    // The capital V is the only difference from the stored text.
    EXPECT_EQ(fromStoredText<GameResidence>("VirtualDisplay"), std::nullopt);
    // "pickup" is a case of two enumerations; "leaveOnHandheld" only of the command.
    EXPECT_EQ(fromStoredText<TransferDirection>("pickup"), TransferDirection::pickup);
    // The enumeration asked for decides the result, so equal texts in two enumerations don't
    // clash.
    EXPECT_EQ(fromStoredText<ContinuityCommand>("pickup"), ContinuityCommand::pickup);
    EXPECT_EQ(fromStoredText<TransferDirection>("leaveOnHandheld"), std::nullopt);
    EXPECT_EQ(fromStoredText<ContinuityCommand>("leave"), std::nullopt);
}

TEST(LiveContinuity, SnapshotJSONAndStatus) {
    const ContinuitySnapshot bare{.deviceID = 3, .updatedAt = when};
    // Optional fields without a value are left out of the object rather than written as null,
    // which is why seven keys remain.
    const json j = bare;
    EXPECT_EQ(j.size(), 7u) << j.dump();  // deviceID, five status fields, updatedAt
    EXPECT_FALSE(j.contains("gameID"));
    // Status fields are written even when nobody set them, with defaults that claim nothing:
    // residence unknown and stream down. The json object is const, so indexing is valid only for
    // keys that exist; absent ones are tested with contains.
    EXPECT_EQ(j["residence"], "unknown");
    EXPECT_EQ(j["stream"], "down");
    expectContinuityRoundTrip(bare);

    const ContinuitySnapshot full{.deviceID = 3,
                                  .gameID = 17,
                                  .residence = GameResidence::virtualDisplay,
                                  .liveness = GameLiveness::resumed,
                                  .stream = StreamHealth::live,
                                  .recovery = ContinuityRecovery::none,
                                  .transfer = TransferPhase::succeeded,
                                  .taskID = 41,
                                  .pid = 5120,
                                  .displayID = 7,
                                  .romPath = "/storage/emulated/0/ROMs/gba/a.gba",
                                  .detail = "Reported by this PC's session.",
                                  .updatedAt = when};
    expectContinuityRoundTrip(full);
    // Equality covers updatedAt, so two snapshots of an unchanged situation taken a second apart
    // differ. Code that wants to know whether the situation changed has to compare status(), which
    // leaves the time out.
    auto later = full;
    later.updatedAt += std::chrono::seconds{1};
    EXPECT_NE(later, full);
    EXPECT_EQ(later.status(), full.status());
    EXPECT_EQ(full.status(), (ContinuityStatus{GameResidence::virtualDisplay, GameLiveness::resumed, StreamHealth::live,
                                               ContinuityRecovery::none, TransferPhase::succeeded}));

    // An unknown enumeration text fails the whole read; it is not replaced by the default,
    // although unknown is itself a valid residence.
    json unknownResidence = full;
    unknownResidence["residence"] = "onTheMoon";
    EXPECT_THROW(decodeJSON<ContinuitySnapshot>(unknownResidence.dump()), ModelsError);
    json missingTime = full;
    // updatedAt is required, unlike the optional fields that may be missing.
    missingTime.erase("updatedAt");
    EXPECT_THROW(decodeJSON<ContinuitySnapshot>(missingTime.dump()), ModelsError);
}

TEST(LiveContinuity, NestedRecordsRoundTrip) {
    expectContinuityRoundTrip(ContinuityStatus{});
    expectContinuityRoundTrip(ProgressMarker{.kind = "intent.ROM", .value = "/a.gba"});
    expectContinuityRoundTrip(observation(0));
    // An observation with only some of its fields: no component, task, process or display, as when
    // two records match and none can be singled out. The empty excerpt is still a value and has to
    // come back as an empty string.
    expectContinuityRoundTrip(RunningTaskObservation{.packageName = "com.retroarch.aarch64", .ambiguous = true,
                                           .recordCount = 2, .rawExcerpt = ""});
    // The flags are set by hand and agree with the two observations: task 41 and process 5120 on
    // both sides, display 0 before and 7 after. The round trip only carries them and does not work
    // them out.
    const TransferResult result{.direction = TransferDirection::pickup,
                                .mechanism = TransferMechanism::adoptExistingTask,
                                .phase = TransferPhase::succeeded,
                                .before = observation(0),
                                .after = observation(7),
                                .sameTaskID = true,
                                .samePID = true,
                                .displayChanged = true,
                                .activityContinuity = ActivityContinuity::sameTaskAndProcess,
                                .progressMarkerUnchanged = false,
                                .progressMarkerKind = "sram.crc",
                                .evidenceNote = "task 41 moved from display 0 to 7"};
    expectContinuityRoundTrip(result);
    const json j = result;
    EXPECT_EQ(j["before"]["intentExtras"]["ROM"], "/storage/emulated/0/ROMs/gba/a.gba");
    EXPECT_EQ(j["progressMarkerUnchanged"], false);  // present false is kept, not left out
    // The blocker was not set, so its key is missing altogether, in contrast to the false value
    // above.
    EXPECT_FALSE(j.contains("blocker"));
    // The smallest result, with no observations; the remaining fields keep their defaults.
    expectContinuityRoundTrip(TransferResult{.direction = TransferDirection::leave, .evidenceNote = ""});

    json badNested = result;
    // The fault sits two levels down, a number in a map of texts. It must surface as the same
    // ModelsError as a fault at the top level.
    badNested["after"]["intentExtras"]["ROM"] = 5;
    EXPECT_THROW(decodeJSON<TransferResult>(badNested.dump()), ModelsError);

    // A dock row without a game, then one with both optional texts filled in.
    expectContinuityRoundTrip(DeviceDockRow{.id = 2, .name = "Retroid Pocket 5", .presence = DevicePresence::nearby});
    expectContinuityRoundTrip(DeviceDockRow{.id = 2, .name = "RP5", .presence = DevicePresence::unauthorized,
                                  .gameTitle = "Sonic", .continuitySummary = "On the handheld."});
}

TEST(LiveContinuity, ContractConstants) {
    EXPECT_EQ(LiveContinuityContract::version, 1);
    EXPECT_EQ(LiveContinuityContract::retroArchPackage, "com.retroarch.aarch64");
    // Collects the supported systems in the order of allGameSystems.
    std::vector<GameSystem> supported;
    for (auto system : allGameSystems)
        if (LiveContinuityContract::systemIsSupported(system)) supported.push_back(system);
    EXPECT_EQ(supported, (std::vector<GameSystem>{GameSystem::gb, GameSystem::gbc, GameSystem::gba, GameSystem::nes,
                                                  GameSystem::snes, GameSystem::genesis}));
    // Compared as vectors, so supportedSystems has to keep the order of allGameSystems as well as
    // agree with systemIsSupported; appending a system at the end could fail here.
    EXPECT_EQ(std::vector<GameSystem>(LiveContinuityContract::supportedSystems.begin(),
                                      LiveContinuityContract::supportedSystems.end()),
              supported);
}

TEST(LiveContinuity, AdoptionVerdictsCompareByCaseAndPayload) {
    EXPECT_EQ(GameAdoptionVerdict::adopted(4, GameSystem::gba, "/a.gba"),
              GameAdoptionVerdict::adopted(4, GameSystem::gba, "/a.gba"));
    // Only the game id differs, which is enough to make the verdicts unequal.
    EXPECT_NE(GameAdoptionVerdict::adopted(4, GameSystem::gba, "/a.gba"),
              GameAdoptionVerdict::adopted(5, GameSystem::gba, "/a.gba"));
    // Both carry the text "x", yet they differ because the case is compared along with the
    // payload.
    EXPECT_NE(GameAdoptionVerdict::unknown("x"), GameAdoptionVerdict::ambiguous({}, "x"));
    // A default-constructed verdict means that no game is running.
    EXPECT_TRUE(GameAdoptionVerdict{}.is<GameAdoptionVerdict::NotRunning>());
    auto ambiguous = GameAdoptionVerdict::ambiguous({1, 2}, "two games fit");
    // get returns a pointer to the payload of the requested case; the fatal check keeps the next
    // line from following a null pointer.
    ASSERT_NE(ambiguous.get<GameAdoptionVerdict::Ambiguous>(), nullptr);
    EXPECT_EQ(ambiguous.get<GameAdoptionVerdict::Ambiguous>()->gameIDs, (std::vector<int64_t>{1, 2}));
}
