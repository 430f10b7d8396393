/*
 * Sorts a folder listing into the groups the scan sheet shows, and does the path and wording work
 * that goes with it. directories(), playlists() and fileCount() filter the same entries on every
 * call and cache nothing, so they follow any change to the listing at once.
 */
#include "Devices/ScanBrowserModel.hpp"

#include <algorithm>

#include "VantleSupport/Text.hpp"

namespace vantle::app {

namespace {

bool isHidden(const RemoteFile& file) { return !file.name.empty() && file.name.front() == '.'; }
bool isPlaylist(const RemoteFile& file) { return !file.isDirectory && text::endsWith(text::lowercased(file.name), ".lpl"); }

}  // namespace

bool ScanBrowserModel::isListableName(std::string_view name) {
    // The length 3 is needed: without it the view would end at the leading NUL and hold no
    // characters to search for.
    return name.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

void ScanBrowserModel::sortByName(std::vector<RemoteFile>& files) {
    std::stable_sort(files.begin(), files.end(), [](const RemoteFile& a, const RemoteFile& b) {
        return text::compareCaseInsensitive(a.name, b.name) < 0;
    });
}

std::vector<RemoteFile> ScanBrowserModel::directories() const {
    std::vector<RemoteFile> kept;
    for (const auto& entry : entries) {
        // The path is checked as well as the name, since a parent folder's name can also hold a
        // barred character.
        if (entry.isDirectory && !isHidden(entry) && isListableName(entry.name) && isListableName(entry.path))
            kept.push_back(entry);
    }
    sortByName(kept);
    return kept;
}

std::vector<RemoteFile> ScanBrowserModel::playlists() const {
    std::vector<RemoteFile> kept;
    for (const auto& entry : entries) {
        if (isPlaylist(entry) && isListableName(entry.name) && isListableName(entry.path)) kept.push_back(entry);
    }
    sortByName(kept);
    return kept;
}

int ScanBrowserModel::fileCount() const {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const RemoteFile& entry) {
        return !entry.isDirectory && !isHidden(entry) && !isPlaylist(entry);
    }));
}

std::string ScanBrowserModel::fileCountText() const {
    const int count = fileCount();
    if (count < 1) return {};
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

bool ScanBrowserModel::isEmptyFolder() const {
    // Hidden files and folders do not count, so a folder holding only ".nomedia" is empty; a
    // hidden ".lpl" file does count.
    return directories().empty() && playlists().empty() && fileCount() == 0;
}

bool ScanBrowserModel::isVolumeRoot(const std::optional<std::string>& path) {
    if (!path) return true;
    if (*path == "/sdcard" || *path == "/" || *path == "/storage") return true;
    constexpr std::string_view storage = "/storage/";
    // No further slash may follow: "/storage/emulated" is a root, "/storage/emulated/0" is not.
    if (text::startsWith(*path, storage)) return path->find('/', storage.size()) == std::string::npos;
    return false;
}

std::string ScanBrowserModel::parentPath(std::string_view path) {
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    // "/" becomes empty once its slash is cut, finds no slash and so stays "/"; "/x" finds its
    // slash at 0.
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string ScanBrowserModel::scanOutcome(const std::string& path, int count) {
    if (count < 1) return "No supported games under " + path + ".";
    return "Imported " + std::to_string(count) + (count == 1 ? " game" : " games") + " from " + path + ".";
}

std::string ScanBrowserModel::importOutcome(const std::string& playlistName) { return "Imported " + playlistName + "."; }

}  // namespace vantle::app
