// Launch recipes and the history of configuration observations.

#include "RowMapping.hpp"
#include "VantleStore/LibraryQueries.hpp"
#include "VantleStore/VantleDatabase.hpp"

namespace vantle {

using rows::time;

namespace {

// Takes an open database instead of starting a write itself, so that upsertRecipe can save one
// recipe and upsertRecipes a whole list, each inside a single write.
LaunchRecipe saveRecipe(sql::Database& db, const LaunchRecipe& recipe) {
    // Ten values in the column order shared by the INSERT and the UPDATE; the id, the UPDATE's
    // eleventh placeholder, is not among them.
    sql::Arguments fields{recipe.name,          recipe.version,           rows::stored(recipe.system),
                          recipe.packageName,   recipe.activityComponent, recipe.coreFileName,
                          recipe.coreDirectory, recipe.configPath,        rows::stored(recipe.provenance),
                          recipe.notes};
    return rows::saveRecord<rows::LaunchRecipeReader>(db, recipe, R"(INSERT INTO launch_recipes
  (name, version, system, package_name, activity_component, core_file_name, core_directory, config_path, provenance,
   notes)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
RETURNING *)",
                                                      R"(UPDATE launch_recipes SET
  name = ?, version = ?, system = ?, package_name = ?, activity_component = ?, core_file_name = ?,
  core_directory = ?, config_path = ?, provenance = ?, notes = ?
WHERE id = ?)",
                                                      fields, "recipe");
}

}  // namespace

LaunchRecipe VantleDatabase::upsertRecipe(const LaunchRecipe& recipe) {
    return dbQueue_->write([&](sql::Database& db) { return saveRecipe(db, recipe); });
}

// The results come back in the order of the input, one for each recipe. An exception from any of
// them leaves the loop, so no partial list is returned.
std::vector<LaunchRecipe> VantleDatabase::upsertRecipes(const std::vector<LaunchRecipe>& recipes) {
    // An empty list returns before a write is started.
    if (recipes.empty()) return {};
    return dbQueue_->write([&](sql::Database& db) {
        std::vector<LaunchRecipe> saved;
        saved.reserve(recipes.size());
        for (const auto& recipe : recipes) saved.push_back(saveRecipe(db, recipe));
        return saved;
    });
}

std::optional<LaunchRecipe> VantleDatabase::recipe(int64_t id) {
    return dbQueue_->read([&](sql::Database& db) {
        return rows::readOne<rows::LaunchRecipeReader>(db, "SELECT * FROM launch_recipes WHERE id = ?", {id});
    });
}

// The filter compares the stored text of the system, so it finds rows written through the same
// rows::stored conversion.
std::vector<LaunchRecipe> VantleDatabase::recipes(std::optional<GameSystem> system) {
    return dbQueue_->read([&](sql::Database& db) {
        if (system) {
            // Names sort without regard to ASCII letter case. Versions of the same name follow in
            // ascending order, and the id makes the order of full ties repeatable.
            return rows::readAll<rows::LaunchRecipeReader>(
                db, "SELECT * FROM launch_recipes WHERE system = ? ORDER BY name COLLATE NOCASE, version, id",
                {rows::stored(*system)});
        }
        return rows::readAll<rows::LaunchRecipeReader>(db, libraryQueries::allRecipes);
    });
}

ConfigObservation VantleDatabase::recordConfigObservation(const ConfigObservation& observation) {
    return dbQueue_->write([&](sql::Database& db) {
        sql::Arguments fields{observation.deviceID, observation.key, observation.value, time(observation.observedAt),
                              rows::stored(observation.provenance)};
        // "key" is quoted because KEY is a keyword in SQL; the column name has to stay quoted in
        // the UPDATE and in the ORDER BY of configObservations too.
        return rows::saveRecord<rows::ConfigObservationReader>(db, observation, R"(INSERT INTO config_observations
  (device_id, "key", "value", observed_at, provenance)
VALUES (?, ?, ?, ?, ?)
RETURNING *)",
                                                               R"(UPDATE config_observations SET
  device_id = ?, "key" = ?, "value" = ?, observed_at = ?, provenance = ?
WHERE id = ?)",
                                                               fields, "config observation");
    });
}

// Rows of one key stand together with the newest first, so the first row of each key is its latest
// observation. With observations of key a at times 10 and 20 and of key b at 15, the order is a at
// 20, a at 10, b at 15.
std::vector<ConfigObservation> VantleDatabase::configObservations(int64_t deviceID) {
    return dbQueue_->read([&](sql::Database& db) {
        return rows::readAll<rows::ConfigObservationReader>(
            db, R"(SELECT * FROM config_observations WHERE device_id = ? ORDER BY "key", observed_at DESC, id DESC)",
            {deviceID});
    });
}

}  // namespace vantle
