/*
 * Checks which controls, screen shape and form the layout profile gives to a handheld id. An id
 * without its own entry gets the default-constructed profile, a wide landscape device with the
 * full set of controls and unlabeled face buttons. Listed models are compared as whole profiles,
 * built from a form and a screen and then adjusted, so an unexpected change in any compared field
 * shows up. One test ties the profiles to the silhouette table, so a change to either table can
 * break it.
 */
#include <gtest/gtest.h>

#include <string>

#include "VantleModels/DeviceSilhouette.hpp"
#include "VantleModels/HandheldLayoutProfile.hpp"

using namespace vantle;
using P = HandheldLayoutProfile;

namespace {

// Builds the expected profile for a form. Shoulder placement follows from the form, at the sides
// for portrait and on top otherwise; fields not set here keep their default values, so changing a
// default in the profile also moves these expectations.
P make(P::Form form, P::Screen screen) {
    P p;
    p.form = form;
    p.screen = screen;
    p.shoulders = form == P::Form::portrait ? P::ShoulderPlacement::sides : P::ShoulderPlacement::top;
    return p;
}

}  // namespace

TEST(HandheldLayoutProfile, DefaultProfileForNoIdAndForUnlistedIds) {
    const P expected{};
    EXPECT_EQ(expected.form, P::Form::landscape);
    EXPECT_EQ(expected.screen, P::Screen::wide);
    EXPECT_EQ(expected.shoulders, P::ShoulderPlacement::top);
    EXPECT_EQ(expected.faceLegend, P::FaceLegend::unlabeled);
    EXPECT_TRUE(expected.hasLeftStick && expected.hasRightStick && expected.hasDpad && expected.hasShoulders &&
                expected.hasTriggers && expected.hasStartSelect);
    EXPECT_FALSE(expected.hasSecondScreen);
    // Covers a missing id, an empty one, wrong letter case and model names without an entry. They
    // must be indistinguishable from one another in the result.
    for (std::optional<std::string_view> id :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"ANBERNIC-RG405V"},
          std::optional<std::string_view>{"unknown-handheld"}, std::optional<std::string_view>{""},
          std::optional<std::string_view>{"retroid-pocket-5"}, std::optional<std::string_view>{"ayn-odin3"},
          std::optional<std::string_view>{"ayaneo-pocket-micro"}}) {
        // The message tells a missing id ("nil") from an empty one, which prints as nothing.
        EXPECT_EQ(P::forDevice(id), expected) << (id ? std::string(*id) : "nil");
    }
}

TEST(HandheldLayoutProfile, ModelsThatDifferFromTheirFormDefaults) {
    using F = P::Form;
    using S = P::Screen;
    // The id is kept as a bare pointer, which is valid here because the ids added below are string
    // literals.
    struct Case {
        const char* id;
        P expected;
    };
    std::vector<Case> cases;
    // Starts from the form's defaults, lets the tweak change the copy and stores it. The tweak is
    // a deduced parameter because each lambda has a type of its own.
    auto add = [&](const char* id, F form, S screen, auto&& tweak) {
        P p = make(form, screen);
        tweak(p);
        cases.push_back({id, p});
    };
    // For models that match their form and screen without further changes.
    auto none = [](P&) {};
    auto noSticks = [](P& p) { p.hasLeftStick = p.hasRightStick = false; };
    auto noRight = [](P& p) { p.hasRightStick = false; };
    auto stickFirst = [](P& p) { p.leftControlOrder = P::LeftControlOrder::stickAboveDpad; };
    // The one model here whose face buttons carry a verified legend; the others stay unlabeled.
    add("anbernic-rg405v", F::portrait, S::fourThree, [](P& p) { p.faceLegend = P::FaceLegend::nintendo; });
    for (auto id : {"anbernic-rg35xx", "trimui-brick", "miyoo-mini"}) add(id, F::portrait, S::fourThree, noSticks);
    for (auto id : {"retroid-pocket-classic", "ayaneo-pocket-dmg"}) add(id, F::portrait, S::fourThree, noRight);
    add("powkiddy-rgb20sx", F::portrait, S::square, none);
    for (auto id : {"anbernic-rg406v", "anbernic-rg477v", "gamemt-e6"}) add(id, F::portrait, S::fourThree, none);
    add("anbernic-rg-ds", F::clamshell, S::fourThree, [](P& p) { p.hasSecondScreen = true; });
    // Both differences are set in one tweak, as add accepts a single one per model.
    add("ayaneo-pocket-ds", F::clamshell, S::wide, [](P& p) {
        p.hasSecondScreen = true;
        p.leftControlOrder = P::LeftControlOrder::stickAboveDpad;
    });
    for (auto id : {"powkiddy-x18s", "retroid-pocket-flip", "retroid-pocket-flip2"}) add(id, F::clamshell, S::wide, none);
    add("miyoo-flip", F::clamshell, S::fourThree, none);
    // retroid-pocket-mini has the compact silhouette but the landscape form, as does
    // powkiddy-rgb30 below: the profile has no compact form, and only the screen sets such models
    // apart.
    for (auto id : {"retroid-pocket-mini", "anbernic-rg405m", "anbernic-rg406h", "anbernic-rg-slide", "retroid-pocket-2s"})
        add(id, F::landscape, S::fourThree, none);
    for (auto id : {"powkiddy-rgb30", "anbernic-rg-cube"}) add(id, F::landscape, S::square, none);
    // These models have the left stick above the D-pad, against the default order.
    for (auto id : {"anbernic-rg556", "ayn-odin", "ayn-odin-lite", "ayn-odin2", "ayn-odin2-mini", "ayn-odin2-portal"})
        add(id, F::landscape, S::wide, stickFirst);
    add("anbernic-rg-arc", F::landscape, S::wide, noSticks);

    // Looks up after the list is complete; the id in the message identifies the model, since a
    // mismatch alone shows only two profiles.
    for (const auto& c : cases) EXPECT_EQ(P::forDevice(c.id), c.expected) << c.id;
}

TEST(HandheldLayoutProfile, EveryListedModelHasEveryButtonGroupAndAFormFromItsSilhouette) {
    for (auto silhouette : allDeviceSilhouettes) {
        for (std::string_view id : deviceSilhouetteEntryIDs(silhouette)) {
            const P p = P::forDevice(id);
            EXPECT_TRUE(p.hasDpad && p.hasShoulders && p.hasTriggers && p.hasStartSelect) << id;
            // Four silhouettes map onto three forms: compact and landscape both end in the
            // landscape branch. A new silhouette would also land there without notice, so this
            // expression has to be extended together with the enumeration.
            const P::Form form = silhouette == DeviceSilhouette::portrait    ? P::Form::portrait
                                 : silhouette == DeviceSilhouette::clamshell ? P::Form::clamshell
                                                                             : P::Form::landscape;
            EXPECT_EQ(p.form, form) << id;
            // The xbox legend exists as a value, but no listed model may claim it.
            EXPECT_NE(p.faceLegend, P::FaceLegend::xbox) << id;
        }
    }
}

TEST(HandheldLayoutProfile, RawValuesRoundTripAndRejectOtherSpellings) {
    // The round trip holds for any consistent set of texts, so it would not notice a renamed raw
    // value; the literal checks further down catch that for two of them.
    for (auto v : {P::Form::portrait, P::Form::landscape, P::Form::clamshell})
        EXPECT_EQ(formFromRawValue(toRawValue(v)), v);
    for (auto v : {P::Screen::fourThree, P::Screen::wide, P::Screen::square})
        EXPECT_EQ(screenFromRawValue(toRawValue(v)), v);
    for (auto v : {P::ShoulderPlacement::sides, P::ShoulderPlacement::top})
        EXPECT_EQ(shoulderPlacementFromRawValue(toRawValue(v)), v);
    for (auto v : {P::LeftControlOrder::dpadAboveStick, P::LeftControlOrder::stickAboveDpad})
        EXPECT_EQ(leftControlOrderFromRawValue(toRawValue(v)), v);
    for (auto v : {P::FaceLegend::nintendo, P::FaceLegend::xbox, P::FaceLegend::unlabeled})
        EXPECT_EQ(faceLegendFromRawValue(toRawValue(v)), v);
    // Raw values need not resemble the enumerator's name, as these two show; other code has to
    // convert through toRawValue instead of assuming the spelling.
    EXPECT_EQ(toRawValue(P::Screen::wide), "16:9");
    EXPECT_EQ(toRawValue(P::FaceLegend::unlabeled), "Unverified labels");
    EXPECT_EQ(formFromRawValue("vertical"), std::nullopt);
    // A trailing space is enough to refuse the text; nothing is trimmed.
    EXPECT_EQ(screenFromRawValue("16:9 "), std::nullopt);
    EXPECT_EQ(faceLegendFromRawValue(""), std::nullopt);
}
