#pragma once

#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// The one error of the shared model: a JSON form that cannot be read as the record it should hold
// (missing or mistyped field, unknown stored text, malformed JSON), or a record holding text that
// cannot be written as JSON (bytes that are not UTF-8).
class ModelsError : public Error {
public:
    enum class Case { decodingFailed, encodingFailed };

    ModelsError(Case errorCase, const std::string& message) : Error(message), case_(errorCase) {}
    static ModelsError decodingFailed(const std::string& detail) {
        return ModelsError(Case::decodingFailed, "The record could not be read: " + detail);
    }
    static ModelsError encodingFailed(const std::string& detail) {
        return ModelsError(Case::encodingFailed, "The record could not be written: " + detail);
    }
    Case errorCase() const { return case_; }

private:
    Case case_;
};

}  // namespace vantle
