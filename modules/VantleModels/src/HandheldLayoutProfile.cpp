/*
 * Builds the layout profile of a handheld from its entry id and converts the profile's enums to
 * and from text. forDevice starts from a default profile and fills it in steps: the silhouette
 * gives the form, the id and the form give the screen shape, the form gives the shoulder
 * placement, and lists of ids settle the rest. The form has to be set first because the later
 * steps read it. For the texts, one table per enum serves both directions through name and parse,
 * so writing and reading cannot drift apart.
 */
#include "VantleModels/HandheldLayoutProfile.hpp"

#include <algorithm>
#include <initializer_list>

#include "VantleModels/DeviceSilhouette.hpp"

namespace vantle {

namespace {

using Profile = HandheldLayoutProfile;

// Compares whole ids exactly, so "ayn-odin" in a list does not cover "ayn-odin2"; each variant has
// to be listed by itself.
bool listed(std::string_view id, std::initializer_list<std::string_view> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The match is exact, including case and spaces, and a text in no row gives nullopt.
template <typename Enum, size_t N>
std::optional<Enum> parse(std::string_view text, const std::array<std::pair<Enum, std::string_view>, N>& table) {
    for (const auto& entry : table) {
        if (entry.second == text) return entry.first;
    }
    return std::nullopt;
}

// A value in no row gives an empty text, which parse could not turn back into that value, so a new
// enumerator needs a row in its table. The returned view points at a string literal and stays
// valid.
template <typename Enum, size_t N>
std::string_view name(Enum value, const std::array<std::pair<Enum, std::string_view>, N>& table) {
    for (const auto& entry : table) {
        if (entry.first == value) return entry.second;
    }
    return {};
}

// These texts are also what formFromRawValue reads, so rewording one makes earlier text
// unreadable. Keep the array size equal to the number of rows: a larger size compiles and adds a
// pair with an empty text, which parse would then match.
constexpr std::array<std::pair<Profile::Form, std::string_view>, 3> formNames{{
    {Profile::Form::portrait, "Vertical"},
    {Profile::Form::landscape, "Horizontal"},
    {Profile::Form::clamshell, "Clamshell"},
}};
constexpr std::array<std::pair<Profile::Screen, std::string_view>, 3> screenNames{{
    {Profile::Screen::fourThree, "4:3"},
    {Profile::Screen::wide, "16:9"},
    {Profile::Screen::square, "1:1"},
}};
constexpr std::array<std::pair<Profile::ShoulderPlacement, std::string_view>, 2> shoulderNames{{
    {Profile::ShoulderPlacement::sides, "Side selectors"},
    {Profile::ShoulderPlacement::top, "Top selectors"},
}};
constexpr std::array<std::pair<Profile::LeftControlOrder, std::string_view>, 2> orderNames{{
    {Profile::LeftControlOrder::dpadAboveStick, "D-pad above stick"},
    {Profile::LeftControlOrder::stickAboveDpad, "Stick above D-pad"},
}};
constexpr std::array<std::pair<Profile::FaceLegend, std::string_view>, 3> legendNames{{
    {Profile::FaceLegend::nintendo, "Nintendo labels"},
    {Profile::FaceLegend::xbox, "Xbox labels"},
    {Profile::FaceLegend::unlabeled, "Unverified labels"},
}};

}  // namespace

// The switch has no default, so that the compiler can warn about a case left out. The return after
// it covers a value outside the enum.
double HandheldLayoutProfile::aspect(Screen screen) {
    switch (screen) {
    case Screen::fourThree: return 4.0 / 3.0;
    case Screen::wide: return 16.0 / 9.0;
    case Screen::square: return 1.0;
    }
    return 1.0;
}

HandheldLayoutProfile HandheldLayoutProfile::forDevice(std::optional<std::string_view> entryID) {
    Profile profile;
    // Without an id the default profile is returned as it is; an id that is in none of the lists
    // still passes through every step below.
    if (!entryID) return profile;
    const std::string_view id = *entryID;

    const auto silhouette = deviceSilhouette(id);
    if (silhouette == DeviceSilhouette::portrait) {
        profile.form = Form::portrait;
    } else if (silhouette == DeviceSilhouette::clamshell) {
        profile.form = Form::clamshell;
    } else {
        // Any silhouette other than portrait or clamshell is treated as landscape.
        profile.form = Form::landscape;
    }

    // The first list that holds the id wins over the form. Ids in no list get a wide screen for
    // landscape and 4:3 for the other forms, so a list entry is needed where a device differs from
    // that, such as a square one.
    if (listed(id, {"anbernic-rg-cube", "powkiddy-rgb30", "powkiddy-rgb20sx"})) {
        profile.screen = Screen::square;
    } else if (listed(id, {"anbernic-rg405v", "anbernic-rg405m", "anbernic-rg406v", "anbernic-rg406h",
                           "anbernic-rg-slide", "retroid-pocket-2s", "retroid-pocket-mini"})) {
        profile.screen = Screen::fourThree;
    } else if (listed(id, {"retroid-pocket-flip", "retroid-pocket-flip2", "powkiddy-x18s", "ayaneo-pocket-ds"})) {
        profile.screen = Screen::wide;
    } else {
        profile.screen = profile.form == Form::landscape ? Screen::wide : Screen::fourThree;
    }

    profile.shoulders = profile.form == Form::portrait ? ShoulderPlacement::sides : ShoulderPlacement::top;
    profile.faceLegend = id == "anbernic-rg405v" ? FaceLegend::nintendo : FaceLegend::unlabeled;
    // The lists are independent of one another: "ayaneo-pocket-ds" is named for the wide screen,
    // for the second screen and for the stick above the D-pad. A new device has to be added to
    // each list that applies.
    profile.hasSecondScreen = listed(id, {"anbernic-rg-ds", "ayaneo-pocket-ds"});
    profile.leftControlOrder = listed(id, {"ayn-odin", "ayn-odin-lite", "ayn-odin2", "ayn-odin2-mini",
                                           "ayn-odin2-portal", "anbernic-rg556", "ayaneo-pocket-ds"})
                                   ? LeftControlOrder::stickAboveDpad
                                   : LeftControlOrder::dpadAboveStick;
    // There is no final else: an id in neither list keeps the stick flags of the default profile.
    if (listed(id, {"anbernic-rg35xx", "trimui-brick", "miyoo-mini", "anbernic-rg-arc"})) {
        profile.hasLeftStick = false;
        profile.hasRightStick = false;
    } else if (listed(id, {"retroid-pocket-classic", "ayaneo-pocket-dmg"})) {
        profile.hasLeftStick = true;
        profile.hasRightStick = false;
    }
    return profile;
}

// The enum type selects the overload and with it the table. The readers below need separate names,
// because functions cannot be overloaded on their return type alone.
std::string_view toRawValue(HandheldLayoutProfile::Form value) { return name(value, formNames); }
std::string_view toRawValue(HandheldLayoutProfile::Screen value) { return name(value, screenNames); }
std::string_view toRawValue(HandheldLayoutProfile::ShoulderPlacement value) { return name(value, shoulderNames); }
std::string_view toRawValue(HandheldLayoutProfile::LeftControlOrder value) { return name(value, orderNames); }
std::string_view toRawValue(HandheldLayoutProfile::FaceLegend value) { return name(value, legendNames); }
std::optional<HandheldLayoutProfile::Form> formFromRawValue(std::string_view text) { return parse(text, formNames); }
std::optional<HandheldLayoutProfile::Screen> screenFromRawValue(std::string_view text) {
    return parse(text, screenNames);
}
std::optional<HandheldLayoutProfile::ShoulderPlacement> shoulderPlacementFromRawValue(std::string_view text) {
    return parse(text, shoulderNames);
}
std::optional<HandheldLayoutProfile::LeftControlOrder> leftControlOrderFromRawValue(std::string_view text) {
    return parse(text, orderNames);
}
std::optional<HandheldLayoutProfile::FaceLegend> faceLegendFromRawValue(std::string_view text) {
    return parse(text, legendNames);
}

}  // namespace vantle
