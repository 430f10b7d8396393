#include "VantleLibrary/StemCatalog.hpp"

#include <algorithm>

#include "VantleLibrary/ArtworkNaming.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

std::string joined(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out.push_back(' ');
        out += words[i];
    }
    return out;
}

bool hasWord(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool leadingWordsAgree(const std::vector<std::string>& query, const std::vector<std::string>& entry, std::size_t shared) {
    const auto& stops = ArtworkNaming::stopTokens();
    auto entryEnd = entry.end() - static_cast<std::ptrdiff_t>(shared);
    for (std::size_t i = 0; i + shared < query.size(); ++i) {
        if (stops.count(query[i])) continue;
        if (std::find(entry.begin(), entryEnd, query[i]) == entryEnd) return false;
    }
    return true;
}

}  // namespace

StemCatalog::StemCatalog(const std::vector<std::string>& fileStems) {
    entries_.reserve(fileStems.size());
    for (const auto& stem : fileStems) {
        exact_.try_emplace(text::caseFolded(stem), stem);
        Entry entry;
        entry.raw = stem;
        entry.folded = ArtworkNaming::foldedStem(stem);
        entry.tokens = ArtworkNaming::tokens(entry.folded);
        entry.markedVariant = ArtworkNaming::isMarkedVariant(stem);
        entries_.push_back(std::move(entry));
    }
    std::stable_partition(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.markedVariant; });

    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& entry = entries_[i];
        const auto& words = entry.tokens;
        folded_.try_emplace(entry.folded, i);
        // Every ending of two or more words: an entry is found for a query it ends with.
        for (std::size_t from = 0; from + 2 <= words.size(); ++from) trailing_.try_emplace(joined(words, from, words.size()), i);
        if (words.size() >= 3) lastThree_[joined(words, words.size() - 3, words.size())].push_back(i);
        if (words.size() >= 2) firstTwo_[joined(words, 0, 2)].push_back(i);
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (std::find(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(w), words[w]) !=
                words.begin() + static_cast<std::ptrdiff_t>(w))
                continue;  // each entry counts once per word
            byWord_[words[w]].push_back(i);
        }
    }
}

std::optional<std::string> StemCatalog::pickBest(const std::vector<std::string>& queries, bool complete) const {
    if (queries.empty() || entries_.empty()) return std::nullopt;

    // Exact name, ignoring case: the first query that has one, the first such stem given.
    for (const auto& query : queries) {
        if (auto it = exact_.find(text::caseFolded(query)); it != exact_.end()) return it->second;
    }

    struct Query {
        std::string folded;
        std::vector<std::string> words;
    };
    std::vector<Query> folded;
    for (const auto& query : queries) {
        auto f = ArtworkNaming::foldedStem(query);
        if (f.empty()) continue;
        auto words = ArtworkNaming::tokens(f);
        folded.push_back({std::move(f), std::move(words)});
    }
    if (folded.empty()) return std::nullopt;

    // Exact folded.
    for (const auto& q : folded) {
        if (auto it = folded_.find(q.folded); it != folded_.end()) return entries_[it->second].raw;
    }

    // Trailing words: the entry is the query with words in front (a series name).
    for (const auto& q : folded) {
        if (q.words.size() < 2) continue;
        if (auto it = trailing_.find(q.folded); it != trailing_.end()) return entries_[it->second].raw;
    }

    // Shared ending of three or more words; more shared words, then fewer other words, win.
    std::optional<std::size_t> best;
    int bestShared = 0;
    std::size_t bestExtra = 0;
    for (const auto& q : folded) {
        if (q.words.size() < 3) continue;
        auto it = lastThree_.find(joined(q.words, q.words.size() - 3, q.words.size()));
        if (it == lastThree_.end()) continue;
        for (std::size_t position : it->second) {
            const auto& entry = entries_[position];
            int shared = ArtworkNaming::commonSuffixCount(q.words, entry.tokens);
            if (shared < 3) continue;
            // The query's own words before the shared ending must be found among the entry's:
            // "Zelda Ocarina of Time" is "Legend of Zelda The Ocarina of Time", but "Warriors of
            // Might and Magic" is not "Heroes of Might and Magic".
            if (!leadingWordsAgree(q.words, entry.tokens, static_cast<std::size_t>(shared))) continue;
            std::size_t extra = entry.tokens.size() - static_cast<std::size_t>(shared);
            if (!best || shared > bestShared || (shared == bestShared && extra < bestExtra)) {
                best = position;
                bestShared = shared;
                bestExtra = extra;
            }
        }
    }
    if (best) return entries_[*best].raw;

    if (!complete) return std::nullopt;

    // Unique prefix: the only entry starting with all the query's words.
    for (const auto& q : folded) {
        if (q.words.size() < 2) continue;
        auto it = firstTwo_.find(joined(q.words, 0, 2));
        if (it == firstTwo_.end()) continue;
        std::vector<std::size_t> matches;
        for (std::size_t position : it->second) {
            const auto& words = entries_[position].tokens;
            if (words.size() >= q.words.size() && std::equal(q.words.begin(), q.words.end(), words.begin()))
                matches.push_back(position);
        }
        if (matches.size() >= 2 && !hasWord(q.words, "demo") && !hasWord(q.words, "beta")) {
            std::vector<std::size_t> regular;
            for (std::size_t position : matches) {
                if (!entries_[position].markedVariant) regular.push_back(position);
            }
            if (!regular.empty()) matches = std::move(regular);
        }
        if (matches.size() == 1) return entries_[matches.front()].raw;
    }

    // Distinctive word: a long, meaningful word only one entry holds.
    const auto& stops = ArtworkNaming::stopTokens();
    for (const auto& q : folded) {
        for (const auto& word : q.words) {
            if (text::codePointCount(word) < 5 || stops.count(word)) continue;
            auto it = byWord_.find(word);
            if (it != byWord_.end() && it->second.size() == 1) return entries_[it->second.front()].raw;
        }
    }
    return std::nullopt;
}

}  // namespace vantle
