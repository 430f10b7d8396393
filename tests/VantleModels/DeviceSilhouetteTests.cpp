/*
 * Checks the model table behind deviceSilhouette from both directions: single ids must give their
 * silhouette or nothing, and the lists from deviceSilhouetteEntryIDs must lead back to the
 * silhouette they were requested for. Lookup goes by exact spelling, so close neighbours such as
 * ayaneo-pocket-dmg, ayaneo-pocket-ds and ayaneo-pocket-dm get three different answers. The last
 * test also fixes the length of each list, so adding or moving a model means changing the expected
 * sizes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "VantleModels/DeviceSilhouette.hpp"

using namespace vantle;

TEST(DeviceSilhouette, NeighbouringModelNamesFallInTheirOwnLists) {
    const std::pair<std::string, std::optional<DeviceSilhouette>> cases[] = {
        {"anbernic-rg405v", DeviceSilhouette::portrait},
        {"anbernic-rg405m", DeviceSilhouette::landscape},
        {"ayaneo-pocket-dmg", DeviceSilhouette::portrait},
        {"ayaneo-pocket-ds", DeviceSilhouette::clamshell},
        {"ayaneo-pocket-dm", std::nullopt},
        {"retroid-pocket-flip", DeviceSilhouette::clamshell},
        {"retroid-pocket-flip2", DeviceSilhouette::clamshell},
        {"retroid-pocket-mini", DeviceSilhouette::compact},
        {"retroid-pocket-classic", DeviceSilhouette::portrait},
        {"powkiddy-rgb30", DeviceSilhouette::compact},
        {"powkiddy-rgb20sx", DeviceSilhouette::portrait},
        {"mangmi-air-x", DeviceSilhouette::landscape},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(deviceSilhouette(id), expected) << id;
}

TEST(DeviceSilhouette, OnlyTheExactIdMatches) {
    for (const char* id : {"ANBERNIC-RG405V", "Anbernic-rg405v", " anbernic-rg405v", "anbernic-rg405v ",
                           "anbernic-rg405vx", "anbernic", "", "retroid-pocket-flip3"}) {
        EXPECT_EQ(deviceSilhouette(id), std::nullopt) << '"' << id << '"';
    }
    // An embedded NUL is a different string, not a shorter one.
    EXPECT_EQ(deviceSilhouette(std::string_view("miyoo-mini\0x", 12)), std::nullopt);
}

TEST(DeviceSilhouette, TheTableListsSixtySixDistinctIdsEachFoundUnderItsOwnCase) {
    // One set serves the four lists, so an id that sits in two lists fails the insert check just
    // like an id repeated within one list.
    std::set<std::string_view> seen;
    const std::pair<DeviceSilhouette, size_t> sizes[] = {
        {DeviceSilhouette::portrait, 10},
        {DeviceSilhouette::landscape, 45},
        {DeviceSilhouette::clamshell, 6},
        {DeviceSilhouette::compact, 5},
    };
    for (const auto& [silhouette, size] : sizes) {
        auto ids = deviceSilhouetteEntryIDs(silhouette);
        EXPECT_EQ(ids.size(), size);
        for (std::string_view id : ids) {
            EXPECT_TRUE(seen.insert(id).second) << id << " is listed twice";
            EXPECT_EQ(deviceSilhouette(id), silhouette) << id;
        }
    }
    // 10 + 45 + 6 + 5 = 66, reached only if no insert above was refused.
    EXPECT_EQ(seen.size(), 66u);
}
