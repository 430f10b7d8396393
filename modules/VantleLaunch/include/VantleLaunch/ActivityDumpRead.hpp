#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// One activity reference as the handheld prints it after "ActivityRecord{":
// "ActivityRecord{53d1401 u0 com.example/.Main t75}".
struct ActivityRef {
    std::string identity;     // first token; equal identities name the same activity instance
    std::string packageName;  // first non-empty piece of the component split at "/"
    std::string component;    // third token: package, "/", activity class
    std::optional<int64_t> taskID;
    std::string sourceLine;   // the whole line the reference was read from

    bool operator==(const ActivityRef&) const = default;
};

// One activity record of the dump, with what its text says about it.
struct ParsedActivity {
    std::string identity;
    std::string packageName;
    std::string component;
    std::optional<int64_t> displayID;
    std::optional<std::string> activityState;  // upper-case word such as "RESUMED"
    std::map<std::string, std::string> intentExtras;
    std::string excerpt;  // history line and the detail lines after it, joined by "\n"
    std::vector<int64_t> taskIDCandidates;
    std::vector<int64_t> processPIDs;
    std::vector<int64_t> packagePIDs;  // processes named exactly as the package

    // The one pid the record's process lines agree on (the package's own processes first).
    std::optional<int64_t> resolvedPID() const;

    // Intent extras of a record's text: the known keys inside "Bundle[{…}]" bodies, then on lines
    // of their own ("    ROM=/x.sfc"); values taken as printed.
    static std::map<std::string, std::string> extras(std::string_view text);

    bool operator==(const ParsedActivity&) const = default;
};

// The records of a whole "dumpsys activity activities" text and its foreground pick.
struct ActivityDumpRead {
    std::vector<ParsedActivity> activities;
    bool foregroundUnresolved = false;
    std::optional<ParsedActivity> foreground;

    static ActivityDumpRead empty() { return {}; }
    // Never fails: text that is not understood is carried as record text or ignored.
    static ActivityDumpRead read(std::string_view dump);

    bool operator==(const ActivityDumpRead&) const = default;
};

}  // namespace vantle
