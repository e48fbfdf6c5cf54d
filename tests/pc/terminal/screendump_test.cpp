// The final-screen files: text, attributes and raw video memory.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "pc/terminal/screendump.h"
#include "tests/support/support.h"

namespace {

using namespace pc;
using testing_support::ReadFile;

// Checks the three files that WriteScreenDump leaves: the characters as UTF-8 lines under the
// given name, two hex digits per cell under .attr, and a copy of the video memory under .bin.
// KnownScreen draws a fixed picture through the console and memory, the dump is written, and Lines
// splits the text files for comparison. The tests cover several row counts, the dump made at
// shutdown and a path that cannot be opened.
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(s.substr(start, nl - start));
    EXPECT_EQ(start, s.size()) << "the last line ends with a line feed";
    return lines;
}

// A known screen: text with code page 437 glyphs at both ends of the first
// row and of the last, in distinct attributes.
void KnownScreen() {
    // An attribute applies to what is written after it, so each SetTextAttr must come before its
    // text.
    console::SetTextAttr(0x1F);
    console::Write("\xC9\xCD Hello \x01");
    console::GotoXY(80, 1);
    console::SetTextAttr(0xCE);
    console::WriteChar(0xBB);
    // The row count comes from the current mode, so the picture reaches the bottom at 25, 43 or 50
    // rows. With 25, the last cell is at byte (24 * 80 + 79) * 2 = 3998.
    const uint8_t last = console::ScreenRows();
    console::GotoXY(1, last);
    console::SetTextAttr(0x07);
    console::Write("\xB0\xB1\xB2\xDB");
    // A cell holding 0 shows as a space.
    WriteWord(bios::Video().segment, static_cast<uint16_t>(((last - 1) * 80 + 79) * 2), 0x4000);
}

class ScreenDump : public testing_support::SimulatedMachine {
protected:
    testing_support::TempDir dir;
};

TEST_F(ScreenDump, ThreeFormatsOfAKnownScreen) {
    KnownScreen();
    const std::string file = dir.File("screen");
    ASSERT_TRUE(screendump::WriteScreenDump(file));

    const std::vector<std::string> text = Lines(ReadFile(file));
    ASSERT_EQ(text.size(), 25u);
    // Ten cells of text, 69 blanks and the corner make 80 columns; the string is longer in bytes
    // because the glyphs are UTF-8.
    EXPECT_EQ(text[0], "╔═ Hello ☺" + std::string(69, ' ') + "╗");
    EXPECT_EQ(text[1], std::string(80, ' '));
    EXPECT_EQ(text[24], "░▒▓█" + std::string(76, ' '));

    const std::vector<std::string> attrs = Lines(ReadFile(file + ".attr"));
    ASSERT_EQ(attrs.size(), 25u);
    for (const std::string& line : attrs)
        ASSERT_EQ(line.size(), 160u);
    EXPECT_EQ(attrs[0].substr(0, 20), "1F1F1F1F1F1F1F1F1F1F");
    // Digits 20 to 23 are columns 10 and 11, which KnownScreen never touched.
    EXPECT_EQ(attrs[0].substr(20, 4), "0707");
    EXPECT_EQ(attrs[0].substr(158), "CE");
    // The last two cells: a blank with 07, then the word 4000h, whose high byte 40h is the
    // attribute.
    EXPECT_EQ(attrs[24].substr(156), "0740");

    const std::string bin = ReadFile(file + ".bin");
    ASSERT_EQ(bin.size(), 4000u);
    std::string memory(4000, '\0');
    ReadBlock({0xB800, 0}, memory.data(), memory.size());
    EXPECT_EQ(bin, memory);
    // Each cell is its character byte followed by its attribute byte.
    EXPECT_EQ(bin.substr(0, 4), "\xC9\x1F\xCD\x1F");
}

TEST_F(ScreenDump, EveryRowOfTheCurrentMode) {
    struct Row {
        VideoAdapter adapter;
        bool font8x8;
        std::size_t rows;
        uint16_t segment;
    };
    const Row rows[] = {
        {VideoAdapter::Vga, true, 50, 0xB800},
        {VideoAdapter::Ega, true, 43, 0xB800},
        {VideoAdapter::Mono, false, 25, 0xB000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rows);
        // The adapter has to be set before Reboot, and the mode and picture come after it.
        settings.video = row.adapter;
        Reboot();
        console::SetTextMode(row.adapter == VideoAdapter::Mono ? 7 : 3, row.font8x8);
        KnownScreen();
        const std::string file = dir.File("rows" + std::to_string(row.rows));
        ASSERT_TRUE(screendump::WriteScreenDump(file));
        const std::vector<std::string> text = Lines(ReadFile(file));
        ASSERT_EQ(text.size(), row.rows);
        EXPECT_EQ(text.back(), "░▒▓█" + std::string(76, ' '));
        EXPECT_EQ(Lines(ReadFile(file + ".attr")).size(), row.rows);
        const std::string bin = ReadFile(file + ".bin");
        ASSERT_EQ(bin.size(), row.rows * 160);
        // A row takes 160 bytes, so with 50 rows the last one starts at 49 * 160 = 7840.
        EXPECT_EQ(static_cast<uint8_t>(bin[(row.rows - 1) * 160]), 0xB0);
        EXPECT_EQ(static_cast<uint8_t>(bin[0]), ReadByte(row.segment, 0));
    }
}

TEST_F(ScreenDump, WrittenAtShutdownWhenSet) {
    const std::string file = dir.File("final");
    settings.screenDump = file;
    Reboot();
    console::Write("bye");
    // No file yet: the dump is made by Shutdown, not by Reboot or Write.
    EXPECT_FALSE(testing_support::FileExists(file));
    Shutdown();
    EXPECT_EQ(Lines(ReadFile(file)).at(0), "bye" + std::string(77, ' '));
    EXPECT_EQ(ReadFile(file + ".bin").size(), 4000u);

    // Without the setting nothing is written.
    for (const char* suffix : {"", ".attr", ".bin"})
        std::remove((file + suffix).c_str());
    // The earlier files are gone by now, so a file found after this shutdown would be a new one.
    settings.screenDump.clear();
    Reboot();
    Shutdown();
    EXPECT_FALSE(testing_support::FileExists(file));
}

TEST_F(ScreenDump, AnUnwritablePlaceIsReported) {
    // Capture has to start before the call, or the message would go to the real stderr.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(screendump::WriteScreenDump(dir.File("no/such/folder/screen")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no/such/folder/screen"), std::string::npos) << err;
    EXPECT_NE(err.find("No such file"), std::string::npos) << err;
}

} // namespace
