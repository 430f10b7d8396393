/*
 * Builds library errors through one factory per case. Each factory stores the case, root and
 * reason next to a readable message; fields that do not apply are empty.
 */
#include "VantleLibrary/LibraryError.hpp"

namespace vantle {

LibraryError LibraryError::scanFailed(const std::string& root, const std::string& reason) {
    return LibraryError(Case::scanFailed, root, reason, "Scan of " + root + " failed: " + reason);
}

LibraryError LibraryError::playlistParseFailed(const std::string& reason) {
    return LibraryError(Case::playlistParseFailed, "", reason, "Playlist parse failed: " + reason);
}

LibraryError LibraryError::noDeviceSelected() {
    return LibraryError(Case::noDeviceSelected, "", "", "No handheld selected");
}

}  // namespace vantle
