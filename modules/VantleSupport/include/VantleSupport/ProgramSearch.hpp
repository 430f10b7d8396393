#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle::programs {

// Where to look for an external program, in order, each path once: `chosen` when set and not
// empty, as it stands; `program` in each absolute folder of `searchPath` (the value of PATH; empty
// and relative entries, which name the working folder, are skipped); `program` in each of
// `thenFolders`.
std::vector<std::string> candidates(const std::string& program, const std::optional<std::string>& chosen,
                                    const std::optional<std::string>& searchPath,
                                    const std::vector<std::string>& thenFolders);

// The first of `paths` that `usable` accepts; nothing when none is.
std::optional<std::string> firstOf(const std::vector<std::string>& paths,
                                   const std::function<bool(const std::string&)>& usable);

// `name` in `folder`, with one "/" between them.
std::string inFolder(const std::string& folder, const std::string& name);

// A regular file (after following links) that the current user may execute.
bool isExecutableFile(const std::string& path);

// One variable of the application's own environment; nothing when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);

}  // namespace vantle::programs
