/*
 * Turns records into JSON objects and back from a single list of fields per record.
 * VANTLE_JSON_FORM defines a record's to_json and from_json, which both call its fields function,
 * one with a Writer that stores the members and one with a Reader that looks them up. The member's
 * type selects the encode or decode overload, and a nested record goes through its own to_json or
 * from_json. Reading fills a fresh record and moves it into place at the end, so input that throws
 * ModelsError halfway leaves the target unchanged.
 */
#pragma once

// Reading and writing the fields of the records' JSON forms, shared by every record of the module.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "VantleModels/ModelsError.hpp"
#include "VantleModels/StoredText.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle::jsonform {

using nlohmann::json;

// A record type, const or not: `fields(visitor, record)` serves writing and reading alike.
template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// "2026-03-01T12:00:00.25Z": UTC, fraction only when not whole, trailing zeros dropped.
std::string formatTime(WallTime time);
// Accepts just this shape, with a capital T and Z. An offset such as +01:00, a fraction of more
// than nine digits or a time outside the clock's range gives nullopt.
std::optional<WallTime> parseTime(std::string_view text);

inline json encode(const std::string& value) { return value; }
inline json encode(int64_t value) { return value; }
inline json encode(bool value) { return value; }
inline json encode(WallTime value) { return formatTime(value); }
// Enums are stored by their text and not by number, so reordering the enumerators does not change
// the stored form.
template <HasStoredTexts E>
json encode(E value) {
    return std::string(toStoredText(value));
}
inline json encode(const std::map<std::string, std::string>& value) { return json(value); }
// The constraint limits this overload to types with a to_json. That function is found through the
// record's own namespace when the template is used, so a record may be declared after this header.
template <typename Record>
    requires requires(json& j, const Record& r) { to_json(j, r); }
json encode(const Record& value) {
    json j;
    to_json(j, value);
    return j;
}

// Does not return, so the decode overloads can carry on after a failed check without an else. With
// "Game", "id" and "is missing" the message reads: Game field "id" is missing.
[[noreturn]] inline void fail(std::string_view record, std::string_view key, std::string_view problem) {
    throw ModelsError::decodingFailed(std::string(record) + " field \"" + std::string(key) + "\" " +
                                      std::string(problem) + ".");
}

// Holds a reference to the JSON value and a view of the name, so it must not outlive either; in
// the macro it lives for one from_json call.
struct Reader {
    const json& object;
    std::string_view record;

    Reader(const json& j, std::string_view recordName) : object(j), record(recordName) {
        if (!j.is_object()) throw ModelsError::decodingFailed(std::string(recordName) + " is not a JSON object.");
    }

    void decode(std::string_view key, const json& value, std::string& out) const {
        if (!value.is_string()) fail(record, key, "is not a text");
        out = value.get<std::string>();
    }
    void decode(std::string_view key, const json& value, int64_t& out) const {
        // Unsigned is tested first because is_number_integer is true for unsigned numbers as well,
        // and 9223372036854775808 would then not fit the signed result. A number with a fraction
        // part, even 3.0, is not accepted as whole.
        if (value.is_number_unsigned()) {
            auto unsignedValue = value.get<uint64_t>();
            if (unsignedValue > static_cast<uint64_t>(INT64_MAX)) fail(record, key, "is out of range");
            out = static_cast<int64_t>(unsignedValue);
        } else if (value.is_number_integer()) {
            out = value.get<int64_t>();
        } else {
            fail(record, key, "is not a whole number");
        }
    }
    void decode(std::string_view key, const json& value, bool& out) const {
        if (!value.is_boolean()) fail(record, key, "is not true or false");
        out = value.get<bool>();
    }
    void decode(std::string_view key, const json& value, WallTime& out) const {
        if (!value.is_string()) fail(record, key, "is not a point in time");
        auto time = parseTime(value.get_ref<const std::string&>());
        if (!time) fail(record, key, "is not a point in time");
        out = *time;
    }
    template <HasStoredTexts E>
    void decode(std::string_view key, const json& value, E& out) const {
        if (!value.is_string()) fail(record, key, "is not a text");
        auto parsed = fromStoredText<E>(value.get_ref<const std::string&>());
        // An unknown text is an error and does not fall back to a default case; the message quotes
        // the text.
        if (!parsed) fail(record, key, "names no known case (\"" + value.get<std::string>() + "\")");
        out = *parsed;
    }
    void decode(std::string_view key, const json& value, std::map<std::string, std::string>& out) const {
        if (!value.is_object()) fail(record, key, "is not an object");
        // Entries already in the map are dropped, so the result holds just what the JSON object
        // lists.
        out.clear();
        for (const auto& [name, item] : value.items()) {
            if (!item.is_string()) fail(record, key, "holds a value that is not a text");
            out.emplace(name, item.get<std::string>());
        }
    }
    template <typename Nested>
        requires requires(const json& j, Nested& r) { from_json(j, r); }
    // The key is unused here, so an error inside a nested record names that record and its field,
    // not the outer key.
    void decode(std::string_view, const json& value, Nested& out) const {
        from_json(value, out);
    }

    template <typename T>
    void operator()(const char* key, T& out) const {
        auto found = object.find(key);
        // For a member that is not optional, null counts as missing.
        if (found == object.end() || found->is_null()) fail(record, key, "is missing");
        decode(key, *found, out);
    }
    // More specialized than the overload above, so it is chosen for optional members. A missing
    // key and a null both leave the member empty.
    template <typename T>
    void operator()(const char* key, std::optional<T>& out) const {
        auto found = object.find(key);
        if (found == object.end() || found->is_null()) {
            out.reset();
            return;
        }
        // Decoded into a separate value first, so out changes only after decode has succeeded. T
        // must be default-constructible for this.
        T value{};
        decode(key, *found, value);
        out = std::move(value);
    }
};

struct Writer {
    json& object;

    // Replaces whatever the value held, so a record whose optional members are all empty still
    // becomes an object and not null.
    explicit Writer(json& j) : object(j) { object = json::object(); }

    template <typename T>
    void operator()(const char* key, const T& value) const {
        object[key] = encode(value);
    }
    template <typename T>
    void operator()(const char* key, const std::optional<T>& value) const {
        // An empty optional writes no key at all, which the Reader takes as empty again.
        if (value) object[key] = encode(*value);
    }
};

}  // namespace vantle::jsonform

// Defines to_json/from_json of a record from its `fields(visitor, record)` function, which names
// every field once, for writing (const record) and reading alike.
#define VANTLE_JSON_FORM(Type)                                                    \
    void to_json(nlohmann::json& json, const Type& record) {                      \
        jsonform::Writer writer(json);                                            \
        fields(writer, record);                                                   \
    }                                                                             \
    void from_json(const nlohmann::json& json, Type& record) {                    \
        jsonform::Reader reader(json, #Type);                                     \
        Type decoded{};                                                           \
        fields(reader, decoded);                                                  \
        record = std::move(decoded);                                              \
    }
