#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vantle {

class Preferences;

// Finds the handheld helper bundle ("HandheldHelper") among the application's resources and
// verifies it with the trusted key. Nothing deploys the helper yet.
struct BundledHandheldHelper {
    static constexpr std::string_view folderName = "HandheldHelper";

    static std::filesystem::path bundledDirectory();
    // The verified folder; a build without it fails with VerificationError::Case::missingBundle,
    // anything else as HelperSignature::verify.
    static std::filesystem::path verifiedDirectory(std::int64_t minimumVersion, const Preferences& preferences);
};

}  // namespace vantle
