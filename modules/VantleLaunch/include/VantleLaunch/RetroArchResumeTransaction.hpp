#pragma once

#include <string>
#include <string_view>

#include "VantleSupport/Error.hpp"

namespace vantle {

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
};

}  // namespace vantle
