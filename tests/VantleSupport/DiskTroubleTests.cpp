// What this PC's disk is said to refuse: sizes as a person reads them, and which failed write stands
// for which trouble, told about a real folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "VantleSupport/DiskTrouble.hpp"

namespace {

using namespace vantle;
namespace fs = std::filesystem;

TEST(DiskTrouble, SizesReadAsAPersonReadsThem) {
    const struct {
        std::uintmax_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},      {1, "1 byte"},         {999, "999 bytes"},     {1000, "1.0 KB"},
        {12345, "12 KB"},    {999499, "999 KB"},    {999999, "1.0 MB"},    {3400000, "3.4 MB"},    {52000000000, "52 GB"},
        {7000000000000, "7.0 TB"},
    };
    for (const auto& each : cases) EXPECT_EQ(disk::sizeText(each.bytes), each.text) << each.bytes;
}

TEST(DiskTrouble, AFailedWriteNamesTheFolderAndWhatToDo) {
    const fs::path folder = fs::temp_directory_path();
    const struct {
        int error;
        std::optional<disk::Trouble::Kind> kind;
        std::string reasonStart;
        std::string advice;
    } cases[] = {
        {ENOSPC, disk::Trouble::Kind::full, "the disk holding " + folder.string() + " is full (", "Free some space on that disk"},
        {EDQUOT, disk::Trouble::Kind::full, "the disk holding " + folder.string() + " is full (", "Free some space on that disk"},
        {EROFS, disk::Trouble::Kind::readOnlyFileSystem,
         "the file system holding " + folder.string() + " is mounted read-only", "Mount it read-write again"},
        {EIO, std::nullopt, "", ""},
        {0, std::nullopt, "", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.error);
        const auto trouble = disk::troubleFor(each.error, folder);
        ASSERT_EQ(trouble.has_value(), each.kind.has_value());
        if (!trouble) continue;
        EXPECT_EQ(trouble->kind, *each.kind);
        EXPECT_EQ(trouble->reason.rfind(each.reasonStart, 0), 0u) << trouble->reason;
        EXPECT_EQ(trouble->advice, each.advice);
    }
    // A folder this process may write, with room: nothing in the way.
    EXPECT_EQ(disk::writeTrouble(folder), std::nullopt);
}

}  // namespace
