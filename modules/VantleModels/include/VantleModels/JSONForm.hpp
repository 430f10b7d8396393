#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "VantleModels/ModelsError.hpp"

namespace vantle {

// The JSON text of a record (keys sorted, no white space: the same record always gives the same bytes).
template <typename Record>
std::string encodeJSON(const Record& record) {
    return nlohmann::json(record).dump();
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
