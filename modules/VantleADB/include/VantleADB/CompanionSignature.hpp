#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VantleADB/HelperSignature.hpp"

namespace vantle {

class Preferences;

// Verifies the companion bundle: a folder holding the companion app's package
// "vantle-companion.apk", "manifest.json" naming its SHA-256 digest, and "manifest.sig", the Base64
// Ed25519 signature over the manifest's exact bytes. Failures are HelperSignature's errors.
class CompanionSignature {
public:
    static constexpr std::string_view identifier = "app.vantle.companion";
    static constexpr std::string_view folderName = "Companion";
    static constexpr std::string_view packageFileName = "vantle-companion.apk";

    struct Manifest {
        std::int64_t schema = 1;
        std::string identifier;
        std::int64_t version = 0;
        std::string sha256;
        std::string certificateSHA256;  // carried, not checked

        // The manifest a release publishes for `package` (schema 1, the companion's identifier).
        static Manifest forPackage(std::int64_t version, std::span<const std::uint8_t> package,
                                   std::string certificateSHA256);
        // Throws HelperSignature::ManifestDecodingError unless the bytes are a JSON object with the
        // five keys.
        static Manifest decode(std::span<const std::uint8_t> json);
        nlohmann::json toJson() const;

        bool operator==(const Manifest&) const = default;
    };

    // The package exactly as it was verified, so that what is installed is what was checked.
    struct VerifiedPackage {
        Manifest manifest;
        std::vector<std::uint8_t> package;
    };

    // The "Companion" folder among the application's resources (it may not exist).
    static std::filesystem::path bundledDirectory();

    // Reads the folder's files once and verifies them against the Base64 public key.
    static VerifiedPackage verifiedPackage(const std::filesystem::path& directory,
                                           std::string_view publicKeyBase64);
    static Manifest verify(const std::filesystem::path& directory, std::string_view publicKeyBase64);

    // The bundled folder, verified with the trusted key (HandheldHelperTrust). A build without the
    // folder fails with VerificationError::Case::missingBundle.
    static VerifiedPackage verifiedBundledPackage(const Preferences& preferences);
    static std::filesystem::path verifiedBundledDirectory(const Preferences& preferences);
};

}  // namespace vantle
