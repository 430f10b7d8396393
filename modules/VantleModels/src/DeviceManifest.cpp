/*
 * Recognises a handheld by testing evidence about it against an ordered list of rules read from
 * JSON. decode() turns the text into entries and rules, the constructor indexes the entries by id
 * and compiles the regexes, and match() walks the rules until one holds and names a known entry.
 * The evidence is given by the caller or derived from a stored Device. decode() throws ModelsError
 * on a manifest it cannot read, while load() turns that into an empty manifest, so users of
 * shared() need not handle a missing or malformed file.
 */
#include "VantleModels/DeviceManifest.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "VantleModels/DeviceIdentity.hpp"
#include "VantleModels/ModelsError.hpp"
#include "VantleSupport/Paths.hpp"
#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

using nlohmann::json;

// ---- Evidence ----

DeviceManifestEvidence DeviceManifestEvidence::fromDevice(const Device& device) {
    // Filled from the stored row alone. No files are set, so a file matcher finds nothing in
    // evidence made here.
    DeviceManifestEvidence evidence;
    evidence.adbSerial = device.serial;
    evidence.hardwareSerial = device.hardwareSerial;

    std::vector<std::string> models;
    // Adds a trimmed value once and skips absent or blank ones. Model " X1 " and display name "X1"
    // leave the single value "X1".
    auto take = [&](const std::optional<std::string>& value) {
        if (!value) return;
        std::string trimmedValue = text::trimmed(*value);
        if (trimmedValue.empty()) return;
        for (const auto& existing : models)
            if (existing == trimmedValue) return;
        models.push_back(std::move(trimmedValue));
    };
    take(device.model);
    take(device.displayName);
    // Both names go under the model property, so a rule on that property can also match through
    // the display name.
    if (!models.empty()) evidence.props["ro.product.model"] = std::move(models);

    // A placeholder, or one repeated character such as "000000", is kept out of the properties, so
    // a prop rule cannot recognise a device by it. The hardwareSerial field above is set without
    // this test, and serialPrefix matchers read that field.
    if (device.hardwareSerial && Device::isUsableHardwareIdentity(device.hardwareSerial)) {
        evidence.props["ro.serialno"] = {*device.hardwareSerial};
        evidence.props["ro.boot.serialno"] = {*device.hardwareSerial};
    }
    return evidence;
}

// ---- Operation and matcher ----

bool DeviceManifestOperation::matches(std::string_view value) const {
    // A search for an empty operand finds nothing (only equals can hold for it: an empty value).
    switch (kind) {
        case Kind::equals:
            return text::equalsIgnoringCase(text::trimmed(value), operand);
        case Kind::prefix:
            return !operand.empty() && text::startsWith(text::caseFolded(text::trimmed(value)), text::caseFolded(operand));
        case Kind::contains:
            return !operand.empty() && text::containsIgnoringCase(text::trimmed(value), operand);
        // The regex sees the value untrimmed, unlike the three other kinds, so an anchored pattern
        // also has to allow for surrounding spaces.
        case Kind::regex:
            if (compiled) return compiled->firstMatch(value).has_value();
            if (compileFailed) return false;
            // An operation that compile() has not visited builds its regex anew on each call. A
            // pattern that cannot be compiled matches nothing instead of throwing.
            try {
                return Regex(operand).firstMatch(value).has_value();
            } catch (const RegexError&) {
                return false;
            }
    }
    return false;
}

// Does nothing for other kinds or once there is a result. A failure is remembered too, so
// matches() does not try the bad pattern again. Copies of the operation share the one compiled
// regex through the pointer.
void DeviceManifestOperation::compile() {
    if (kind != Kind::regex || compiled || compileFailed) return;
    try {
        compiled = std::make_shared<const Regex>(operand);
    } catch (const RegexError&) {
        compileFailed = true;
    }
}

// The second member depends on the kind: the prefix here, the property key in prop(), the path in
// file(). It stays empty in all() and any(), which fill the children instead.
DeviceManifestMatcher DeviceManifestMatcher::serialPrefix(std::string prefix) {
    return {Kind::serialPrefix, std::move(prefix), {}, {}};
}
DeviceManifestMatcher DeviceManifestMatcher::prop(std::string key, DeviceManifestOperation operation) {
    return {Kind::prop, std::move(key), std::move(operation), {}};
}
DeviceManifestMatcher DeviceManifestMatcher::file(std::string path, DeviceManifestOperation operation) {
    return {Kind::file, std::move(path), std::move(operation), {}};
}
DeviceManifestMatcher DeviceManifestMatcher::all(std::vector<DeviceManifestMatcher> matchers) {
    return {Kind::all, {}, {}, std::move(matchers)};
}
DeviceManifestMatcher DeviceManifestMatcher::any(std::vector<DeviceManifestMatcher> matchers) {
    return {Kind::any, {}, {}, std::move(matchers)};
}

bool DeviceManifestMatcher::holds(const DeviceManifestEvidence& evidence) const {
    switch (kind) {
        case Kind::serialPrefix:
            // A network serial says nothing about the device; the hardware serial is tried instead.
            if (evidence.adbSerial && evidence.adbSerial->find(':') == std::string::npos &&
                text::startsWith(*evidence.adbSerial, subject))
                return true;
            // Also reached when the adb serial is absent or has another prefix, so either serial
            // can satisfy the rule.
            return evidence.hardwareSerial && text::startsWith(*evidence.hardwareSerial, subject);
        // A property can have several values, and one that matches is enough. A missing property
        // gives false, even for an operation that would accept an empty value.
        case Kind::prop: {
            auto found = evidence.props.find(subject);
            if (found == evidence.props.end()) return false;
            for (const auto& value : found->second)
                if (operation.matches(value)) return true;
            return false;
        }
        case Kind::file: {
            auto found = evidence.files.find(subject);
            return found != evidence.files.end() && operation.matches(found->second);
        }
        // Without children, all holds and any does not, so a rule with an empty "all" matches
        // every device.
        case Kind::all:
            for (const auto& child : children)
                if (!child.holds(evidence)) return false;
            return true;
        case Kind::any:
            for (const auto& child : children)
                if (child.holds(evidence)) return true;
            return false;
    }
    return false;
}

// ---- Manifest ----

namespace {

// Matchers nest, so operations below all and any have to be reached by recursion.
void compileAll(DeviceManifestMatcher& matcher) {
    matcher.operation.compile();
    for (auto& child : matcher.children) compileAll(child);
}

}  // namespace

// The loops must use entries_ and rules_, because the parameters have already been moved from.
// Compiling here lets the const match() run without changing the manifest.
DeviceManifest::DeviceManifest(std::vector<Entry> entries, std::vector<Rule> rules)
    : entries_(std::move(entries)), rules_(std::move(rules)) {
    for (const auto& entry : entries_) entriesByID_.emplace(entry.id, entry);  // the first of an id stays
    for (auto& rule : rules_) compileAll(rule.match);
}

// Rule order is the priority: a general rule placed before a specific one hides it whenever both
// hold.
std::optional<DeviceManifestMatch> DeviceManifest::match(const Evidence& evidence) const {
    for (const auto& rule : rules_) {
        if (!rule.match.holds(evidence)) continue;
        auto entry = entriesByID_.find(rule.device);
        if (entry == entriesByID_.end()) continue;  // a rule naming an unknown model never ends the search
        // A confidence given in the rule replaces that of the entry.
        return Match{entry->second, rule.id, rule.confidence ? *rule.confidence : entry->second.confidence};
    }
    return std::nullopt;
}

std::optional<DeviceManifestMatch> DeviceManifest::match(const Device& device) const {
    return match(Evidence::fromDevice(device));
}

namespace {

// Calls the constructor instead of ModelsError::decodingFailed(), so the message is the bare
// description without that function's leading sentence.
[[noreturn]] void unreadable(const std::string& description) {
    throw ModelsError(ModelsError::Case::decodingFailed, description);
}

// Reads null as absent, so a "soc" of null equals leaving the key out. The pointer leads into the
// object and is valid only as long as that object lives and is not changed.
const json* member(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string requiredText(const json& object, const char* key, const char* where) {
    const json* value = member(object, key);
    if (!value || !value->is_string()) unreadable(std::string(where) + " needs the text \"" + key + "\"");
    return value->get<std::string>();
}

std::optional<std::string> optionalText(const json& object, const char* key, const char* where) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) unreadable(std::string(where) + " has a \"" + key + "\" that is not a text");
    return value->get<std::string>();
}

// The reference points into the given object, so the caller has to keep the document alive while
// it loops over the array.
const json& requiredArray(const json& object, const char* key, const char* where) {
    const json* value = member(object, key);
    if (!value || !value->is_array()) unreadable(std::string(where) + " needs the array \"" + key + "\"");
    return *value;
}

// Declared ahead because decodeMatchers() and decodeMatcher() call each other for nested matchers.
DeviceManifestMatcher decodeMatcher(const json& object);

std::vector<DeviceManifestMatcher> decodeMatchers(const json& array) {
    std::vector<DeviceManifestMatcher> matchers;
    for (const auto& item : array) matchers.push_back(decodeMatcher(item));
    return matchers;
}

DeviceManifestMatcher decodeMatcher(const json& object) {
    if (!object.is_object()) unreadable("a matcher is not an object");
    // The first key present decides the kind; later keys are not looked at.
    if (member(object, "all")) return DeviceManifestMatcher::all(decodeMatchers(requiredArray(object, "all", "matcher")));
    if (member(object, "any")) return DeviceManifestMatcher::any(decodeMatchers(requiredArray(object, "any", "matcher")));
    if (member(object, "serialPrefix")) return DeviceManifestMatcher::serialPrefix(requiredText(object, "serialPrefix", "matcher"));

    std::optional<DeviceManifestOperation> operation;
    // The order ranks the operations: if a matcher has both equals and regex, equals is taken and
    // the regex is not read.
    constexpr std::pair<const char*, DeviceManifestOperation::Kind> kinds[] = {
        {"equals", DeviceManifestOperation::Kind::equals},
        {"prefix", DeviceManifestOperation::Kind::prefix},
        {"contains", DeviceManifestOperation::Kind::contains},
        {"regex", DeviceManifestOperation::Kind::regex},
    };
    for (const auto& [key, kind] : kinds) {
        if (member(object, key)) {
            operation = DeviceManifestOperation{kind, requiredText(object, key, "matcher")};
            break;
        }
    }
    // Comes before the test for prop and file, so a matcher with none of the known keys is
    // reported as lacking an operation.
    if (!operation) unreadable("matcher needs one of equals/prefix/contains/regex");
    if (member(object, "prop")) return DeviceManifestMatcher::prop(requiredText(object, "prop", "matcher"), *operation);
    if (member(object, "file")) return DeviceManifestMatcher::file(requiredText(object, "file", "matcher"), *operation);
    unreadable("matcher needs serialPrefix, prop, file, all, or any");
}

}  // namespace

DeviceManifest DeviceManifest::decode(std::string_view text) {
    // With exceptions off, a syntax error yields a discarded value. Testing for it first turns the
    // error into a ModelsError, the type load() catches.
    json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) unreadable("the manifest is not valid JSON");
    if (!document.is_object()) unreadable("the manifest is not a JSON object");

    std::vector<Entry> entries;
    // One unreadable device or rule rejects the whole manifest. Of a device's fields, soc alone
    // may be absent.
    for (const auto& device : requiredArray(document, "devices", "the manifest")) {
        if (!device.is_object()) unreadable("a device is not an object");
        entries.push_back(Entry{requiredText(device, "id", "a device"), requiredText(device, "name", "a device"),
                                requiredText(device, "manufacturer", "a device"),
                                requiredText(device, "deviceClass", "a device"), optionalText(device, "soc", "a device"),
                                requiredText(device, "confidence", "a device")});
    }
    std::vector<Rule> rules;
    for (const auto& rule : requiredArray(document, "rules", "the manifest")) {
        if (!rule.is_object()) unreadable("a rule is not an object");
        const json* matcher = member(rule, "match");
        if (!matcher) unreadable("a rule needs \"match\"");
        // The named device is not looked up here, and a regex that cannot be compiled is accepted
        // as well: match() passes over the first, and the second matches nothing.
        rules.push_back(Rule{requiredText(rule, "id", "a rule"), decodeMatcher(*matcher),
                             requiredText(rule, "device", "a rule"), optionalText(rule, "confidence", "a rule")});
    }
    return DeviceManifest(std::move(entries), std::move(rules));
}

DeviceManifest DeviceManifest::load(const std::filesystem::path& folder) {
    // The Resources subfolder comes first. The first regular file found settles the result: if it
    // cannot be opened or decoded, the manifest is empty and the other place is not tried.
    for (const auto& candidate : {folder / "Resources" / fileName, folder / fileName}) {
        std::error_code error;
        // With the error code, a path that cannot be examined counts as no file instead of
        // throwing.
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        std::ifstream stream(candidate, std::ios::binary);
        if (!stream) return {};
        std::ostringstream contents;
        contents << stream.rdbuf();
        if (!stream.good() && !stream.eof()) return {};
        try {
            return decode(contents.str());
        } catch (const ModelsError&) {
            return {};
        }
    }
    return {};
}

const DeviceManifest& DeviceManifest::shared() {
    // Loaded on the first call and kept for the rest of the program; the language makes this
    // initialisation thread-safe. A file changed afterwards has no effect on this instance.
    static const DeviceManifest manifest = load(paths::resourcesFolder());
    return manifest;
}

}  // namespace vantle
