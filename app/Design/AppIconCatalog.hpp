#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantleSupport/Image.hpp"

namespace vantle::app {

// One rendered icon of the catalog.
struct AppIconVariant {
    std::string id;
    std::string name;
    std::vector<std::string> shell;  // body colours, hex text
    std::string button;              // button colour, hex text
    std::string mark;                // empty when the icons carry no button marks

    bool operator==(const AppIconVariant&) const = default;
};

struct AppIconRow {
    std::string id;
    std::string system;
    std::string group;
    bool hasMark = false;
    AppIconVariant light;
    AppIconVariant dark;

    bool operator==(const AppIconRow&) const = default;
};

enum class IconSide { light, dark };
const char* sideName(IconSide side);

// A decoded icon: one picture per size. The Dock form holds every size found (the largest is its
// size); a preview holds one picture of at most 256 pixels.
struct IconImage {
    struct Representation {
        int points = 0;
        Image image;
    };
    std::vector<Representation> representations;
    int size = 0;
};
using IconImageRef = std::shared_ptr<const IconImage>;

// Decodes raster files. The application's decoder reads previews scaled down while decoding.
class RasterDecoder {
public:
    virtual ~RasterDecoder() = default;
    virtual std::optional<Image> decode(const std::filesystem::path& file) const = 0;
    // The picture scaled so that its longer edge is at most `maxPixels`.
    virtual std::optional<Image> decodePreview(const std::filesystem::path& file, int maxPixels) const = 0;
};

// Writes the catalog's diagnostics ("[icons] ..." on standard error by default).
using IconLogSink = std::function<void(const std::string& line)>;

// The app-icon catalog: the rows of "catalog.json", an index from variant id to variant and side,
// the folders searched for the rendered rasters, and two bounded caches of decoded images. Loading
// never fails: a missing, unreadable or empty catalog is a catalog without rows carrying a
// one-line diagnostic. Main thread only (the miss log has its own lock).
class AppIconCatalog {
public:
    struct IndexedVariant {
        AppIconVariant variant;
        IconSide side = IconSide::light;
    };

    // The catalog of the application's resources folder, whose image subfolders ("AppIcons/Generated",
    // "Generated", "Resources/AppIcons/Generated", "Resources/Generated", "AppIcons", the folder
    // itself) are searched for rasters after the catalog's image folders, also when catalog.json
    // was not found.
    static AppIconCatalog loadBundled(const std::filesystem::path& resources, std::shared_ptr<RasterDecoder> decoder,
                                      IconLogSink log = {});
    // Looks for catalog.json under each root ("AppIcons/", "Resources/AppIcons/", "", "Resources/").
    static AppIconCatalog load(const std::vector<std::filesystem::path>& roots, const std::string& origin,
                               std::vector<std::string> alreadyTried, std::shared_ptr<RasterDecoder> decoder,
                               IconLogSink log = {}, bool applicationResources = false);
    // Loads one catalog file.
    static AppIconCatalog load(const std::filesystem::path& catalogFile,
                               const std::vector<std::filesystem::path>& roots, const std::string& origin,
                               std::shared_ptr<RasterDecoder> decoder, IconLogSink log = {},
                               bool applicationResources = false);
    // The rows of a catalog document (an object with "rows", or a bare array); throws
    // std::runtime_error with the decoder's description of the object form's failure.
    static std::vector<AppIconRow> decodeRows(const std::string& bytes);
    static std::vector<std::filesystem::path> imageDirectoryCandidates(const std::filesystem::path& catalogFile,
                                                                       const std::vector<std::filesystem::path>& roots);
    // "<id>-marked-256.png" / "<id>-plain-256.png".
    static std::string rasterFileName(const std::string& variantID, bool showsLettering, int pixels);

    const std::vector<AppIconRow>& rows() const { return rows_; }
    const std::optional<std::string>& loadDiagnostic() const { return diagnostic_; }
    const std::vector<std::filesystem::path>& imageDirectories() const { return imageDirectories_; }
    const std::map<std::string, IndexedVariant>& index() const { return index_; }

    std::optional<AppIconVariant> variant(const std::string& id) const;
    std::string defaultVariantID(IconSide side) const;
    // With rows: the index holds the id on that side. Without rows: any id that is not empty.
    bool accepts(const std::string& id, IconSide side) const;

    // The image of a variant: a preview (one picture of at most 256 pixels) or the window-icon form
    // (every size found of 128, 256, 512, 1024). Falls back to the other lettering treatment; none
    // when neither has a raster. A repeated request returns the same object while it is cached and
    // its files are unchanged.
    IconImageRef loadVariant(const std::string& id, bool showsLettering, bool preview) const;

private:
    struct Shared;
    IconImageRef loadTreatment(const std::string& id, bool showsLettering, bool preview) const;
    bool shouldLogMissingTreatment(const std::string& id, bool showsLettering) const;
    std::optional<std::filesystem::path> locate(const std::string& fileName) const;
    IconImageRef cachedImage(const std::string& key, const std::vector<std::filesystem::path>& files,
                             bool preview) const;
    void log(const std::string& line) const;

    std::vector<AppIconRow> rows_;
    std::optional<std::string> diagnostic_;
    std::vector<std::filesystem::path> imageDirectories_;
    // The resources folder a bundled catalog came from: its image subfolders are searched after
    // the image folders.
    std::optional<std::filesystem::path> bundle_;
    std::map<std::string, IndexedVariant> index_;
    std::shared_ptr<Shared> shared_;
};

// The identity of raster files: path, size and modification time of each, joined by "|"; none
// when a file is missing or not a regular file.
std::optional<std::string> rasterIdentity(const std::vector<std::filesystem::path>& files);

// A least-recently-used cache of decoded images keyed by text, holding the identity of the files
// behind each image.
class RasterCache {
public:
    explicit RasterCache(std::size_t limit) : limit_(limit) {}
    IconImageRef image(const std::string& key);
    IconImageRef imageIfCurrent(const std::string& key, const std::string& identity);
    void store(const std::string& key, const std::string& identity, IconImageRef image);
    void remove(const std::string& key) { slots_.erase(key); }
    std::size_t count() const { return slots_.size(); }

private:
    struct Slot {
        std::string identity;
        IconImageRef image;
        std::uint64_t used = 0;
    };
    std::size_t limit_;
    std::uint64_t clock_ = 0;
    std::map<std::string, Slot> slots_;
};

}  // namespace vantle::app
