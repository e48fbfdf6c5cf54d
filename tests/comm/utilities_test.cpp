/*
 * Checks the path and text helpers against literal expected results. The path tests, and the hex
 * one, walk a table of inputs and put the input in the failure message, so a broken row names
 * itself. Both slash styles count as separators, and a drive colon ends a directory part too.
 */
#include <gtest/gtest.h>

#include <string>

#include "comm/path.h"
#include "comm/utilities.h"

namespace comm {
namespace {

struct PathRow {
    const char* in;
    const char* out;
};

TEST(PathTest, AddBackslash) {
    // A bare "C:" stays as it is, since "C:\\" would mean the drive's root instead of its current
    // directory.
    const PathRow rows[] = {
        {"", ""},
        {"C:", "C:"},
        {"C:\\DIR\\", "C:\\DIR\\"},
        {"DIR", "DIR\\"},
        {"C:\\DIR", "C:\\DIR\\"},
        {"/srv/bbs/", "/srv/bbs/"},
    };
    for (const PathRow& row : rows)
        EXPECT_EQ(AddBackslash(row.in).Str(), row.out) << "path '" << row.in << "'";
}

TEST(PathTest, DirectoryPart) {
    // The separator before the name is dropped, except where it is the root: "C:\\DIR\\NAME" gives
    // "C:\\DIR", but "C:\\NAME" keeps "C:\\".
    const PathRow rows[] = {
        {"", ""},
        {"NAME", ""},
        {"\\NAME", "\\"},
        {"C:NAME", "C:"},
        {"C:\\NAME", "C:\\"},
        {"C:\\DIR\\NAME", "C:\\DIR"},
        {"C:\\DIR\\", "C:\\DIR"},
        {"A\\B\\C\\D.TXT", "A\\B\\C"},
        {"/srv/bbs/file.zip", "/srv/bbs"},
        {"/file", "/"},
        {"C:/NAME", "C:/"},
    };
    for (const PathRow& row : rows)
        EXPECT_EQ(DirectoryPart(row.in).Str(), row.out) << "path '" << row.in << "'";
}

TEST(PathTest, FileNamePart) {
    // Names are cut to their first 64 characters, so 70 go in and 64 come out. These strings must
    // outlive the table, which holds only pointers into them.
    const std::string longName(70, 'N');
    const std::string longPath = "C:\\DIR\\" + longName;
    const std::string kept = longName.substr(0, 64);
    const PathRow rows[] = {
        {"C:\\DIR\\NAME.ZIP", "NAME.ZIP"},
        {"C:NAME", "NAME"},
        {"NAME", "NAME"},
        {"C:\\DIR\\", ""},
        {"", ""},
        {"/srv/files/x.zip", "x.zip"},
        {longPath.c_str(), kept.c_str()},
    };
    for (const PathRow& row : rows)
        EXPECT_EQ(FileNamePart(row.in).Str(), row.out) << "path '" << row.in << "'";
}

TEST(UtilitiesTest, HexWord) {
    // Four digits, zero-padded and in capitals: 0x2A gives "002A".
    const struct {
        uint16_t value;
        const char* text;
    } rows[] = {{0x002A, "002A"}, {0, "0000"}, {0xFFFF, "FFFF"}, {0xBEEF, "BEEF"}, {0x1234, "1234"}};
    for (const auto& row : rows)
        EXPECT_EQ(HexWord(row.value).Str(), row.text) << row.value;
}

TEST(UtilitiesTest, UpperCaseStringTouchesOnlyAsciiLetters) {
    // The neighbours of the letter ranges and code page 437 letters stay.
    const std::string in = "az AZ `{@[ \x81\x84\xA4 mixed Case";
    // 0x81 is a small letter whose capital is 0x9A in that code page; converting it would fail
    // here.
    const std::string out = "AZ AZ `{@[ \x81\x84\xA4 MIXED CASE";
    EXPECT_EQ(UpperCaseString(in).Str(), out);
}

TEST(UtilitiesTest, InRangeAndFileMode) {
    // Both bounds belong to the range.
    EXPECT_TRUE(InRange(5, 5, 5));
    EXPECT_FALSE(InRange(4, 5, 6));
    EXPECT_FALSE(InRange(7, 5, 6));
    EXPECT_TRUE(InRange(65535, 0, 65535));
    EXPECT_FALSE(InRange(6, 7, 5)) << "an empty range holds nothing";
    EXPECT_EQ(ReadFileMode(), 0x40);
}

} // namespace
} // namespace comm
