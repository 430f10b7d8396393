#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantle {

// Every enumeration that is stored or exchanged as text specialises StoredTexts with its table of
// (case, stored text) pairs in declared order. toStoredText/fromStoredText then work for it, and
// allCasesOf lists its cases in declared order.
template <typename E>
struct StoredTexts;

template <typename E>
concept HasStoredTexts = requires { StoredTexts<E>::table; };

template <HasStoredTexts E>
constexpr std::string_view toStoredText(E value) {
    for (const auto& [item, text] : StoredTexts<E>::table) {
        if (item == value) return text;
    }
    return {};
}

// The case whose stored text equals `text` exactly (case-sensitive), or nothing.
template <HasStoredTexts E>
constexpr std::optional<E> fromStoredText(std::string_view text) {
    for (const auto& [item, stored] : StoredTexts<E>::table) {
        if (stored == text) return item;
    }
    return std::nullopt;
}

template <HasStoredTexts E>
constexpr auto allCasesOf() {
    constexpr auto& table = StoredTexts<E>::table;
    std::array<E, table.size()> cases{};
    for (std::size_t i = 0; i < table.size(); ++i) cases[i] = table[i].first;
    return cases;
}

}  // namespace vantle
