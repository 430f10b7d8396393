/*
 * Reads a JSON catalog of icon rows, each with a light and a dark variant, and turns a variant id
 * into an image built from PNG files. Loading reports a failure through a diagnostic and a log
 * line, and hands back a catalog without rows that can still be asked for images. A request goes
 * from loadVariant, which may fall back to the other treatment, through loadTreatment, which picks
 * files by size, to cachedImage, which decodes or reuses. Dock images and previews have separate
 * least-recently-used caches, held in the shared state together with the record of misses already
 * logged.
 */
#include "Design/AppIconCatalog.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "VantleSupport/Log.hpp"

namespace vantle::app {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view iconsTag = "[icons] ";
// Counts images, not files: one dock image can hold pictures from several sizes of the same
// variant and treatment.
constexpr std::size_t dockLimit = 8;
constexpr std::size_t previewLimit = 128;

// A null value counts as missing. The result refers into the given object, which must outlive it;
// `where` only words the error.
const json& member(const json& object, const char* key, const char* where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw std::runtime_error(std::string("missing key \"") + key + "\" in " + where);
    }
    return *it;
}

// An empty string passes here; load deals with empty variant ids later, when it builds the index.
std::string stringMember(const json& object, const char* key, const char* where) {
    const auto& value = member(object, key, where);
    if (!value.is_string()) throw std::runtime_error(std::string("\"") + key + "\" in " + where + " is not a string");
    return value.get<std::string>();
}

AppIconVariant decodeVariant(const json& value, const char* where) {
    if (!value.is_object()) throw std::runtime_error(std::string(where) + " is not an object");
    AppIconVariant variant;
    variant.id = stringMember(value, "id", where);
    variant.name = stringMember(value, "name", where);
    const auto& shell = member(value, "shell", where);
    if (!shell.is_array()) throw std::runtime_error(std::string("\"shell\" in ") + where + " is not an array");
    for (const auto& colour : shell) {
        if (!colour.is_string()) throw std::runtime_error(std::string("\"shell\" in ") + where + " holds a non-string");
        variant.shell.push_back(colour.get<std::string>());
    }
    variant.button = stringMember(value, "button", where);
    // The mark is optional: absent or null leaves it empty, which later means that a missing
    // marked raster is nothing to report. Any other non-string is an error.
    if (const auto it = value.find("mark"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) throw std::runtime_error(std::string("\"mark\" in ") + where + " is not a string");
        variant.mark = it->get<std::string>();
    }
    return variant;
}

// One bad row throws and so rejects the whole array; no partial list comes back.
std::vector<AppIconRow> decodeRowArray(const json& rows) {
    if (!rows.is_array()) throw std::runtime_error("\"rows\" is not an array");
    std::vector<AppIconRow> out;
    for (const auto& value : rows) {
        if (!value.is_object()) throw std::runtime_error("a row is not an object");
        AppIconRow row;
        row.id = stringMember(value, "id", "a row");
        row.system = stringMember(value, "system", "a row");
        row.group = stringMember(value, "group", "a row");
        row.light = decodeVariant(member(value, "light", "a row"), "a light variant");
        row.dark = decodeVariant(member(value, "dark", "a row"), "a dark variant");
        // A stated hasMark wins over the marks themselves. Without one, a single non-empty mark on
        // either side is enough to make it true.
        if (const auto it = value.find("hasMark"); it != value.end() && !it->is_null()) {
            if (!it->is_boolean()) throw std::runtime_error("\"hasMark\" in a row is not a Boolean");
            row.hasMark = it->get<bool>();
        } else {
            row.hasMark = !row.light.mark.empty() || !row.dark.mark.empty();
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::string describePaths(const std::vector<std::string>& places) {
    std::string out;
    for (const auto& place : places) {
        if (!out.empty()) out += ", ";
        out += place;
    }
    return out;
}

void defaultLog(const std::string& line) { logLine(iconsTag, line); }

}  // namespace

// A mutex can be neither copied nor moved; behind a shared pointer it leaves the catalog free to
// be returned by value, and copies of a catalog share one set of caches and logged misses.
struct AppIconCatalog::Shared {
    std::shared_ptr<RasterDecoder> decoder;
    IconLogSink log;
    bool applicationResources = false;  // rasters here never change while the application runs
    std::mutex missMutex;
    std::set<std::string> missLog;
    RasterCache rasterCache{dockLimit};
    RasterCache previewCache{previewLimit};

    // True the first time a key is seen and false from then on, so each key gets one log line for
    // the life of this state.
    bool takeMiss(const std::string& key) {
        std::lock_guard lock(missMutex);
        return missLog.insert(key).second;
    }
};

const char* sideName(IconSide side) { return side == IconSide::dark ? "dark" : "light"; }

// Accepts {"rows": [...]} or a bare array of rows. Every failure leaves as a runtime_error, parser
// errors included, since the handler below catches just that type.
std::vector<AppIconRow> AppIconCatalog::decodeRows(const std::string& bytes) {
    json document;
    try {
        document = json::parse(bytes);
    } catch (const json::exception& error) {
        throw std::runtime_error(error.what());
    }
    try {
        if (!document.is_object()) throw std::runtime_error("the document is not an object with \"rows\"");
        return decodeRowArray(member(document, "rows", "the document"));
    } catch (const std::runtime_error&) {
        if (document.is_array()) {
            try {
                return decodeRowArray(document);
            } catch (const std::runtime_error&) {
                // A bare array of rows is only the second form tried: the first form's own error,
                // rethrown below, says more.
            }
        }
        throw;
    }
}

// Lists where images may be, best place first: the Generated folders come before the plain
// folders. Nothing is checked for existence here; locate does that for each file.
std::vector<fs::path> AppIconCatalog::imageDirectoryCandidates(const fs::path& catalogFile,
                                                               const std::vector<fs::path>& roots) {
    std::vector<fs::path> candidates;
    const auto folder = catalogFile.parent_path();
    candidates.push_back(folder / "Generated");
    for (const auto& root : roots) {
        for (const char* sub : {"AppIcons/Generated", "Resources/AppIcons/Generated", "Generated", "Resources/Generated"}) {
            candidates.push_back(root / sub);
        }
    }
    candidates.push_back(folder);
    for (const auto& root : roots) {
        candidates.push_back(root);
        candidates.push_back(root / "Resources");
    }
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // Resolving lets two spellings of one folder count once, and works for folders that don't
        // exist. With root /r and /r/AppIcons/catalog.json, /r/AppIcons/Generated comes up twice,
        // so eight candidates become seven. The path is kept as first spelled, not as resolved.
        auto resolved = fs::weakly_canonical(candidate, ec);
        if (ec) resolved = candidate.lexically_normal();
        if (seen.insert(resolved).second) out.push_back(candidate);
    }
    return out;
}

AppIconCatalog AppIconCatalog::loadBundled(const fs::path& resources, std::shared_ptr<RasterDecoder> decoder,
                                           IconLogSink log) {
    std::vector<std::string> tried;
    const std::vector<fs::path> roots{resources};
    for (const char* sub : {"AppIcons", "Resources/AppIcons", ""}) {
        const auto candidate = resources / sub / "catalog.json";
        std::error_code ec;
        const std::string name = *sub ? sub : "<resource root>";
        if (fs::is_regular_file(candidate, ec)) {
            // Moving the decoder and log inside the loop is fine because this branch returns at
            // once; a pass that goes on to the next folder has not touched them.
            auto catalog = load(candidate, roots, "bundle " + name, std::move(decoder), std::move(log), true);
            catalog.bundle_ = resources;
            return catalog;
        }
        tried.push_back("Bundle.resource catalog.json subdirectory=" + name);
    }
    // The wider search looks at the same places again and adds Resources/catalog.json. The places
    // already tried go along so that the diagnostic names them too.
    auto catalog = load(roots, "bundle " + resources.string(), std::move(tried), std::move(decoder), std::move(log), true);
    // Set even when no catalog was found, so that locate can still search the resources for
    // images.
    catalog.bundle_ = resources;
    return catalog;
}

// The first catalog file found decides, root by root: if it then fails to decode, the search
// doesn't move on to a later candidate. When none is found, the result has no rows and no image
// directories, only the shared state and the diagnostic.
AppIconCatalog AppIconCatalog::load(const std::vector<fs::path>& roots, const std::string& origin,
                                    std::vector<std::string> alreadyTried, std::shared_ptr<RasterDecoder> decoder,
                                    IconLogSink log, bool applicationResources) {
    for (const auto& root : roots) {
        for (const char* relative : {"AppIcons/catalog.json", "Resources/AppIcons/catalog.json", "catalog.json",
                                     "Resources/catalog.json"}) {
            const auto candidate = root / relative;
            alreadyTried.push_back(candidate.string());
            std::error_code ec;
            if (fs::exists(candidate, ec) && !fs::is_directory(candidate, ec)) {
                return load(candidate, roots, origin, std::move(decoder), std::move(log), applicationResources);
            }
        }
    }
    AppIconCatalog catalog;
    catalog.shared_ = std::make_shared<Shared>();
    catalog.shared_->decoder = std::move(decoder);
    catalog.shared_->log = std::move(log);
    catalog.shared_->applicationResources = applicationResources;
    catalog.diagnostic_ =
        "AppIconCatalog: catalog.json not found (" + origin + "). Tried: " + describePaths(alreadyTried) + ".";
    catalog.log(*catalog.diagnostic_);
    return catalog;
}

AppIconCatalog AppIconCatalog::load(const fs::path& catalogFile, const std::vector<fs::path>& roots,
                                    const std::string& origin, std::shared_ptr<RasterDecoder> decoder, IconLogSink log,
                                    bool applicationResources) {
    AppIconCatalog catalog;
    catalog.shared_ = std::make_shared<Shared>();
    catalog.shared_->decoder = std::move(decoder);
    catalog.shared_->log = std::move(log);
    catalog.shared_->applicationResources = applicationResources;
    // Filled before decoding, so a catalog that fails to decode can still find rasters by id.
    catalog.imageDirectories_ = imageDirectoryCandidates(catalogFile, roots);
    std::vector<AppIconRow> rows;
    try {
        std::ifstream in(catalogFile, std::ios::binary);
        if (!in) throw std::runtime_error("the file cannot be read");
        std::ostringstream bytes;
        // An empty file leaves the text empty, which the parser rejects, so it ends in the same
        // diagnostic as malformed JSON.
        bytes << in.rdbuf();
        if (in.bad()) throw std::runtime_error("the file cannot be read");
        rows = decodeRows(bytes.str());
    } catch (const std::exception& error) {
        catalog.diagnostic_ = "AppIconCatalog: failed to decode " + catalogFile.string() + " (" + origin +
                              "): " + error.what() + ".";
        catalog.log(*catalog.diagnostic_);
        return catalog;
    }
    if (rows.empty()) {
        catalog.diagnostic_ =
            "AppIconCatalog: " + catalogFile.string() + " decoded 0 icon rows (" + origin + ").";
        catalog.log(*catalog.diagnostic_);
        return catalog;
    }
    catalog.log("AppIconCatalog: loaded " + std::to_string(rows.size()) + " rows from " + catalogFile.string() + ".");
    catalog.rows_ = std::move(rows);
    // Indexes variants by id in row order, light before dark. An id used twice keeps its first
    // variant and side, while the later row itself stays in rows_; a variant with an empty id is
    // likewise missing from the index alone.
    for (const auto& row : catalog.rows_) {
        for (const auto side : {IconSide::light, IconSide::dark}) {
            const auto& variant = side == IconSide::light ? row.light : row.dark;
            if (variant.id.empty()) {
                catalog.log("AppIconCatalog: row " + row.id + " has an empty " + sideName(side) + " variant id.");
                continue;
            }
            if (catalog.index_.count(variant.id)) {
                catalog.log("AppIconCatalog: duplicate variant id " + variant.id + "; keeping the first.");
                continue;
            }
            catalog.index_.emplace(variant.id, IndexedVariant{variant, side});
        }
    }
    return catalog;
}

void AppIconCatalog::log(const std::string& line) const {
    if (shared_ && shared_->log) shared_->log(line);
    else defaultLog(line);
}

// Returns a copy, so the result doesn't depend on the catalog's lifetime.
std::optional<AppIconVariant> AppIconCatalog::variant(const std::string& id) const {
    const auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return it->second.variant;
}

// Tries the row "studio", or the first row where there is none, then the first row with a
// non-empty id for this side. The fixed id is the last resort and need not be in the index.
std::string AppIconCatalog::defaultVariantID(IconSide side) const {
    const std::string fixed = side == IconSide::light ? "studio-light" : "studio-dark";
    if (rows_.empty()) return fixed;
    const auto ofSide = [side](const AppIconRow& row) -> const std::string& {
        return side == IconSide::light ? row.light.id : row.dark.id;
    };
    const AppIconRow* first = &rows_.front();
    for (const auto& row : rows_) {
        if (row.id == "studio") {
            first = &row;
            break;
        }
    }
    if (!ofSide(*first).empty()) return ofSide(*first);
    for (const auto& row : rows_) {
        if (!ofSide(row).empty()) return ofSide(row);
    }
    return fixed;
}

// Without rows there is nothing to check against, so any non-empty id passes. With rows the id
// must be indexed under this very side: if one row uses "a" for both light and dark, "a" is
// accepted for light and refused for dark.
bool AppIconCatalog::accepts(const std::string& id, IconSide side) const {
    if (rows_.empty()) return !id.empty();
    const auto it = index_.find(id);
    return it != index_.end() && it->second.side == side;
}

// For example, "studio-dark" with lettering at 256 gives "studio-dark-marked-256.png". The files
// on disk must follow this pattern exactly to be found.
std::string AppIconCatalog::rasterFileName(const std::string& variantID, bool showsLettering, int pixels) {
    return variantID + (showsLettering ? "-marked-" : "-plain-") + std::to_string(pixels) + ".png";
}

std::optional<fs::path> AppIconCatalog::locate(const std::string& fileName) const {
    const auto found = [&fileName](const fs::path& folder) -> std::optional<fs::path> {
        std::error_code ec;
        const auto file = folder / fileName;
        if (fs::exists(file, ec) && !fs::is_directory(file, ec)) return file;
        return std::nullopt;
    };
    // The search is per file name, so different sizes of one variant may come from different
    // folders.
    for (const auto& folder : imageDirectories_) {
        if (auto file = found(folder)) return file;
    }
    // Then the application's resources, also when no catalog file told where its images are.
    if (bundle_) {
        for (const char* sub : {"AppIcons/Generated", "Generated", "Resources/AppIcons/Generated", "Resources/Generated",
                                "AppIcons", ""}) {
            if (auto file = found(*bundle_ / sub)) return file;
        }
    }
    return std::nullopt;
}

// A known variant without a mark is expected to have no marked raster, so falling back to its
// plain one is not worth a log line. Unknown ids are still reported.
bool AppIconCatalog::shouldLogMissingTreatment(const std::string& id, bool showsLettering) const {
    if (!showsLettering) return true;
    const auto it = index_.find(id);
    return it == index_.end() || !it->second.variant.mark.empty();
}

// Tries the wanted treatment, then the other one, and returns null when neither gives an image.
IconImageRef AppIconCatalog::loadVariant(const std::string& id, bool showsLettering, bool preview) const {
    if (auto image = loadTreatment(id, showsLettering, preview)) return image;
    if (auto other = loadTreatment(id, !showsLettering, preview)) {
        const std::string key = std::string(preview ? "preview" : "dock") + ":" + id + ":" +
                                (showsLettering ? "true" : "false");
        // The order matters: takeMiss records the key, so it must run only when the line is really
        // going to be logged.
        if (shouldLogMissingTreatment(id, showsLettering) && shared_->takeMiss(key)) {
            log(std::string("AppIconCatalog: missing ") + (showsLettering ? "marked" : "plain") + " raster for " + id +
                "; using the other treatment.");
        }
        return other;
    }
    // The 256 name stands for all the sizes loadTreatment tried. It has no dock or preview part,
    // so a raster missing for both is logged once.
    const auto name = rasterFileName(id, showsLettering, 256);
    if (shared_->takeMiss(name)) {
        std::vector<std::string> places;
        for (const auto& folder : imageDirectories_) places.push_back((folder / name).string());
        log("AppIconCatalog: missing or corrupt raster " + name + ". Looked in " + describePaths(places) + ".");
    }
    return nullptr;
}

IconImageRef AppIconCatalog::loadTreatment(const std::string& id, bool showsLettering, bool preview) const {
    std::vector<fs::path> files;
    if (preview) {
        // A preview needs one file: 256 if present, then the larger ones, and the smaller 128
        // last. The dock image below gathers every size it finds, smallest first.
        for (const int pixels : {256, 512, 1024, 128}) {
            if (auto file = locate(rasterFileName(id, showsLettering, pixels))) {
                files.push_back(*file);
                break;
            }
        }
    } else {
        for (const int pixels : {128, 256, 512, 1024}) {
            if (auto file = locate(rasterFileName(id, showsLettering, pixels))) files.push_back(*file);
        }
    }
    if (files.empty()) return nullptr;
    // The key names the treatment actually loaded, so a fallback image shares its entry with
    // direct requests for that treatment.
    const std::string key = std::string(preview ? "preview" : "dock") + ":" + id + ":" +
                            (showsLettering ? "true" : "false");
    return cachedImage(key, files, preview);
}

IconImageRef AppIconCatalog::cachedImage(const std::string& key, const std::vector<fs::path>& files,
                                         bool preview) const {
    auto& cache = preview ? shared_->previewCache : shared_->rasterCache;
    // For application resources a hit skips the identity check below. Other catalogs compare it on
    // each request, so a replaced file is picked up.
    if (shared_->applicationResources) {
        if (auto image = cache.image(key)) return image;
    }
    const auto identity = rasterIdentity(files);
    // A file that vanished or can't be examined since locate found it drops the cached image as
    // well, rather than leaving an old one to be served.
    if (!identity) {
        cache.remove(key);
        return nullptr;
    }
    if (auto image = cache.imageIfCurrent(key, *identity)) return image;
    IconImageRef image;
    if (shared_->decoder) {
        if (preview) {
            if (auto picture = shared_->decoder->decodePreview(files.front(), 256)) {
                auto made = std::make_shared<IconImage>();
                // The longer edge counts as the size, so a picture that isn't square is measured
                // by its larger side.
                made->size = std::max(picture->width(), picture->height());
                made->representations.push_back({made->size, std::move(*picture)});
                image = std::move(made);
            }
        } else {
            auto made = std::make_shared<IconImage>();
            for (const auto& file : files) {
                auto picture = shared_->decoder->decode(file);
                if (!picture || picture->isEmpty()) {
                    log("AppIconCatalog: icon raster corrupt or empty at " + file.string() + ".");
                    // One bad file costs only its own sizes; the image is still made from the
                    // others.
                    continue;
                }
                // Each picture serves at one and two pixels per point where it is sharp enough.
                std::vector<int> points;
                switch (picture->width()) {
                case 128: points = {128}; break;
                case 256: points = {128, 256}; break;
                case 512: points = {256, 512}; break;
                case 1024: points = {512}; break;
                default: points = {picture->width()}; break;
                }
                // With all four files the points come out as 128, 128, 256, 256, 512, 512, and
                // size ends at 512. The 1024 picture serves only as the double-density form of
                // 512.
                for (const int p : points) {
                    made->representations.push_back({p, *picture});
                    made->size = std::max(made->size, p);
                }
            }
            if (!made->representations.empty() && made->size > 0) image = std::move(made);
        }
    }
    // Failures are not cached, so the next request decodes again and can succeed once the file is
    // repaired.
    if (!image) {
        cache.remove(key);
        return nullptr;
    }
    cache.store(key, *identity, image);
    return image;
}

// Joins path, byte size and modification time of each file with "|", in the given order. It is all
// or nothing: one file that is missing or not regular gives nullopt, since a partial identity
// could match a different set of files.
std::optional<std::string> rasterIdentity(const std::vector<fs::path>& files) {
    if (files.empty()) return std::nullopt;
    std::string out;
    for (const auto& file : files) {
        std::error_code ec;
        const auto status = fs::status(file, ec);
        if (ec || !fs::is_regular_file(status)) return std::nullopt;
        const auto size = fs::file_size(file, ec);
        if (ec) return std::nullopt;
        const auto modified = fs::last_write_time(file, ec);
        if (ec) return std::nullopt;
        if (!out.empty()) out += "|";
        out += file.string() + "#" + std::to_string(size) + "#" +
               std::to_string(modified.time_since_epoch().count());
    }
    return out;
}

// A hit takes the next clock value, which marks the slot as the most recently used.
IconImageRef RasterCache::image(const std::string& key) {
    const auto it = slots_.find(key);
    if (it == slots_.end()) return nullptr;
    it->second.used = ++clock_;
    return it->second.image;
}

IconImageRef RasterCache::imageIfCurrent(const std::string& key, const std::string& identity) {
    const auto it = slots_.find(key);
    if (it == slots_.end() || it->second.identity != identity) return nullptr;
    // Goes through image() so that a checked hit also counts as a use. A stale slot is left in
    // place for the caller to overwrite or remove.
    return image(key);
}

void RasterCache::store(const std::string& key, const std::string& identity, IconImageRef image) {
    // Replaces an existing slot for the key, so a refreshed image doesn't add to the count.
    slots_[key] = Slot{identity, std::move(image), ++clock_};
    // Evicts the slot with the lowest clock value. In a cache limited to 8, storing a ninth key
    // drops the one unused for longest; the new slot has the highest value and stays. The scan
    // covers all slots, which the small limits keep cheap.
    while (slots_.size() > limit_) {
        auto oldest = slots_.begin();
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if (it->second.used < oldest->second.used) oldest = it;
        }
        slots_.erase(oldest);
    }
}

}  // namespace vantle::app
