/*
 * Checks how a device manifest is read, matched and loaded, first with small JSON texts and then
 * with the shipped file. Decoding turns each rule into a tree of matchers, and matching walks the
 * rules in order over an Evidence value, which holds serials, properties and file texts. The first
 * rule that holds and points to a known entry gives the result. The shipped manifest is checked
 * from both sides: it must name the known handhelds and must leave captured phones and tablets
 * unrecognised.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "VantleModels/DeviceIdentity.hpp"
#include "VantleModels/DeviceManifest.hpp"
#include "VantleModels/ModelsError.hpp"

using namespace vantle;
namespace fs = std::filesystem;

namespace {

using Evidence = DeviceManifest::Evidence;

// Evidence with properties alone, for rules that need neither a serial nor a file. A property maps
// to a list because it may have several candidate values.
Evidence props(std::map<std::string, std::vector<std::string>> values) { return Evidence{.props = std::move(values)}; }

// `getprop` output: "[key]: [value]" lines; a value may run over several lines up to its "]".
std::map<std::string, std::vector<std::string>> readGetprop(const fs::path& file) {
    std::ifstream in(file);
    std::map<std::string, std::vector<std::string>> result;
    std::string line, key, value;
    // True while a value still waits for its closing bracket, which decides how the next line is
    // read.
    bool open = false;
    while (std::getline(in, line)) {
        if (open) {
            // getline removes the line break, so it is put back here. While a value is open, a
            // line is added to it even if it looks like a new property.
            value += "\n" + line;
        } else {
            // For "[ro.product.model]: [XT]" the separator is found at 17, so the key is the 16
            // characters from 1 and the value starts at 21 as "XT]".
            auto close = line.find("]: [");
            // Lines of another form are skipped. This also keeps npos out of the substr arithmetic
            // below.
            if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
            key = line.substr(1, close - 1);
            value = line.substr(close + 4);
        }
        // A value that breaks off right after its opening bracket is empty, and back() on an empty
        // string is undefined, so emptiness is tested first and leaves the value open.
        open = value.empty() || value.back() != ']';
        // Drops the closing bracket, so "[]" gives an empty string. A key that occurs twice keeps
        // its later value, and a value still open at the end of the file is not stored.
        if (!open) result[key] = {value.substr(0, value.size() - 1)};
    }
    return result;
}

// Turns the outcome into one string, so a test can compare a message or just rule out "<decoded>".
// An exception of another type is not caught and fails the test, which holds decode to reporting
// through ModelsError.
std::string errorOf(const std::string& json) {
    try {
        DeviceManifest::decode(json);
    } catch (const ModelsError& error) {
        return error.message();
    }
    return "<decoded>";
}

// Several tests rely on the order here. The rule with the invalid regex has to stay first, as it
// is read by index, and the rule to a missing entry has to come before its fallback. The id "one"
// is listed twice to show which entry is used, and "extra" is a key the reader must ignore.
const char* const smallManifest = R"({
  "devices": [
    {"id": "one", "name": "First", "manufacturer": "Maker", "deviceClass": "handheld", "confidence": "entry"},
    {"id": "one", "name": "Duplicate", "manufacturer": "Maker", "deviceClass": "handheld", "confidence": "dup"},
    {"id": "two", "name": "Second", "manufacturer": "Unknown", "deviceClass": "handheld", "soc": null, "confidence": "entry2", "extra": 1}
  ],
  "rules": [
    {"id": "bad-regex", "match": {"prop": "ro.product.model", "regex": "(unclosed"}, "device": "one"},
    {"id": "to-nowhere", "match": {"prop": "ro.product.model", "equals": "Orphan"}, "device": "missing"},
    {"id": "orphan-fallback", "match": {"prop": "ro.product.model", "equals": "Orphan"}, "device": "two"},
    {"id": "serial", "match": {"serialPrefix": "RP5"}, "device": "one", "confidence": "rule"},
    {"id": "model", "match": {"prop": "ro.product.model", "equals": "Second Model"}, "device": "two"},
    {"id": "both", "match": {"all": [{"prop": "ro.product.brand", "prefix": "ret"},
                                     {"any": [{"prop": "ro.board.platform", "contains": "kon"},
                                              {"file": "/proc/cpuinfo", "contains": "Kryo"}]}]},
     "device": "two", "confidence": ""}
  ]
})";

}  // namespace

// When keys compete, all is taken before prop, prop before file, and equals before prefix. The
// keys that lose are ignored and raise no error.
TEST(DeviceManifest, DecodesMatchersByTheFirstKeyPresent) {
    // Wraps one matcher in the smallest complete manifest. Its device "d" is not listed, which
    // decoding accepts, since an unknown device only matters when a rule is matched.
    auto matcherOf = [](const std::string& matcher) {
        auto manifest = DeviceManifest::decode(R"({"devices": [], "rules": [{"id": "r", "device": "d", "match": )" +
                                               matcher + "}]}");
        return manifest.rules().at(0).match;
    };
    using M = DeviceManifest::Matcher;
    using O = DeviceManifest::Operation;
    EXPECT_EQ(matcherOf(R"({"all": [], "prop": "x", "equals": "y"})"), M::all({}));
    EXPECT_EQ(matcherOf(R"({"any": [{"serialPrefix": "A"}]})"), M::any({M::serialPrefix("A")}));
    EXPECT_EQ(matcherOf(R"({"prop": "k", "equals": "e", "prefix": "p"})"), M::prop("k", O{O::Kind::equals, "e"}));
    EXPECT_EQ(matcherOf(R"({"file": "/f", "regex": "^a"})"), M::file("/f", O{O::Kind::regex, "^a"}));
    EXPECT_EQ(matcherOf(R"({"prop": "k", "file": "/f", "contains": " c "})"), M::prop("k", O{O::Kind::contains, " c "}));

    // Gives the text alone, so that matchers which fail to decode can be passed to errorOf.
    auto withMatcher = [](const std::string& matcher) {
        return R"({"devices": [], "rules": [{"id": "r", "device": "d", "match": )" + matcher + "}]}";
    };
    EXPECT_EQ(errorOf(withMatcher(R"({"equals": "x"})")), "matcher needs serialPrefix, prop, file, all, or any");
    // An empty matcher lacks both a target and an operation. The message names the operation, so
    // that is looked for first.
    EXPECT_EQ(errorOf(withMatcher("{}")), "matcher needs one of equals/prefix/contains/regex");
    EXPECT_EQ(errorOf(withMatcher(R"({"prop": "k"})")), "matcher needs one of equals/prefix/contains/regex");
    // Missing sections, a wrong top-level type, an incomplete entry, wrong value types and cut-off
    // JSON. Only the failure is checked here, not the wording of its message.
    for (const std::string& bad : {std::string("{\"devices\": []}"), std::string("{\"rules\": []}"), std::string("[]"),
                                  std::string("{\"devices\": [{\"id\": \"a\"}], \"rules\": []}"),
                                  std::string("{\"devices\": [], \"rules\": [{\"id\": 1, \"device\": \"d\", "
                                              "\"match\": {\"all\": []}}]}"),
                                  withMatcher(R"({"serialPrefix": 5})"), std::string("{\"devices\": [")})
        EXPECT_NE(errorOf(bad), "<decoded>") << bad;
}

TEST(DeviceManifest, MatchesRulesInFileOrder) {
    const auto manifest = DeviceManifest::decode(smallManifest);
    // The duplicate stays in the list, so there are three entries, while the lookup by id below
    // returns the first of the two.
    ASSERT_EQ(manifest.entries().size(), 3u);
    EXPECT_EQ(manifest.entriesByID().at("one").name, "First");
    // A soc of null is read the same as a missing one.
    EXPECT_EQ(manifest.entriesByID().at("two").soc, std::nullopt);

    struct Case {
        const char* label;
        Evidence evidence;
        std::optional<std::string> rule;  // the rule expected to match
        // The rule's own confidence if it has one, otherwise that of the entry it points to.
        std::string confidence;
    };
    const Case cases[] = {
        {"nothing known", Evidence{}, std::nullopt, ""},
        {"rule to a missing entry is passed over", props({{"ro.product.model", {"Orphan"}}}), "orphan-fallback",
         "entry2"},
        {"usb serial prefix; duplicate id gives the first entry", Evidence{.adbSerial = "RP5ABC"}, "serial", "rule"},
        {"network serial is never tested", Evidence{.adbSerial = "RP5:5555"}, std::nullopt, ""},
        {"network serial falls back to the hardware serial", Evidence{.adbSerial = "10.0.0.2:5555", .hardwareSerial = "RP5X"},
         "serial", "rule"},
        {"adb serial prefix wins over a different hardware serial", Evidence{.adbSerial = "RP5A", .hardwareSerial = "Q"},
         "serial", "rule"},
        {"serial prefix is case-sensitive", Evidence{.adbSerial = "rp5abc"}, std::nullopt, ""},
        {"equals trims the value and ignores case", props({{"ro.product.model", {"x", " second MODEL\n"}}}), "model",
         "entry2"},
        {"an empty rule confidence counts as present",
         props({{"ro.product.brand", {"Retroid"}}, {"ro.board.platform", {"KONA"}}}), "both", ""},
        {"any reaches the file matcher", Evidence{.props = {{"ro.product.brand", {"RET"}}}, .files = {{"/proc/cpuinfo", "Kryo 585"}}},
         "both", ""},
        {"all needs every part", props({{"ro.product.brand", {"Retroid"}}}), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto match = manifest.match(c.evidence);
        // Stopping here on a mismatch keeps the lines below from reading a match or an expected
        // rule that is absent.
        ASSERT_EQ(match.has_value(), c.rule.has_value()) << c.label;
        if (!match) continue;
        EXPECT_EQ(match->ruleID, *c.rule) << c.label;
        EXPECT_EQ(match->confidence, c.confidence) << c.label;
        // This rule points to the id that is listed twice, so the entry's name shows that the
        // first one was used.
        if (match->ruleID == "serial") {
            EXPECT_EQ(match->entry.name, "First");
        }
    }
}

// equals, prefix and contains trim the value and ignore letter case, and the operand is used with
// its spaces. A pattern that cannot be compiled simply does not match, even when the value is the
// same text, and it must not throw.
TEST(DeviceManifest, OperationsOnOneValue) {
    using O = DeviceManifest::Operation;
    using K = O::Kind;
    const std::tuple<O, const char*, bool> cases[] = {
        {O{K::equals, "Retroid Pocket 5"}, "  retroid pocket 5\n", true},
        {O{K::equals, " Retroid Pocket 5"}, "Retroid Pocket 5", false},  // the operand is not trimmed
        {O{K::prefix, "retroid"}, " RETROID Pocket", true},
        {O{K::prefix, "pocket"}, "Retroid Pocket", false},
        {O{K::contains, "POCKET"}, "Retroid Pocket 5", true},
        {O{K::contains, "flip"}, "Retroid Pocket 5", false},
        {O{K::regex, "^Pocket"}, " Pocket", false},  // regex sees the untrimmed value
        {O{K::regex, "pocket"}, "Retroid Pocket", false},  // and letter case counts
        {O{K::regex, "(?i)pocket"}, "Retroid Pocket", true},
        {O{K::regex, "[unclosed"}, "[unclosed", false},
    };
    for (const auto& [operation, value, expected] : cases) {
        // Asked before compile() is called, then again on a compiled copy. Both ways must give the
        // same answer, so code that builds an operation by hand may skip the compile step.
        EXPECT_EQ(operation.matches(value), expected) << operation.operand << " / " << value;
        // As a manifest holds it: a regex compiled once, when the manifest is read.
        auto held = operation;
        held.compile();
        EXPECT_EQ(held.matches(value), expected) << "compiled: " << operation.operand << " / " << value;
        if (operation.kind == K::regex) {
            // After compile() a regex is in one of two states, ready or known to be bad.
            EXPECT_TRUE(held.compiled || held.compileFailed) << operation.operand;
        }
    }
    const auto read = DeviceManifest::decode(smallManifest);
    // Rule 0 holds the invalid pattern. Reading the manifest marks it as failed and goes on, so
    // one bad rule does not cost the others.
    EXPECT_TRUE(read.rules().at(0).match.operation.compileFailed) << "compiled when the manifest was read";
    const auto withRegex = DeviceManifest::decode(R"({"devices": [], "rules": [
        {"id": "r", "match": {"any": [{"prop": "ro.product.model", "regex": "^RG\\d+"}]}, "device": "x"}]})");
    // The regex sits inside an any, so compiling at load time has to go down into the children as
    // well.
    EXPECT_TRUE(withRegex.rules().at(0).match.children.at(0).operation.compiled) << "compiled when the manifest was read";

    using M = DeviceManifest::Matcher;
    // An empty all holds and an empty any does not, as with std::all_of and std::any_of. A matcher
    // on a file that the evidence lacks does not hold.
    EXPECT_TRUE(M::all({}).holds(Evidence{}));
    EXPECT_FALSE(M::any({}).holds(Evidence{}));
    EXPECT_FALSE(M::file("/f", O{K::contains, "a"}).holds(Evidence{}));
}

// A stored device has no property dump, so the evidence is put together from its columns. The
// model is trimmed, while the hardware serial is copied with its spaces into its own field and
// into both serial properties.
TEST(DeviceManifest, EvidenceFromAStoredDevice) {
    Device device{.serial = "RP5USB", .hardwareSerial = " a1b2c3d4 ", .displayName = "Retroid Pocket 5",
                  .model = " Retroid Pocket 5\n"};
    auto evidence = Evidence::fromDevice(device);
    EXPECT_EQ(evidence.adbSerial, "RP5USB");
    EXPECT_EQ(evidence.hardwareSerial, " a1b2c3d4 ");
    // The model and the display name are equal once trimmed, so the value is listed once.
    EXPECT_EQ(evidence.props["ro.product.model"], (std::vector<std::string>{"Retroid Pocket 5"}));
    EXPECT_EQ(evidence.props["ro.serialno"], (std::vector<std::string>{" a1b2c3d4 "}));
    EXPECT_EQ(evidence.props["ro.boot.serialno"], (std::vector<std::string>{" a1b2c3d4 "}));
    EXPECT_TRUE(evidence.files.empty());

    device.model = "RP5";
    // This serial is one that isUsableHardwareIdentity refuses, so it must not become a property.
    device.hardwareSerial = "0123456789ABCDEF";
    evidence = Evidence::fromDevice(device);
    // When they differ, both names become candidates, the model first, so a rule can still
    // recognise a device by its display name.
    EXPECT_EQ(evidence.props["ro.product.model"], (std::vector<std::string>{"RP5", "Retroid Pocket 5"}));
    // contains is used because operator[] would create the missing key.
    EXPECT_FALSE(evidence.props.contains("ro.serialno"));

    evidence = Evidence::fromDevice(Device{.serial = "s", .displayName = "  ", .model = "\n"});
    // Names made of blanks give no candidates, and then the property itself is left out instead of
    // holding an empty list.
    EXPECT_TRUE(evidence.props.empty());
}

// Goes through the places where a manifest may lie, one file at a time, so the steps depend on
// their order: each write changes what the next load finds.
TEST(DeviceManifest, LoadingLooksInResourcesFirstAndFailsToEmpty) {
    const fs::path folder = fs::path(VANTLE_BINARY_DIR) / "models-manifest-load";
    // Clears what an interrupted run may have left, since the first check needs a folder without a
    // manifest.
    fs::remove_all(folder);
    // An ofstream does not create folders, so Resources has to exist before a file is written into
    // it.
    fs::create_directories(folder / "Resources");
    // The stream is a temporary, destroyed at the end of the statement, so the text is on file
    // before the next load.
    auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };

    EXPECT_TRUE(DeviceManifest::load(folder).entries().empty());  // no file at all
    write(folder / "device-manifest.json", smallManifest);
    EXPECT_EQ(DeviceManifest::load(folder).entries().size(), 3u);
    // This is valid JSON, but its matcher has no target, so it fails in decoding and not in
    // parsing.
    write(folder / "Resources" / "device-manifest.json", R"({"devices": [], "rules": [{"id": "r", "device": "d",
        "match": {"equals": "only an operation"}}]})");
    const auto broken = DeviceManifest::load(folder);  // the subfolder's file wins, and it is unreadable
    // The good file with three entries is still in the outer folder. An unreadable file in
    // Resources gives an empty manifest and does not fall back to that one.
    EXPECT_TRUE(broken.entries().empty());
    EXPECT_TRUE(broken.rules().empty());
    // An empty manifest can still be asked for a match and answers that there is none.
    EXPECT_FALSE(broken.match(Evidence{.adbSerial = "RP5"}).has_value());
    write(folder / "Resources" / "device-manifest.json", "{not json");
    EXPECT_TRUE(DeviceManifest::load(folder).rules().empty());
    fs::remove_all(folder);
}

// The shipped manifest.
TEST(DeviceManifest, ShippedManifestCoversTheKnownHandheldModels) {
    const auto& manifest = DeviceManifest::shared();
    // Two calls must return the same object, so the manifest is shared and references to it stay
    // comparable.
    EXPECT_EQ(&manifest, &DeviceManifest::shared());
    // The ids the shipped manifest must hold, no more and no fewer. Adding or removing a handheld
    // means changing this list and the count below it.
    const std::set<std::string> pictured{
        "anbernic-rg405v", "anbernic-rg406v", "anbernic-rg477v", "anbernic-rg35xx", "powkiddy-rgb20sx", "trimui-brick",
        "miyoo-mini", "gamemt-e6", "retroid-pocket-classic", "ayaneo-pocket-dmg", "anbernic-rg-ds", "ayaneo-pocket-ds",
        "powkiddy-x18s", "retroid-pocket-flip", "retroid-pocket-flip2", "miyoo-flip", "ayaneo-pocket-micro",
        "retroid-pocket-mini", "kt-pocket-r1", "powkiddy-rgb20pro", "powkiddy-rgb30", "anbernic-rg405m", "anbernic-rg505",
        "anbernic-rg556", "anbernic-rg-cube", "anbernic-rg406h", "anbernic-rg476h", "anbernic-rg477m", "anbernic-rg557",
        "anbernic-rg353", "anbernic-rg503", "anbernic-rg-arc", "retroid-pocket-2plus", "retroid-pocket-2s",
        "retroid-pocket-3plus", "retroid-pocket-3", "retroid-pocket-4pro", "retroid-pocket-4", "retroid-pocket-5",
        "retroid-pocket-6", "retroid-pocket-nova", "retroid-sd865-family", "ayn-odin", "ayn-odin-lite", "ayn-odin2",
        "ayn-odin2-mini", "ayn-odin2-portal", "ayn-odin3", "ayn-loki", "ayaneo-pocket-air", "ayaneo-pocket-s",
        "ayaneo-pocket-s2", "ayaneo-pocket-evo", "ayaneo-pocket-fit", "ayaneo-pocket-ace", "powkiddy-x55",
        "powkiddy-rgb10max3", "powkiddy-x28", "powkiddy-x35h", "powkiddy-x35s", "trimui-smart-pro", "anbernic-rg-slide",
        "gpd-xp", "gpd-xp-plus", "zpg-a1-unicorn", "mangmi-air-x"};
    // A set silently drops repeated strings, so the count catches an id typed twice in the list
    // above.
    ASSERT_EQ(pictured.size(), 66u);
    std::set<std::string> ids;
    for (const auto& entry : manifest.entries()) {
        ids.insert(entry.id);
        EXPECT_EQ(entry.deviceClass, "handheld") << entry.id;
    }
    EXPECT_EQ(ids, pictured);
    // The set comparison above cannot see a duplicate entry, but the entry count can.
    EXPECT_EQ(manifest.entries().size(), ids.size()) << "an id is listed twice";
    // Matching passes over a rule whose device is unknown without any report, so a misspelled id
    // would go unnoticed if it were not checked here.
    for (const auto& rule : manifest.rules()) EXPECT_TRUE(manifest.entriesByID().contains(rule.device)) << rule.id;
}

// Many of these names begin with another one, as "Retroid Pocket 4 Pro" does with "Retroid Pocket
// 4". Since the first fitting rule wins, the more specific rule must come earlier or be written so
// that the shorter one does not fit.
TEST(DeviceManifest, ShippedManifestRecognisesModelNames) {
    const auto& manifest = DeviceManifest::shared();
    const std::pair<const char*, const char*> cases[] = {
        {"Retroid Pocket 5", "retroid-pocket-5"},
        {"Retroid Pocket 4 Pro", "retroid-pocket-4pro"},
        {"Retroid Pocket 4", "retroid-pocket-4"},
        {"Retroid Pocket 3+", "retroid-pocket-3plus"},
        {"Retroid Pocket 2S", "retroid-pocket-2s"},
        {"Retroid Pocket Mini V2", "retroid-pocket-mini"},
        {"Retroid Pocket Flip 2", "retroid-pocket-flip2"},
        {"Retroid Pocket Flip", "retroid-pocket-flip"},
        {"AYN Odin2", "ayn-odin2"},
        {"Odin2 Mini", "ayn-odin2-mini"},
        {"Odin2 Portal", "ayn-odin2-portal"},
        {"Odin Lite", "ayn-odin-lite"},
        {"AYANEO Pocket DS", "ayaneo-pocket-ds"},
        {"AYANEO Pocket DMG", "ayaneo-pocket-dmg"},
        {"Pocket S2", "ayaneo-pocket-s2"},
        {"AYANEO Pocket S", "ayaneo-pocket-s"},
        {"RG405V", "anbernic-rg405v"},
        {"Anbernic RG405M", "anbernic-rg405m"},
        {"RG556", "anbernic-rg556"},
        {"RG Cube", "anbernic-rg-cube"},
        {"RG353PS", "anbernic-rg353"},
        {"Powkiddy X28", "powkiddy-x28"},
        {"X18S", "powkiddy-x18s"},
        {"GPD XP Plus", "gpd-xp-plus"},
    };
    for (const auto& [model, id] : cases) {
        // The display name also becomes a candidate for the model property, so a neutral one is
        // used and leaves the recognition to the model.
        auto match = manifest.match(Device{.serial = "0123abcd", .displayName = "My handheld", .model = model});
        ASSERT_TRUE(match.has_value()) << model;
        EXPECT_EQ(match->entry.id, id) << model;
    }
    // Naming with the match: the manufacturer goes in front unless the name holds it already.
    const Device odin{.serial = "s", .displayName = "Odin2", .model = "Odin2"};
    // The matched entry's name, "Odin 2", replaces the stored display name "Odin2".
    EXPECT_EQ(odin.resolvedName(manifest.match(odin)), "AYN Odin 2");
    EXPECT_EQ(odin.specLine(manifest.match(odin)), "AYN \u00B7 Qualcomm Snapdragon 8 Gen 2");
    // No model is set, so this device is recognised by its display name alone.
    const Device rp5{.serial = "s", .displayName = "Retroid Pocket 5"};
    EXPECT_EQ(rp5.resolvedName(manifest.match(rp5)), "Retroid Pocket 5");

    // A Retroid on the Snapdragon 865 platform whose model is not listed falls to its family.
    auto family = manifest.match(props({{"ro.product.model", {"Retroid Pocket 9"}},
                                        {"ro.product.manufacturer", {"Retroid"}},
                                        {"ro.board.platform", {"kona"}}}));
    ASSERT_TRUE(family.has_value());
    EXPECT_EQ(family->entry.id, "retroid-sd865-family");
}

// Guards against rules that are too broad: a match here would give a phone or tablet the name of a
// handheld. Each capture is tried twice, with all its properties and then with only what a stored
// device keeps.
TEST(DeviceManifest, RealPhonesAndTabletsAreNotRecognised) {
    const fs::path folder = fs::path(VANTLE_FIXTURES_DIR) / "real" / "getprop";
    const auto& manifest = DeviceManifest::shared();
    std::size_t files = 0;
    for (const auto& file : fs::directory_iterator(folder)) {
        ++files;
        auto properties = readGetprop(file.path());
        // The test stops here if the model is missing, because front() on an empty list is
        // undefined. The captures must hold ro.serialno too, which is read the same way.
        ASSERT_TRUE(properties.contains("ro.product.model")) << file.path();
        Evidence evidence{.adbSerial = properties["ro.serialno"].front(), .props = properties};
        EXPECT_FALSE(manifest.match(evidence).has_value()) << file.path();

        // Stored as a device, it keeps its own name and its model as the line under it.
        Device device{.serial = properties["ro.serialno"].front(),
                      .hardwareSerial = properties["ro.serialno"].front(),
                      .displayName = "Tablet",
                      .model = properties["ro.product.model"].front()};
        // Goes through Evidence::fromDevice, so "Tablet" is now a candidate beside the model, and
        // neither may fit a rule.
        auto match = manifest.match(device);
        EXPECT_FALSE(match.has_value()) << file.path();
        EXPECT_EQ(device.resolvedName(match), "Tablet");
        EXPECT_EQ(device.specLine(match), properties["ro.product.model"].front());
    }
    // Without the count, an empty folder would pass with nothing checked. A new capture needs a
    // new number here.
    EXPECT_EQ(files, 2u);
    // The multi-line value of the Motorola capture is read whole.
    auto motorola = readGetprop(folder / "android13-motorola-edge20-full.txt");
    // Finding "reboot," right after a line break shows that a continuation line was joined and its
    // break was kept.
    EXPECT_NE(motorola["persist.sys.boot.reason.history"].front().find("\nreboot,"), std::string::npos);
}
