// The sample node holds the call, the board and the screens the door is
// shown with, and its screens leave the door's fields free.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/core/host_records.h"
#include "tests/support/support.h"

namespace {

using testing_support::ReadFile;
using testing_support::SourcePath;

std::string Sample(const std::string& name) {
    return ReadFile(SourcePath("samples/host/" + name));
}

template <typename R> std::vector<R> Records(const std::string& bytes) {
    std::vector<R> out(bytes.size() / R::SIZE);
    for (std::size_t i = 0; i < out.size(); ++i)
        std::copy_n(bytes.data() + i * R::SIZE, R::SIZE, out[i].bytes.data());
    return out;
}

TEST(SampleNode, RecordsDescribeTheCallAndTheBoard) {
    const auto drops = Records<kit::DropFileRecord>(Sample("VLMDOOR.DA1"));
    ASSERT_EQ(drops.size(), 1u);
    const kit::DropFileRecord& drop = drops[0];
    EXPECT_TRUE(drop.UsesAnsi());
    EXPECT_FALSE(drop.LocalCall());
    EXPECT_EQ(drop.ComPort(), 2);
    EXPECT_EQ(drop.ConnectSpeed(), 28800);
    EXPECT_GT(drop.MinutesLeft(), 0);
    EXPECT_NE(drop.SerialDriver(), kit::DRIVER_FOSSIL);
    EXPECT_EQ(drop.NodeNumber(), 1);

    const auto configs = Records<kit::HostConfigRecord>(Sample("VELMORA.CF1"));
    ASSERT_EQ(configs.size(), 1u);
    const kit::HostConfigRecord& config = configs[0];
    EXPECT_FALSE(config.BoardName().Empty());
    EXPECT_FALSE(config.ComputerTypeName(drop.ComputerType()).Empty());
    // The door runs in the node folder, so its screens are found through a
    // relative DOS folder.
    const std::string textDir = config.TextDirectory().Str();
    ASSERT_FALSE(textDir.empty());
    EXPECT_EQ(textDir.back(), '\\');
    EXPECT_EQ(textDir.find(':'), std::string::npos);
    EXPECT_NE(textDir.front(), '\\');
    std::string folder = textDir.substr(0, textDir.size() - 1);
    for (const char* screen : {"CHATSTART", "CHATEND", "LOCKOUT", "TIMEOUT"})
        for (const char* ext : {".ANS", ".ASC"})
            EXPECT_TRUE(
                testing_support::FileExists(SourcePath("samples/host/" + folder + "/" + screen + ext)))
                << screen << ext;

    const auto conferences = Records<kit::ConferenceRecord>(Sample("CONFER.CFG"));
    ASSERT_GE(conferences.size(), 3u);
    bool withBase = false, withoutBase = false;
    for (const auto& c : conferences)
        (c.HasMessageBase() ? withBase : withoutBase) = true;
    EXPECT_TRUE(withBase && withoutBase);

    const auto stats = Records<kit::BoardStatsRecord>(Sample("BBS.DAT"));
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_GT(stats[0].TotalCalls(), 0);

    const auto log = Records<kit::LastCallRecord>(Sample("LASTCALL.DAT"));
    EXPECT_GE(log.size(), 12u);
    bool hidden = false, current = false;
    for (const auto& call : log) {
        hidden = hidden || call.Hidden();
        current = current || call.UserName() == drop.UserName();
    }
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(current);
}

// A screen file as the rows a terminal shows. The ANSI form may hold
// colour sequences only, since the door's local emulator and every caller's
// terminal agree on those; both forms end each line with CR LF.
std::vector<std::string> ScreenRows(const std::string& bytes, bool ansi, std::string& fault) {
    std::vector<std::string> rows(1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1b') {
            std::size_t j = i + 1;
            if (!ansi || j >= bytes.size() || bytes[j] != '[')
                return fault = "an ESC in a plain screen", rows;
            while (++j < bytes.size() &&
                   (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) {
            }
            if (j >= bytes.size() || bytes[j] != 'm') return fault = "a sequence other than a colour", rows;
            i = j;
        } else if (c == '\r') {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') return fault = "a CR without LF", rows;
            rows.emplace_back();
            ++i;
        } else if (c == '\n') {
            return fault = "an LF without CR", rows;
        } else if (!ansi && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)) {
            return fault = "a byte that is not plain ASCII", rows;
        } else {
            rows.back() += c;
        }
    }
    return rows;
}

TEST(SampleNode, OpeningScreenLeavesTheDoorsFieldsBlank) {
    struct Blank {
        int row, from, to; // columns from 1
    };
    // Where the door writes: the weather, the six counters (five digits
    // each, the right-hand ones up to the screen's edge), the caller list and
    // the key prompt.
    const std::vector<Blank> blanks = {
        {3, 48, 80}, {5, 60, 64}, {5, 76, 80}, {6, 60, 64},  {6, 76, 80}, {7, 60, 64},
        {7, 76, 80}, {14, 2, 78}, {15, 2, 78}, {16, 2, 78},  {17, 2, 78}, {18, 2, 78},
        {19, 2, 78}, {20, 2, 78}, {21, 2, 78}, {22, 63, 74},
    };
    for (const bool ansi : {true, false}) {
        const std::string name = ansi ? "QRB_SCN1.ANS" : "QRB_SCN1.ASC";
        SCOPED_TRACE(name);
        const std::string bytes = Sample(name);
        std::string fault;
        const std::vector<std::string> rows = ScreenRows(bytes, ansi, fault);
        ASSERT_EQ(fault, "");
        // No line end after the last row and at most 24 rows: nothing
        // scrolls, on a 24-line terminal either. Nothing in column 80, where
        // the PC screen wraps at once.
        EXPECT_LE(rows.size(), 24u);
        EXPECT_FALSE(rows.back().empty());
        for (std::size_t r = 0; r < rows.size(); ++r)
            EXPECT_LE(rows[r].size(), 79u) << "row " << r + 1;
        for (const Blank& b : blanks) {
            ASSERT_LE(static_cast<std::size_t>(b.row), rows.size());
            const std::string& row = rows[b.row - 1];
            for (int col = b.from; col <= b.to; ++col)
                if (static_cast<std::size_t>(col) <= row.size()) {
                    EXPECT_EQ(row[col - 1], ' ') << "row " << b.row << " column " << col;
                }
        }
    }
}

TEST(SampleNode, ToolkitScreensAreWellFormed) {
    for (const char* screen : {"CHATSTART", "CHATEND", "LOCKOUT", "TIMEOUT"}) {
        for (const bool ansi : {true, false}) {
            const std::string name = std::string("TEXT/") + screen + (ansi ? ".ANS" : ".ASC");
            SCOPED_TRACE(name);
            std::string fault;
            const std::vector<std::string> rows = ScreenRows(Sample(name), ansi, fault);
            EXPECT_EQ(fault, "");
            EXPECT_LE(rows.size(), 24u);
            for (const std::string& row : rows)
                EXPECT_LE(row.size(), 79u);
        }
    }
}

} // namespace
