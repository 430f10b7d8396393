/*
 * Maps catalogue entry ids to one of four body shapes through fixed tables, and gives access to
 * each table by shape. The lookup by id goes through the same accessor as outside callers, so both
 * see the same lists.
 */
#include "VantleModels/DeviceSilhouette.hpp"

namespace vantle {

namespace {

// An id belongs in one table only. If it were added to a second, the lookup would return whichever
// shape is searched first and the other entry would have no effect.
constexpr std::string_view portraitIDs[] = {
    "anbernic-rg405v", "anbernic-rg406v",  "anbernic-rg477v", "anbernic-rg35xx",        "powkiddy-rgb20sx",
    "trimui-brick",    "miyoo-mini",       "gamemt-e6",       "retroid-pocket-classic", "ayaneo-pocket-dmg",
};

constexpr std::string_view clamshellIDs[] = {
    "anbernic-rg-ds",      "ayaneo-pocket-ds",     "powkiddy-x18s",
    "retroid-pocket-flip", "retroid-pocket-flip2", "miyoo-flip",
};

constexpr std::string_view compactIDs[] = {
    "ayaneo-pocket-micro", "retroid-pocket-mini", "kt-pocket-r1", "powkiddy-rgb20pro", "powkiddy-rgb30",
};

// Searched last, so an id that also appeared in another table would never resolve to landscape.
constexpr std::string_view landscapeIDs[] = {
    "anbernic-rg405m",     "anbernic-rg505",      "anbernic-rg556",       "anbernic-rg-cube",
    "anbernic-rg406h",     "anbernic-rg476h",     "anbernic-rg477m",      "anbernic-rg557",
    "anbernic-rg353",      "anbernic-rg503",      "anbernic-rg-arc",      "retroid-pocket-2plus",
    "retroid-pocket-2s",   "retroid-pocket-3plus", "retroid-pocket-3",    "retroid-pocket-4pro",
    "retroid-pocket-4",    "retroid-pocket-5",    "retroid-pocket-6",     "retroid-pocket-nova",
    "retroid-sd865-family", "ayn-odin",           "ayn-odin-lite",        "ayn-odin2",
    "ayn-odin2-mini",      "ayn-odin2-portal",    "ayn-odin3",            "ayn-loki",
    "ayaneo-pocket-air",   "ayaneo-pocket-s",     "ayaneo-pocket-s2",     "ayaneo-pocket-evo",
    "ayaneo-pocket-fit",   "ayaneo-pocket-ace",   "powkiddy-x55",         "powkiddy-rgb10max3",
    "powkiddy-x28",        "powkiddy-x35h",       "powkiddy-x35s",        "trimui-smart-pro",
    "anbernic-rg-slide",   "gpd-xp",              "gpd-xp-plus",          "zpg-a1-unicorn",
    "mangmi-air-x",
};

}  // namespace

// The span points at constant data that lives as long as the program, so callers may keep it. A
// value matching no case gives an empty span.
std::span<const std::string_view> deviceSilhouetteEntryIDs(DeviceSilhouette silhouette) {
    switch (silhouette) {
    case DeviceSilhouette::portrait: return portraitIDs;
    case DeviceSilhouette::landscape: return landscapeIDs;
    case DeviceSilhouette::clamshell: return clamshellIDs;
    case DeviceSilhouette::compact: return compactIDs;
    }
    return {};
}

std::optional<DeviceSilhouette> deviceSilhouette(std::string_view entryID) {
    // Searched in table order: portrait, clamshell, compact, landscape.
    for (auto silhouette : {DeviceSilhouette::portrait, DeviceSilhouette::clamshell, DeviceSilhouette::compact,
                            DeviceSilhouette::landscape}) {
        for (std::string_view id : deviceSilhouetteEntryIDs(silhouette)) {
            // Whole ids are compared, case included. A variant with an extra suffix needs its own
            // entry, and an unlisted id ends in no shape rather than a default one.
            if (id == entryID) return silhouette;
        }
    }
    return std::nullopt;
}

}  // namespace vantle
