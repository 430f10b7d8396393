/*
 * Locates the helper folder among the application's resources and hands out its path only after
 * HelperSignature::verify has accepted its contents. Failures arrive as exceptions.
 */
#include "VantleADB/BundledHandheldHelper.hpp"

#include "VantleADB/HandheldHelperTrust.hpp"
#include "VantleADB/HelperSignature.hpp"
#include "VantleSupport/Paths.hpp"

namespace vantle {

std::filesystem::path BundledHandheldHelper::bundledDirectory() { return paths::resourcesFolder() / folderName; }

std::filesystem::path BundledHandheldHelper::verifiedDirectory(std::int64_t minimumVersion,
                                                               const Preferences& preferences) {
    auto directory = bundledDirectory();
    // With an error_code, a path that cannot be examined counts as no directory instead of raising
    // filesystem_error.
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
        throw HelperSignature::VerificationError(HelperSignature::VerificationError::Case::missingBundle);
    }
    HelperSignature::verify(directory, minimumVersion, HandheldHelperTrust::publicKey(preferences));
    return directory;
}

}  // namespace vantle
