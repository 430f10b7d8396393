#pragma once

#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// The failures of scanning a handheld folder and of reading a playlist, with their user texts.
class LibraryError : public Error {
public:
    enum class Case { scanFailed, playlistParseFailed, noDeviceSelected };

    // "Scan of " + root + " failed: " + reason
    static LibraryError scanFailed(const std::string& root, const std::string& reason);
    // "Playlist parse failed: " + reason
    static LibraryError playlistParseFailed(const std::string& reason);
    // "No handheld selected": the handheld has no stored record to import into.
    static LibraryError noDeviceSelected();

    Case kind() const { return case_; }
    const std::string& root() const { return root_; }
    const std::string& reason() const { return reason_; }

    friend bool operator==(const LibraryError& a, const LibraryError& b) {
        return a.case_ == b.case_ && a.root_ == b.root_ && a.reason_ == b.reason_;
    }

private:
    LibraryError(Case c, std::string root, std::string reason, const std::string& text)
        : Error(text), case_(c), root_(std::move(root)), reason_(std::move(reason)) {}

    Case case_;
    std::string root_;
    std::string reason_;
};

}  // namespace vantle
