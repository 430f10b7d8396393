#pragma once

#include <cstdint>
#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// A rule of the library store was broken, or its file cannot be used. Errors of SQLite itself
// (constraint failures, I/O errors) are sql::SQLiteError and pass through unchanged.
class StoreError : public vantle::Error {
public:
    enum class Case {
        shelfFull,     // shelfID, cap
        notFound,      // text naming the missing row ("device 5")
        conflict,      // text stating the broken rule
        unusableFile,  // the file is no database, a damaged one, or one of a newer version; left as it was
        inaccessibleFile,  // this PC keeps the file from being opened (permission denied, a full or read-only
                           // disk); the file is sound and left as it was
    };

    static StoreError shelfFull(std::int64_t shelfID, std::int64_t cap);
    static StoreError notFound(std::string text);
    static StoreError conflict(std::string text);
    static StoreError unusableFile(std::string text);
    static StoreError inaccessibleFile(std::string text);

    Case kind() const { return case_; }
    // The payload text of notFound, conflict, unusableFile and inaccessibleFile.
    const std::string& text() const { return text_; }
    std::int64_t shelfID() const { return shelfID_; }
    std::int64_t cap() const { return cap_; }

    // Equal when case and payload are equal.
    bool operator==(const StoreError& other) const {
        return case_ == other.case_ && text_ == other.text_ && shelfID_ == other.shelfID_ && cap_ == other.cap_;
    }

private:
    StoreError(Case kind, std::string message, std::string text, std::int64_t shelfID, std::int64_t cap);

    Case case_;
    std::string text_;
    std::int64_t shelfID_ = 0;
    std::int64_t cap_ = 0;
};

}  // namespace vantle
