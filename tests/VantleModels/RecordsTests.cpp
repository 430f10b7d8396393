/*
 * Checks the stored records (devices, games, sessions, shelves, backups, events, observations and
 * launch recipes) and their JSON form. Records are plain values whose designated fields are
 * compared one by one; reading is where rules are enforced, and a single bad field refuses the
 * whole document with ModelsError. Times are written as UTC text with as many fraction digits as
 * needed and must survive to the nanosecond across the range of the clock. Missing, null and
 * unknown keys have separate rules, tested at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VantleModels/JSONForm.hpp"
#include "VantleModels/Records.hpp"

using namespace vantle;
using namespace std::chrono;
using nlohmann::json;

namespace {

// 2026-03-01T12:34:56.123456789Z: sub-second digits must survive a round trip.
const WallTime t1 = WallTime{seconds{1772368496} + nanoseconds{123456789}};
// A whole second, the counterpart to t1: its text must have no fraction at all.
const WallTime t2 = WallTime{seconds{1772368500}};

// A recipe with only its required fields. The id, configPath and notes stay unset, which the key
// count and the comparison with null fields below depend on.
LaunchRecipe recipe() {
    return LaunchRecipe{.name = "RetroArch mGBA",
                        .version = 3,
                        .system = GameSystem::gba,
                        .packageName = "com.retroarch.aarch64",
                        .activityComponent = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture",
                        .coreFileName = "mgba_libretro_android.so",
                        .coreDirectory = "/data/data/com.retroarch.aarch64/cores",
                        .provenance = Provenance::inferred};
}

// Encodes, reads back and encodes again. The first check shows that no field is lost, the second
// that the same record gives the same text each time.
template <typename Record>
void expectRoundTrip(const Record& record) {
    const std::string text = encodeJSON(record);
    const auto back = decodeJSON<Record>(text);
    EXPECT_EQ(back, record) << text;
    EXPECT_EQ(encodeJSON(back), text);  // byte-stable
}

}  // namespace

TEST(Records, EnumerationsParseOnlyTheirExactStoredTexts) {
    // Each enumeration has its own style of stored text: statuses start with a capital, while the
    // others here join words with underscores. The enumerator's spelling in the code is therefore
    // refused wherever it differs.
    EXPECT_EQ(fromStoredText<GameStatus>("Unplayed"), GameStatus::unplayed);
    EXPECT_EQ(fromStoredText<GameStatus>("unplayed"), std::nullopt);
    EXPECT_EQ(fromStoredText<SessionExitKind>("wifi_dropped"), SessionExitKind::wifiDropped);
    EXPECT_EQ(fromStoredText<SessionExitKind>("wifiDropped"), std::nullopt);
    EXPECT_EQ(fromStoredText<PlayEventKind>("force_stopped"), PlayEventKind::forceStopped);
    EXPECT_EQ(fromStoredText<PlayEventKind>("forceStopped"), std::nullopt);
    EXPECT_EQ(fromStoredText<Provenance>("user_provided"), Provenance::userProvided);
    EXPECT_EQ(fromStoredText<Provenance>("userProvided"), std::nullopt);
    EXPECT_EQ(toStoredText(SessionExitKind::leftOnDevice), "left_on_device");
    EXPECT_EQ(toStoredText(PlayEventKind::backedUp), "backed_up");
    EXPECT_EQ(allGameStatuses.size(), 7u);
    EXPECT_EQ(toStoredText(allGameStatuses.back()), "Dropped");
    // The caps a shelf is meant to have; the record type does not enforce them, as the next test
    // shows.
    EXPECT_EQ(Shelf::allowedCaps, (std::array<int64_t, 3>{6, 12, 24}));
}

TEST(Records, UnsavedRecordsCompareByFieldsAndShelvesAreNotChecked) {
    Game a{.deviceID = 1, .displayName = "Tetris", .system = GameSystem::gb, .romPathOrURI = "/sdcard/ROMs/gb/t.gb"};
    Game b = a;
    EXPECT_EQ(a, b);
    // The id takes part in equality, so a saved record differs from the same record before saving
    // even when the rest matches.
    b.id = 4;
    EXPECT_NE(a, b);
    Shelf odd{.name = "Ten", .cap = 10, .position = 0};  // the store refuses it, the record does not
    EXPECT_EQ(odd.cap, 10);
    Device device{.serial = "ABC123", .hardwareSerial = "HW-1", .displayName = "Pocket", .model = "RP5"};
    EXPECT_EQ(device.hardwareSerial, "HW-1");
    EXPECT_EQ(device.model, "RP5");
}

TEST(Records, LaunchRecipeJSONHasExactlyItsFieldNames) {
    const json j = recipe();
    // The count and the key list work together: the loop finds a missing key, the count finds one
    // that should not be there, such as an unset id written as null.
    EXPECT_EQ(j.size(), 8u);
    for (auto key : {"name", "version", "system", "packageName", "activityComponent", "coreFileName", "coreDirectory",
                     "provenance"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j["system"], "gba");
    EXPECT_EQ(j["provenance"], "inferred");
    EXPECT_EQ(j["version"], 3);
    expectRoundTrip(recipe());

    auto full = recipe();
    full.id = 12;
    full.configPath = "/storage/emulated/0/RetroArch/retroarch.cfg";
    full.notes = "from the handheld";
    full.provenance = Provenance::userProvided;
    expectRoundTrip(full);
    // The stored text of the provenance is used in JSON, not the enumerator name userProvided.
    EXPECT_EQ(json(full)["provenance"], "user_provided");
}

TEST(Records, EveryRecordRoundTripsFullAndMinimal) {
    // An empty display name is a value and must return as an empty string, while the optional
    // fields stay unset.
    expectRoundTrip(Device{.serial = "192.168.1.20:37123", .displayName = ""});
    expectRoundTrip(Device{.id = 1,
                           .serial = "RP5-0042",
                           .hardwareSerial = "a1b2c3d4",
                           .displayName = "Retroid Pocket 5",
                           .model = "Retroid Pocket 5",
                           .androidVersion = "13",
                           .lastHost = "192.168.1.20",
                           .lastConnectPort = 37123,
                           .pairedAt = t1,
                           .lastSeenAt = t2});
    // The accented letters take two bytes each in UTF-8 and have to come back unchanged.
    expectRoundTrip(Game{.deviceID = 1, .displayName = "Pokémon Émeraude", .system = GameSystem::gba,
                         .romPathOrURI = "content://x"});
    // Sets the optional fields as well, with both time forms: lastPlayedAt has a fraction,
    // missingSince has none.
    expectRoundTrip(Game{.id = 9,
                         .deviceID = 1,
                         .displayName = "Sonic",
                         .system = GameSystem::genesis,
                         .romPathOrURI = "/sdcard/ROMs/md/sonic.md",
                         .launchRecipeID = 3,
                         .lastPlayedAt = t1,
                         .totalPlaySeconds = 3600,
                         .fingerprint = "crc:1234",
                         .lastFramePath = "/home/u/.local/share/Vantle/Backups/f.png",
                         .artworkPath = "/a.png",
                         .artworkSource = "libretro",
                         .provenance = Provenance::observed,
                         .status = GameStatus::stuck,
                         .directory = "/sdcard/ROMs/md",
                         .missingSince = t2});
    expectRoundTrip(Session{.gameID = 2, .deviceID = 1, .startedAt = t1});
    // The resume note is itself a JSON document stored as text, so its quotes must be escaped on
    // writing and restored on reading.
    expectRoundTrip(Session{.id = 5,
                            .gameID = 2,
                            .deviceID = 1,
                            .startedAt = t1,
                            .endedAt = t2,
                            .exitKind = SessionExitKind::leftOnDevice,
                            .saveBackupID = 8,
                            .lastFramePath = "/f.png",
                            .resumeNote = encodeJSON(recipe())});
    expectRoundTrip(Shelf{.id = 1, .name = "Favourites", .cap = 12, .position = 2});
    expectRoundTrip(ShelfItem{.id = 3, .shelfID = 1, .gameID = 2, .position = 0, .addedAt = t1});
    expectRoundTrip(SaveBackup{.gameID = 2, .remotePath = "/sdcard/saves", .localPath = "/b", .createdAt = t2,
                               .sizeBytes = 131072});
    // A size of zero is kept as a number and not confused with an absent one.
    expectRoundTrip(SaveBackup{.id = 4, .gameID = 2, .sessionID = 5, .remotePath = "/s", .localPath = "/b",
                               .createdAt = t1, .sizeBytes = 0});
    expectRoundTrip(PlayEvent{.gameID = 2, .kind = PlayEventKind::forceStopped, .at = t1});
    expectRoundTrip(PlayEvent{.id = 6, .gameID = 2, .sessionID = 5, .kind = PlayEventKind::backedUp, .at = t2,
                              .detail = "3 files"});
    expectRoundTrip(ConfigObservation{.id = 7, .deviceID = 1, .key = "savefile_directory", .value = "default",
                                      .observedAt = t1, .provenance = Provenance::observed});
}

TEST(Records, TimestampsAreWrittenAsExactUTCText) {
    EXPECT_EQ(json(PlayEvent{.gameID = 1, .at = t1})["at"], "2026-03-01T12:34:56.123456789Z");
    // t2 is four whole seconds after the second of t1, 12:34:56 + 4 = 12:35:00, and no fraction is
    // printed.
    EXPECT_EQ(json(PlayEvent{.gameID = 1, .at = t2})["at"], "2026-03-01T12:35:00Z");
    // -1 s + 250 ms = -750 ms. The second must be found by rounding down, giving 23:59:59 plus
    // 0.25; rounding toward zero would give the epoch's second with a negative fraction. Trailing
    // zeros are dropped, so it reads .25.
    const WallTime beforeEpoch = WallTime{seconds{-1} + milliseconds{250}};  // 1969-12-31T23:59:59.25Z
    EXPECT_EQ(json(PlayEvent{.gameID = 1, .at = beforeEpoch})["at"], "1969-12-31T23:59:59.25Z");
    expectRoundTrip(PlayEvent{.gameID = 1, .at = beforeEpoch});
    // The clock's whole range reads back, to its first and last nanosecond; one beyond is refused.
    expectRoundTrip(PlayEvent{.gameID = 1, .at = WallTime::min()});
    expectRoundTrip(PlayEvent{.gameID = 1, .at = WallTime::max()});
    // WallTime counts nanoseconds in 64 bits, and 2^63 - 1 of them after the epoch end at this
    // instant.
    EXPECT_EQ(json(PlayEvent{.gameID = 1, .at = WallTime::max()})["at"], "2262-04-11T23:47:16.854775807Z");
    // One nanosecond past the maximum. The reader has to detect the overflow, or the time would
    // wrap around to the far past.
    EXPECT_THROW(decodeJSON<PlayEvent>(R"({"gameID":1,"kind":"launched","at":"2262-04-11T23:47:16.854775808Z"})"),
                 ModelsError);
    // The matching check at the lower end, one nanosecond before WallTime::min().
    EXPECT_THROW(decodeJSON<PlayEvent>(R"({"gameID":1,"kind":"launched","at":"1677-09-21T00:12:43.145224191Z"})"),
                 ModelsError);
    // Well-formed and a real date, but centuries beyond what the clock can hold; it is refused
    // rather than clamped.
    EXPECT_THROW(decodeJSON<PlayEvent>(R"({"gameID":1,"kind":"launched","at":"9999-12-31T23:59:59Z"})"), ModelsError);
}

TEST(Records, ReadingFailsAsAWholeOnBadFields) {
    const json good = recipe();
    // Works on a fresh copy of the valid recipe in each call, so a text carries just the one fault
    // put into it and the faults don't add up.
    auto with = [&](const char* key, json value) {
        json j = good;
        j[key] = std::move(value);
        return j.dump();
    };
    auto without = [&](const char* key) {
        json j = good;
        j.erase(key);
        return j.dump();
    };
    // The number 9223372036854775808 is one more than the largest int64_t. The last two entries
    // need no valid recipe: one is correct JSON but an array instead of an object, the other
    // breaks off in the middle.
    const std::string bad[] = {
        with("system", "Gba"),             // system text with a capital letter
        with("system", "GBA"),             // a display name is not a stored text
        with("provenance", "user-provided"),  // hyphen in place of the underscore
        with("version", "3"),              // number as text
        with("version", 3.5),              // not a whole number
        with("version", 9223372036854775808ull),  // beyond 64 bits
        with("name", nullptr),             // a required field given as null
        with("configPath", 5),             // optional text of the wrong type
        without("coreDirectory"),
        "[1, 2]",
        "{\"name\": ",
    };
    for (const auto& text : bad) EXPECT_THROW(decodeJSON<LaunchRecipe>(text), ModelsError) << text;

    // A space in place of the T and no Z at the end.
    EXPECT_THROW(decodeJSON<PlayEvent>(R"({"gameID":1,"kind":"launched","at":"2026-03-01 12:00:00"})"), ModelsError);
    // The shape is right but February has no 30th day, so the reader must check the calendar and
    // not roll over into March.
    EXPECT_THROW(decodeJSON<PlayEvent>(R"({"gameID":1,"kind":"launched","at":"2026-02-30T12:00:00Z"})"), ModelsError);
    // exitKind is optional, yet an unknown text in it is an error; it does not count as absent.
    EXPECT_THROW(decodeJSON<Session>(R"({"gameID":1,"deviceID":1,"startedAt":"2026-03-01T12:00:00Z","exitKind":"quit"})"),
                 ModelsError);
}

TEST(Records, TextThatIsNotUTF8IsAClearError) {
    auto bad = recipe();
    // The bytes FF and FE cannot occur anywhere in UTF-8, so the text has no valid JSON form.
    bad.coreDirectory = "/sdcard/\xff\xfe";
    try {
        encodeJSON(bad);
        // Reached only when encoding wrongly succeeds. An exception of another type is not caught
        // below and fails the test as well, so a JSON library error must arrive as ModelsError.
        FAIL();
    } catch (const ModelsError& error) {
        EXPECT_EQ(error.errorCase(), ModelsError::Case::encodingFailed);
    }
    // The same rule when reading. The \xff escape takes in all hex digits that follow it, so the
    // escaped quote after it also marks its end.
    EXPECT_THROW(decodeJSON<LaunchRecipe>("{\"name\": \"\xff\"}"), ModelsError);
}

TEST(Records, ReadingIgnoresUnknownKeysAndTakesNullAsAbsent) {
    json j = recipe();
    j["extra"] = "ignored";
    // For an optional field null means the same as a missing key. A required field is stricter:
    // null for the name is refused in the test above.
    j["notes"] = nullptr;
    j["id"] = nullptr;
    // The unknown key leaves no trace and the two nulls become unset fields, so the result equals
    // the recipe it started from.
    EXPECT_EQ(decodeJSON<LaunchRecipe>(j.dump()), recipe());
    try {
        // Only the name is present; the message must name a missing field in quotes, here the
        // version, so that the reader of the error knows what to add.
        decodeJSON<LaunchRecipe>(R"({"name":"x"})");
        FAIL();
    } catch (const ModelsError& error) {
        EXPECT_EQ(error.errorCase(), ModelsError::Case::decodingFailed);
        EXPECT_NE(error.message().find("\"version\""), std::string::npos) << error.message();
    }
}
