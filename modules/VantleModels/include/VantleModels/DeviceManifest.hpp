#pragma once

// The handheld-model manifest: known models and the rules that recognise them from what is known
// about a device (adb serial, hardware serial, Android properties, file contents).

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleModels/Records.hpp"

namespace vantle {

class Regex;

// One known model. `manufacturer` "Unknown" means the maker is not known.
struct DeviceManifestEntry {
    std::string id{};  // lower-case hyphenated slug such as "retroid-pocket-5"
    std::string name{};
    std::string manufacturer{};
    std::string deviceClass{};
    std::optional<std::string> soc{};
    std::string confidence{};

    bool operator==(const DeviceManifestEntry&) const = default;
};

// The entry a rule recognised, the rule's id, and the rule's confidence (else the entry's).
struct DeviceManifestMatch {
    DeviceManifestEntry entry{};
    std::string ruleID{};
    std::string confidence{};

    bool operator==(const DeviceManifestMatch&) const = default;
};

// What is known about one device.
struct DeviceManifestEvidence {
    std::optional<std::string> adbSerial{};  // a network serial is host and port joined by ":"
    std::optional<std::string> hardwareSerial{};
    std::map<std::string, std::vector<std::string>> props{};  // property name to the values seen
    std::map<std::string, std::string> files{};               // path to content

    // The evidence a stored device record gives: its serials, its model and display name as
    // "ro.product.model", and a usable hardware serial as "ro.serialno" and "ro.boot.serialno".
    static DeviceManifestEvidence fromDevice(const Device& device);

    bool operator==(const DeviceManifestEvidence&) const = default;
};

// A test on one text value; the operand is used exactly as written in the manifest.
struct DeviceManifestOperation {
    enum class Kind { equals, prefix, contains, regex };
    Kind kind = Kind::equals;
    std::string operand{};

    // The regex operand compiled once (by the manifest that holds the operation); an operation
    // made without a manifest compiles its pattern at each match.
    std::shared_ptr<const Regex> compiled{};
    bool compileFailed = false;

    // equals/prefix/contains: the value trimmed of white space, ignoring letter case. regex: the
    // pattern found anywhere in the untrimmed value; a pattern that does not compile never holds.
    bool matches(std::string_view value) const;
    // Compiles a regex operand for the matches to come.
    void compile();

    bool operator==(const DeviceManifestOperation& other) const {
        return kind == other.kind && operand == other.operand;
    }
};

// A recursive matcher of five kinds.
struct DeviceManifestMatcher {
    enum class Kind { serialPrefix, prop, file, all, any };
    Kind kind = Kind::all;
    std::string subject{};                            // serialPrefix: the prefix; prop: the key; file: the path
    DeviceManifestOperation operation{};              // prop and file
    std::vector<DeviceManifestMatcher> children{};    // all and any

    static DeviceManifestMatcher serialPrefix(std::string prefix);
    static DeviceManifestMatcher prop(std::string key, DeviceManifestOperation operation);
    static DeviceManifestMatcher file(std::string path, DeviceManifestOperation operation);
    static DeviceManifestMatcher all(std::vector<DeviceManifestMatcher> matchers);
    static DeviceManifestMatcher any(std::vector<DeviceManifestMatcher> matchers);

    bool holds(const DeviceManifestEvidence& evidence) const;

    bool operator==(const DeviceManifestMatcher&) const = default;
};

struct DeviceManifestRule {
    std::string id{};
    DeviceManifestMatcher match{};
    std::string device{};  // the id of the entry the rule names
    std::optional<std::string> confidence{};

    bool operator==(const DeviceManifestRule&) const = default;
};

class DeviceManifest {
public:
    using Entry = DeviceManifestEntry;
    using Match = DeviceManifestMatch;
    using Evidence = DeviceManifestEvidence;
    using Operation = DeviceManifestOperation;
    using Matcher = DeviceManifestMatcher;
    using Rule = DeviceManifestRule;

    static constexpr std::string_view fileName = "device-manifest.json";

    DeviceManifest() = default;
    // Compiles every regex operand of the rules once, here.
    DeviceManifest(std::vector<Entry> entries, std::vector<Rule> rules);

    // The process-wide manifest, read once from the resources folder on first use (from any
    // thread); empty when the file is missing or unreadable.
    static const DeviceManifest& shared();
    // Reads "device-manifest.json" from the folder's "Resources" subfolder, else from the folder
    // itself. Never fails: any failure gives the empty manifest.
    static DeviceManifest load(const std::filesystem::path& folder);
    // Decodes the manifest's JSON text; throws ModelsError (its message says what is wrong).
    static DeviceManifest decode(std::string_view json);

    // The entry named by the first rule that holds and names a known entry.
    std::optional<Match> match(const Evidence& evidence) const;
    std::optional<Match> match(const Device& device) const;

    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<Rule>& rules() const { return rules_; }
    // Each id to the first entry in file order that has it.
    const std::map<std::string, Entry>& entriesByID() const { return entriesByID_; }

private:
    std::vector<Entry> entries_;
    std::vector<Rule> rules_;
    std::map<std::string, Entry> entriesByID_;
};

}  // namespace vantle
