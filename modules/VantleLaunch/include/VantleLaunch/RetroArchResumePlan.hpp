#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VantleSupport/Error.hpp"

namespace vantle {

// The edits that make RetroArch save a state on closing a game, resume it on opening, and write
// in-game saves every 10 seconds, computed from one configuration file's text. Files whose
// effective values cannot be trusted from this one text are refused.
struct RetroArchResumePlan {
    // Why a configuration is refused; the message is ready for the user.
    class Issue : public Error {
    public:
        enum class Case { ambiguous, includes, hardcore };

        static Issue ambiguous(const std::string& key);
        static Issue includes();
        static Issue hardcore();

        Case issueCase() const { return case_; }
        // The duplicated key of `ambiguous`; empty otherwise.
        const std::string& key() const { return key_; }

    private:
        Issue(Case c, std::string key, const std::string& message) : Error(message), case_(c), key_(std::move(key)) {}
        Case case_;
        std::string key_;
    };

    std::string original;              // the text exactly as given
    std::string updated;               // the text to write; equal to `original` without changes
    std::vector<std::string> changes;  // one label per edit, in order

    // Throws Issue (tested in the order includes, duplicates, hardcore).
    explicit RetroArchResumePlan(std::string_view text);

    bool operator==(const RetroArchResumePlan&) const = default;
};

}  // namespace vantle
