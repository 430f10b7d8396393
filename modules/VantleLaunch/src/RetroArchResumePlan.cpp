/*
 * Works out which settings a RetroArch configuration needs so that it saves a state on closing,
 * loads it on opening and writes in-game saves at intervals. The constructor does the work in two
 * stages: it first throws an Issue for a text it will not edit, then sets values on its parsed
 * copy and records a readable label for each edit. No file is written here; the outcome is the
 * original text, the updated text and the list of changes.
 */
#include "VantleLaunch/RetroArchResumePlan.hpp"

#include <array>

#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {

RetroArchResumePlan::Issue RetroArchResumePlan::Issue::ambiguous(const std::string& key) {
    return Issue(Case::ambiguous, key,
                 "This configuration has conflicting entries for " + key + ". Review it in RetroArch first.");
}

RetroArchResumePlan::Issue RetroArchResumePlan::Issue::includes() {
    return Issue(Case::includes, {},
                 "This configuration inherits settings from another file. Review its settings in RetroArch before "
                 "enabling automatic resume.");
}

RetroArchResumePlan::Issue RetroArchResumePlan::Issue::hardcore() {
    return Issue(Case::hardcore, {},
                 "Hardcore achievements restrict automatic resume. Choose your achievements preference in RetroArch "
                 "first.");
}

RetroArchResumePlan::RetroArchResumePlan(std::string_view text) : original(text) {
    RetroArchConfig config(text);
    for (const auto& line : config.lines()) {
        if (text::startsWith(text::trimmedHorizontal(line), "#include")) throw Issue::includes();
    }
    constexpr std::array<std::string_view, 5> singleKeys = {"savestate_auto_save", "savestate_auto_load",
                                                            "autosave_interval", "cheevos_enable",
                                                            "cheevos_hardcore_mode_enable"};
    // Two entries for one key throw even when their values agree, since the count ignores the
    // values.
    for (const auto key : singleKeys) {
        int count = 0;
        for (const auto& line : config.lines()) {
            if (auto entry = RetroArchConfig::parse(line); entry && entry->first == key) ++count;
        }
        if (count >= 2) throw Issue::ambiguous(std::string(key));
    }
    // Both values must be exactly "true"; if either entry is missing, the plan goes ahead.
    if (config.value("cheevos_enable") == "true" && config.value("cheevos_hardcore_mode_enable") == "true") {
        throw Issue::hardcore();
    }

    struct FlagEdit {
        std::string_view key;
        std::string_view label;
    };
    constexpr std::array<FlagEdit, 2> flagEdits = {{
        {"savestate_auto_save", "Save a state when closing a game"},
        {"savestate_auto_load", "Resume that state when opening a game"},
    }};
    for (const auto& edit : flagEdits) {
        if (config.value(edit.key) == "true") continue;
        config.set(edit.key, "true");
        changes.emplace_back(edit.label);
    }
    // A missing entry, text that is not a number and a value below 1 all lead to 10, while an
    // existing interval such as 300 is kept.
    const auto interval = config.value("autosave_interval");
    const auto seconds = interval ? text::parseInt64(*interval) : std::nullopt;
    if (!seconds || *seconds < 1) {
        config.set("autosave_interval", "10");
        changes.emplace_back("Write in-game saves every 10 seconds");
    }
    // With nothing to change, the input text is handed back as it came, not as the parser would
    // write it out again.
    updated = changes.empty() ? original : config.text();
}

}  // namespace vantle
