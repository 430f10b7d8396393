// The leave: the game on the virtual display goes back to the handheld's own screen by tearing the
// display down with its content kept, and the evidence shows whether the same live game arrived.

#include <cstdint>
#include <sstream>
#include <vector>

#include "DisplayTransferResults.hpp"
#include "VantleNativeStream/ContinuityShell.hpp"
#include "VantleNativeStream/NativeDisplayTransfer.hpp"
#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleNativeStream/RunningActivityDump.hpp"

namespace vantle {
namespace {

// Travels in each screen marker as its kind. judgeLeave reports the kind and compares two markers
// only when their kinds agree, so a picture's digest can't be matched against a log line's value.
constexpr const char* screenMarkerKind = "screencap.sha256";

std::string markerText(const std::optional<ProgressMarker>& marker) {
    if (!marker) return "nil:nil";
    return marker->kind + ":" + marker->value;
}

// The size is left out when the picture's header could not be read, so a bare digest in the note
// means a digest whose dimensions are unknown.
std::string digestText(const std::optional<NativeDisplayTransfer::ScreenDigest>& digest) {
    if (!digest) return "nil";
    std::string text = digest->sha256;
    if (digest->width && digest->height)
        text.append(" ").append(std::to_string(*digest->width)).append("x").append(std::to_string(*digest->height));
    return text;
}

// Two screen digests say something about each other only when they are of pictures of one size:
// the same game drawn at another size is another picture.
bool sameSize(const NativeDisplayTransfer::ScreenDigest& a, const NativeDisplayTransfer::ScreenDigest& b) {
    return a.width && a.height && a.width == b.width && a.height == b.height;
}

// The picture's size is dropped here and judgeLeave sees only the digest, so leave has to compare
// sizes before it hands the markers on.
std::optional<ProgressMarker> screenMarker(const std::optional<NativeDisplayTransfer::ScreenDigest>& digest) {
    if (!digest) return std::nullopt;
    return ProgressMarker{screenMarkerKind, digest->sha256};
}

}  // namespace

// Returns nothing only when the output holds no digest. Trouble with the size bytes after it still
// yields the digest, with width and height unset; sameSize then refuses to compare it with another
// picture.
std::optional<NativeDisplayTransfer::ScreenDigest> NativeDisplayTransfer::parseScreenDigest(const std::string& output) {
    const auto sha = RunningActivityDump::sha256Hex(output);
    if (!sha) return std::nullopt;
    ScreenDigest digest{*sha, std::nullopt, std::nullopt};
    // After the digest's line: the eight bytes of the PNG header's width and height, in decimal.
    std::string lower = output;
    // Only A to F are changed, one character for one, so a position found in the lowered copy is
    // also valid in the original output. If the digest isn't found, the line search that starts
    // from npos fails too and the digest goes back without a size.
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    const auto at = lower.find(*sha);
    const auto lineEnd = output.find('\n', at);
    if (lineEnd == std::string::npos) return digest;
    std::istringstream rest(output.substr(lineEnd + 1));
    std::vector<std::uint32_t> bytes;
    std::string token;
    while (rest >> token) {
        // The limit of three digits keeps stoul from throwing or overflowing. One token that is
        // not a plain number, such as an error message, discards the whole size instead of
        // shifting the bytes after it.
        if (token.empty() || token.size() > 3 || token.find_first_not_of("0123456789") != std::string::npos)
            return digest;
        const auto value = std::stoul(token);
        if (value > 255) return digest;
        bytes.push_back(static_cast<std::uint32_t>(value));
    }
    if (bytes.size() != 8) return digest;
    // The bytes come most significant first: 0 0 5 0 gives 5 * 256 = 1280, and 0 0 2 208 gives 2 *
    // 256 + 208 = 720.
    const std::uint32_t width = bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    const std::uint32_t height = bytes[4] << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7];
    // The upper bound also keeps the casts to int below within range, since four bytes can hold
    // values an int cannot.
    if (width == 0 || height == 0 || width > 1'000'000 || height > 1'000'000) return digest;
    digest.width = static_cast<int>(width);
    digest.height = static_cast<int>(height);
    return digest;
}

std::optional<NativeDisplayTransfer::ScreenDigest> NativeDisplayTransfer::screencap(
    ADBClientProtocol& client, std::optional<std::int64_t> displayID) {
    // An unknown or negative display runs no command and counts as a screen that was not read.
    if (!displayID || *displayID < 0) return std::nullopt;
    const auto output = runShell(client, ContinuityShell::screenDigestCommand(*displayID));
    if (!output) return std::nullopt;
    return parseScreenDigest(*output);
}

// Works in three stages: refuse while nothing has been touched, sample the evidence and tear down,
// then sample again and let judgeLeave compare the two sides. Refusals before the teardown leave
// the display and its lease in place, so the caller can try again.
TransferResult NativeDisplayTransfer::leave(const DisplayTransferRequest& request, ADBClientProtocol& client) {
    const Clock& clock = *options_.clock;
    const auto started = clock.monotonicNow();
    // The budget is looked at between steps; it does not cut short a command that is already
    // running.
    auto budgetSpent = [&] { return clock.monotonicNow() - started >= leaveBudget; };

    const auto before = observe(client, request.packageName);
    const std::string skipped = "teardown skipped. " + describe(before);
    auto refuse = [&](const char* blocker) {
        return transferRefusal(TransferDirection::leave, TransferMechanism::none, TransferPhase::blocked, before,
                               blocker, skipped);
    };
    constexpr const char* notPreserving =
        "virtual display was not opened with vd_destroy_content=false; refusing to destroy it under the task";

    std::shared_ptr<VirtualDisplayHost> host;
    std::optional<Lease> lease;
    {
        // Host and lease are copied under one lock so that they belong together. The lock is not
        // held during the slow commands below, and the shared pointer keeps the host alive if
        // releaseOpenedDisplay forgets it meanwhile.
        std::lock_guard lock(mutex_);
        host = host_;
        lease = lease_;
    }
    if (!host) return refuse(notPreserving);
    const bool latched = host->contentPreservationLatched();
    // The lease, the request and the host's own latch must all agree that content is kept, because
    // destroying the display otherwise could take the task with it. Display 0 is the handheld's
    // own panel and is not torn down.
    if (!lease || !lease->preserveContentOnTeardown || !request.preserveContentOnTeardown || !latched ||
        lease->displayID == 0)
        return refuse(notPreserving);
    // Only ambiguity blocks here. When nothing was observed the teardown still goes ahead, but
    // judgeLeave can't report success without a task and process on both sides.
    if (before && before->ambiguous) return refuse("ambiguous activity records; not tearing the display down");
    auto outOfBudget = [&] {
        return transferRefusal(TransferDirection::leave, TransferMechanism::none, TransferPhase::failed, before,
                               "attempt budget exhausted before teardown", describe(before));
    };
    if (budgetSpent()) return outOfBudget();

    const auto logBefore = runShell(client, ContinuityShell::contentLoadLogCommand);
    const auto logMarkerBefore = logBefore ? RunningActivityDump::contentLoadMarker(*logBefore) : std::nullopt;
    // The picture is taken of the display the game was seen on, not the one in the lease; without
    // a known display there is no picture.
    const auto screenBefore = screencap(client, before ? before->displayID : std::nullopt);
    // Goes into the note only and plays no part in the verdict. It is read before the teardown,
    // while the host still holds its stream.
    const auto decoderSample = host->decoderSampleSHA256();
    // The last exit that leaves the display standing. Once past it, a spent budget only skips the
    // second look.
    if (budgetSpent()) return outOfBudget();

    // The teardown. From here on the service holds no display, whatever the verdict. When another
    // operation released this host meanwhile, it has already torn it down.
    if (forgetHost(host)) host->teardown();

    auto after = observe(client, request.packageName);
    // The task may reach display 0 a moment after the teardown, so one more look is allowed after
    // a pause. A failed observation gets the same second chance, and the later result replaces the
    // first even if it is empty.
    if ((!after || after->displayID != std::optional<std::int64_t>(0)) && !budgetSpent()) {
        options_.sleeper->sleepFor(secondLookDelay);
        after = observe(client, request.packageName);
    }
    const auto logAfter = runShell(client, ContinuityShell::contentLoadLogCommand);
    const auto logMarkerAfter = logAfter ? RunningActivityDump::contentLoadMarker(*logAfter) : std::nullopt;
    // When the game's display is still unknown, the panel is pictured, as that is where the game
    // should have arrived.
    const auto screenAfter = screencap(client, after && after->displayID ? after->displayID : std::optional<std::int64_t>(0));

    // One pair is judged: the log's when either side has a log line, else the screen's. Screen
    // digests are compared like with like: pictures of one size, else the pair counts as unread.
    std::optional<ProgressMarker> beforeMarker, afterMarker;
    std::string screenAfterText = digestText(screenAfter);
    // A log line on one side alone still selects the log pair. The other marker then stays empty
    // and the leave is judged as unread, even if the two screens match.
    if (logMarkerBefore || logMarkerAfter) {
        beforeMarker = logMarkerBefore;
        afterMarker = logMarkerAfter;
    } else if (screenBefore || screenAfter) {
        beforeMarker = screenMarker(screenBefore);
        afterMarker = screenMarker(screenAfter);
        if (screenBefore && screenAfter && !sameSize(*screenBefore, *screenAfter)) {
            // Clearing one side leaves the comparison undecided, so judgeLeave reports a marker
            // that was not read rather than one that changed.
            afterMarker.reset();
            screenAfterText += " (another picture size than before: not compared)";
        }
    }

    const std::vector<std::string> parts{
        "vd_destroy_content=false teardown of display " + std::to_string(lease->displayID),
        "before " + describe(before),
        "after " + describe(after),
        "marker.before=" + markerText(beforeMarker),
        "marker.after=" + markerText(afterMarker),
        "screencap.before=" + digestText(screenBefore),
        "screencap.after=" + screenAfterText,
        "decoder.sample=" + decoderSample.value_or("nil"),
        "move-stack not executed",
    };
    std::string note;
    // The cut to evidenceNoteLimit falls on a character boundary and costs the last parts first.
    // The verdict is drawn from the values themselves, so a shortened note doesn't alter it.
    for (const auto& part : parts) note += (note.empty() ? "" : "; ") + part;
    note = NativeStreamSession::utf8Prefix(note, evidenceNoteLimit);
    return judgeLeave(before, after, beforeMarker, afterMarker, std::move(note));
}

// Uses nothing but its arguments, so the same evidence gives the same verdict. It starts from
// failure, and a single branch turns that into success.
TransferResult NativeDisplayTransfer::judgeLeave(const std::optional<RunningTaskObservation>& before,
                                                 const std::optional<RunningTaskObservation>& after,
                                                 const std::optional<ProgressMarker>& beforeMarker,
                                                 const std::optional<ProgressMarker>& afterMarker,
                                                 std::string evidenceNote) {
    TransferResult result;
    result.direction = TransferDirection::leave;
    result.mechanism = TransferMechanism::preserveContentOnVirtualDisplayTeardown;
    result.before = before;
    result.after = after;
    result.evidenceNote = std::move(evidenceNote);

    // Two empty optionals compare equal, so without this test two unread pids would pass for the
    // same process.
    auto both = [&](std::optional<std::int64_t> RunningTaskObservation::*field) {
        return before && after && ((*before).*field).has_value() && ((*after).*field).has_value();
    };
    const bool taskIDs = both(&RunningTaskObservation::taskID);
    const bool pids = both(&RunningTaskObservation::pid);
    const bool displays = both(&RunningTaskObservation::displayID);
    result.sameTaskID = taskIDs && before->taskID == after->taskID;
    result.samePID = pids && before->pid == after->pid;
    result.displayChanged = displays && before->displayID != after->displayID;
    // The order matters. Task 41 with pid 900 before and 950 after is a replaced process; task 41
    // with one pid unread falls through to not observed; task 41 before and 57 after is a replaced
    // task, whatever the pids say.
    if (result.sameTaskID && result.samePID) result.activityContinuity = ActivityContinuity::sameTaskAndProcess;
    else if (result.sameTaskID && pids) result.activityContinuity = ActivityContinuity::processReplaced;
    else if (taskIDs && !result.sameTaskID) result.activityContinuity = ActivityContinuity::taskReplaced;
    else result.activityContinuity = ActivityContinuity::notObserved;

    if (beforeMarker) result.progressMarkerKind = beforeMarker->kind;
    else if (afterMarker) result.progressMarkerKind = afterMarker->kind;
    // Stays unset unless both sides were read, which keeps "unknown" apart from "changed" below.
    if (beforeMarker && afterMarker && beforeMarker->kind == afterMarker->kind)
        result.progressMarkerUnchanged = beforeMarker->value == afterMarker->value;

    const bool afterOnPanel = after && after->displayID == std::optional<std::int64_t>(0);
    result.phase = TransferPhase::failed;
    // The marker is examined first, so its blocker hides a lost task or process;
    // activityContinuity still shows that. The success branch may dereference both observations
    // because sameTaskID is true only when both exist.
    if (!result.progressMarkerUnchanged) {
        result.blocker = "progress marker was not read on both sides";
    } else if (!*result.progressMarkerUnchanged) {
        result.blocker = "progress marker changed";
    } else if (result.sameTaskID && result.samePID && result.displayChanged && afterOnPanel && !before->ambiguous &&
               !after->ambiguous) {
        result.phase = TransferPhase::succeeded;
    } else if (!result.sameTaskID || !result.samePID) {
        result.blocker = "task or process did not survive teardown";
    } else if (!afterOnPanel) {
        result.blocker = "task was not on display 0 after teardown";
    } else {
        // Reached when task and process survived and the game is on display 0, but the display did
        // not demonstrably change, for example 0 before and 0 after, or one of the observations
        // was ambiguous.
        result.blocker = "teardown did not show live continuity";
    }
    return result;
}

}  // namespace vantle
