/*
 * Checks the text exchanged with the handheld companion, without any device. Outgoing, command()
 * turns an action and its extras into one `am broadcast` line, compared here as a whole string, so
 * a change in spacing, quoting or order fails. Incoming, broadcastReply wraps base64 JSON in the
 * output `am` prints, and decodeStatus must give back either a complete status record or an empty
 * optional.
 */
#include <gtest/gtest.h>

#include <string>

#include "VantleADB/ADBError.hpp"
#include "VantleADB/AndroidCompanion.hpp"
#include "VantleADB/Crypto.hpp"

using namespace vantle;
using Action = AndroidCompanion::Action;

namespace {

// Ends in a dot so that the action's text joins on directly: prefix + "STATUS" names the action
// app.vantle.companion.STATUS. Android withholds broadcasts from an app in the stopped state, such
// as one just installed and not yet opened, unless --include-stopped-packages is given.
const std::string prefix =
    "am broadcast --receiver-foreground --include-stopped-packages -n app.vantle.companion/.BridgeReceiver "
    "-a app.vantle.companion.";

std::string encoded(std::string_view json) { return crypto::base64Encode(crypto::bytesOf(json)); }

// What `am broadcast` prints when the receiver set result data.
std::string broadcastReply(std::string_view json, bool quoted = true) {
    const auto data = encoded(json);
    // The first line also names the package and an action, so the decoder has to look for "data="
    // and cannot rely on position.
    return "Broadcasting: Intent { act=app.vantle.companion.STATUS flg=0x10400000 "
           "cmp=app.vantle.companion/.BridgeReceiver (has extras) }\n"
           "Broadcast completed: result=-1, data=" +
           (quoted ? "\"" + data + "\"" : data) + "\n";
}

// The two flags differ, so a decoder that swapped them would be caught. The "battery" key matches
// no field checked below and must not stop the record from decoding.
const std::string fullStatus =
    R"({"version": 12, "enabled": true, "permission": false, "network": "Home 5G", "status": "Waiting for Wi-Fi",)"
    R"( "request": "r-1", "requestToken": "tok", "requestKind": "return", "battery": 80})";

}  // namespace

TEST(CompanionProtocol, CommandLinesHaveTheFixedPrefixSortedQuotedExtrasAndTheWirelessFlag) {
    EXPECT_EQ(AndroidCompanion::command(Action::status, {}, false), prefix + "STATUS --ez wireless false");
    EXPECT_EQ(AndroidCompanion::command(Action::closePause, {}, true), prefix + "CLOSE_PAUSE --ez wireless true");
    EXPECT_EQ(AndroidCompanion::command(Action::setup, {{"network", "Home"}}, false),
              prefix + "SETUP --es 'network' 'Home' --ez wireless false");
    // Inside single quotes a shell has no escape, so the quote is closed, an escaped quote added
    // and the quoting reopened: O'Brien becomes 'O'\''Brien'.
    EXPECT_EQ(AndroidCompanion::command(Action::result, {{"message", "O'Brien"}}, false),
              prefix + "RESULT --es 'message' 'O'\\''Brien' --ez wireless false");

    // Shorter keys before longer ones, upper case before lower case, byte order otherwise.
    const auto poll = AndroidCompanion::command(
        Action::poll,
        {{"transport", "usb"}, {"token", ""}, {"system", "Game Boy"}, {"macID", "ID"}, {"mac", "Desk PC"},
         {"gameID", "42"}, {"game", "Tetris; rm -rf /"}, {"busy", "false"}, {"artwork", "/9j/4A=="}},
        true);
    // The extras above are given in reverse order, so this order can only come from sorting. The
    // empty token is still sent as '', and the semicolon in the game name stays inside its quotes
    // as plain text.
    EXPECT_EQ(poll, prefix +
                        "POLL --es 'artwork' '/9j/4A==' --es 'busy' 'false' --es 'game' 'Tetris; rm -rf /' "
                        "--es 'gameID' '42' --es 'mac' 'Desk PC' --es 'macID' 'ID' --es 'system' 'Game Boy' "
                        "--es 'token' '' --es 'transport' 'usb' --ez wireless true");
    // Bytes compare as unsigned: B is 0x42, b is 0x62, z is 0x7A, and é begins with 0xC3 in UTF-8,
    // so it comes last. Comparing signed chars would put it first.
    EXPECT_EQ(AndroidCompanion::command(Action::pauseButton, {{"b", "1"}, {"B", "2"}, {"é", "3"}, {"z", "4"}}, false),
              prefix + "PAUSE_BUTTON --es 'B' '2' --es 'b' '1' --es 'z' '4' --es 'é' '3' --ez wireless false");

    // A value that cannot travel in one handheld command line is refused, not sent.
    EXPECT_THROW(AndroidCompanion::command(Action::result, {{"message", "two\nlines"}}, false), ADBError);
}

TEST(CompanionProtocol, ActionsHaveTheirTextsAndTimeOuts) {
    struct Case {
        Action action;
        const char* text;
        double timeout;
    };
    const Case cases[] = {{Action::status, "STATUS", 4},           {Action::setup, "SETUP", 15},
                          {Action::poll, "POLL", 4},               {Action::result, "RESULT", 4},
                          {Action::pauseButton, "PAUSE_BUTTON", 15}, {Action::closePause, "CLOSE_PAUSE", 15}};
    for (const auto& c : cases) {
        EXPECT_EQ(AndroidCompanion::toStoredText(c.action), c.text);
        // The text must lead back to the same action, so a new action needs a row here and an
        // entry in both directions.
        EXPECT_EQ(AndroidCompanion::actionFromStoredText(c.text), c.action);
        EXPECT_EQ(AndroidCompanion::timeoutSeconds(c.action), c.timeout);
    }
    // The lookup takes exact texts only: neither another letter case nor a known text with
    // something after it is accepted.
    EXPECT_FALSE(AndroidCompanion::actionFromStoredText("status").has_value());
    EXPECT_FALSE(AndroidCompanion::actionFromStoredText("STATUS; reboot").has_value());
}

TEST(CompanionProtocol, RepliesDecodeIntoTheStatusRecord) {
    const auto status = AndroidCompanion::decodeStatus(broadcastReply(fullStatus));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->version, 12);
    EXPECT_TRUE(status->enabled);
    EXPECT_FALSE(status->permission);
    EXPECT_EQ(status->network, "Home 5G");
    EXPECT_EQ(status->status, "Waiting for Wi-Fi");
    EXPECT_EQ(status->request, "r-1");
    EXPECT_EQ(status->requestToken, "tok");
    EXPECT_EQ(status->requestKind, "return");

    // Without the quotes the same; only the first "data=" counts.
    EXPECT_EQ(AndroidCompanion::decodeStatus(broadcastReply(fullStatus, false)), status);
    const auto other = R"({"version": 1, "enabled": false, "permission": false, "network": "", "status": ""})";
    EXPECT_EQ(AndroidCompanion::decodeStatus(broadcastReply(fullStatus) + broadcastReply(other)), status);
    // The same two replies the other way round, so the result depends on position and not on which
    // record is fuller.
    EXPECT_EQ(AndroidCompanion::decodeStatus(broadcastReply(other) + broadcastReply(fullStatus))->version, 1);

    // A null "request" and the two absent keys end alike, as empty optionals. An empty network is
    // still a value, and a negative version is accepted.
    const auto minimal = AndroidCompanion::decodeStatus(broadcastReply(
        R"({"version": -3, "enabled": false, "permission": true, "network": "", "status": "ok", "request": null})"));
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(minimal->version, -3);
    EXPECT_FALSE(minimal->request.has_value());
    EXPECT_FALSE(minimal->requestToken.has_value());
    EXPECT_FALSE(minimal->requestKind.has_value());
}

TEST(CompanionProtocol, MalformedRepliesGiveNoStatus) {
    const std::string good = encoded(fullStatus);
    // Each entry breaks one rule. Dropping the first character leaves a base64 length one short of
    // a multiple of four. 9223372036854775808 is 2^63, one more than a signed 64-bit integer
    // holds, and the byte 0xFF never occurs in UTF-8. The last entry is a valid record followed by
    // spaces, which JSON allows, so only the length limit can reject it.
    const std::string cases[] = {
        "",
        "Broadcast completed: result=0\n",                         // no data at all
        "Broadcast completed: result=0, data=\"\"\n",              // nothing after the quote
        "Broadcast completed: result=0, data=\"" + good.substr(1) + "\"",  // length not a multiple of four
        "Broadcast completed: result=0, data=\"" + good + "=\"",   // one padding character too many
        "data=!" + good,                                            // the run must follow at once
        "data=" + encoded("not json"),
        "data=" + encoded("[1, 2, 3]"),
        "data=" + encoded(R"({"version": 1, "enabled": true, "permission": true, "status": "no network"})"),
        "data=" + encoded(R"({"version": "1", "enabled": true, "permission": true, "network": "", "status": ""})"),
        "data=" + encoded(R"({"version": 1.5, "enabled": true, "permission": true, "network": "", "status": ""})"),
        "data=" + encoded(R"({"version": 9223372036854775808, "enabled": true, "permission": true, "network": "", "status": ""})"),
        "data=" + encoded(R"({"version": 1, "enabled": 1, "permission": true, "network": "", "status": ""})"),
        "data=" + encoded(R"({"version": 1, "enabled": true, "permission": true, "network": null, "status": ""})"),
        "data=" + encoded(R"({"version": 1, "enabled": true, "permission": true, "network": "", "status": "", "request": 7})"),
        "data=" + encoded("{\"version\": 1, \"enabled\": true, \"permission\": true, \"network\": \"\xff\", \"status\": \"\"}"),
        // Oversized result data is not read at all, even when it holds a sound record.
        "data=" + encoded(R"({"version": 1, "enabled": true, "permission": true, "network": "", "status": ""})" +
                          std::string(AndroidCompanion::maximumReplyBase64Length, ' ')),
    };
    for (const auto& reply : cases) {
        // Only the first 200 characters go into the failure message, because the oversized entry
        // would flood the log.
        EXPECT_FALSE(AndroidCompanion::decodeStatus(reply).has_value()) << reply.substr(0, 200);
    }

    // Every cut of a good reply either decodes to the whole status or to nothing.
    const auto whole = broadcastReply(fullStatus);
    const auto expected = AndroidCompanion::decodeStatus(whole);
    // A cut can fall on a multiple of four base64 characters and still decode, but to JSON that
    // ends too early, which must give nothing. Cuts behind the complete data, such as one that
    // loses only the last newline, may give the full status.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const auto decoded = AndroidCompanion::decodeStatus(whole.substr(0, length));
        if (decoded) {
            EXPECT_EQ(decoded, expected) << length;
        }
    }
}

TEST(CompanionProtocol, FailuresCarryTheirTexts) {
    EXPECT_EQ(AndroidCompanion::Failure::usbRequired().message(), "Connect this handheld by USB for companion setup.");
    EXPECT_EQ(AndroidCompanion::Failure::unsupported().message(), "Vantle Companion requires Android 11 or newer.");
    // The failed case carries the caller's text unchanged, while the two above have fixed texts.
    EXPECT_EQ(AndroidCompanion::Failure::failed("Anything.").message(), "Anything.");
    EXPECT_EQ(AndroidCompanion::Failure::failed("Anything.").kind(), AndroidCompanion::Failure::Case::failed);
}

