/*
 * Finds out whether RetroArch on a handheld saves on exit and resumes on launch, and switches that
 * on where one file's rewrite is enough. assess lists the installed packages, has judge read each
 * RetroArch configuration together with the files it includes, and returns one row per verdict. A
 * row that can be set up carries a ResumeSetup holding the planned text, and apply later takes
 * that setup to the handheld. savingSummary is a separate, read-only path that puts the save
 * settings and their overrides into words. The steps share no state beyond what they pass along:
 * everything comes through the client, the recipes and the setup.
 */
#include "VantleController/ResumeAssessor.hpp"

#include <QUuid>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "ControllerLog.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleLaunch/RetroArchConfigurationSnapshot.hpp"
#include "VantleLaunch/RetroArchResumeTransaction.hpp"
#include "VantleSupport/Error.hpp"
#include "VantleSupport/IgnoredFailure.hpp"

namespace vantle {

namespace fs = std::filesystem;

namespace {

// The main file counts as one and so does an include that couldn't be read, so judge tries at most
// 31 includes.
constexpr std::size_t maxFilesPerConfiguration = 32;

// Of these statuses, only a row with this one carries an option to apply.
constexpr const char* setupAvailable = "Setup available";
constexpr const char* defaultsConfigured = "Defaults configured";
constexpr const char* couldNotVerify = "Couldn't verify";
constexpr const char* needsReview = "Needs review";
constexpr const char* notChecked = "Not checked";

// Also the order of savingSummary's sections. The list has to name the same packages as
// retroArchName, which assess goes by.
constexpr const char* retroArchPackages[] = {"com.retroarch.aarch64", "com.retroarch", "com.retroarch.ra32"};

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return std::string(text.substr(start, end - start));
}

// The one spelling of a shared-storage path: "/storage/emulated/0" and "/sdcard" are one folder.
std::string sameFileKey(const std::string& path) {
    constexpr std::string_view emulated = "/storage/emulated/0";
    // The character after the prefix must be a slash: "/storage/emulated/0/a.cfg" becomes
    // "/sdcard/a.cfg", while "/storage/emulated/01/a.cfg" is another folder and stays as it is.
    if (path.starts_with(emulated) && (path.size() == emulated.size() || path[emulated.size()] == '/'))
        return "/sdcard" + path.substr(emulated.size());
    return path;
}

// Recipes bring paths of their own, so a relative, empty or multi-line one is skipped before it
// reaches a pull or a shell command.
bool usablePath(const std::string& path) { return path.starts_with("/") && path.find('\n') == std::string::npos; }

// A handheld file exactly as stored. Read by pulling it: a shell's output loses the file's last
// line feeds and its carriage returns, and the guarded rewrite compares the file byte for byte.
std::string readFile(ADBClientProtocol& client, const std::string& path) {
    const fs::path local = fs::temp_directory_path() /
                           ("vantle-config-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    // Declared before the pull, so a half-pulled file goes too when the pull or the opening
    // throws. The stream below is declared later and therefore closed before the file is removed.
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } remove{local};
    client.pull(path, local.string());
    // Binary mode keeps carriage returns on platforms whose text mode would translate them.
    std::ifstream in(local, std::ios::binary);
    if (!in) throw Error("Couldn't read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes beside the target and renames afterwards, so a file under the final name is always a
// whole one.
void writeWhole(const fs::path& file, const std::string& text) {
    const fs::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushed before the check, or a write that fails while still buffered would go unnoticed.
        // A file that couldn't be opened fails the same check.
        out.flush();
        if (!out) throw Error("Couldn't write " + file.filename().string());
    }
    fs::rename(partial, file);
}

}  // namespace

// An empty answer also serves assess as the test for "not a RetroArch package".
std::optional<std::string> ResumeAssessor::retroArchName(const std::string& package) {
    if (package == "com.retroarch.aarch64") return "RetroArch 64-bit";
    if (package == "com.retroarch") return "RetroArch";
    if (package == "com.retroarch.ra32") return "RetroArch 32-bit";
    return std::nullopt;
}

// The default path goes in first, so when a recipe names the same file as
// "/storage/emulated/0/Android/data/…", its key is already seen and the "/sdcard" spelling stays.
// Keys only compare; the paths returned keep their own spelling.
std::vector<std::string> ResumeAssessor::configurationCandidates(const std::string& package,
                                                                 const std::vector<LaunchRecipe>& recipes) {
    std::vector<std::string> all{"/sdcard/Android/data/" + package + "/files/retroarch.cfg"};
    for (const auto& recipe : recipes) {
        if (recipe.packageName == package && recipe.configPath) all.push_back(*recipe.configPath);
    }
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& path : all) {
        if (seen.insert(sameFileKey(path)).second) out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

ResumeAssessment ResumeAssessor::judge(ADBClientProtocol& client, const std::string& package, const std::string& path,
                                       std::stop_token stop) {
    ResumeAssessment row;
    row.id = package + path;
    row.name = retroArchName(package).value_or(package);
    // Fills the captured row and returns a copy of it.
    auto verdict = [&row](const char* status, std::string detail) {
        row.status = status;
        row.detail = std::move(detail);
        return row;
    };
    try {
        const std::string text = readFile(client, path);
        if (trimmed(text).empty())
            return verdict(couldNotVerify, "Open RetroArch once to create its settings, then check again.");

        std::map<std::string, std::string> files{{path, text}};
        std::deque<std::string> queue;
        for (auto& include : RetroArchConfigurationSnapshot::includes(text, path)) queue.push_back(include);
        // Starting with the main file ends a loop of includes that leads back to it.
        std::set<std::string> visited{path};
        while (!queue.empty() && visited.size() < maxFilesPerConfiguration) {
            if (stop.stop_requested()) throw Error("cancelled");
            const std::string next = queue.front();
            queue.pop_front();
            // Marked before the read: a file included twice is read once, and one that failed is
            // not tried again.
            if (!visited.insert(next).second) continue;
            try {
                const std::string included = readFile(client, next);
                files[next] = included;
                for (auto& include : RetroArchConfigurationSnapshot::includes(included, next)) queue.push_back(include);
            } catch (const std::exception&) {
                // An unread include leaves the picture incomplete, which the snapshot reports.
            }
        }
        const RetroArchConfigurationSnapshot snapshot(path, {}, files);
        if (!snapshot.isComplete())
            return verdict(couldNotVerify, "Some inherited settings couldn't be read. Existing settings haven't been changed.");

        // Whether anything needs changing is judged on the snapshot's settings, not on the main
        // file's text alone, so defaults that an include already provides count as configured.
        const RetroArchResumePlan merged(snapshot.config().text());
        if (merged.changes.empty())
            return verdict(defaultsConfigured,
                           "Save on exit and resume on launch are enabled. Game-specific exceptions still need "
                           "verification.");
        try {
            // The plan to apply is made from the main file's own text, because apply rewrites that
            // one file and sends this text along as the reference. When no such plan can be made,
            // the row asks for a review instead.
            RetroArchResumePlan own(text);
            // The returned copy is dropped here; the call is made to fill in row, which gets its
            // option next.
            verdict(setupAvailable, "Enable saving on exit and automatic resume for this configuration.");
            row.option = ResumeSetup{package, path, std::move(own)};
            return row;
        } catch (const std::exception&) {
            return verdict(needsReview,
                           "Inherited settings need an update. Review Saving in RetroArch; Vantle hasn't changed the "
                           "shared files.");
        }
    } catch (const RetroArchResumePlan::Issue& issue) {
        return verdict(needsReview, issue.what());
    } catch (const std::exception&) {
        // A failed read becomes a row instead of leaving judge, so assess goes on to the other
        // configurations.
        return verdict(needsReview, "Couldn't read this emulator’s configuration. Connect the handheld and check again.");
    }
}

std::vector<ResumeAssessment> ResumeAssessor::assess(ADBClientProtocol& client, const std::vector<LaunchRecipe>& recipes,
                                                     std::stop_token stop) {
    auto installed = client.installedPackages(stop);
    std::sort(installed.begin(), installed.end());
    // unique drops only neighbours, hence the sort before it. A package listed twice would
    // otherwise give rows with equal ids.
    installed.erase(std::unique(installed.begin(), installed.end()), installed.end());
    std::vector<ResumeAssessment> rows;
    for (const auto& package : installed) {
        if (!retroArchName(package)) continue;
        for (const auto& path : configurationCandidates(package, recipes)) {
            if (!usablePath(path)) continue;
            rows.push_back(judge(client, package, path, stop));
        }
    }
    for (const auto& package : installed) {
        if (retroArchName(package)) continue;
        // The first recipe for the package lends its name, so several recipes still make one row.
        // A package without a recipe gets none.
        const auto recipe = std::find_if(recipes.begin(), recipes.end(),
                                         [&](const LaunchRecipe& r) { return r.packageName == package; });
        if (recipe == recipes.end()) continue;
        rows.push_back({package, recipe->name, notChecked,
                        "Automatic save setup for this emulator isn't supported yet. Its existing settings stay in place.",
                        std::nullopt});
    }
    return rows;
}

std::string ResumeAssessor::savingSummary(ADBClientProtocol& client, const std::vector<LaunchRecipe>& recipes) {
    std::vector<std::string> sections;
    for (const char* package : retroArchPackages) {
        try {
            // pm path prints a "package:" line for an installed package; without one, or when the
            // shell fails, the package is passed over silently.
            const std::string where = client.shell("pm path " + shell::quoted(package, "package name"));
            if (where.find("package:") == std::string::npos) continue;
        } catch (const std::exception&) {
            continue;
        }
        for (const auto& path : configurationCandidates(package, recipes)) {
            if (!usablePath(path)) continue;
            std::optional<std::string> text;
            try {
                text = readFile(client, path);
            } catch (const std::exception& error) {
                logDropped(logtag::coordinator, "read a RetroArch configuration candidate", error);
            }
            // Text without a single " = " is not taken for a configuration, so an empty file is
            // reported as unreadable too.
            if (!text || text->find(" = ") == std::string::npos) {
                sections.push_back(std::string(package) + "\nCouldn't read " + path + ".");
                continue;
            }
            const RetroArchConfig config(*text);
            std::string section = std::string(package) + "\n" + path + "\n" + config.savingSummary();
            const auto overridesOn = config.value("auto_overrides_enable");
            const auto folder = config.value("rgui_config_directory");
            // Only an explicit "false" counts as off; a missing key goes on to the folder check,
            // which needs an absolute path.
            if (overridesOn && *overridesOn == "false") {
                section += "\nAutomatic overrides are off.";
            } else if (folder && folder->starts_with("/")) {
                try {
                    // grep gets one file at a time, so -H is what puts the file's name before each
                    // match. The pattern is anchored at the line's start, which leaves
                    // commented-out settings out.
                    const std::string found = trimmed(client.shell(
                        "find " + shell::quoted(*folder, "path") +
                        " -type f -name '*.cfg' -exec grep -H -E "
                        "'^(savestate_auto_save|savestate_auto_load|autosave_interval|cheevos_enable|cheevos_hardcore_"
                        "mode_enable)[[:space:]]*=' {} \\;"));
                    section += found.empty() ? "\nNo explicit save settings found in the override folder."
                                             : "\nReview game/core exceptions:\n" + found;
                } catch (const std::exception&) {
                    section += "\nCouldn't inspect game/core overrides.";
                }
            } else {
                section += "\nGame/core override location hasn't been verified.";
            }
            sections.push_back(std::move(section));
        }
    }
    // An installed package adds at least one section, readable or not, since its default path is
    // always a candidate. Empty therefore means that no package was found.
    if (sections.empty()) return "No readable RetroArch installation found. Other emulators have not been checked.";
    std::string out;
    for (const auto& section : sections) {
        if (!out.empty()) out += "\n\n";
        out += section;
    }
    return out;
}

// Returns the backup's path on the handheld. A failure is thrown only after the temporary files
// have been dealt with.
std::string ResumeAssessor::apply(ADBClientProtocol& client, const ResumeSetup& setup) {
    // One id in every name keeps two calls from touching each other's files.
    const std::string callID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const fs::path folder = fs::temp_directory_path() / ("vantle-resume-" + callID);
    fs::create_directories(folder);
    struct RemoveFolder {
        fs::path path;
        ~RemoveFolder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } removeFolder{folder};

    writeWhole(folder / "original.cfg", setup.plan.original);
    writeWhole(folder / "updated.cfg", setup.plan.updated);

    const std::string reference = "/data/local/tmp/vantle-original-" + callID + ".cfg";
    const std::string update = "/data/local/tmp/vantle-updated-" + callID + ".cfg";
    // The candidate and the backup sit in the configuration's own folder, unlike the two pushed
    // files.
    const std::string candidate = setup.path + ".vantle-new-" + callID;
    const std::string backup = setup.path + ".vantle-backup-" + callID;

    // Held back so that the clean-up below runs after success and failure alike.
    std::exception_ptr failure;
    try {
        client.push((folder / "original.cfg").string(), reference);
        client.push((folder / "updated.cfg").string(), update);
        const std::string output = client.shell(
            RetroArchResumeTransaction::script(setup.package, setup.path, reference, update, candidate, backup));
        RetroArchResumeTransaction::checkResult(output);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // The backup is deliberately not in this list, as its path is the result. With -f, a file
        // that was never pushed is no error, and a clean-up that fails is only logged, so it can't
        // hide the first failure.
        client.shell("rm -f " + shell::quoted(reference, "path") + " " + shell::quoted(update, "path") + " " +
                     shell::quoted(candidate, "path"));
    } catch (const std::exception& error) {
        logDropped(logtag::coordinator, "remove the resume check's files from the handheld", error);
    }
    if (failure) std::rethrow_exception(failure);
    return backup;
}

}  // namespace vantle
