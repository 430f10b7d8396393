/*
 * Answers which RetroArch cores play a game system and which save sub-folders and display name
 * belong to a core. Everything comes from linear scans of two constant tables that hold bare
 * stems; a stem becomes a file name by adding the common suffix. Save folders for a system are
 * found by listing its cores' file names first and then looking each of them up.
 */
#include "VantleLaunch/CoreMatrix.hpp"

#include <algorithm>
#include <array>

namespace vantle {
namespace {

// `core` is the preferred choice and need not lead `alternates`: for `gb` it is "gambatte", while
// the alternates start with "sameboy". A row may also have a core and no alternates, as `vb` does.
struct CoreRow {
    GameSystem system;
    std::string_view core;  // stem; empty for none
    std::array<std::string_view, 4> alternates;  // stems in order; unused slots are empty
};

// Systems in declared order.
constexpr std::array<CoreRow, 30> coreTable{{
    {GameSystem::gb, "gambatte", {"sameboy", "gambatte", "gearboy"}},
    {GameSystem::gbc, "gambatte", {"sameboy", "gambatte", "gearboy"}},
    {GameSystem::gba, "mgba", {"mgba", "gpsp", "vbam", "vba_next"}},
    {GameSystem::nes, "mesen", {"mesen", "fceumm", "nestopia", "quicknes"}},
    {GameSystem::snes, "snes9x", {"snes9x", "snes9x2010", "bsnes"}},
    {GameSystem::genesis, "genesis_plus_gx", {"genesis_plus_gx", "picodrive"}},
    {GameSystem::mastersystem, "genesis_plus_gx", {"genesis_plus_gx", "smsplus", "picodrive", "gearsystem"}},
    {GameSystem::gamegear, "genesis_plus_gx", {"genesis_plus_gx", "picodrive"}},
    {GameSystem::segacd, "genesis_plus_gx", {"genesis_plus_gx", "picodrive"}},
    {GameSystem::saturn, "yabause", {"yabause", "yabasanshiro", "mednafen_saturn"}},
    {GameSystem::dreamcast, "flycast", {"flycast"}},
    {GameSystem::n64, "mupen64plus_next",
     {"mupen64plus_next", "mupen64plus_next_gles3", "mupen64plus_next_gles2", "parallel_n64"}},
    {GameSystem::gamecube, "", {}},
    {GameSystem::wii, "", {}},
    {GameSystem::nds, "melonds", {"melonds", "desmume", "desmume2015"}},
    {GameSystem::threeds, "citra", {"citra", "citra2018", "citra_canary"}},
    {GameSystem::nintendoSwitch, "", {}},
    {GameSystem::ps1, "pcsx_rearmed", {"pcsx_rearmed", "swanstation", "mednafen_psx"}},
    {GameSystem::ps2, "", {}},
    {GameSystem::psp, "ppsspp", {"ppsspp"}},
    {GameSystem::tg16, "mednafen_pce_fast", {"mednafen_pce_fast", "mednafen_pce"}},
    {GameSystem::vb, "mednafen_vb", {}},
    {GameSystem::wonderswan, "mednafen_wswan", {}},
    {GameSystem::ngp, "mednafen_ngp", {}},
    {GameSystem::atari2600, "stella2014", {"stella2014", "stella"}},
    {GameSystem::msx, "bluemsx", {"bluemsx", "fmsx"}},
    {GameSystem::dos, "dosbox_pure", {"dosbox_pure", "dosbox_svn"}},
    {GameSystem::neogeo, "fbneo", {"fbneo", "fbalpha2012", "mame2010"}},
    {GameSystem::arcade, "fbneo", {"fbneo", "fbalpha2012", "mame2010"}},
    {GameSystem::unknown, "", {}},
}};

// The display form is stored because it cannot be derived from the stem: "mednafen_ngp" goes with
// "Beetle NeoPop".
struct SaveFolderRow {
    std::string_view stem;
    std::string_view displayForm;
};

// Each core's save sub-folders: its display form, then its stem.
constexpr std::array<SaveFolderRow, 13> saveFolderTable{{
    {"mgba", "mGBA"},
    {"gambatte", "Gambatte"},
    {"sameboy", "SameBoy"},
    {"vba_next", "VBA Next"},
    {"mesen", "Mesen"},
    {"fceumm", "FCEUmm"},
    {"nestopia", "Nestopia"},
    {"snes9x", "Snes9x"},
    {"snes9x2010", "Snes9x 2010"},
    {"gpsp", "gpSP"},
    {"mednafen_ngp", "Beetle NeoPop"},
    {"genesis_plus_gx", "Genesis Plus GX"},
    {"picodrive", "PicoDrive"},
}};

// The search result is used without a test for the end, so a new `GameSystem` value needs its own
// row and a larger array size.
const CoreRow& row(GameSystem system) {
    const auto it = std::find_if(coreTable.begin(), coreTable.end(),
                                 [&](const CoreRow& r) { return r.system == system; });
    return *it;  // every system has a row
}

std::string fileName(std::string_view stem) { return std::string(stem) + std::string(CoreMatrix::coreFileSuffix); }

}  // namespace

namespace CoreMatrix {

// Returns nothing for systems whose stem is empty, such as `ps2`, which callers take as having no
// RetroArch core.
std::optional<std::string> coreFileName(GameSystem system) {
    const auto& r = row(system);
    if (r.core.empty()) return std::nullopt;
    return fileName(r.core);
}

// The list usually repeats the preferred core, since the table names it among the alternates;
// callers that join both have to drop the repeat.
std::vector<std::string> alternateCoreFileNames(GameSystem system) {
    std::vector<std::string> out;
    for (std::string_view stem : row(system).alternates) {
        if (!stem.empty()) out.push_back(fileName(stem));
    }
    return out;
}

// Compares complete file names, suffix included. A core without a row gives an empty list, not a
// guess from its stem.
std::vector<std::string> saveSubdirectoryNames(std::string_view coreFileName) {
    for (const auto& entry : saveFolderTable) {
        if (fileName(entry.stem) == coreFileName) return {std::string(entry.displayForm), std::string(entry.stem)};
    }
    return {};
}

// Puts the preferred core's folders first, then those of the alternates. For `gb` the cores are
// gambatte, sameboy, gambatte and gearboy; the second gambatte adds nothing and gearboy has no
// row, so the result is "Gambatte", "gambatte", "SameBoy", "sameboy".
std::vector<std::string> saveSubdirectoryNames(GameSystem system) {
    std::vector<std::string> cores;
    if (auto core = coreFileName(system)) cores.push_back(*core);
    for (auto& alternate : alternateCoreFileNames(system)) cores.push_back(std::move(alternate));

    std::vector<std::string> out;
    for (const auto& core : cores) {
        for (auto& name : saveSubdirectoryNames(core)) {
            // A search in the list itself, not a set, keeps the order of preference.
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
        }
    }
    return out;
}

// Prefers the display form from the folder table and otherwise strips a known ending, so
// "stella_libretro_android.so" becomes "stella". A name with none of the endings comes back
// unchanged.
std::string coreDisplayName(std::string_view coreFileName) {
    const auto names = saveSubdirectoryNames(coreFileName);
    if (!names.empty()) return names.front();
    // The longest ending has to be tried first: ".so" fits all three and would leave
    // "_libretro_android" in the name.
    for (std::string_view suffix : {std::string_view("_libretro_android.so"), std::string_view("_libretro.so"),
                                    std::string_view(".so")}) {
        if (coreFileName.size() >= suffix.size() &&
            coreFileName.substr(coreFileName.size() - suffix.size()) == suffix) {
            return std::string(coreFileName.substr(0, coreFileName.size() - suffix.size()));
        }
    }
    return std::string(coreFileName);
}

}  // namespace CoreMatrix
}  // namespace vantle
