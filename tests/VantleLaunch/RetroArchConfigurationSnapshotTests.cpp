#include <gtest/gtest.h>

#include <string>

#include "VantleLaunch/RetroArchConfigurationSnapshot.hpp"

using namespace vantle;
using Value = RetroArchConfigurationSnapshot::Value;

namespace {

const std::string dir = "/storage/emulated/0/RetroArch/config";
const std::string base = dir + "/retroarch.cfg";

}  // namespace

TEST(RetroArchConfigurationSnapshot, IncludeResolution) {
    EXPECT_EQ(RetroArchConfigurationSnapshot::includes("#include \"common.cfg\"\n#include\t\"../up.cfg\" trailing\n"
                                                       "#include \"/abs/./x//y.cfg\"\n#include \"~/home.cfg\"\n"
                                                       "#include\"glued.cfg\"\n#include \"\"\n",
                                                       base),
              (std::vector<std::string>{dir + "/common.cfg", "/storage/emulated/0/RetroArch/up.cfg", "/abs/x/y.cfg"}));

    const RetroArchConfigurationSnapshot snapshot(base, {}, {{base, "a = 1\n#include \"~/home.cfg\"\n#include\"x.cfg\"\n"}});
    EXPECT_EQ(snapshot.issues(), std::vector<std::string>{"Couldn't resolve include at " + base + ":2"});
    EXPECT_FALSE(snapshot.isComplete());
    EXPECT_EQ(snapshot.values().at("a"), (Value{"1", base, 1}));
}

TEST(RetroArchConfigurationSnapshot, IncludesAreReadWhereTheyStand) {
    const std::string common = dir + "/common.cfg";
    const std::string early = "#include \"common.cfg\"\nx = 1\nsavestate_auto_load = \"false\"\n";
    const std::string late = "x = 1\nz = 2\nsavestate_auto_load = \"false\"\ny = 3\n#include \"common.cfg\"\n";
    const std::map<std::string, std::string> includeFirst = {{base, early}, {common, "savestate_auto_load = \"true\"\n"}};
    EXPECT_EQ(RetroArchConfigurationSnapshot(base, {}, includeFirst).values().at("savestate_auto_load"),
              (Value{"true", common, 1}));
    const std::map<std::string, std::string> includeLast = {{base, late}, {common, "savestate_auto_load = \"true\"\n"}};
    EXPECT_EQ(RetroArchConfigurationSnapshot(base, {}, includeLast).values().at("savestate_auto_load"),
              (Value{"false", base, 3}));
}

TEST(RetroArchConfigurationSnapshot, LoopsDepthAndMissingFiles) {
    const std::string a = dir + "/a.cfg", b = dir + "/b.cfg";
    const RetroArchConfigurationSnapshot loop(a, {}, {{a, "#include \"b.cfg\"\n"}, {b, "#include \"a.cfg\"\nk = v\n"}});
    EXPECT_EQ(loop.issues(), std::vector<std::string>{"Configuration include loop or depth limit at " + a});
    EXPECT_EQ(loop.values().at("k"), (Value{"v", b, 2}));

    auto chain = [&](int levels) {
        std::map<std::string, std::string> files;
        for (int i = 0; i < levels; ++i) files[dir + "/" + std::to_string(i) + ".cfg"] = "#include \"" + std::to_string(i + 1) + ".cfg\"\n";
        files[dir + "/" + std::to_string(levels) + ".cfg"] = "deep = \"yes\"\n";
        return RetroArchConfigurationSnapshot(dir + "/0.cfg", {}, files);
    };
    const auto fifteen = chain(15);
    EXPECT_TRUE(fifteen.isComplete());
    EXPECT_EQ(fifteen.values().at("deep").text, "yes");
    const auto sixteen = chain(16);
    EXPECT_EQ(sixteen.issues(), std::vector<std::string>{"Configuration include loop or depth limit at " + dir + "/16.cfg"});

    const RetroArchConfigurationSnapshot missing(base, {dir + "/Nestopia/Nestopia.cfg"}, {{base, "a = 1\n"}});
    EXPECT_EQ(missing.issues(), std::vector<std::string>{"Couldn't read " + dir + "/Nestopia/Nestopia.cfg"});
}

TEST(RetroArchConfigurationSnapshot, OverridesLayerInOrder) {
    const std::string core = dir + "/Nestopia/Nestopia.cfg", game = dir + "/Nestopia/Zelda.cfg";
    const RetroArchConfigurationSnapshot snapshot(
        base, {core, game},
        {{base, "b = \"base\"\na = \"base\"\n"}, {core, "a = \"core\"\nc = \"core\"\n"}, {game, "\nc = \"game\"\n"}});
    EXPECT_TRUE(snapshot.isComplete());
    EXPECT_EQ(snapshot.values().at("a"), (Value{"core", core, 1}));
    EXPECT_EQ(snapshot.values().at("b"), (Value{"base", base, 1}));
    EXPECT_EQ(snapshot.values().at("c"), (Value{"game", game, 2}));
    EXPECT_EQ(snapshot.config().text(), "a = \"core\"\nb = \"base\"\nc = \"game\"\n");
}
