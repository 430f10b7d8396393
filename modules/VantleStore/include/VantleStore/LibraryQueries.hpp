#pragma once

// The queries behind the library snapshot, shared by the store and by anything that must run
// exactly the same statements (the benchmark's bare loop).

#include <string_view>

namespace vantle::libraryQueries {

inline constexpr std::string_view allGames = "SELECT * FROM games ORDER BY display_name COLLATE NOCASE, id";

inline constexpr std::string_view allDevices = "SELECT * FROM devices ORDER BY id";

inline constexpr std::string_view continueGame = R"(SELECT * FROM games
WHERE last_played_at IS NOT NULL AND status NOT IN ('Finished', 'Dropped')
ORDER BY last_played_at DESC, id DESC
LIMIT 1)";

// Missing games, and games whose non-inferred recipe's package or core was last observed absent
// on their handheld.
inline constexpr std::string_view needsAttention = R"(SELECT g.* FROM games g
WHERE g.missing_since IS NOT NULL
   OR EXISTS (
     SELECT 1 FROM launch_recipes r
     WHERE r.id = g.launch_recipe_id
       AND r.provenance <> 'inferred'
       AND ((SELECT o."value" FROM config_observations o
             WHERE o.device_id = g.device_id AND o."key" = 'package.' || r.package_name
             ORDER BY o.observed_at DESC, o.id DESC LIMIT 1) = 'absent'
         OR (SELECT o."value" FROM config_observations o
             WHERE o.device_id = g.device_id
               AND o."key" = 'core.' || RTRIM(r.core_directory, '/') || '/' || r.core_file_name
             ORDER BY o.observed_at DESC, o.id DESC LIMIT 1) = 'absent'))
ORDER BY g.display_name COLLATE NOCASE, g.id)";

inline constexpr std::string_view allRecipes = "SELECT * FROM launch_recipes ORDER BY name COLLATE NOCASE, version, id";

inline constexpr std::string_view exclusions = "SELECT device_id, system FROM device_engine_exclusions";

// In the order the snapshot reads them.
inline constexpr std::string_view all[] = {allGames, allDevices, continueGame, needsAttention, allRecipes, exclusions};

}  // namespace vantle::libraryQueries
