// Writing a small file of the artwork caches whole, shared by their writers.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantle {

// Writes `bytes` to a temporary file of its own beside `file` (a unique name, so two runs writing
// the same file at once never share one) and renames it over `file`. False, with nothing left
// behind, when any step fails.
bool replaceFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace vantle
