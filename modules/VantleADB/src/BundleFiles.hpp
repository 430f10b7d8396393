#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Shared by the two bundle checks: reading a bundle's files, decoding its signature and key, and
// reading typed manifest fields.
namespace vantle::bundle {

// The whole file; throws HelperSignature::BundleReadError when it cannot be read.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path);

// Base64 text, trimmed of white space and line breaks, decoded strictly; nullopt when malformed.
std::optional<std::vector<std::uint8_t>> decodeTrimmedBase64(std::string_view text);

// A JSON integer that fits a signed 64-bit integer; nullopt for anything else.
std::optional<std::int64_t> int64Value(const nlohmann::json& value);

// The JSON object in `bytes`; throws HelperSignature::ManifestDecodingError otherwise.
nlohmann::json parseObject(std::span<const std::uint8_t> bytes);
// A required member of the given type; throws ManifestDecodingError when absent or of another type.
std::int64_t requiredInteger(const nlohmann::json& object, const char* key);
std::string requiredText(const nlohmann::json& object, const char* key);

}  // namespace vantle::bundle
