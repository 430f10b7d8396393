/*
 * Pins down two built-in tables: the libretro core, alternate cores and save folders that belong
 * to a game system, and the launch recipes built from them. The matrix tests compare lookups with
 * literal rows. The recipe tests then compare each RetroArch recipe with the matrix, so a changed
 * core has to be edited in the literal rows and not in the recipe checks. Recipe order is part of
 * the contract: 25 RetroArch recipes come first and 29 standalone ones follow, and the tests
 * address them by index. The seeding test feeds a plan's own output back in as the stored recipes
 * to see what is still inserted.
 */
#include <gtest/gtest.h>

#include <set>

#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/DefaultRecipes.hpp"

using namespace vantle;

namespace {
// Expands core stems to full Android file names, so "mgba" becomes "mgba_libretro_android.so". The
// order of the stems is kept, which matters because the result is compared as a vector.
std::vector<std::string> files(std::initializer_list<const char*> stems) {
    std::vector<std::string> out;
    for (const char* stem : stems) out.push_back(std::string(stem) + "_libretro_android.so");
    return out;
}
}  // namespace

// Looks up each row's system three ways: default core, alternates and save folders. All
// expectations are literals, so a change to the matrix has to be repeated here.
TEST(CoreMatrix, CoresAndAlternatesPerSystem) {
    struct Row {
        GameSystem system;
        const char* core;  // nullptr: none
        // Compared in order. The list may include the default core and need not start with it:
        // Game Boy defaults to gambatte but lists sameboy first. It may also be empty although a
        // core exists, as for vb.
        std::vector<std::string> alternates;
        std::vector<std::string> saveFolders;
    };
    // Shared by the four Sega rows that default to genesis_plus_gx. Folder lists hold a display
    // name followed by the core stem, since a save folder may carry either.
    const std::vector<std::string> genesisFolders{"Genesis Plus GX", "genesis_plus_gx", "PicoDrive", "picodrive"};
    const std::vector<std::string> gbFolders{"Gambatte", "gambatte", "SameBoy", "sameboy"};
    const Row rows[] = {
        {GameSystem::gb, "gambatte", files({"sameboy", "gambatte", "gearboy"}), gbFolders},
        {GameSystem::gbc, "gambatte", files({"sameboy", "gambatte", "gearboy"}), gbFolders},
        {GameSystem::gba, "mgba", files({"mgba", "gpsp", "vbam", "vba_next"}),
         {"mGBA", "mgba", "gpSP", "gpsp", "VBA Next", "vba_next"}},
        {GameSystem::nes, "mesen", files({"mesen", "fceumm", "nestopia", "quicknes"}),
         {"Mesen", "mesen", "FCEUmm", "fceumm", "Nestopia", "nestopia"}},
        {GameSystem::snes, "snes9x", files({"snes9x", "snes9x2010", "bsnes"}),
         {"Snes9x", "snes9x", "Snes9x 2010", "snes9x2010"}},
        {GameSystem::genesis, "genesis_plus_gx", files({"genesis_plus_gx", "picodrive"}), genesisFolders},
        {GameSystem::mastersystem, "genesis_plus_gx", files({"genesis_plus_gx", "smsplus", "picodrive", "gearsystem"}),
         genesisFolders},
        {GameSystem::gamegear, "genesis_plus_gx", files({"genesis_plus_gx", "picodrive"}), genesisFolders},
        {GameSystem::segacd, "genesis_plus_gx", files({"genesis_plus_gx", "picodrive"}), genesisFolders},
        {GameSystem::saturn, "yabause", files({"yabause", "yabasanshiro", "mednafen_saturn"}), {}},
        {GameSystem::dreamcast, "flycast", files({"flycast"}), {}},
        {GameSystem::n64, "mupen64plus_next",
         files({"mupen64plus_next", "mupen64plus_next_gles3", "mupen64plus_next_gles2", "parallel_n64"}), {}},
        {GameSystem::gamecube, nullptr, {}, {}},
        {GameSystem::wii, nullptr, {}, {}},
        {GameSystem::nds, "melonds", files({"melonds", "desmume", "desmume2015"}), {}},
        {GameSystem::threeds, "citra", files({"citra", "citra2018", "citra_canary"}), {}},
        {GameSystem::nintendoSwitch, nullptr, {}, {}},
        {GameSystem::ps1, "pcsx_rearmed", files({"pcsx_rearmed", "swanstation", "mednafen_psx"}), {}},
        {GameSystem::ps2, nullptr, {}, {}},
        {GameSystem::psp, "ppsspp", files({"ppsspp"}), {}},
        {GameSystem::tg16, "mednafen_pce_fast", files({"mednafen_pce_fast", "mednafen_pce"}), {}},
        {GameSystem::vb, "mednafen_vb", {}, {}},
        {GameSystem::wonderswan, "mednafen_wswan", {}, {}},
        {GameSystem::ngp, "mednafen_ngp", {}, {"Beetle NeoPop", "mednafen_ngp"}},
        {GameSystem::atari2600, "stella2014", files({"stella2014", "stella"}), {}},
        {GameSystem::msx, "bluemsx", files({"bluemsx", "fmsx"}), {}},
        {GameSystem::dos, "dosbox_pure", files({"dosbox_pure", "dosbox_svn"}), {}},
        {GameSystem::neogeo, "fbneo", files({"fbneo", "fbalpha2012", "mame2010"}), {}},
        {GameSystem::arcade, "fbneo", files({"fbneo", "fbalpha2012", "mame2010"}), {}},
        {GameSystem::unknown, nullptr, {}, {}},
    };
    // Ties the table to the full list of systems: adding a system without a row here makes the
    // counts differ and stops the test before the loop.
    ASSERT_EQ(std::size(rows), allGameSystems.size());
    for (const auto& row : rows) {
        // Names the system in each failure message, as the expectations below are the same for all
        // rows.
        SCOPED_TRACE(std::string(toStoredText(row.system)));
        const auto core = CoreMatrix::coreFileName(row.system);
        if (row.core) {
            // Rows hold the bare stem, so the suffix is added here before comparing with the full
            // file name.
            EXPECT_EQ(core, std::string(row.core) + "_libretro_android.so");
        } else {
            // A system without a libretro core must give an absent value, not an empty file name.
            EXPECT_FALSE(core);
        }
        EXPECT_EQ(CoreMatrix::alternateCoreFileNames(row.system), row.alternates);
        EXPECT_EQ(CoreMatrix::saveSubdirectoryNames(row.system), row.saveFolders);
    }
}

// A core with a known display name gets it; for another one the name is what remains once the
// library suffix is cut. The suffix may be the long "_libretro_android.so", the shorter
// "_libretro.so" or a plain ".so", and text without a suffix comes back unchanged. Just one suffix
// is cut: "mgba_libretro_android.so.so" loses its last ".so", and the remainder is not looked up
// again as mGBA.
TEST(CoreMatrix, CoreDisplayNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"snes9x2010_libretro_android.so", "Snes9x 2010"},
        {"mgba_libretro_android.so", "mGBA"},
        {"mednafen_ngp_libretro_android.so", "Beetle NeoPop"},
        {"melonds_libretro_android.so", "melonds"},
        {"nestopia_libretro.so", "nestopia"},
        {"fceumm.so", "fceumm"},
        {"DETECT", "DETECT"},
        {"mgba_libretro_android.so.so", "mgba_libretro_android.so"},
    };
    for (const auto& [file, name] : cases) EXPECT_EQ(CoreMatrix::coreDisplayName(file), name) << file;
    // The lookup by core wants the full file name; the bare stem finds nothing.
    EXPECT_TRUE(CoreMatrix::saveSubdirectoryNames("mgba").empty());
    // Being an alternate is not enough to have save folders: vbam is listed for gba, yet it
    // contributes none to that system's folders.
    EXPECT_TRUE(CoreMatrix::saveSubdirectoryNames("vbam_libretro_android.so").empty());
}

TEST(DefaultRecipes, RetroArchRecipesFollowThePackage) {
    const auto recipes = DefaultRecipes::recipes("com.retroarch.ra32");
    // 25 RetroArch recipes plus 29 standalone ones. An assertion, because the indexing below
    // relies on it.
    ASSERT_EQ(recipes.size(), 54u);
    // 25 is also the number of rows with a core in the matrix test above; systems without one get
    // no RetroArch recipe.
    for (std::size_t i = 0; i < 25; ++i) {
        const auto& recipe = recipes[i];
        SCOPED_TRACE(recipe.name);
        EXPECT_EQ(recipe.name, "RetroArch " + std::string(displayName(recipe.system)));
        EXPECT_EQ(recipe.packageName, "com.retroarch.ra32");
        EXPECT_EQ(recipe.activityComponent,
                  "com.retroarch.ra32/com.retroarch.browser.retroactivity.RetroActivityFuture");
        // Taken from the matrix instead of a literal, so recipe and matrix cannot drift apart. A
        // system without a core would fail here too.
        EXPECT_EQ(recipe.coreFileName, CoreMatrix::coreFileName(recipe.system));
        EXPECT_EQ(recipe.coreDirectory, "/data/data/com.retroarch.ra32/cores");
        EXPECT_EQ(recipe.configPath, "/storage/emulated/0/Android/data/com.retroarch.ra32/files/retroarch.cfg");
        EXPECT_EQ(recipe.version, 1);
        EXPECT_EQ(recipe.provenance, Provenance::inferred);
        EXPECT_FALSE(recipe.id);
        EXPECT_FALSE(recipe.notes);
    }
    // The loop accepts the systems in any order, so the two ends of the RetroArch block are fixed
    // separately.
    EXPECT_EQ(recipes[0].system, GameSystem::gb);
    EXPECT_EQ(recipes[24].system, GameSystem::arcade);
    // Everything after the RetroArch block must equal the standalone list, whichever RetroArch
    // package was asked for.
    const std::vector<LaunchRecipe> natives(recipes.begin() + 25, recipes.end());
    EXPECT_EQ(natives, DefaultRecipes::nativeRecipes());

    // The second argument replaces the core directory alone; the configuration path still follows
    // the package name. Index 3 is the NES recipe.
    const auto custom = DefaultRecipes::recipes("com.retroarch", std::string("/custom/cores"));
    EXPECT_EQ(custom[3].coreDirectory, "/custom/cores");
    EXPECT_EQ(custom[3].configPath, "/storage/emulated/0/Android/data/com.retroarch/files/retroarch.cfg");
}

TEST(DefaultRecipes, StandaloneRecipes) {
    const auto natives = DefaultRecipes::nativeRecipes();
    ASSERT_EQ(natives.size(), 29u);
    // Every standalone recipe, in order; the Wii rows repeat the GameCube ones (checked below).
    struct Row {
        // Position in the native list, written out because the rows skip 12 to 19, the Wii block.
        std::size_t index;
        GameSystem system;
        const char* name;
        const char* package;
        // The part after the slash. A leading dot is Android's shorthand for a class inside the
        // app's own package, so builds whose package differs from that of their classes need the
        // full class name here.
        const char* activity;
        const char* notes;
    };
    constexpr const char* dolphinMain = "org.dolphinemu.dolphinemu.ui.main.MainActivity";
    constexpr const char* citraActivity = "org.citra.citra_emu.activities.EmulationActivity";
    const Row rows[] = {
        {0, GameSystem::ps2, "AetherSX2", "xyz.aethersx2.android", ".EmulationActivity", "native:bootPath"},
        {1, GameSystem::ps2, "AetherSX2 Turnip", "xyz.aethersx2.custom", ".EmulationActivity", "native:bootPath"},
        {2, GameSystem::ps2, "NetherSX2 Turnip", "xyz.aethersx2.tturnip", "xyz.aethersx2.android.EmulationActivity",
         "native:bootPath"},
        {3, GameSystem::ps2, "NetherSX2 Classic", "xyz.aethersx2.cturnip", "xyz.aethersx2.android.EmulationActivity",
         "native:bootPath"},
        {4, GameSystem::gamecube, "Dolphin", "org.dolphinemu.dolphinemu", ".ui.main.MainActivity",
         "native:autoStartFile"},
        {5, GameSystem::gamecube, "Dolphin MMJR", "org.dolphinemu.mmjr", dolphinMain, "native:autoStartFile"},
        {6, GameSystem::gamecube, "Dolphin MMJR3", "org.dolphinemu.mmjr3", dolphinMain, "native:autoStartFile"},
        {7, GameSystem::gamecube, "Dolphin Handheld", "org.dolphinemu.handheld", dolphinMain, "native:autoStartFile"},
        {8, GameSystem::gamecube, "Dolphin MMJR (org.mm.jr)", "org.mm.jr", dolphinMain, "native:autoStartPath"},
        {9, GameSystem::gamecube, "Dolphin MMJ", "org.mm.j", dolphinMain, "native:autoStartPath"},
        {10, GameSystem::gamecube, "Dolphin Ishiiruka", "org.dolphin.ishiirukadark", dolphinMain,
         "native:autoStartPath"},
        {11, GameSystem::gamecube, "PrimeHack", "org.dolphinemu.primehack", dolphinMain, "native:autoStartPath"},
        {20, GameSystem::nds, "DraStic", "com.dsemu.drastic", ".DraSticActivity", "native:viewData"},
        {21, GameSystem::psp, "PPSSPP", "org.ppsspp.ppsspp", ".PpssppActivity", "native:viewData"},
        {22, GameSystem::threeds, "Citra", "org.citra.citra_emu", citraActivity, "native:viewData"},
        {23, GameSystem::threeds, "Citra Canary", "org.citra.citra_emu.canary", citraActivity, "native:viewData"},
        {24, GameSystem::threeds, "Citra (org.citra.emu)", "org.citra.emu", "org.citra.emu.ui.EmulationActivity",
         "native:gamePath"},
        {25, GameSystem::nintendoSwitch, "Sudachi", "org.sudachi.sudachi_emu", ".activities.EmulationActivity",
         "native:techData"},
        {26, GameSystem::nintendoSwitch, "Sudachi EA", "org.sudachi.sudachi_emu.ea",
         "org.sudachi.sudachi_emu.activities.EmulationActivity", "native:techData"},
        {27, GameSystem::nintendoSwitch, "Yuzu", "org.yuzu.yuzu_emu", "org.yuzu.yuzu_emu.activities.EmulationActivity",
         "native:techData"},
        {28, GameSystem::nintendoSwitch, "Yuzu EA", "org.yuzu.yuzu_emu.ea",
         "org.yuzu.yuzu_emu.activities.EmulationActivity", "native:techData"},
    };
    for (const auto& row : rows) {
        // The highest index is 28, which the size assertion above covers.
        const auto& recipe = natives[row.index];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(recipe.system, row.system);
        EXPECT_EQ(recipe.name, row.name);
        EXPECT_EQ(recipe.packageName, row.package);
        EXPECT_EQ(recipe.activityComponent, std::string(row.package) + "/" + row.activity);
        EXPECT_EQ(recipe.notes, row.notes);
    }
    // Pairs the Wii block at 12 to 19 with the GameCube block at 4 to 11, so i = 0 compares 12
    // with 4 and i = 7 compares 19 with 11.
    for (std::size_t i = 0; i < 8; ++i) {
        LaunchRecipe wii = natives[12 + i];
        EXPECT_EQ(wii.system, GameSystem::wii);
        // Works on a copy: once the system is made equal, comparing whole recipes shows that
        // nothing else differs.
        wii.system = GameSystem::gamecube;
        EXPECT_EQ(wii, natives[4 + i]);
    }
    // Standalone emulators load no libretro core, so the core fields stay empty and there is no
    // configuration path.
    for (const auto& recipe : natives) {
        EXPECT_EQ(recipe.version, 1);
        EXPECT_TRUE(recipe.coreFileName.empty());
        EXPECT_TRUE(recipe.coreDirectory.empty());
        EXPECT_FALSE(recipe.configPath);
        EXPECT_EQ(recipe.provenance, Provenance::inferred);
        EXPECT_TRUE(recipe.activityComponent.starts_with(recipe.packageName + "/"));
    }
}

TEST(DefaultRecipes, SeedingInsertsOnlyMissingBuiltIns) {
    const std::string package = "com.retroarch.aarch64";
    // With nothing stored, the whole built-in list is due for insertion.
    auto plan = DefaultRecipes::seedPlan(package, {});
    EXPECT_EQ(plan.insert.size(), 54u);
    EXPECT_TRUE(plan.update.empty());

    auto stored = plan.insert;
    // Seeding again after the first plan was stored must add nothing, or every run would duplicate
    // the recipes.
    EXPECT_TRUE(DefaultRecipes::seedPlan(package, stored).insert.empty());

    // A stored built-in keeps whatever it was stored with; only name, system and provenance count.
    stored[0].packageName = "com.other";
    stored[0].coreFileName = "x";
    EXPECT_TRUE(DefaultRecipes::seedPlan(package, stored).insert.empty());

    // Renaming a built-in makes its original name missing, so that recipe is planned again. Entry
    // 0 still has its altered package and core, and the count of 1 shows that it does not trigger
    // an insert.
    stored[3].name = "My NES";
    plan = DefaultRecipes::seedPlan(package, stored);
    ASSERT_EQ(plan.insert.size(), 1u);
    EXPECT_EQ(plan.insert[0].name, "RetroArch NES");

    stored[3].name = "RetroArch NES";
    // The name fits again, but a recipe provided by the user does not stand in for the built-in
    // one, so the NES recipe is still inserted.
    stored[3].provenance = Provenance::userProvided;
    plan = DefaultRecipes::seedPlan(package, stored);
    ASSERT_EQ(plan.insert.size(), 1u);
    EXPECT_EQ(plan.insert[0].system, GameSystem::nes);

    // The Dolphin rows share names across GameCube and Wii: the system keeps them apart.
    stored = DefaultRecipes::recipes(package);
    // Removes the eight Wii recipes and leaves the GameCube ones with the same names. Matching by
    // name alone would report nothing missing instead of eight.
    std::erase_if(stored, [](const LaunchRecipe& r) { return r.system == GameSystem::wii; });
    plan = DefaultRecipes::seedPlan(package, stored);
    EXPECT_EQ(plan.insert.size(), 8u);
}
