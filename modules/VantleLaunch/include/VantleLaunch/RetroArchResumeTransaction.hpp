#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "VantleSupport/Error.hpp"

namespace vantle {

class ADBClientProtocol;

// Replaces RetroArch's configuration file on the handheld with a resume plan's text in one guarded
// shell script: it checks that RetroArch is closed and the file unchanged, assembles a copy beside
// the file, checks again, swaps it in by rename and verifies. Each step that fails prints a marker
// and stops; only the output's last line is read.
struct RetroArchResumeTransaction {
    class Failure : public Error {
    public:
        enum class Case { running, changed, invalid, write, verify, unknown };

        explicit Failure(Case c);
        Case failureCase() const { return case_; }
        // The marker the script prints for this case ("VANTLE_RUNNING", ...).
        static std::string_view marker(Case c);

    private:
        Case case_;
    };

    static constexpr std::string_view successMarker = "VANTLE_UPDATED";

    // The script text. `original` and `updated` are handheld files holding the plan's two texts;
    // `candidate` and `backup` are the paths where the new file is assembled and the old one kept.
    static std::string script(std::string_view package, std::string_view path, std::string_view original,
                              std::string_view updated, std::string_view candidate, std::string_view backup);

    // Returns when the output ends with the success marker; throws Failure otherwise.
    static void checkResult(std::string_view output);

    // Runs the whole transaction on a handheld: writes the plan's `original` and `updated` texts into
    // a private temporary folder on this PC (mkdtemp), pushes them to "/data/local/tmp/", runs the
    // script for `path` with a candidate and a backup beside it (named ".vantle-new-" and
    // ".vantle-backup-" with a fresh call id), judges its output, and removes the two pushed copies
    // and the candidate with one "rm -f" whatever happened. Returns the backup's path. A path with a
    // line break or NUL, or a package name of another shape, is refused first with
    // ADBError::unsafeValue. Throws the client's errors, Failure, or CancellationError as soon as `stop` is triggered (the adb command
    // under way is ended; the clean-up still runs, bounded by the client's time-out).
    static std::string apply(ADBClientProtocol& client, std::string_view package, const std::string& path,
                             const std::string& original, const std::string& updated, std::stop_token stop = {});
};

}  // namespace vantle
