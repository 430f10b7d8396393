/*
 * Replaces a configuration file on a handheld through ADB, keeping a backup beside it. The
 * expected old text and the new text are written to local temporary files and pushed to the
 * handheld, where one generated shell script compares, backs up, swaps and verifies. The script
 * reports its outcome as a marker word on its last line, which is then turned into normal return
 * or a Failure. The table of failures links the script's markers to the exceptions, so both sides
 * must change together.
 */
#include "VantleLaunch/RetroArchResumeTransaction.hpp"

#include <array>
#include <filesystem>
#include <fstream>

#include "PrivateTemporaryFolder.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

struct FailureText {
    RetroArchResumeTransaction::Failure::Case failureCase;
    std::string_view marker;
    std::string_view description;
};

using C = RetroArchResumeTransaction::Failure::Case;
// Apart from the unknown one, these markers must match the words echoed in script() exactly, or
// checkResult() reports the unknown case instead. The unknown row has to stay last because entry()
// falls back to the final row.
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
            // The open quote is closed, an apostrophe in double quotes follows, and a new single
            // quote opens: it's becomes 'it'"'"'s'.
            out += "'\"'\"'";
        } else {
            out += ch;
        }
    }
    out += '\'';
    return out;
}

// Writes the text to a file of its own first and moves it into place only when complete.
void writeWhole(const std::filesystem::path& path, const std::string& text) {
    const auto partial = std::filesystem::path(path).concat(".partial");
    {
        // Binary mode keeps line endings as they are, which matters because the script compares
        // the pushed files byte by byte.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing before the test flushes the buffer, so a failed last write shows in the stream
        // state and the partial file is not renamed.
        out.close();
        if (!out) throw Error("Could not write a temporary copy of the emulator configuration.");
    }
    std::filesystem::rename(partial, path);
}

}  // namespace

RetroArchResumeTransaction::Failure::Failure(Case c) : Error(std::string(entry(c).description)), case_(c) {}

std::string_view RetroArchResumeTransaction::Failure::marker(Case c) { return entry(c).marker; }

// The arguments original and updated are paths of the pushed copies on the handheld, not the texts
// themselves. A failed check echoes its marker and exits with 0, so the verdict travels in the
// output and not in the exit status.
std::string RetroArchResumeTransaction::script(std::string_view package, std::string_view path,
                                               std::string_view original, std::string_view updated,
                                               std::string_view candidate, std::string_view backup) {
    const std::string P = q(package), F = q(path), O = q(original), U = q(updated), C = q(candidate), B = q(backup);
    const std::string running = "if pidof " + P + " >/dev/null; then echo VANTLE_RUNNING; exit 0; fi";
    const std::string unchanged = "cmp -s " + F + " " + O + " || { echo VANTLE_CHANGED; exit 0; }";
    const std::string writeFailed = " || { echo VANTLE_WRITE_FAILED; exit 0; }";
    // The order matters. The backup is made before anything is replaced, and the candidate starts
    // as cp -p of the live file so that cat changes its contents but keeps the copied attributes.
    // The running and unchanged tests are repeated just before mv because RetroArch may have
    // started or edited the file during the copying. The final cmp checks the file that is now in
    // place.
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

// The last non-empty line alone decides, so earlier output from the shell commands does no harm.
// Empty output or an unfamiliar last line throws the unknown case, because the file may or may not
// have been replaced by then.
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

std::string RetroArchResumeTransaction::apply(ADBClientProtocol& client, std::string_view package,
                                              const std::string& path, const std::string& original,
                                              const std::string& updated, std::stop_token stop) {
    // The script's lines and the clean-up are single shell lines: a value that would break them
    // (a line break, NUL) or a package of another shape is refused before anything is written.
    shell::requireSafePackageName(package);
    // Called for its check alone: the result is dropped, and script() quotes the path itself.
    shell::quoted(path, "path");
    throwIfCancelled(stop);
    // One identifier goes into every temporary and backup name, so separate calls do not overwrite
    // each other's files.
    const std::string callID = crypto::randomUUID();
    const PrivateTemporaryFolder folder("vantle-resume-" + callID + "-");
    const auto localOriginal = folder.path() / "original.cfg";
    const auto localUpdated = folder.path() / "updated.cfg";
    writeWhole(localOriginal, original);
    writeWhole(localUpdated, updated);

    const std::string reference = "/data/local/tmp/vantle-original-" + callID + ".cfg";
    const std::string update = "/data/local/tmp/vantle-updated-" + callID + ".cfg";
    const std::string candidate = path + ".vantle-new-" + callID;
    const std::string backup = path + ".vantle-backup-" + callID;
    // The backup is left out of this list, so it stays on the handheld. No stop token is passed,
    // so a cancelled call still sends its clean-up. After a successful mv the candidate is gone,
    // which rm -f accepts.
    const auto cleanUp = [&] {
        try {
            client.shell("rm -f " + q(reference) + " " + q(update) + " " + q(candidate));
        } catch (const std::exception&) {
            // Best effort: a copy left in the handheld's temporary folder harms nothing.
        }
    };
    try {
        client.push(localOriginal.string(), reference, stop);
        throwIfCancelled(stop);
        client.push(localUpdated.string(), update, stop);
        throwIfCancelled(stop);
        const std::string output = client.shell(script(package, path, reference, update, candidate, backup), stop);
        checkResult(output);
    } catch (...) {
        // Cancellation comes through here as well as failures. The clean-up handles its own
        // exceptions, so the caller receives the one that ended the transaction.
        cleanUp();
        throw;
    }
    cleanUp();
    return backup;
}

}  // namespace vantle
