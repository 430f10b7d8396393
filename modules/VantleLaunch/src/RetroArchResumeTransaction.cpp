#include "VantleLaunch/RetroArchResumeTransaction.hpp"

#include <array>

#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

struct FailureText {
    RetroArchResumeTransaction::Failure::Case failureCase;
    std::string_view marker;
    std::string_view description;
};

using C = RetroArchResumeTransaction::Failure::Case;
constexpr std::array<FailureText, 6> failures = {{
    {C::running, "VANTLE_RUNNING", "Close RetroArch on the handheld before changing its save settings."},
    {C::changed, "VANTLE_CHANGED",
     "These settings changed since they were checked. Check them again before applying changes."},
    {C::invalid, "VANTLE_INVALID",
     "The configuration is no longer available as a regular file. Check the handheld again."},
    {C::write, "VANTLE_WRITE_FAILED", "Couldn't write the settings. The original configuration was not replaced."},
    {C::verify, "VANTLE_VERIFY_FAILED",
     "The update could not be verified. A backup was kept beside the configuration. Recheck before continuing."},
    {C::unknown, "VANTLE_UNKNOWN",
     "Couldn't confirm the update. Recheck the handheld\u2019s settings before trying again."},
}};

const FailureText& entry(C c) {
    for (const auto& f : failures) {
        if (f.failureCase == c) return f;
    }
    return failures.back();
}

// One single-quoted shell word; an inner quote becomes '"'"'.
std::string q(std::string_view value) {
    std::string out = "'";
    for (const char ch : value) {
        if (ch == '\'') {
            out += "'\"'\"'";
        } else {
            out += ch;
        }
    }
    out += '\'';
    return out;
}

}  // namespace

RetroArchResumeTransaction::Failure::Failure(Case c) : Error(std::string(entry(c).description)), case_(c) {}

std::string_view RetroArchResumeTransaction::Failure::marker(Case c) { return entry(c).marker; }

std::string RetroArchResumeTransaction::script(std::string_view package, std::string_view path,
                                               std::string_view original, std::string_view updated,
                                               std::string_view candidate, std::string_view backup) {
    const std::string P = q(package), F = q(path), O = q(original), U = q(updated), C = q(candidate), B = q(backup);
    const std::string running = "if pidof " + P + " >/dev/null; then echo VANTLE_RUNNING; exit 0; fi";
    const std::string unchanged = "cmp -s " + F + " " + O + " || { echo VANTLE_CHANGED; exit 0; }";
    const std::string writeFailed = " || { echo VANTLE_WRITE_FAILED; exit 0; }";
    const std::array<std::string, 12> lines = {
        running,
        "test -f " + F + " && test ! -L " + F + " || { echo VANTLE_INVALID; exit 0; }",
        unchanged,
        "cp -p " + F + " " + B + writeFailed,
        "cp -p " + F + " " + C + writeFailed,
        "cat " + U + " > " + C + writeFailed,
        "cmp -s " + C + " " + U + writeFailed,
        running,
        unchanged,
        "mv " + C + " " + F + writeFailed,
        "cmp -s " + F + " " + U + " || { echo VANTLE_VERIFY_FAILED; exit 0; }",
        "echo VANTLE_UPDATED",
    };
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

void RetroArchResumeTransaction::checkResult(std::string_view output) {
    const auto pieces = text::linesDroppingEmpty(output);
    if (pieces.empty()) throw Failure(Failure::Case::unknown);
    const std::string& last = pieces.back();
    if (last == successMarker) return;
    for (const auto& f : failures) {
        if (last == f.marker) throw Failure(f.failureCase);
    }
    throw Failure(Failure::Case::unknown);
}

}  // namespace vantle
