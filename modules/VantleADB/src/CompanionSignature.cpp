/*
 * Checks the signed companion package and returns its manifest together with the package bytes.
 * All the verifying entry points end in verifiedPackage, which checks the signature first, then
 * the manifest fields, then the package digest. Manifest handling builds on the helper's manifest,
 * with one extra member for the certificate digest. The bundled variants add the resource folder
 * and the key chosen by HandheldHelperTrust.
 */
#include "VantleADB/CompanionSignature.hpp"

#include <utility>

#include "BundleFiles.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/HandheldHelperTrust.hpp"
#include "VantleSupport/Paths.hpp"

namespace vantle {

namespace {

using VerificationError = HelperSignature::VerificationError;

std::filesystem::path existingBundledDirectory() {
    auto directory = CompanionSignature::bundledDirectory();
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
        // The text is given explicitly because the standard one for missingBundle speaks of the
        // handheld helper.
        throw VerificationError(VerificationError::Case::missingBundle,
                                "This copy of Vantle does not include the Vantle Companion package.");
    }
    return directory;
}

}  // namespace

// Schema 1 and the fixed identifier are the values verifiedPackage insists on. The version is not
// checked here, so a manifest made with version 0 is refused only on verification.
CompanionSignature::Manifest CompanionSignature::Manifest::forPackage(std::int64_t version,
                                                                      std::span<const std::uint8_t> package,
                                                                      std::string certificateSHA256) {
    return Manifest{1, std::string(CompanionSignature::identifier), version, crypto::sha256Hex(package),
                    std::move(certificateSHA256)};
}

CompanionSignature::Manifest CompanionSignature::Manifest::decode(std::span<const std::uint8_t> json) {
    // The helper's four keys, and the certificate digest.
    const auto object = bundle::parseObject(json);
    // fromJson reads its four members by name and ignores others, so the extra certificateSHA256
    // does not disturb it.
    auto common = HelperSignature::Manifest::fromJson(object);
    return Manifest{common.schema, std::move(common.identifier), common.version, std::move(common.sha256),
                    bundle::requiredText(object, "certificateSHA256")};
}

nlohmann::json CompanionSignature::Manifest::toJson() const {
    auto json = HelperSignature::Manifest{schema, identifier, version, sha256}.toJson();
    json["certificateSHA256"] = certificateSHA256;
    return json;
}

std::filesystem::path CompanionSignature::bundledDirectory() { return paths::resourcesFolder() / folderName; }

CompanionSignature::VerifiedPackage CompanionSignature::verifiedPackage(const std::filesystem::path& directory,
                                                                        std::string_view publicKeyBase64) {
    using Case = VerificationError::Case;
    const auto manifestBytes = bundle::readFile(directory / HelperSignature::manifestFileName);
    const auto signatureFile = bundle::readFile(directory / HelperSignature::signatureFileName);
    const std::string signatureText(signatureFile.begin(), signatureFile.end());

    const auto signature = bundle::decodeTrimmedBase64(signatureText);
    if (!signature) throw VerificationError(Case::invalidSignature);
    const auto publicKey = crypto::base64Decode(publicKeyBase64);
    if (!publicKey) throw VerificationError(Case::invalidSignature);
    // The signature covers the manifest bytes exactly as stored, so even a change of white space
    // breaks it. A key that decodes to the wrong length leaves as InvalidKeyError, not as
    // VerificationError.
    if (!crypto::ed25519Verify(*signature, manifestBytes, *publicKey)) throw VerificationError(Case::invalidSignature);

    auto manifest = Manifest::decode(manifestBytes);
    if (manifest.schema != 1 || manifest.identifier != identifier || manifest.version < 1) {
        throw VerificationError(Case::invalidManifest);
    }
    auto package = bundle::readFile(directory / packageFileName);
    // The manifest's signature vouches for the package only through this digest. The bytes hashed
    // are the same ones returned, so a caller using them needs no second read.
    if (crypto::sha256Hex(package) != manifest.sha256) throw VerificationError(Case::changedScript);
    return VerifiedPackage{std::move(manifest), std::move(package)};
}

CompanionSignature::Manifest CompanionSignature::verify(const std::filesystem::path& directory,
                                                        std::string_view publicKeyBase64) {
    return verifiedPackage(directory, publicKeyBase64).manifest;
}

CompanionSignature::VerifiedPackage CompanionSignature::verifiedBundledPackage(const Preferences& preferences) {
    return verifiedPackage(existingBundledDirectory(), HandheldHelperTrust::publicKey(preferences));
}

std::filesystem::path CompanionSignature::verifiedBundledDirectory(const Preferences& preferences) {
    auto directory = existingBundledDirectory();
    // The result is dropped on purpose: a failed check throws, so reaching the return means the
    // package passed.
    verifiedPackage(directory, HandheldHelperTrust::publicKey(preferences));
    return directory;
}

}  // namespace vantle
