#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleLaunch/RetroArchResumePlan.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {

// One offered change of one RetroArch configuration file: the file's text as read and the text with
// saving on exit and resuming on launch turned on.
struct ResumeSetup {
    std::string package;
    std::string path;
    RetroArchResumePlan plan;

    std::string id() const { return package + path; }
    bool operator==(const ResumeSetup&) const = default;
};

// One row of the save-and-resume assessment of a handheld.
struct ResumeAssessment {
    std::string id;      // package + path for a RetroArch file; the package for another emulator
    std::string name;    // "RetroArch 64-bit", or the other emulator's recipe name
    std::string status;  // "Setup available", "Defaults configured", "Couldn't verify", "Needs review", "Not checked"
    std::string detail;
    std::optional<ResumeSetup> option;  // only with "Setup available"

    bool operator==(const ResumeAssessment&) const = default;
};

// Reads a handheld's RetroArch configurations over adb and judges whether games resume where they
// were left; writes the offered change through the guarded transaction. Blocking: runs on a
// worker, one adb command at a time.
class ResumeAssessor {
public:
    // The configuration files of a RetroArch package: its default file and every recipe's file,
    // each file once however it is spelled ("/sdcard/…" and "/storage/emulated/0/…" are one file;
    // the first spelling met is kept), sorted; paths that are not absolute or span lines left out.
    static std::vector<std::string> configurationCandidates(const std::string& package,
                                                            const std::vector<LaunchRecipe>& recipes);

    // One row per RetroArch configuration file, then one per other installed emulator with a
    // recipe. Throws only when the installed packages cannot be read.
    static std::vector<ResumeAssessment> assess(ADBClientProtocol& client, const std::vector<LaunchRecipe>& recipes,
                                                std::stop_token stop = {});
    // The judgement of one configuration file.
    static ResumeAssessment judge(ADBClientProtocol& client, const std::string& package, const std::string& path,
                                  std::stop_token stop = {});
    // A plain text of each RetroArch file's saving settings and its game and core overrides.
    // Never fails: failures become text.
    static std::string savingSummary(ADBClientProtocol& client, const std::vector<LaunchRecipe>& recipes);

    // Writes the setup's updated text over the file on the handheld, keeping a backup beside it,
    // and returns the backup's path. Throws the adb error of a failed step, or
    // RetroArchResumeTransaction::Failure when the handheld refused or could not confirm the change.
    static std::string apply(ADBClientProtocol& client, const ResumeSetup& setup);

    // "RetroArch 64-bit", "RetroArch", "RetroArch 32-bit"; none for other packages.
    static std::optional<std::string> retroArchName(const std::string& package);
};

}  // namespace vantle
