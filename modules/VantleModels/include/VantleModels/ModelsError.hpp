#pragma once

#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// The one error of the shared model: a JSON form that cannot be read as the record it should hold
// (missing or mistyped field, unknown stored text, malformed JSON).
class ModelsError : public Error {
public:
    enum class Case { decodingFailed };

    ModelsError(Case errorCase, const std::string& message) : Error(message), case_(errorCase) {}
    static ModelsError decodingFailed(const std::string& detail) {
        return ModelsError(Case::decodingFailed, "The record could not be read: " + detail);
    }
    Case errorCase() const { return case_; }

private:
    Case case_;
};

}  // namespace vantle
