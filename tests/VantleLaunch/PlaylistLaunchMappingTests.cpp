/*
 * Pins down which core paths become a launch recipe and what that recipe contains. One test takes
 * two accepted paths and compares the fields; the other runs a list of near misses, which must
 * yield no recipe. The accepted path itself supplies the package, the folder and the core file, so
 * its shape decides what gets launched.
 */
#include <gtest/gtest.h>

#include "VantleLaunch/PlaylistLaunchMapping.hpp"

using namespace vantle;

TEST(PlaylistLaunchMapping, CorePathOfARetroArchPackageBecomesARecipe) {
    const auto recipe =
        PlaylistLaunchMapping::recipe("/data/data/com.retroarch.aarch64/cores/mgba_libretro_android.so", GameSystem::gba);
    ASSERT_TRUE(recipe);
    // This core is labelled mGBA, not mgba as in its file name. The melonds case below gets the
    // bare stem, which is the file name less "_libretro_android.so".
    EXPECT_EQ(recipe->name, "RetroArch \u00B7 mGBA");
    EXPECT_FALSE(recipe->id);
    EXPECT_EQ(recipe->version, 1);
    EXPECT_EQ(recipe->system, GameSystem::gba);
    EXPECT_EQ(recipe->packageName, "com.retroarch.aarch64");
    EXPECT_EQ(recipe->activityComponent,
              "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture");
    EXPECT_EQ(recipe->coreFileName, "mgba_libretro_android.so");
    EXPECT_EQ(recipe->coreDirectory, "/data/data/com.retroarch.aarch64/cores");
    // Built from the package name, and on shared storage rather than beside the cores.
    EXPECT_EQ(recipe->configPath, "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg");
    EXPECT_EQ(recipe->provenance, Provenance::userProvided);
    EXPECT_EQ(recipe->notes, "playlist:explicit-core");

    // The system is taken as given, whatever the core.
    const auto other =
        PlaylistLaunchMapping::recipe("/data/user/0/com.retroarch.ra32/cores/melonds_libretro_android.so", GameSystem::snes);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->name, "RetroArch \u00B7 melonds");
    // The /data/user/0 prefix is kept as given, not rewritten to /data/data.
    EXPECT_EQ(other->coreDirectory, "/data/user/0/com.retroarch.ra32/cores");
    EXPECT_EQ(other->system, GameSystem::snes);
    EXPECT_EQ(other->packageName, "com.retroarch.ra32");
}

TEST(PlaylistLaunchMapping, RefusesEveryOtherPath) {
    // Paths are judged as text, not resolved: cores/../cores leads to the accepted folder and is
    // still refused, as is a doubled slash. User 10 is refused although user 0 passes above.
    const std::string refused[] = {
        "/data/data/com.retroarch.aarch64/cores/sub/mgba_libretro_android.so",
        "/data/data/org.example/cores/mgba_libretro_android.so",
        "/data/data/com.retroarch.aarch64/cores/../cores/mgba_libretro_android.so",
        "/data/data/com.retroarch.aarch64/cores/mg\nba_libretro_android.so",
        std::string("/data/data/com.retroarch.aarch64/cores/mg\0ba_libretro_android.so", 63),
        "/data/data/com.retroarch.aarch64/cores/mgba_libretro.so",
        "DETECT",
        "",
        "/data/data/com.retroarch.aarch64/mgba_libretro_android.so",
        "/data/app/com.retroarch.aarch64/cores/mgba_libretro_android.so",
        "/data/user/10/com.retroarch.aarch64/cores/mgba_libretro_android.so",
        "/data/data/com.retroarch.aarch64//cores/mgba_libretro_android.so",
        "/data/data/x/com.retroarch/cores/mgba_libretro_android.so",
        // The core file becomes part of a launch: anything but a plain file name is refused.
        "/data/data/com.retroarch.aarch64/cores/m'gba$(reboot)_libretro_android.so",
        "/data/data/com.retroarch.aarch64/cores/m gba_libretro_android.so",
        "/data/data/com.retroarch.aarch64/cores/-x_libretro_android.so",
        "/data/data/com.retroarch.aarch64/cores/mgba\xC3\xA9_libretro_android.so",
    };
    for (const auto& path : refused) {
        EXPECT_FALSE(PlaylistLaunchMapping::recipe(path, GameSystem::gba)) << path;
    }
}
