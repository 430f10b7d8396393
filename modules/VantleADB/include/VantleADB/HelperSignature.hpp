#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VantleSupport/Error.hpp"

namespace vantle {

// Verifies the handheld helper bundle: a folder holding "service.sh", "manifest.json" naming the
// script's SHA-256 digest, and "manifest.sig", the Base64 Ed25519 signature over the manifest's
// exact bytes. The companion bundle (CompanionSignature) reports its failures with the same errors.
class HelperSignature {
public:
    static constexpr std::string_view identifier = "app.vantle.wifi-recovery";
    static constexpr std::string_view scriptFileName = "service.sh";
    static constexpr std::string_view manifestFileName = "manifest.json";
    static constexpr std::string_view signatureFileName = "manifest.sig";

    // A bundle that failed its check.
    class VerificationError : public Error {
    public:
        enum class Case {
            invalidSignature,  // the signature does not verify with the trusted key
            invalidManifest,   // signed, but the wrong schema, identifier or version
            changedScript,     // the payload's digest differs from the signed one
            downgrade,         // older than the caller's minimum version
            missingBundle,     // the application ships no such bundle
        };
        explicit VerificationError(Case kind);
        // missingBundle, with the text naming what is missing.
        VerificationError(Case kind, const std::string& description);
        Case kind() const { return kind_; }
        static std::string description(Case kind);

    private:
        Case kind_;
    };

    // A file of the bundle could not be read (missing, unreadable).
    class BundleReadError : public Error {
    public:
        BundleReadError(const std::filesystem::path& path, const std::string& reason);
        const std::filesystem::path& path() const { return path_; }

    private:
        std::filesystem::path path_;
    };

    // The manifest is signed but is not the JSON record it should be.
    class ManifestDecodingError : public Error {
    public:
        explicit ManifestDecodingError(const std::string& detail);
    };

    struct Manifest {
        std::int64_t schema = 1;
        std::string identifier;
        std::int64_t version = 0;
        std::string sha256;

        // The manifest a release publishes for `script` (schema 1, the helper's identifier).
        static Manifest forScript(std::int64_t version, std::span<const std::uint8_t> script);
        // Throws ManifestDecodingError unless the bytes are a JSON object with the four keys.
        static Manifest decode(std::span<const std::uint8_t> json);
        // The same from a parsed JSON object.
        static Manifest fromJson(const nlohmann::json& object);
        nlohmann::json toJson() const;

        bool operator==(const Manifest&) const = default;
    };

    // The SHA-256 of the data as 64 lower-case hexadecimal digits.
    static std::string digest(std::span<const std::uint8_t> data);

    // Reads and verifies the bundle folder against the Base64 public key.
    static Manifest verify(const std::filesystem::path& directory, std::int64_t minimumVersion,
                           std::string_view publicKeyBase64);

    // Verifies bundle contents held in memory: the script, the manifest's bytes, the raw signature
    // and the raw public key. A key that is not 32 bytes throws crypto::InvalidKeyError.
    static Manifest verify(std::span<const std::uint8_t> script, std::span<const std::uint8_t> manifest,
                           std::span<const std::uint8_t> signature,
                           std::span<const std::uint8_t> publicKey, std::int64_t minimumVersion);
};

}  // namespace vantle
