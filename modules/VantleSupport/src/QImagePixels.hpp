// Within this module: a Qt picture as the module's own RGBA image, for the code that decodes or
// scales with Qt.
#pragma once

#include <optional>

#include "VantleSupport/Image.hpp"

class QImage;

namespace vantle::detail {

// The picture's pixels, row by row, as RGBA; nothing for a null picture or one Qt cannot convert.
std::optional<Image> imageFromQImage(const QImage& source);

}  // namespace vantle::detail
