#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

// A RetroArch configuration text (retroarch.cfg, override and include files) as its ordered lines.
// Lookups take the first entry of a key; a rewrite changes that one line in place, so comments,
// blank lines, unknown keys and duplicates survive. No I/O.
class RetroArchConfig {
public:
    RetroArchConfig() = default;
    explicit RetroArchConfig(std::string_view text);

    // Every line ends with "\n"; no lines render as the empty text.
    std::string text() const;
    const std::vector<std::string>& lines() const { return lines_; }

    // One line as an entry (key, value), or nothing for blank lines, comments, include directives
    // and malformed lines.
    static std::optional<std::pair<std::string, std::string>> parse(std::string_view line);

    std::optional<std::string> value(std::string_view key) const;
    // Rewrites the first entry of the key as `key = "value"`, or appends that line.
    void set(std::string_view key, std::string_view value);

    bool savefilesInContentDir() const { return flag("savefiles_in_content_dir"); }
    bool savestatesInContentDir() const { return flag("savestates_in_content_dir"); }
    bool sortSavefiles() const { return flag("sort_savefiles_enable"); }
    bool sortSavefilesByContent() const { return flag("sort_savefiles_by_content_enable"); }
    bool sortSavestates() const { return flag("sort_savestates_enable"); }
    bool sortSavestatesByContent() const { return flag("sort_savestates_by_content_enable"); }
    // Only absolute paths count: RetroArch's "default" and relative values are "not set".
    std::optional<std::string> savefileDirectory() const { return absolute("savefile_directory"); }
    std::optional<std::string> savestateDirectory() const { return absolute("savestate_directory"); }
    // A folder written from RetroArch's home folder ("~/saves"): RetroArch expands the "~", but where
    // it points on a handheld is not known here, so such a folder is unknown, never "not set" (which
    // would mean RetroArch's default folders).
    static bool isHomeRelative(std::string_view value) { return !value.empty() && value.front() == '~'; }
    bool savefileDirectoryIsUnknown() const { return homeRelative("savefile_directory"); }
    bool savestateDirectoryIsUnknown() const { return homeRelative("savestate_directory"); }

    // The save-related keys the session engine records as observations, in this order.
    static const std::vector<std::string>& observedKeys();

    // Three to five lines on saving: save on exit, resume on launch, in-game saves, and warnings
    // about hardcore achievements and included files.
    std::string savingSummary() const;

    bool operator==(const RetroArchConfig&) const = default;

private:
    bool flag(std::string_view key) const;
    std::optional<std::string> absolute(std::string_view key) const;
    bool homeRelative(std::string_view key) const;

    std::vector<std::string> lines_;
};

}  // namespace vantle
