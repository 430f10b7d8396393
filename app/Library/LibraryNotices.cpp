/*
 * Turns a snapshot of the session, errors, setup issues and sync state into a list of notices,
 * first in the list meaning first in priority. build() appends as it goes, so the order of its
 * statements is the priority; a quit in progress or a quit that waits moves the session text or
 * the error forward. Keys are layered: key() builds on id(), which for a setup issue builds on
 * describe().
 */
#include "Library/LibraryNotices.hpp"

namespace vantle::app {

// The result becomes part of a notice's key, so a different version found or another set of
// libraries makes a different pill. Each library adds a space and its soname.
std::string describe(const SetupIssue& issue) {
    std::string name;
    switch (issue.kind) {
    case SetupIssue::Kind::adbMissing: name = "adbMissing"; break;
    case SetupIssue::Kind::databaseUnavailable: name = "databaseUnavailable"; break;
    case SetupIssue::Kind::streamServerMissing: name = "streamServerMissing"; break;
    case SetupIssue::Kind::streamServerMismatch: name = "streamServerMismatch"; break;
    case SetupIssue::Kind::adbWithoutPairing: name = "adbWithoutPairing"; break;
    case SetupIssue::Kind::handheldNotAuthorized: name = "handheldNotAuthorized"; break;
    case SetupIssue::Kind::handheldWithoutUSBPermission: name = "handheldWithoutUSBPermission"; break;
    case SetupIssue::Kind::pictureLibraryMissing: name = "pictureLibraryMissing"; break;
    case SetupIssue::Kind::soundLibraryMissing: name = "soundLibraryMissing"; break;
    case SetupIssue::Kind::downloadLibraryMissing: name = "downloadLibraryMissing"; break;
    case SetupIssue::Kind::libraryNotRecording: name = "libraryNotRecording"; break;
    }
    if (!issue.found.empty()) name += " " + issue.found;
    for (const auto& library : issue.libraries) name += " " + library.soname;
    return name;
}

std::string LibraryNotice::id() const {
    switch (kind) {
    case Kind::session: return "session";
    case Kind::launch: return "launch";
    case Kind::quit: return "quit";
    case Kind::error: return "error";
    case Kind::setup: return "setup|" + (setup ? describe(*setup) : std::string());
    case Kind::connect: return "connect";
    case Kind::sync: return "sync";
    case Kind::syncIssue: return "syncIssue";
    case Kind::recovery: return "recovery";
    case Kind::armed: return "armed";
    }
    return "error";
}

// A setup notice needs no text here, as its id already holds the issue. Other kinds join id and
// text: a launch with the text "Launching X" gives "launch|Launching X". An armed notice without
// words is plain "armed", so it gets a new key once a waiting quit gives it some.
std::string LibraryNotice::key() const {
    switch (kind) {
    case Kind::setup: return id();
    case Kind::armed: return text.empty() ? std::string("armed") : "armed|" + text;
    case Kind::syncIssue: return "syncIssue|" + (syncIssue ? syncIssue->message : text);
    default: return id() + "|" + text;
    }
}

std::optional<std::chrono::milliseconds> LibraryNotice::lifetime() const {
    if (kind == Kind::launch) return std::chrono::seconds(3);
    if (kind == Kind::quit) return std::chrono::seconds(5);
    return std::nullopt;
}

namespace LibraryNotices {

std::vector<LibraryNotice> build(const Inputs& in) {
    using Kind = LibraryNotice::Kind;
    std::vector<LibraryNotice> out;
    // A missing value adds nothing; a value that is present but empty still makes a notice.
    auto text = [&out](Kind kind, const std::optional<std::string>& value) {
        if (value) out.push_back(LibraryNotice{kind, *value, std::nullopt, std::nullopt, std::nullopt});
    };
    const auto error = [&] {
        if (!in.errorMessage) return;
        LibraryNotice notice{Kind::error, *in.errorMessage, std::nullopt, std::nullopt, std::nullopt};
        notice.offersStreamServer = in.errorWantsStreamServer;
        // The whereabouts join the failure in one notice, so the two are shown together. The
        // running game is carried over only along with them: set alone, it is left out.
        if (in.errorWhereabouts) {
            notice.text += " " + *in.errorWhereabouts;
            notice.runningGame = in.errorRunningGame;
        }
        out.push_back(std::move(notice));
    };
    // While a quit waits for a silent handheld, the armed notice says so in the quit's words; what
    // went wrong meanwhile (a choice that cannot be carried out now) is said before it.
    const bool waiting = in.hasArmedSession && !in.sessionActive && in.quitWaitingText;
    // This call and the one further down test opposite values of waiting, so the error is listed
    // at most once.
    if (waiting) error();
    if (in.hasArmedSession && !in.sessionActive) {
        out.push_back(LibraryNotice{Kind::armed, in.quitWaitingText.value_or(std::string()), std::nullopt, std::nullopt, std::nullopt});
    }
    // While a quit ends the stream and backs the saves up the session is not over: what it says
    // goes first, and the quit's notice (the game closed) waits, with its time on screen, until the
    // session has ended.
    if (in.quitUnderWay) text(Kind::session, in.sessionPillText);
    text(Kind::quit, in.quitNotice);
    text(Kind::launch, in.launchFlash);
    // The counterpart of the call before the quit notice: the conditions exclude each other, so
    // the session text appears once. With no quit under way the order is quit, launch, session.
    if (!in.quitUnderWay) text(Kind::session, in.sessionPillText);
    if (!waiting) error();
    // The text stays empty, since the notice carries the issue itself and its key comes from
    // describe(). Issues keep the order they arrive in.
    for (const auto& issue : in.issues) out.push_back(LibraryNotice{Kind::setup, {}, issue, std::nullopt, std::nullopt});
    text(Kind::connect, in.connectNotice);
    text(Kind::sync, in.syncProgressMessage);
    // The message is stored twice: as the notice's text, and inside syncIssue, where key() reads
    // it first.
    if (in.syncNotice) out.push_back(LibraryNotice{Kind::syncIssue, in.syncNotice->message, std::nullopt, in.syncNotice, std::nullopt});
    text(Kind::recovery, in.recoveryNotice);
    return out;
}

}  // namespace LibraryNotices
}  // namespace vantle::app
