/*
 * Verifies a signed helper script and defines the manifest and errors used for it. The directory
 * form of verify loads and decodes the files, then passes the bytes to the second form, which
 * makes the decisions. Trust runs from the public key to the manifest's signature, and from the
 * manifest's digest to the script. CompanionSignature reuses the manifest parsing and the error
 * types.
 */
#include "VantleADB/HelperSignature.hpp"

#include "BundleFiles.hpp"
#include "VantleADB/Crypto.hpp"

namespace vantle {

std::string HelperSignature::VerificationError::description(Case kind) {
    switch (kind) {
        case Case::invalidSignature: return "The helper signature is not trusted by this version of Vantle.";
        case Case::invalidManifest: return "The helper release information is invalid.";
        case Case::changedScript: return "The helper has changed since it was signed.";
        case Case::downgrade: return "This helper is older than the installed version.";
        case Case::missingBundle: return "This copy of Vantle does not include the handheld helper.";
    }
    // Reached only by a value outside the enumeration, since the switch handles each named case.
    return {};
}

HelperSignature::VerificationError::VerificationError(Case kind) : Error(description(kind)), kind_(kind) {}

// Lets a caller keep the error kind but replace its wording, as CompanionSignature does for a
// missing package.
HelperSignature::VerificationError::VerificationError(Case kind, const std::string& text)
    : Error(text), kind_(kind) {}

HelperSignature::BundleReadError::BundleReadError(const std::filesystem::path& path, const std::string& reason)
    : Error("Could not read " + path.string() + ": " + reason), path_(path) {}

HelperSignature::ManifestDecodingError::ManifestDecodingError(const std::string& detail)
    : Error("The release information is not in the correct format: " + detail) {}

HelperSignature::Manifest HelperSignature::Manifest::forScript(std::int64_t version,
                                                               std::span<const std::uint8_t> script) {
    return Manifest{1, std::string(HelperSignature::identifier), version, digest(script)};
}

HelperSignature::Manifest HelperSignature::Manifest::decode(std::span<const std::uint8_t> json) {
    return fromJson(bundle::parseObject(json));
}

HelperSignature::Manifest HelperSignature::Manifest::fromJson(const nlohmann::json& object) {
    Manifest manifest;
    manifest.schema = bundle::requiredInteger(object, "schema");
    manifest.identifier = bundle::requiredText(object, "identifier");
    manifest.version = bundle::requiredInteger(object, "version");
    manifest.sha256 = bundle::requiredText(object, "sha256");
    return manifest;
}

nlohmann::json HelperSignature::Manifest::toJson() const {
    // The nested pairs, each starting with a string, make nlohmann build a JSON object rather than
    // an array.
    return {{"schema", schema}, {"identifier", identifier}, {"version", version}, {"sha256", sha256}};
}

std::string HelperSignature::digest(std::span<const std::uint8_t> data) { return crypto::sha256Hex(data); }

HelperSignature::Manifest HelperSignature::verify(const std::filesystem::path& directory,
                                                  std::int64_t minimumVersion,
                                                  std::string_view publicKeyBase64) {
    // The key is decoded before any file is opened, so an undecodable key is reported as
    // invalidSignature even when the files are missing.
    const auto publicKey = crypto::base64Decode(publicKeyBase64);
    if (!publicKey) throw VerificationError(VerificationError::Case::invalidSignature);
    const auto signatureFile = bundle::readFile(directory / signatureFileName);
    const std::string signatureText(signatureFile.begin(), signatureFile.end());
    const auto signature = bundle::decodeTrimmedBase64(signatureText);
    if (!signature) throw VerificationError(VerificationError::Case::invalidSignature);
    const auto script = bundle::readFile(directory / scriptFileName);
    const auto manifest = bundle::readFile(directory / manifestFileName);
    return verify(script, manifest, *signature, *publicKey, minimumVersion);
}

HelperSignature::Manifest HelperSignature::verify(std::span<const std::uint8_t> script,
                                                  std::span<const std::uint8_t> manifestBytes,
                                                  std::span<const std::uint8_t> signature,
                                                  std::span<const std::uint8_t> publicKey,
                                                  std::int64_t minimumVersion) {
    using Case = VerificationError::Case;
    // Nothing in the manifest is parsed until its raw bytes have passed the signature check, so
    // decoding errors can come only from a manifest that was signed.
    if (!crypto::ed25519Verify(signature, manifestBytes, publicKey)) throw VerificationError(Case::invalidSignature);
    const auto manifest = Manifest::decode(manifestBytes);
    // A valid signature alone is not enough: the same key also signs other manifests, and the
    // identifier keeps one made for something else from passing as the helper's.
    if (manifest.schema != 1 || manifest.identifier != identifier || manifest.version < 1) {
        throw VerificationError(Case::invalidManifest);
    }
    // An equal version passes: with a minimum of 5, version 5 is accepted and version 4 is a
    // downgrade.
    if (manifest.version < minimumVersion) throw VerificationError(Case::downgrade);
    // The comparison is exact and digest yields lowercase hex, so a manifest with uppercase digits
    // would not match.
    if (digest(script) != manifest.sha256) throw VerificationError(Case::changedScript);
    return manifest;
}

}  // namespace vantle
