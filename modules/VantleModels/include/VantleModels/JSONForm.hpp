#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "VantleModels/ModelsError.hpp"

namespace vantle {

// The JSON text of a record (keys sorted, no white space: the same record always gives the same bytes).
// Throws ModelsError when a text of the record is not valid UTF-8.
template <typename Record>
std::string encodeJSON(const Record& record) {
    try {
        return nlohmann::json(record).dump();
    } catch (const nlohmann::json::type_error&) {
        throw ModelsError::encodingFailed("it holds text that is not valid UTF-8.");
    }
}

// Reads a record from JSON text; throws ModelsError when the text is not JSON or not the record.
template <typename Record>
Record decodeJSON(std::string_view text) {
    nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) throw ModelsError::decodingFailed("the text is not valid JSON.");
    Record record;
    from_json(json, record);
    return record;
}

}  // namespace vantle
