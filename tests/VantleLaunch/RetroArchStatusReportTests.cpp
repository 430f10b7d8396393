/*
 * Checks how RetroArch's reply to a status query is parsed, as one table of replies and the
 * reports they must give. A reply is silent, contentless, playing, paused or unreadable, and only
 * playing and paused carry a name, with a system and checksum where the reply has them. A single
 * loop runs the table, so a new case needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>

#include "VantleLaunch/RetroArchStatusReport.hpp"

using namespace vantle;
using Kind = RetroArchStatusReport::Kind;

namespace {

// One case of the grammar; the name is used only to identify the row in a failure message.
struct Row {
    const char* name;
    // Empty optional means no reply came at all, which must read the same as a blank one.
    std::optional<std::string> reply;
    RetroArchStatusReport expected;
};

}  // namespace

TEST(RetroArchStatusReport, GrammarTable) {
    const auto unreadable = RetroArchStatusReport::of(Kind::unreadable);
    // The system ends at the first comma, and a checksum is taken only from a final crc32 field
    // with digits; commas between them stay in the name. So "super_nes,Super Metroid (Japan, USA)
    // (En,Ja),crc32=d63ed5f8" keeps both inner commas. Strings containing NULs need explicit
    // lengths, since construction from a bare literal would stop at the first NUL: 27 characters
    // and 3 NULs make 30.
    const std::vector<Row> rows = {
        {"no reply", std::nullopt, RetroArchStatusReport::of(Kind::silent)},
        {"empty", std::string(), RetroArchStatusReport::of(Kind::silent)},
        {"blank with NULs", std::string(" \n\t\0\0\r\n", 7), RetroArchStatusReport::of(Kind::silent)},
        {"contentless", "GET_STATUS CONTENTLESS", RetroArchStatusReport::of(Kind::contentless)},
        {"contentless with trailing text", "GET_STATUS CONTENTLESS since boot", RetroArchStatusReport::of(Kind::contentless)},
        {"contentless in lower case", "GET_STATUS contentless", unreadable},
        {"contentless glued to letters", "GET_STATUS CONTENTLESSNESS", unreadable},
        {"noise then status line", "hello\nGET_STATUS PAUSED snes,Zelda",
         RetroArchStatusReport::paused("snes", "Zelda")},
        {"no status line", "PLAYING snes,Zelda", unreadable},
        {"state word without body", "GET_STATUS PLAYING", unreadable},
        {"state word with trailing space only", "GET_STATUS PLAYING   ", unreadable},
        {"unknown state word", "GET_STATUS RUNNING Nestopia,Super Mario Bros. (W) [!],crc32=3337ec46", unreadable},
        {"no comma", "GET_STATUS PLAYING Tetris", RetroArchStatusReport::playing(std::nullopt, "Tetris")},
        {"leading comma", "GET_STATUS PLAYING ,Tetris", RetroArchStatusReport::playing(std::nullopt, "Tetris")},
        {"system only", "GET_STATUS PLAYING nes,", unreadable},
        {"two quotes", "GET_STATUS PLAYING nes,\"\"", unreadable},
        {"quoted name", "GET_STATUS PLAYING nes,\"Tetris\"", RetroArchStatusReport::playing("nes", "Tetris")},
        {"quoted name with outer spaces", "GET_STATUS PLAYING nes,\" Game \"", RetroArchStatusReport::playing("nes", "Game")},
        {"quoted blank name", "GET_STATUS PLAYING \" \"", unreadable},
        {"quoted tab", "GET_STATUS PAUSED snes,\"\t\"", unreadable},
        {"real desktop reply with commas",
         "GET_STATUS PLAYING super_nes,Super Metroid (Japan, USA) (En,Ja),crc32=d63ed5f8\n",
         RetroArchStatusReport::playing("super_nes", "Super Metroid (Japan, USA) (En,Ja)", "d63ed5f8")},
        {"checksum not at the end", "GET_STATUS PLAYING nes,Game,crc32=abc,x",
         RetroArchStatusReport::playing("nes", "Game,crc32=abc,x")},
        {"checksum without digits", "GET_STATUS PLAYING nes,Game,crc32=",
         RetroArchStatusReport::playing("nes", "Game,crc32=")},
        {"checksum upper case kept", "GET_STATUS PAUSED nes,Game,crc32=00AbC1  ",
         RetroArchStatusReport::paused("nes", "Game", "00AbC1")},
        {"trailing NULs", std::string("GET_STATUS PLAYING nes,Game\0\0\0", 30), RetroArchStatusReport::playing("nes", "Game")},
        {"CRLF", "GET_STATUS PLAYING nes,Game\r\n", RetroArchStatusReport::playing("nes", "Game")},
    };
    for (const auto& row : rows) {
        // A non-fatal check, so one wrong row doesn't hide the ones after it.
        EXPECT_EQ(RetroArchStatusReport::parse(row.reply), row.expected) << row.name;
    }
}
