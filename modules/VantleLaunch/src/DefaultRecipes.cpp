/*
 * Builds the built-in launch recipes: one RetroArch recipe for each system that has a core, then
 * recipes for standalone emulators taken from the constant tables. `recipes` puts both groups
 * together for a given RetroArch package, and `seedPlan` reduces them to those that are not stored
 * yet. Nothing is saved here; the caller gets plain lists.
 */
#include "VantleLaunch/DefaultRecipes.hpp"

#include <algorithm>
#include <array>

#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"

namespace vantle {
namespace {

// One standalone emulator. `activity` may start with a dot, which Android reads as relative to the
// package, or be a full class name where the class lives under another package's name.
struct NativeRow {
    GameSystem system;
    std::string_view name;
    std::string_view packageName;
    std::string_view activity;  // after the package and "/"
    std::string_view intent;    // NativeIntent stored text
};

// Written in full because the forks change the package but keep this class name:
// "org.dolphinemu.mmjr" with ".ui.main.MainActivity" would point to a class under
// "org.dolphinemu.mmjr".
constexpr std::string_view dolphinMain = "org.dolphinemu.dolphinemu.ui.main.MainActivity";

// The Dolphin family plays both GameCube and Wii; its rows appear once per system.
constexpr std::array<NativeRow, 8> dolphinRows{{
    {GameSystem::gamecube, "Dolphin", "org.dolphinemu.dolphinemu", ".ui.main.MainActivity", "autoStartFile"},
    {GameSystem::gamecube, "Dolphin MMJR", "org.dolphinemu.mmjr", dolphinMain, "autoStartFile"},
    {GameSystem::gamecube, "Dolphin MMJR3", "org.dolphinemu.mmjr3", dolphinMain, "autoStartFile"},
    {GameSystem::gamecube, "Dolphin Handheld", "org.dolphinemu.handheld", dolphinMain, "autoStartFile"},
    {GameSystem::gamecube, "Dolphin MMJR (org.mm.jr)", "org.mm.jr", dolphinMain, "autoStartPath"},
    {GameSystem::gamecube, "Dolphin MMJ", "org.mm.j", dolphinMain, "autoStartPath"},
    {GameSystem::gamecube, "Dolphin Ishiiruka", "org.dolphin.ishiirukadark", dolphinMain, "autoStartPath"},
    {GameSystem::gamecube, "PrimeHack", "org.dolphinemu.primehack", dolphinMain, "autoStartPath"},
}};

// The two NetherSX2 packages name the activity class in full, since it sits under
// "xyz.aethersx2.android" and not under their own package.
constexpr std::array<NativeRow, 4> ps2Rows{{
    {GameSystem::ps2, "AetherSX2", "xyz.aethersx2.android", ".EmulationActivity", "bootPath"},
    {GameSystem::ps2, "AetherSX2 Turnip", "xyz.aethersx2.custom", ".EmulationActivity", "bootPath"},
    {GameSystem::ps2, "NetherSX2 Turnip", "xyz.aethersx2.tturnip", "xyz.aethersx2.android.EmulationActivity",
     "bootPath"},
    {GameSystem::ps2, "NetherSX2 Classic", "xyz.aethersx2.cturnip", "xyz.aethersx2.android.EmulationActivity",
     "bootPath"},
}};

// Names must differ within a system, because `seedPlan` tells recipes apart by system and name.
// That is why the third Citra row carries its package in the name.
constexpr std::array<NativeRow, 9> otherRows{{
    {GameSystem::nds, "DraStic", "com.dsemu.drastic", ".DraSticActivity", "viewData"},
    {GameSystem::psp, "PPSSPP", "org.ppsspp.ppsspp", ".PpssppActivity", "viewData"},
    {GameSystem::threeds, "Citra", "org.citra.citra_emu", "org.citra.citra_emu.activities.EmulationActivity",
     "viewData"},
    {GameSystem::threeds, "Citra Canary", "org.citra.citra_emu.canary",
     "org.citra.citra_emu.activities.EmulationActivity", "viewData"},
    {GameSystem::threeds, "Citra (org.citra.emu)", "org.citra.emu", "org.citra.emu.ui.EmulationActivity",
     "gamePath"},
    {GameSystem::nintendoSwitch, "Sudachi", "org.sudachi.sudachi_emu", ".activities.EmulationActivity",
     "techData"},
    {GameSystem::nintendoSwitch, "Sudachi EA", "org.sudachi.sudachi_emu.ea",
     "org.sudachi.sudachi_emu.activities.EmulationActivity", "techData"},
    {GameSystem::nintendoSwitch, "Yuzu", "org.yuzu.yuzu_emu", "org.yuzu.yuzu_emu.activities.EmulationActivity",
     "techData"},
    {GameSystem::nintendoSwitch, "Yuzu EA", "org.yuzu.yuzu_emu.ea",
     "org.yuzu.yuzu_emu.activities.EmulationActivity", "techData"},
}};

// The system is passed separately so that one row can serve two systems; the row's own `system` is
// not read here.
LaunchRecipe nativeRecipe(const NativeRow& row, GameSystem system) {
    LaunchRecipe recipe;
    recipe.name = std::string(row.name);
    recipe.version = 1;
    recipe.system = system;
    recipe.packageName = std::string(row.packageName);
    recipe.activityComponent = std::string(row.packageName) + "/" + std::string(row.activity);
    recipe.provenance = Provenance::inferred;
    // The intent style travels in the notes, for example "native:bootPath", so changing this
    // prefix or the stored texts changes what readers of the notes find.
    recipe.notes = "native:" + std::string(row.intent);
    return recipe;
}

// Replaces from left to right and does not search the inserted text again, so `to` may contain
// `from`. `from` must not be empty: an empty one is found at `start` each time and the loop would
// not advance.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto found = text.find(from, start);
        if (found == std::string_view::npos) break;
        out.append(text.substr(start, found - start));
        out.append(to);
        start = found + from.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

namespace DefaultRecipes {

// Gives 29 recipes in a fixed order: 4 for PS2, the 8 Dolphin rows once for GameCube and once for
// Wii, then the 9 others.
std::vector<LaunchRecipe> nativeRecipes() {
    std::vector<LaunchRecipe> out;
    for (const auto& row : ps2Rows) out.push_back(nativeRecipe(row, row.system));
    for (const auto& row : dolphinRows) out.push_back(nativeRecipe(row, GameSystem::gamecube));
    for (const auto& row : dolphinRows) out.push_back(nativeRecipe(row, GameSystem::wii));
    for (const auto& row : otherRows) out.push_back(nativeRecipe(row, row.system));
    return out;
}

// A given core directory is used as it stands. Otherwise the default directory is adapted by
// putting `packageName` in place of the default package; the configuration path is adapted this
// way in both cases.
std::vector<LaunchRecipe> recipes(const std::string& packageName, const std::optional<std::string>& coreDirectory) {
    constexpr std::string_view defaultPackage = "com.retroarch.aarch64";
    const std::string directory =
        coreDirectory ? *coreDirectory : replacingAll(CoreMatrix::defaultCoreDirectory, defaultPackage, packageName);
    const std::string configPath = replacingAll(CoreMatrix::defaultConfigPath, defaultPackage, packageName);

    std::vector<LaunchRecipe> out;
    for (GameSystem system : allGameSystems) {
        if (system == GameSystem::unknown) continue;
        const auto core = CoreMatrix::coreFileName(system);
        // Systems without a core, such as `ps2` and `wii`, get no RetroArch recipe and are covered
        // by the native ones below.
        if (!core) continue;
        LaunchRecipe recipe;
        recipe.name = "RetroArch " + std::string(displayName(system));
        recipe.version = 1;
        recipe.system = system;
        recipe.packageName = packageName;
        recipe.activityComponent = RetroArchAdapter::activityComponent(packageName);
        recipe.coreFileName = *core;
        recipe.coreDirectory = directory;
        recipe.configPath = configPath;
        recipe.provenance = Provenance::inferred;
        out.push_back(std::move(recipe));
    }
    for (auto& recipe : nativeRecipes()) out.push_back(std::move(recipe));
    return out;
}

// Planning again after the first plan was stored gives an empty plan, so seeding can be repeated.
SeedPlan seedPlan(const std::string& packageName, const std::vector<LaunchRecipe>& existing) {
    SeedPlan plan;
    for (auto& recipe : recipes(packageName)) {
        const bool stored = std::any_of(existing.begin(), existing.end(), [&](const LaunchRecipe& other) {
            // Only an inferred recipe counts as stored; one of the same name with another
            // provenance does not hold back the built-in one. The system is compared as well
            // because "Dolphin" exists for both GameCube and Wii. The package is not compared, so
            // RetroArch recipes stored for one package also stand for another.
            return other.provenance == Provenance::inferred && other.system == recipe.system &&
                   other.name == recipe.name;
        });
        if (!stored) plan.insert.push_back(std::move(recipe));
    }
    return plan;
}

}  // namespace DefaultRecipes
}  // namespace vantle
