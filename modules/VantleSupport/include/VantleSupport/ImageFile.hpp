#pragma once

#include "VantleSupport/Image.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantle {

// What identifies one version of a file: its size and its modification time. A file rewritten in
// place gets a new stamp (a new size, or a new time), so caches keyed on it never serve the old
// contents for the new file.
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileStamp&) const = default;

    // The stamp of the regular file at `path` (symbolic links followed); none when there is no
    // such file or it cannot be examined. One stat call; never opens the file.
    static std::optional<FileStamp> of(const std::filesystem::path& path);
};

// The facts an image file's header gives without decoding its pixels.
struct ImageHeader {
    int width = 0;   // stored pixel width, before any orientation is applied
    int height = 0;  // stored pixel height
    // The EXIF orientation turns the picture a quarter turn (orientations 5 to 8): shown, its
    // width and height are swapped.
    bool quarterTurn = false;

    // Width divided by height as the picture is shown; none for a zero width or height.
    std::optional<double> displayedAspect() const;
};

// Reads image files from disk through Qt's image readers: headers without pixel decoding, and
// downscaled, orientation-corrected thumbnails. Safe to call from any thread; every call opens and
// reads the file itself (callers keep it off the UI thread). No display is needed.
class ImageFile {
public:
    // A decode larger than this many pixels (by its header) is refused before any pixel memory is
    // set aside: a 40-megapixel cover is already far beyond what any view draws.
    static constexpr std::int64_t defaultPixelCap = 40'000'000;

    enum class Failure {
        unreadable,  // no such file, not an image, or a header without a size
        tooLarge,    // the header declares more pixels than the cap
        incomplete,  // the file ends before its image data does (a truncated or half-written file)
        changed,     // the file changed while it was read
        decodeFailed,
    };

    struct Thumbnail {
        Image image;
        FileStamp stamp;  // the version of the file the picture was decoded from
    };

    struct Result {
        std::optional<Thumbnail> thumbnail;
        Failure failure = Failure::unreadable;  // meaningful only without a thumbnail
    };

    // The header of the image at `path`; none when the file is missing, unreadable, not an image
    // or gives no size. Reads only the header (and the EXIF block of a JPEG).
    static std::optional<ImageHeader> readHeader(const std::filesystem::path& path);

    // Decodes the image at `path` with its EXIF orientation applied, scaled down (never up) so that
    // its longer side is at most `maxPixels`. Refuses a header over `pixelCap` pixels, a JPEG or PNG
    // whose data stops before its end marker (a gray-filled partial picture is never returned), and
    // a file whose stamp changed during the read. Qt's own allocation limit stays in force.
    static Result decodeThumbnail(const std::filesystem::path& path, int maxPixels,
                                  std::int64_t pixelCap = defaultPixelCap);
};

}  // namespace vantle
