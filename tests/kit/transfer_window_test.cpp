// The transfer window on the sysop's screen, cell by cell: its frame and
// labels, every figure at chosen moments of a transfer at 2400 baud, the
// progress bar going back with the position, and the door's screen put back
// byte for byte. Then whole sends on the simulated machine: the file reaches
// a scripted receiver with nothing but Z-modem on the line, the line is told
// the stream is binary for the batch only, the window shows meanwhile, ESC
// cancels, and local mode sends nothing.

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "comm/driver.h"
#include "comm/port_io.h"
#include "kit/console/status_bar.h"
#include "kit/console/transfer_window.h"
#include "kit/core/kit_state.h"
#include "kit/output/output.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "tests/kit/keys_fixture.h"
#include "tests/kit/status_bar_screen.h"
#include "tests/transfer/zmodem_peer.h"
#include "transfer/transfer_status.h"
#include "transfer/zmodem.h"

namespace {

using base::Text;
using kit::KitState;
using kit_testing::BarMask;
using kit_testing::ScreenCellAttr;
using kit_testing::ScreenChar;
using kit_testing::ScreenText;

constexpr uint8_t ATTR_TEXT = kit_testing::ATTR_BAR_TEXT;
constexpr uint8_t ATTR_HIGHLIGHT = kit_testing::ATTR_BAR_HIGHLIGHT;
constexpr uint8_t BAR_ROW = 8;
constexpr uint8_t BAR_FIRST_COLUMN = 4;

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Pieces joined by appending (operator+ on temporaries trips a false
// warning of the compiler's).
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts)
        out.append(part);
    return out;
}

// The local screen as the BIOS keeps it: video memory, cursor, attribute,
// cursor shape.
struct LocalScreen {
    std::array<uint8_t, kit::SCREEN_SAVE_BYTES> cells{};
    uint8_t column = 0, row = 0, attr = 0;
    bool cursorHidden = false;
    static LocalScreen Now() {
        LocalScreen s;
        for (uint16_t i = 0; i < kit::SCREEN_SAVE_BYTES; ++i)
            s.cells[i] = pc::ReadByte(pc::COLOUR_VIDEO_SEGMENT, i);
        s.column = pc::bios::CursorColumn();
        s.row = pc::bios::CursorRow();
        s.attr = pc::console::TextAttr();
        s.cursorHidden = pc::bios::CursorHidden();
        return s;
    }
    bool operator==(const LocalScreen&) const = default;
};

// How many cells of the bar's row are blocks, and whether the rest is the
// shaded background, in their colours.
struct BarCells {
    int blocks = 0;
    bool restShaded = true;
};
BarCells ReadBar(uint8_t screenRow) {
    BarCells bar;
    uint8_t column = BAR_FIRST_COLUMN;
    for (; column < BAR_FIRST_COLUMN + kit::TRANSFER_BAR_WIDTH; ++column) {
        if (ScreenChar(column, screenRow) != 0xDB || ScreenCellAttr(column, screenRow) != ATTR_HIGHLIGHT)
            break;
        ++bar.blocks;
    }
    for (; column < BAR_FIRST_COLUMN + kit::TRANSFER_BAR_WIDTH; ++column)
        if (ScreenChar(column, screenRow) != 0xB1 || ScreenCellAttr(column, screenRow) != ATTR_TEXT)
            bar.restShaded = false;
    return bar;
}

class TransferWindow : public kit_testing::CallTest {
protected:
    void SetUp() override {
        // The door's own output ring: a subpacket goes into it in one piece.
        outRingSize = KitState.OutBufferSize;
        CallTest::SetUp();
        kit::InitScreenUtils();
        kit::InitTransferWindow();
        comm::DriverTable.SetLineParams(Port(), 2400, comm::PARITY_NONE, 8, 1);
        kit_testing::FillDoorScreen();
        transfer::ZmodemInit(z_, Port(), 0);
        ASSERT_NE(z_, nullptr);
        kit::TransferTitle = "DownLoading";
        T().FileName = "C:\\FILES\\ARCHIVE1.ZIP";
        T().FileSize = 100000;
    }
    void TearDown() override {
        transfer::ZmodemDone(z_);
        CallTest::TearDown();
    }
    transfer::TransferState& T() { return *z_->Protocol; }

    void Open() { kit::TransferStatusHook(T(), true, false); }
    void Refresh() { kit::TransferStatusHook(T(), false, false); }
    void Close() { kit::TransferStatusHook(T(), false, true); }
    void At(int32_t transferred, int32_t elapsedTicks) {
        T().BytesTransferred = transferred;
        T().ElapsedTicks = elapsedTicks;
        Refresh();
    }

    transfer::ZmodemState* z_ = nullptr;
};

TEST_F(TransferWindow, FrameLabelsAndTheFiguresBeforeTheFirstBlock) {
    Open();
    EXPECT_TRUE(pc::bios::CursorHidden());
    const std::string labels[] = {
        Cat({" ", Repeat('\xC4', 64), "[DownLoading]-"}),
        " FileName-:",
        Cat({" ", Repeat('\xC4', 78)}),
        " Estimated-Time\xC4:       FileSize\xC4\xC4--:         Bytes   TroughPut\xC4\xC4--:      CPS",
        " Elapsed-Time\xC4--:       Transferred-:         Bytes   Efficiency\xC4--:      %",
        " Remaining-Time-:       Remaining\xC4--:         Bytes   Total-Errors-:      #",
        Cat({" \xDA", Repeat('\xC4', 76), "\xBF"}),
        Cat({" \xB3 ", Repeat('\xB1', 74), " \xB3"}),
        Cat({" \xC0", Repeat('\xC4', 76), "\xD9"}),
        Cat({" ", Repeat('\xC4', 15), "[ZARNEX V2.67 Internal Z-Modem Transfer Window ]",
             Repeat('\xC4', 16)}),
    };
    for (uint8_t row = 1; row <= 10; ++row) {
        EXPECT_EQ(ScreenText(row), labels[row - 1]) << "row " << int(row);
        // Rows 1-9 in the bar's text colour from edge to edge.
        if (row < 10) {
            EXPECT_EQ(BarMask(row), "") << "row " << int(row);
        }
    }
    // The toolkit's name in the highlight colour; the last space of the row
    // is the first cell of the row below.
    EXPECT_EQ(BarMask(10), Repeat('.', 17) + "######");
    EXPECT_EQ(ScreenChar(1, 11), ' ');
    EXPECT_EQ(ScreenCellAttr(1, 11), ATTR_TEXT);
    EXPECT_EQ(ScreenText(11), " oor row 11");
    EXPECT_EQ(pc::console::TextAttr(), ATTR_HIGHLIGHT);

    At(0, 0);
    EXPECT_EQ(ScreenText(2), " FileName-: ARCHIVE1.ZIP");
    EXPECT_EQ(ScreenText(4),
              " Estimated-Time\xC4:  7:05 FileSize\xC4\xC4--:  100000 Bytes   TroughPut\xC4\xC4--:    0 CPS");
    EXPECT_EQ(ScreenText(5),
              " Elapsed-Time\xC4--:  0:00 Transferred-:       0 Bytes   Efficiency\xC4--:    0 %");
    EXPECT_EQ(ScreenText(6),
              " Remaining-Time-:  7:05 Remaining\xC4--:  100000 Bytes   Total-Errors-:    0 #");
    // Every figure in the highlight colour; the 12-character name padded to
    // 66 from column 12.
    EXPECT_EQ(BarMask(2), Repeat('.', 11) + Repeat('#', 66));
    const std::string figures = Repeat('.', 17) + Repeat('#', 6) + Repeat('.', 14) + Repeat('#', 8) +
                                Repeat('.', 23) + Repeat('#', 5);
    for (uint8_t row = 4; row <= 6; ++row)
        EXPECT_EQ(BarMask(row), figures) << "row " << int(row);
    const BarCells bar = ReadBar(BAR_ROW);
    EXPECT_EQ(bar.blocks, 0);
    EXPECT_TRUE(bar.restShaded);
}

TEST_F(TransferWindow, TheFiguresAtMomentsOfATransfer) {
    struct Moment {
        const char* name;
        int32_t size, transferred, elapsedTicks, initialOffset;
        uint16_t errors;
        std::string row4, row5, row6;
        int blocks;
    };
    const Moment moments[] = {
        {"23500 bytes in 100 seconds", 100000, 23500, 1820, 0, 0,
         " Estimated-Time\xC4:  7:05 FileSize\xC4\xC4--:  100000 Bytes   TroughPut\xC4\xC4--:  235 CPS",
         " Elapsed-Time\xC4--:  1:40 Transferred-:   23500 Bytes   Efficiency\xC4--:   98 %",
         " Remaining-Time-:  5:25 Remaining\xC4--:   76500 Bytes   Total-Errors-:    0 #", 17},
        {"a resume from 50000 starts at 0 CPS", 100000, 50000, 91, 50000, 0,
         " Estimated-Time\xC4:  7:05 FileSize\xC4\xC4--:  100000 Bytes   TroughPut\xC4\xC4--:    0 CPS",
         " Elapsed-Time\xC4--:  0:05 Transferred-:   50000 Bytes   Efficiency\xC4--:    0 %",
         " Remaining-Time-:  3:32 Remaining\xC4--:   50000 Bytes   Total-Errors-:    0 #", 37},
        {"the whole file, with errors", 100000, 100000, 9100, 0, 3,
         " Estimated-Time\xC4:  7:05 FileSize\xC4\xC4--:  100000 Bytes   TroughPut\xC4\xC4--:  200 CPS",
         " Elapsed-Time\xC4--:  8:20 Transferred-:  100000 Bytes   Efficiency\xC4--:   83 %",
         " Remaining-Time-:  0:00 Remaining\xC4--:       0 Bytes   Total-Errors-:    3 #", 74},
        {"an empty file", 0, 0, 5, 0, 0,
         " Estimated-Time\xC4:  0:00 FileSize\xC4\xC4--:       0 Bytes   TroughPut\xC4\xC4--:    0 CPS",
         " Elapsed-Time\xC4--:  0:00 Transferred-:       0 Bytes   Efficiency\xC4--:    0 %",
         " Remaining-Time-:  0:00 Remaining\xC4--:       0 Bytes   Total-Errors-:    0 #", 0},
    };
    for (const Moment& m : moments) {
        kit::InitTransferWindow();
        kit::TransferTitle = "DownLoading";
        T().FileSize = m.size;
        T().InitialOffset = m.initialOffset;
        T().TotalErrors = m.errors;
        Open();
        At(m.transferred, m.elapsedTicks);
        EXPECT_EQ(ScreenText(4), m.row4) << m.name;
        EXPECT_EQ(ScreenText(5), m.row5) << m.name;
        EXPECT_EQ(ScreenText(6), m.row6) << m.name;
        const BarCells bar = ReadBar(BAR_ROW);
        EXPECT_EQ(bar.blocks, m.blocks) << m.name;
        EXPECT_TRUE(bar.restShaded) << m.name;
        Close();
    }
}

TEST_F(TransferWindow, APositionAskedForAgainTakesTheBarBack) {
    Open();
    At(60000, 500);
    EXPECT_EQ(ReadBar(BAR_ROW).blocks, 44);
    At(30000, 600);
    const BarCells bar = ReadBar(BAR_ROW);
    EXPECT_EQ(bar.blocks, 22);
    EXPECT_TRUE(bar.restShaded) << "the blocks beyond the new position were cleared";
    At(45000, 700);
    EXPECT_EQ(ReadBar(BAR_ROW).blocks, 33);
}

TEST_F(TransferWindow, AShortNameStaysOnItsRow) {
    T().FileName = "C:\\A.ZIP";
    Open();
    At(0, 0);
    EXPECT_EQ(ScreenText(2), " FileName-: A.ZIP");
    EXPECT_EQ(ScreenText(3), Cat({" ", Repeat('\xC4', 78)}));
}

TEST_F(TransferWindow, TheDoorsScreenComesBackByteForByte) {
    pc::console::GotoXY(7, 14);
    pc::console::SetTextAttr(0x2F);
    const LocalScreen before = LocalScreen::Now();
    Open();
    At(1000, 100);
    At(2000, 200);
    EXPECT_NE(LocalScreen::Now(), before);
    Close();
    EXPECT_EQ(LocalScreen::Now(), before);
}

TEST_F(TransferWindow, BelowTheStatusBarTheWindowStartsOnRowThree) {
    kit::ShowBarPage(1);
    const LocalScreen before = LocalScreen::Now();
    Open();
    At(0, 0);
    EXPECT_EQ(ScreenText(1).substr(0, 7), " User [");
    EXPECT_EQ(ScreenText(3), Cat({" ", Repeat('\xC4', 64), "[DownLoading]-"}));
    EXPECT_EQ(ScreenText(4), " FileName-: ARCHIVE1.ZIP");
    EXPECT_EQ(ReadBar(BAR_ROW + 2).blocks, 0);
    Close();
    EXPECT_EQ(LocalScreen::Now(), before);
}

TEST(TransferWindowText, MinutesAndSeconds) {
    const struct {
        int32_t seconds;
        const char* text;
    } rows[] = {
        {0, "  0:00"},    {59, "  0:59"},    {425, "  7:05"},
        {3600, " 60:00"}, {59999, "999:59"}, {60000, "1000:00"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kit::FormatMinutesSeconds(row.seconds), row.text) << row.seconds;
}

TEST_F(TransferWindow, OnlyEscAborts) {
    EXPECT_FALSE(kit::EscPressed()) << "no key";
    for (const uint16_t key : {pc::bios::MakeKey(0x1E, 'a'), pc::bios::MakeKey(0x3B, 0)}) {
        pc::bios::PushKey(key);
        EXPECT_FALSE(kit::EscPressed()) << key;
        EXPECT_FALSE(pc::bios::KeyInBuffer()) << "the key is read and lost: " << key;
    }
    pc::bios::PushKey(pc::bios::MakeKey(0x01, 27));
    EXPECT_TRUE(kit::EscPressed());
}

// Whole sends, with a receiver at the far end of the line.
class SendFile : public TransferWindow {
protected:
    void SetUp() override {
        TransferWindow::SetUp();
        transfer::ZmodemDone(z_);
        comm::DriverTable.SetLineParams(Port(), 38400, comm::PARITY_NONE, 8, 1);
        receiver_ = std::make_unique<zmodem_testing::ScriptedReceiver>(Far());
    }
    void TearDown() override {
        receiver_.reset();
        TransferWindow::TearDown();
    }
    std::string Put(const std::string& name, const std::string& bytes) {
        files_.Write(name, bytes);
        return files_.File(name);
    }
    std::unique_ptr<zmodem_testing::ScriptedReceiver> receiver_;
    testing_support::TempDir files_;
};

TEST_F(SendFile, TheFileGoesOutWithTheWindowOnTheSysopsScreenOnly) {
    const std::string data = testing_support::RandomBytes(60000, 1);
    const std::string path = Put("report.dat", data);
    const LocalScreen before = LocalScreen::Now();
    // The window while the data streams.
    std::string shownName, shownSize;
    receiver_->Script = [&](zmodem_testing::ScriptedReceiver&, const zmodem_testing::Event& e) {
        if (e.isHeader || receiver_->data.size() < 30000 || !shownName.empty()) return false;
        shownName = ScreenText(2);
        shownSize = ScreenText(4).substr(37, 8);
        return false;
    };
    EXPECT_TRUE(kit::SendFileByZmodem(Text(path)));
    EXPECT_EQ(receiver_->files["report.dat"], data);
    EXPECT_EQ(kit::TransferTitle, "DownLoading");
    EXPECT_EQ(shownName, " FileName-: REPORT.DAT");
    EXPECT_EQ(shownSize, "   60000");
    EXPECT_EQ(LocalScreen::Now(), before);
    // Nothing of the window on the line: the stream is frames from its first
    // header to the closing "OO".
    const std::string& stream = receiver_->stream;
    EXPECT_EQ(stream.find("FileName"), std::string::npos);
    EXPECT_EQ(stream.find("DownLoading"), std::string::npos);
    EXPECT_EQ(stream.substr(0, 4), "rz\r*");
    EXPECT_EQ(stream.substr(stream.size() - 2), "OO");
    // The sysop's keys are the door's again: no port wait takes them.
    EXPECT_TRUE(Port().AbortFunc == &comm::DefaultAbortFunc);
}

using BinaryChanges = std::vector<pc::LoopbackLine::BinaryChange>;

}  // namespace

namespace pc {

void PrintTo(const LoopbackLine::BinaryChange& change, std::ostream* out) {
    *out << (change.binary ? "binary" : "text") << " after " << change.sentBefore << " bytes";
}

}  // namespace pc

namespace {

// On a line paced at its character rate (2400 bps), what the door sends is
// still on its way for a while after the door handed it over.
class PacedSendFile : public SendFile {
protected:
    void SetUp() override {
        paced = true;
        SendFile::SetUp();
        comm::DriverTable.SetLineParams(Port(), 2400, comm::PARITY_NONE, 8, 1);
    }
};

// A line that changes the door's text for the caller's terminal (,utf8)
// must pass the batch as it is. It is told so once the text sent before has
// gone, and told the stream is text again once the batch's last byte has.
TEST_F(PacedSendFile, TheLineIsToldTheStreamIsBinaryForTheBatchOnly) {
    const std::string path = Put("report.dat", testing_support::RandomBytes(3000, 5));
    const std::string before = "Here it comes.\r\n";
    kit::WriteText(Text(before));
    EXPECT_TRUE(kit::SendFileByZmodem(Text(path)));
    // Whatever was still on its way arrives.
    Run();
    const std::string& stream = receiver_->stream;
    EXPECT_EQ(stream.substr(0, before.size() + 4), before + "rz\r*");
    EXPECT_EQ(stream.substr(stream.size() - 2), "OO");
    EXPECT_EQ(Far().BinaryChanges(), (BinaryChanges{{true, before.size()}, {false, stream.size()}}));
}

// The receiver's answer to ZFIN is a hex header whose line end trails it:
// the sender has the header once its CRC is in and says "OO" at once, while
// the CR and LF are still coming at the line's pace. They must not be left
// for the door to take as the caller's keys.
TEST_F(PacedSendFile, TheReceiversLastBytesAreNotLeftAsKeys) {
    const std::string path = Put("report.dat", testing_support::RandomBytes(3000, 6));
    EXPECT_TRUE(kit::SendFileByZmodem(Text(path)));
    Run();
    EXPECT_EQ(receiver_->stream.substr(receiver_->stream.size() - 2), "OO");
    EXPECT_EQ(comm::RxPending(Port()), 0);
    EXPECT_EQ(Far().ToPortPending(), 0u);
}

// A cancel's last bytes, too, are on their way when the sender gives up:
// the stream is text again only once they have gone.
TEST_F(PacedSendFile, TheCancelGoesAsItIs) {
    const std::string path = Put("big.dat", testing_support::RandomBytes(100000, 2));
    receiver_->Script = [&](zmodem_testing::ScriptedReceiver&, const zmodem_testing::Event&) {
        if (receiver_->data.size() > 5000 && !pc::bios::KeyInBuffer())
            pc::bios::PushKey(pc::bios::MakeKey(0x01, 27));
        return false;
    };
    EXPECT_FALSE(kit::SendFileByZmodem(Text(path)));
    Run();
    const std::string& stream = receiver_->stream;
    EXPECT_EQ(Far().BinaryChanges(), (BinaryChanges{{true, 0}, {false, stream.size()}}));
    // Eight CANs and ten backspaces end the stream.
    EXPECT_EQ(stream.substr(stream.size() - 18), std::string(8, '\x18') + std::string(10, '\b'));
}

TEST_F(SendFile, EscCancelsTheTransfer) {
    const std::string path = Put("big.dat", testing_support::RandomBytes(200000, 2));
    const LocalScreen before = LocalScreen::Now();
    receiver_->Script = [&](zmodem_testing::ScriptedReceiver&, const zmodem_testing::Event&) {
        if (receiver_->data.size() > 20000 && !pc::bios::KeyInBuffer())
            pc::bios::PushKey(pc::bios::MakeKey(0x01, 27));
        return false;
    };
    EXPECT_FALSE(kit::SendFileByZmodem(Text(path)));
    EXPECT_LT(receiver_->data.size(), 200000u);
    EXPECT_NE(receiver_->stream.find(std::string(8, '\x18')), std::string::npos) << "the cancel went out";
    EXPECT_EQ(LocalScreen::Now(), before);
}

TEST_F(SendFile, ACallerWhoHangsUpEndsTheTransfer) {
    const std::string path = Put("big.dat", testing_support::RandomBytes(200000, 2));
    receiver_->Script = [&](zmodem_testing::ScriptedReceiver&, const zmodem_testing::Event&) {
        if (receiver_->data.size() > 20000) {
            Far().FarSetCarrier(false);
            receiver_->silent = true;
        }
        return false;
    };
    const int64_t startMs = NowMs();
    EXPECT_FALSE(kit::SendFileByZmodem(Text(path)));
    EXPECT_LT(NowMs() - startMs, 10000) << "the sender waited for a caller who had gone";
}

TEST_F(SendFile, InLocalModeNothingIsSent) {
    const std::string path = Put("report.dat", testing_support::RandomBytes(100, 3));
    KitState.LocalMode = true;
    const LocalScreen before = LocalScreen::Now();
    EXPECT_FALSE(kit::SendFileByZmodem(Text(path)));
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(LocalScreen::Now(), before);
}

}  // namespace
