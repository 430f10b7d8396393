#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

class Preferences;

// The stream-server file on this PC that a stream session pushes to the handheld: where it is,
// and whether it may be pushed.
class StreamServerFile {
public:
    StreamServerFile() = delete;

    // The preference holding the SHA-256 (64 hexadecimal digits) the server file must have; unset
    // or empty: any file that passes the other checks is used.
    static constexpr const char* digestPreference = "vantle.stream.serverSHA256";
    // Path of the pushed file on the handheld.
    static constexpr const char* handheldPath = "/data/local/tmp/scrcpy-server-vantle.jar";

    // Decided anew at every call, without checking the file: $VANTLE_SCRCPY_SERVER when set (even
    // empty); else the resource "scrcpy-server" when present; else the file Vantle downloaded into
    // its data folder (StreamServerDownload), unless `preferences` pins a digest that file does not
    // have while a file of the system's places exists; else the first of
    // /usr/local/share/scrcpy/scrcpy-server and /usr/share/scrcpy/scrcpy-server that exists, and
    // the first of them when neither does. With a pinned digest the downloaded file is read whole.
    static std::filesystem::path locate(const Preferences* preferences = nullptr);
    // Where locate() looks, in its order, for the person to read in a notice.
    static constexpr const char* searchedPlaces =
        "resources/ beside Vantle, Vantle's data folder, /usr/local/share/scrcpy/ and /usr/share/scrcpy/ "
        "(VANTLE_SCRCPY_SERVER names another file)";

    // Checks the file before it is pushed: it must be a regular file owned by this user or root
    // that no other user can write (not world-writable; group-writable only for this user's own
    // group). Returns its SHA-256 as lower-case hex and logs it. When `preferences` holds a
    // digest, a different one refuses. Throws StreamRefusedOnPC: the person's words for the refusal
    // and the way out, with the short reason kept for the log.
    static std::string verify(const std::filesystem::path& path, const Preferences* preferences);
    // The same checks and digest, not logged.
    static std::string checkedDigest(const std::filesystem::path& path, const Preferences* preferences);

    // The scrcpy version of a server file that a scrcpy installation put at
    // <prefix>/share/scrcpy/scrcpy-server, as that installation's <prefix>/bin/scrcpy reports it
    // ("scrcpy 1.25 <…>" gives "1.25"). None for a file elsewhere, without that program, or when the
    // program does not say. Runs the program: call it off the main thread.
    static std::optional<std::string> packagedVersion(const std::filesystem::path& path);
    // What a handheld's server said of a file's version when it refused it, kept by the file's
    // SHA-256 for as long as this program runs: the version a file has cannot be read from the
    // file itself (it is compiled into the server's code), but once a server has named it, the
    // same file is known to be of that version before it is pushed again.
    // With `preferences`, the note is also kept there (by the file's digest), for later runs.
    static void noteVersion(const std::filesystem::path& path, const std::string& digest, const std::string& version,
                            Preferences* preferences = nullptr);
    // The version noted for the file now at `path` (same content), if any, in this run or in
    // `preferences`. Reads the whole file: call it off the main thread.
    static std::optional<std::string> knownVersion(const std::filesystem::path& path,
                                                   const Preferences* preferences = nullptr);
    // Whether any file's version was noted, in this run or in `preferences`.
    static bool hasNotedVersions(const Preferences* preferences = nullptr);
    // The preference key under which a file's noted version is kept: the prefix and its SHA-256.
    static constexpr const char* notedVersionKeyPrefix = "vantle.stream.serverVersion.";
    // The <prefix>/bin/scrcpy beside a server file at <prefix>/share/scrcpy/scrcpy-server, when it
    // exists; packagedVersion asks it.
    static std::optional<std::filesystem::path> packagingProgram(const std::filesystem::path& path);
};

}  // namespace vantle
