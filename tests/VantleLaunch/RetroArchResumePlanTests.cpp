/*
 * Checks how a RetroArch configuration text becomes a plan for automatic resume, or is refused.
 * Constructing the plan does all the work: it either leaves the original text, the updated text
 * and a list of readable changes to compare, or throws an Issue carrying the reason. Accepting
 * tests read those members directly, while the refusing ones mostly go through a helper that turns
 * the exception into a comparable case and key. Inputs are plain strings, so no file is touched.
 */
#include <gtest/gtest.h>

#include <string>

#include "VantleLaunch/RetroArchResumePlan.hpp"

using namespace vantle;
using Issue = RetroArchResumePlan::Issue;

namespace {

// Copies the key out only when the caller passes a place for it. If the text is accepted,
// ADD_FAILURE has already failed the test, so the value returned after it merely satisfies the
// return type and can't hide the mistake, even where ambiguous was expected.
Issue::Case refusal(const std::string& text, std::string* key = nullptr) {
    try {
        RetroArchResumePlan plan(text);
    } catch (const Issue& issue) {
        if (key) *key = issue.key();
        return issue.issueCase();
    }
    ADD_FAILURE() << "accepted: " << text;
    return Issue::Case::ambiguous;
}

}  // namespace

TEST(RetroArchResumePlan, NothingToChangeKeepsTheTextByteForByte) {
    for (const std::string interval : {"10", "30", "1"}) {
        // CRLF endings survive only because nothing is edited; the Edits test shows a changed text
        // coming out with plain LF.
        const std::string text = "savestate_auto_save = \"true\"\r\nsavestate_auto_load = \"true\"\r\nautosave_interval = \"" +
                                 interval + "\"\r\n";
        const RetroArchResumePlan plan(text);
        EXPECT_TRUE(plan.changes.empty());
        EXPECT_EQ(plan.updated, text);
        EXPECT_EQ(plan.original, text);
    }
}

TEST(RetroArchResumePlan, Edits) {
    // Absent keys are appended after the existing lines, in the order save, load, interval.
    RetroArchResumePlan plan("video_driver = \"gl\"\n");
    EXPECT_EQ(plan.updated,
              "video_driver = \"gl\"\nsavestate_auto_save = \"true\"\nsavestate_auto_load = \"true\"\nautosave_interval = \"10\"\n");
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(plan.changes, (std::vector<std::string>{"Save a state when closing a game", "Resume that state when opening a game",
                                                      "Write in-game saves every 10 seconds"}));

    // A present key is rewritten where it stands, so x = 1 stays between its neighbours. An
    // interval of 5 is already positive and is kept, not raised to 10.
    plan = RetroArchResumePlan("savestate_auto_save = \"false\"\r\nx = 1\r\nsavestate_auto_load = \"true\"\r\nautosave_interval = \"5\"\r\n");
    EXPECT_EQ(plan.updated, "savestate_auto_save = \"true\"\nx = 1\nsavestate_auto_load = \"true\"\nautosave_interval = \"5\"\n");
    EXPECT_EQ(plan.changes, std::vector<std::string>{"Save a state when closing a game"});

    // Zero, negative, empty and non-numeric intervals all count as no interval and are replaced by
    // 10.
    for (const std::string interval : {"0", "-1", "", "ten"}) {
        plan = RetroArchResumePlan("savestate_auto_save = \"true\"\nsavestate_auto_load = \"true\"\nautosave_interval = \"" + interval + "\"\n");
        EXPECT_EQ(plan.changes, std::vector<std::string>{"Write in-game saves every 10 seconds"}) << interval;
        EXPECT_NE(plan.updated.find("autosave_interval = \"10\""), std::string::npos);
    }

    // A duplicated key outside the guarded list is accepted and both lines stay.
    plan = RetroArchResumePlan("savefile_directory = \"/a\"\nsavefile_directory = \"/b\"\n");
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(plan.updated.rfind("savefile_directory = \"/a\"\nsavefile_directory = \"/b\"\n", 0), 0u);
    // Achievements without hardcore mode are fine.
    EXPECT_NO_THROW(RetroArchResumePlan("cheevos_enable = \"true\"\ncheevos_hardcore_mode_enable = \"false\"\n"));
}

TEST(RetroArchResumePlan, Refusals) {
    std::string key;
    // Equal values don't excuse a duplicate of a guarded key.
    EXPECT_EQ(refusal("cheevos_enable = \"true\"\ncheevos_enable = \"true\"\n", &key), Issue::Case::ambiguous);
    EXPECT_EQ(key, "cheevos_enable");
    // The earlier key of the list is reported, not the earlier line.
    EXPECT_EQ(refusal("autosave_interval = 1\nautosave_interval = 2\nsavestate_auto_load = a\nsavestate_auto_load = b\n", &key),
              Issue::Case::ambiguous);
    EXPECT_EQ(key, "savestate_auto_load");
    // The include is reported ahead of the duplicated key that follows it.
    EXPECT_EQ(refusal("#include \"/x.cfg\"\nsavestate_auto_save = 1\nsavestate_auto_save = 2\n"), Issue::Case::includes);
    // Leading spaces are skipped and only the #include prefix counts, so even this prose comment
    // is refused.
    EXPECT_EQ(refusal("  #includes are described in the manual\n"), Issue::Case::includes);
    EXPECT_EQ(refusal("cheevos_enable = \"true\"\ncheevos_hardcore_mode_enable = \"true\"\n"), Issue::Case::hardcore);

    try {
        RetroArchResumePlan plan("savestate_auto_save = a\nsavestate_auto_save = a\n");
    } catch (const Issue& issue) {
        EXPECT_STREQ(issue.what(), "This configuration has conflicting entries for savestate_auto_save. Review it in RetroArch first.");
    }
    EXPECT_STREQ(Issue::includes().what(),
                 "This configuration inherits settings from another file. Review its settings in RetroArch before enabling "
                 "automatic resume.");
    EXPECT_STREQ(Issue::hardcore().what(),
                 "Hardcore achievements restrict automatic resume. Choose your achievements preference in RetroArch first.");
}
