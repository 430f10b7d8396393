/*
 * Reads whole files and turns untyped bytes into checked values, so callers get either usable data
 * or a typed error. Manifest bytes go through parseObject first, and the required readers then
 * pick members from the object it returns. Nothing is kept between calls.
 */
#include "BundleFiles.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "VantleADB/Crypto.hpp"
#include "VantleADB/HelperSignature.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::bundle {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    // A unique_ptr does not call its deleter on null, so a failed open never reaches fclose.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw HelperSignature::BundleReadError(path, std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64 * 1024];
    while (true) {
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.insert(bytes.end(), buffer, buffer + count);
        // A short count means end of file or an error, and only ferror tells them apart. A file of
        // exactly 65536 bytes fills the first read, then gets a count of 0 and ends here.
        if (count < sizeof buffer) {
            if (std::ferror(file.get())) throw HelperSignature::BundleReadError(path, std::strerror(errno));
            break;
        }
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> decodeTrimmedBase64(std::string_view text) {
    return crypto::base64Decode(text::trimmed(text));
}

nlohmann::json parseObject(std::span<const std::uint8_t> bytes) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& error) {
        throw HelperSignature::ManifestDecodingError(error.what());
    }
    if (!value.is_object()) throw HelperSignature::ManifestDecodingError("the manifest is not a JSON object");
    return value;
}

std::optional<std::int64_t> int64Value(const nlohmann::json& value) {
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // numbers. 9223372036854775808, one above the signed maximum, gives nullopt here instead of
    // turning negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    // A number written as 1.0 is stored as floating point, so it is refused although its value is
    // whole.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::int64_t requiredInteger(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw HelperSignature::ManifestDecodingError(std::string("no value for \"") + key + "\"");
    if (auto number = int64Value(*it)) return *number;
    throw HelperSignature::ManifestDecodingError(std::string("\"") + key + "\" is not a 64-bit integer");
}

std::string requiredText(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw HelperSignature::ManifestDecodingError(std::string("no value for \"") + key + "\"");
    if (!it->is_string()) throw HelperSignature::ManifestDecodingError(std::string("\"") + key + "\" is not a text");
    return it->get<std::string>();
}

}  // namespace vantle::bundle
