/*
 * Builds the store's errors through one factory per case, each pairing a readable message with
 * data a caller can inspect. Only a full shelf carries a shelf id and cap; the other cases set
 * both to 0 and repeat their message as the text, so check the case before reading those numbers.
 */
#include "VantleStore/StoreError.hpp"

namespace vantle {

StoreError::StoreError(Case kind, std::string message, std::string text, std::int64_t shelfID, std::int64_t cap)
    : vantle::Error(message), case_(kind), text_(std::move(text)), shelfID_(shelfID), cap_(cap) {}

StoreError StoreError::shelfFull(std::int64_t shelfID, std::int64_t cap) {
    return StoreError(Case::shelfFull,
                      "shelf " + std::to_string(shelfID) + " is full (it holds " + std::to_string(cap) + " games)", "",
                      shelfID, cap);
}

StoreError StoreError::notFound(std::string text) { return StoreError(Case::notFound, text, text, 0, 0); }

StoreError StoreError::conflict(std::string text) { return StoreError(Case::conflict, text, text, 0, 0); }

StoreError StoreError::unusableFile(std::string text) { return StoreError(Case::unusableFile, text, text, 0, 0); }

StoreError StoreError::inaccessibleFile(std::string text) {
    return StoreError(Case::inaccessibleFile, text, text, 0, 0);
}

}  // namespace vantle
