/*
 * Checks byte for byte what the scrcpy wire code puts out, without a handheld or a socket. The
 * first two tests follow the server's launch: launch() turns settings into options and
 * serverCommand() joins them into one shell line, refusing words the shell would split or act on.
 * The others serialize control messages and the gamepad and keyboard reports carried in them as
 * UHID input. Message headers put the high byte first while gamepad reports put the low byte
 * first, so both orders meet in one message.
 */
#include <gtest/gtest.h>

#include "VantleNativeStream/ScrcpyWire.hpp"
#include "VantleStream/StreamError.hpp"

using namespace vantle::ScrcpyWire;
using Bytes = std::vector<std::uint8_t>;

// An option is left out when the server would use that value anyway: here a bit rate of 8,000,000,
// a size or frame rate of 0, and display 0. Turning sound off adds audio=false and drops
// audio_codec=raw. The vectors are compared in order, so moving an option in launch() breaks the
// rows too.
TEST(ServerArg, OnlyWhatDiffersFromTheServersDefaultsInAFixedOrder) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* what;
        Args got;
        Args expected;
    };
    const Case cases[] = {
        {"1080p with sound on a new display whose content is kept",
         ServerArg::launch(0xbeef, 1920, 16'000'000, 60, true, std::nullopt, std::string("1920x1080/240"), "warn", true),
         {"scid=0000beef", "log_level=warn", "max_size=1920", "video_bit_rate=16000000", "max_fps=60", "tunnel_forward=true",
          "clipboard_autosync=false", "stay_awake=true", "audio_codec=raw", "new_display=1920x1080/240",
          "vd_system_decorations=false", "vd_destroy_content=false"}},
        {"720p at the server's own bit rate, without sound, on the handheld's screen",
         ServerArg::launch(0xbeef, 1280, 8'000'000, 60, false, std::nullopt, std::nullopt, "info", true),
         {"scid=0000beef", "log_level=info", "max_size=1280", "max_fps=60", "audio=false", "tunnel_forward=true",
          "clipboard_autosync=false", "stay_awake=true"}},
        {"an empty size asks for no display, and so no content preservation either",
         ServerArg::launch(0xbeef, 1280, 8'000'000, 60, false, std::nullopt, std::string(), "warn", true),
         {"scid=0000beef", "log_level=warn", "max_size=1280", "max_fps=60", "audio=false", "tunnel_forward=true",
          "clipboard_autosync=false", "stay_awake=true"}},
        {"a new display whose content goes with it",
         ServerArg::launch(0xbeef, 1920, 16'000'000, 60, true, std::nullopt, std::string("1920x1080"), "warn", false),
         {"scid=0000beef", "log_level=warn", "max_size=1920", "video_bit_rate=16000000", "max_fps=60", "tunnel_forward=true",
          "clipboard_autosync=false", "stay_awake=true", "audio_codec=raw", "new_display=1920x1080",
          "vd_system_decorations=false"}},
        {"another display is named; display 0 is the server's own choice",
         ServerArg::launch(0xfedcba98, 0, 8'000'000, 0, true, 3, std::nullopt, "warn", false),
         {"scid=fedcba98", "log_level=warn", "tunnel_forward=true", "clipboard_autosync=false", "stay_awake=true",
          "audio_codec=raw", "display_id=3"}},
        {"display 0", ServerArg::launch(0x7fffffff, 0, 8'000'000, 0, true, 0, std::nullopt, "warn", false),
         {"scid=7fffffff", "log_level=warn", "tunnel_forward=true", "clipboard_autosync=false", "stay_awake=true",
          "audio_codec=raw"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

    // The longest line: twelve options, 233 characters between them.
    const auto longest =
        ServerArg::launch(0x7abcdef0, 1920, 16'000'000, 60, true, std::nullopt, std::string("1920x1080/240"), "warn", true);
    // One space goes between neighbours, so twelve options need eleven: 222 characters of options
    // and 11 spaces make 233.
    std::size_t characters = longest.size() - 1;
    for (const auto& option : longest) characters += option.size();
    EXPECT_EQ(longest.size(), 12u);
    EXPECT_EQ(characters, 233u);
}

TEST(ServerArg, CommandLine) {
    EXPECT_EQ(ServerArg::serverCommand("/data/local/tmp/scrcpy-server-vantle.jar", "4.1", {"scid=00000001", "video=true"}),
              "CLASSPATH=/data/local/tmp/scrcpy-server-vantle.jar app_process / com.genymobile.scrcpy.Server 4.1 "
              "scid=00000001 video=true");

    // The line goes to the shell unquoted: a display size or any other piece that would run a
    // second command, or split into more words, is refused.
    const auto withSize = [](const std::string& size) {
        return ServerArg::serverCommand("/data/local/tmp/scrcpy-server-vantle.jar", "4.1",
                                        ServerArg::launch(1, 1920, 16'000'000, 60, true, std::nullopt, size, "warn", false));
    };
    // The blanks on both sides show that the size arrived as one whole word, so "x" and "/" must
    // stay allowed.
    EXPECT_NE(withSize("1920x1080/240").find(" new_display=1920x1080/240 "), std::string::npos);
    for (const char* size : {"1920x1080;reboot", "1920x1080 $(id)", "1x1`id`", "1x1\nreboot", "1x1|sh", "1x1'"}) {
        EXPECT_THROW(withSize(size), vantle::StreamError) << size;
    }
    // In an unquoted line an empty option would vanish without a trace, so it is refused instead
    // of being joined in.
    EXPECT_THROW(ServerArg::serverCommand("/j.jar", "4.1", {"video=true", ""}), vantle::StreamError);

    // The refusal is the stream's own error, telling the user which option stopped the start.
    try {
        // With no options given, the path itself is what gets refused: the check covers the jar
        // too, and the message still calls it an option.
        ServerArg::serverCommand("/data/local/tmp/a b.jar", "4.1", {});
        ADD_FAILURE() << "a path with a space was accepted";
    } catch (const vantle::StreamError& error) {
        EXPECT_EQ(error.errorCase(), vantle::StreamError::Case::serverStartFailed);
        EXPECT_EQ(error.message(),
                  "The stream server didn't start on the handheld (its option \"/data/local/tmp/a b.jar\" is not a "
                  "plain word)");
    }
}

// Numbers of several bytes go high byte first. A keycode message is always 14 bytes: type, action
// and three four-byte numbers, so -2 becomes FF FF FF FE. Lengths count bytes, not letters: "hé"
// is 3, as é takes two bytes in UTF-8.
TEST(ControlMessage, SerializedForms) {
    struct Case {
        ControlMessage message;
        Bytes bytes;
    };
    const Case cases[] = {
        {ControlMessage::injectKeycode(ControlMessage::Action::down, ControlMessage::Keycode::back),
         {0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
        {ControlMessage::injectKeycode(ControlMessage::Action::up, -2, 0x01020304, 0xA0B0C0D0),
         {0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}},
        {ControlMessage::injectText("hé"), {1, 0, 0, 0, 3, 'h', 0xC3, 0xA9}},
        {ControlMessage::backOrScreenOn(ControlMessage::Action::up), {4, 1}},
        {ControlMessage::setDisplayPower(true), {0x0A, 0x01}},
        {ControlMessage::setDisplayPower(false), {0x0A, 0x00}},
        {ControlMessage::uhidInput(2, {9, 8, 7}), {0x0D, 0, 2, 0, 3, 9, 8, 7}},
        {ControlMessage::uhidDestroy(2), {0x0E, 0x00, 0x02}},
        {ControlMessage::uhidCreate(0x0102, 0x0304, 0x0506, "Pad", {0xAA, 0xBB}),
         {0x0C, 1, 2, 3, 4, 5, 6, 4, 'P', 'a', 'd', 0, 0, 2, 0xAA, 0xBB}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.message.serialized(), c.bytes);
}

TEST(ControlMessage, LongTextAndNamesAreCut) {
    const auto text = ControlMessage::injectText(std::string(400, 'x')).serialized();
    // One type byte, four length bytes, then the text cut from 400 to 300 bytes. The length is
    // that of the cut text: 300 is 0x012C.
    ASSERT_EQ(text.size(), 1u + 4 + 300);
    EXPECT_EQ((Bytes{text.begin(), text.begin() + 5}), (Bytes{1, 0, 0, 0x01, 0x2C}));

    // The name's length is a single byte and counts the closing zero, so at most 254 + 1 = 255
    // fits. The name fills bytes 8 to 262, and the two-byte size of the empty descriptor ends the
    // message.
    const auto create = ControlMessage::uhidCreate(1, 2, 3, std::string(300, 'n'), {}).serialized();
    EXPECT_EQ(create[7], 255);  // 254 name bytes and the zero byte
    EXPECT_EQ(create[7 + 255], 0);
    EXPECT_EQ(create.size(), 8u + 255 + 2);

    // Input data is not cut as text is: 70000 bytes exceed the 65535 a two-byte length can hold,
    // and a shortened report would be a different one.
    EXPECT_THROW(ControlMessage::uhidInput(1, Bytes(70000)).serialized(), std::length_error);
}

TEST(GamepadReport, NeutralAndFullReports) {
    // A centred stick axis is 0x8000, sent as 00 80. Four axes and two triggers at two bytes each,
    // two bytes of buttons and one for the hat make 15.
    EXPECT_EQ(GamepadReport{}.serialized(), (Bytes{0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}));

    GamepadReport report;
    report.lx = 0x0102;
    report.ly = 0;
    report.rx = 0xFFFF;
    report.ry = 0x1234;
    report.lt = GamepadReport::triggerMax;
    report.rt = 1;
    report.buttons = GamepadReport::Button::a | GamepadReport::Button::start | GamepadReport::Button::r3;
    report.hat = GamepadReport::Hat::left;
    // Here lx 0x0102 goes out as 02 01. A full trigger is 0x7FFF, half the range of a stick axis.
    // The three buttons are joined in one 16-bit field, 0x4801, sent as 01 48.
    EXPECT_EQ(report.serialized(),
              (Bytes{0x02, 0x01, 0, 0, 0xFF, 0xFF, 0x34, 0x12, 0xFF, 0x7F, 1, 0, 0x01, 0x48, 7}));
    EXPECT_NE(report, GamepadReport{});

    // The header gives the type, device id 1 and size 15, high byte first; the report follows
    // unchanged, low byte first.
    const auto input = report.inputMessage().serialized();
    EXPECT_EQ((Bytes{input.begin(), input.begin() + 5}), (Bytes{0x0D, 0, 1, 0, 15}));
    EXPECT_EQ((Bytes{input.begin() + 5, input.end()}), report.serialized());
}

TEST(GamepadReport, DescriptorAndCreateMessage) {
    const auto& descriptor = GamepadReport::reportDescriptor();
    ASSERT_EQ(descriptor.size(), 80u);
    EXPECT_EQ((Bytes{descriptor.begin(), descriptor.begin() + 8}), (Bytes{0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0xA1, 0x00}));
    EXPECT_EQ((Bytes{descriptor.end() - 4, descriptor.end()}), (Bytes{0x81, 0x42, 0xC0, 0xC0}));

    const auto create = GamepadReport::createMessage().serialized();
    // An Xbox 360 pad's id and name, as the server's own client announces its gamepad.
    const std::string name = "Microsoft X-Box 360 Pad";
    // The name's 23 characters and its closing zero give a length of 24. The descriptor's size
    // follows the name: 80 is 0x0050.
    Bytes head{0x0C, 0x00, 0x01, 0x04, 0x5E, 0x02, 0x8E, static_cast<std::uint8_t>(name.size() + 1)};
    head.insert(head.end(), name.begin(), name.end());
    head.insert(head.end(), {0x00, 0x00, 0x50});
    ASSERT_EQ(create.size(), head.size() + 80);
    EXPECT_EQ((Bytes{create.begin(), create.begin() + static_cast<std::ptrdiff_t>(head.size())}), head);
    EXPECT_EQ((Bytes{create.end() - 80, create.end()}), descriptor);
}

TEST(KeyboardReport, KeepsSixKeysAndSerializes) {
    // The report has six key places, so a seventh key is dropped without an error.
    EXPECT_EQ(KeyboardReport({1, 2, 3, 4, 5, 6, 7}).keys(), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(KeyboardReport({KeyboardReport::Usage::escape}).serialized(), (Bytes{0, 0, 0x29, 0, 0, 0, 0, 0}));
    EXPECT_EQ(KeyboardReport().serialized(), Bytes(8, 0));

    const auto& descriptor = KeyboardReport::reportDescriptor();
    ASSERT_EQ(descriptor.size(), 63u);
    EXPECT_EQ(descriptor.back(), 0xC0);
    const auto create = KeyboardReport::createMessage().serialized();
    EXPECT_EQ((Bytes{create.begin(), create.begin() + 8}), (Bytes{0x0C, 0, 2, 0x12, 0x09, 0x50, 0x50, 16}));
    // The last 65 bytes are the two-byte descriptor size, 63 or 0x003F, and the descriptor itself.
    EXPECT_EQ((Bytes{create.end() - 65, create.end() - 63}), (Bytes{0x00, 0x3F}));
}
