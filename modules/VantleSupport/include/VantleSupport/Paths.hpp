#pragma once

#include <filesystem>

namespace vantle::paths {

// Where Vantle keeps its database, backups and artwork: $VANTLE_DATA_DIR, else
// $XDG_DATA_HOME/Vantle, else ~/.local/share/Vantle. Not created here.
std::filesystem::path dataFolder();
// Creates the data folder (and parents) when missing and returns it.
std::filesystem::path ensureDataFolder();
// Read-only resource files: $VANTLE_RESOURCES_DIR, else "resources" beside the executable, else
// "../resources" and "../share/vantle/resources" from the executable's folder.
std::filesystem::path resourcesFolder();
// The folder holding the running executable.
std::filesystem::path executableFolder();

}  // namespace vantle::paths
