#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantle {

// A list of available image names (stems) prepared once for matching: every stem is folded
// exactly once when the catalogue is built, and the indexes the matcher's tiers need (exact,
// folded, trailing words, shared endings, leading words, distinctive words) are built with it,
// so matching one game costs a few hash look-ups per query instead of a pass over every stem.
// Built by one thread; afterwards immutable and safe to share between threads.
class StemCatalog {
public:
    struct Entry {
        std::string raw;                  // the stem unchanged
        std::string folded;               // ArtworkNaming::foldedStem(raw)
        std::vector<std::string> tokens;  // the words of `folded`
        bool markedVariant = false;       // demo, beta, prototype or sample
    };

    StemCatalog() = default;
    explicit StemCatalog(const std::vector<std::string>& fileStems);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // The entries in matching order: regular releases first, then marked variants, each group in
    // the order given.
    const std::vector<Entry>& entries() const { return entries_; }

    // The matcher: one of the catalogue's stems, unchanged, or none. `complete` declares the list a
    // complete catalogue of one system, which enables the "only one of its kind" tiers.
    std::optional<std::string> pickBest(const std::vector<std::string>& queries, bool complete) const;

private:
    using Positions = std::vector<std::size_t>;  // entry positions, ascending

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::string> exact_;            // case-folded raw -> first stem given
    std::unordered_map<std::string, std::size_t> folded_;           // folded -> first entry
    std::unordered_map<std::string, std::size_t> trailing_;         // every ending of >= 2 words -> first entry
    std::unordered_map<std::string, Positions> lastThree_;          // last three words -> entries
    std::unordered_map<std::string, Positions> firstTwo_;           // first two words -> entries
    std::unordered_map<std::string, Positions> byWord_;             // word -> entries holding it (once each)
};

}  // namespace vantle
