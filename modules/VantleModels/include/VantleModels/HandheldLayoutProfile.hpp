#pragma once

// Which physical controls a handheld model has and how they are arranged, decided by a fixed table
// from the model's manifest entry id. Read by the controls pane, the key-binding editor, the drawn
// handheld preview and its blockout. Plain data: callable from any thread.

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

struct HandheldLayoutProfile {
    enum class Form { portrait, landscape, clamshell };
    enum class Screen { fourThree, wide, square };
    enum class ShoulderPlacement { sides, top };
    enum class LeftControlOrder { dpadAboveStick, stickAboveDpad };
    enum class FaceLegend { nintendo, xbox, unlabeled };

    Form form = Form::landscape;
    Screen screen = Screen::wide;
    ShoulderPlacement shoulders = ShoulderPlacement::top;
    bool hasLeftStick = true;
    bool hasRightStick = true;
    LeftControlOrder leftControlOrder = LeftControlOrder::dpadAboveStick;
    bool hasDpad = true;
    bool hasShoulders = true;
    bool hasTriggers = true;
    bool hasStartSelect = true;
    bool hasSecondScreen = false;
    FaceLegend faceLegend = FaceLegend::unlabeled;

    bool operator==(const HandheldLayoutProfile&) const = default;

    // The profile of a manifest entry id; no id (no handheld or no match) and an unlisted id give
    // the default profile (the member defaults above).
    static HandheldLayoutProfile forDevice(std::optional<std::string_view> entryID);

    // Width divided by height of the main screen.
    static double aspect(Screen screen);
};

// Raw values: "Vertical", "Horizontal", "Clamshell"; "4:3", "16:9", "1:1"; "Side selectors",
// "Top selectors"; "D-pad above stick", "Stick above D-pad"; "Nintendo labels", "Xbox labels",
// "Unverified labels". Parsing takes exactly these strings.
std::string_view toRawValue(HandheldLayoutProfile::Form value);
std::string_view toRawValue(HandheldLayoutProfile::Screen value);
std::string_view toRawValue(HandheldLayoutProfile::ShoulderPlacement value);
std::string_view toRawValue(HandheldLayoutProfile::LeftControlOrder value);
std::string_view toRawValue(HandheldLayoutProfile::FaceLegend value);
std::optional<HandheldLayoutProfile::Form> formFromRawValue(std::string_view text);
std::optional<HandheldLayoutProfile::Screen> screenFromRawValue(std::string_view text);
std::optional<HandheldLayoutProfile::ShoulderPlacement> shoulderPlacementFromRawValue(std::string_view text);
std::optional<HandheldLayoutProfile::LeftControlOrder> leftControlOrderFromRawValue(std::string_view text);
std::optional<HandheldLayoutProfile::FaceLegend> faceLegendFromRawValue(std::string_view text);

}  // namespace vantle
