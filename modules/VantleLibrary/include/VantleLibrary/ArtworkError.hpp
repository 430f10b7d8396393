#pragma once

#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// The failures of fetching one game's artwork. The artwork run treats each as "this source gave
// nothing for this game" and goes on; rateLimited and truncatedListing are also reported so that
// they are never read as "the server has no art".
class ArtworkError : public Error {
public:
    enum class Case {
        unsafePath,        // a handheld path from a frontend's database was refused
        badResponse,       // the server answered outside 200-299
        rateLimited,       // the server answered 403 or 429
        notAnImage,        // the body is not a PNG or JPEG picture that decodes
        tooLarge,          // the body exceeds the size limit
        truncatedListing,  // the repository listing says it is incomplete
        transport,         // no answer: connection, TLS, time limit, refused redirect
        fileSystem,        // the local file could not be written
    };

    ArtworkError(Case c, const std::string& text) : Error(text), case_(c) {}
    Case kind() const { return case_; }

private:
    Case case_;
};

}  // namespace vantle
