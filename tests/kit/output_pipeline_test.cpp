// The output pipeline end to end: what the caller's line carries and what the
// local screen shows for each write, local and quiet mode, the discards, and
// the carrier test ending the program.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/output/output.h"
#include "output_fixture.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"

namespace kit::output_testing {
namespace {

using base::Text;

// Drives the output routines on a simulated machine and checks their effect from outside: bytes
// read at the far end of COM2, characters and attributes in video memory, and the port's pending
// counts. Sent() runs the machine until the output ring is empty and takes what arrived, so a
// check sees just the bytes written since the last one. Table tests run their rows on one machine
// and set or restore the state between them. Where a write has to block, a device attached to the
// machine plays the caller from inside the wait. The death tests run in a child process and match
// its exit code and standard error.
const std::string ESC = "\x1b";

struct WriteRow {
    const char* name;
    bool ansi;
    std::function<void()> write;
    std::string sent;
};

TEST_F(OutputTest, WritesSendTheTranslatedBytes) {
    // A Text holds at most 255 characters, and WriteLine's CR LF has to fit as well: 254 + CR
    // makes 255 and the LF is lost, while 255 leaves room for neither.
    const std::string a254(254, 'a');
    const std::string a255(255, 'a');
    // Colour codes vanish for a caller without ANSI, but clear, cursor and save or restore
    // sequences go out either way. MoveCursor takes the column first and the sequence the row
    // first, so (2, 21) becomes 21;2. In @X1F the 1 is the background, blue, sent as 44, and the F
    // the foreground, sent as bold after the reset.
    const WriteRow rows[] = {
        {"WriteText plain", true, [] { WriteText("Hello"); }, "Hello"},
        {"WriteLine empty", true, [] { WriteLine(""); }, "\r\n"},
        {"WriteLine 254 keeps the CR only", true, [&] { WriteLine(Text(a254)); }, a254 + "\r"},
        {"WriteLine 255 keeps no line end", true, [&] { WriteLine(Text(a255)); }, a255},
        {"WriteText empty sends nothing", true, [] { WriteText(""); }, ""},
        {"NewLine", true, [] { NewLine(); }, "\r\n"},
        {"ClearScreen", true, [] { ClearScreen(); }, ESC + "[2J"},
        {"ClearScreen non-ANSI", false, [] { ClearScreen(); }, ESC + "[2J"},
        {"MoveCursor(2, 21)", true, [] { MoveCursor(2, 21); }, ESC + "[21;2H"},
        {"MoveCursor(255, 0) non-ANSI", false, [] { MoveCursor(255, 0); }, ESC + "[0;255H"},
        {"AnsiSaveCursor", false, [] { AnsiSaveCursor(); }, ESC + "[s"},
        {"AnsiRestoreCursor", false, [] { AnsiRestoreCursor(); }, ESC + "[u"},
        {"SetColour(7, 0)", true, [] { SetColour(7, 0); }, ESC + "[0;37m" + ESC + "[40m"},
        {"SetColour(7, 0) non-ANSI", false, [] { SetColour(7, 0); }, ""},
        {"SetColour(14, 1)", true, [] { SetColour(14, 1); }, ESC + "[0;1;33m" + ESC + "[44m"},
        {"pipe code", true, [] { WriteLine("|07Hi"); }, ESC + "[0;37mHi\r\n"},
        {"pipe code non-ANSI", false, [] { WriteLine("|07Hi"); }, "Hi\r\n"},
        {"@X code", true, [] { WriteText("@X1FHi"); }, ESC + "[0;1;44mHi"},
        {"@X code non-ANSI", false, [] { WriteText("@X1FHi"); }, "Hi"},
        {"macro", true, [] { WriteText("Hi @USERNAME@!"); }, "Hi JOHN DOE!"},
        // A value is searched for @X codes but not for pipe codes.
        {"macro value keeps pipe codes", true, [] { WriteText("@LOCATION@"); }, "|07Town"},
        {"macro value gets @X codes", true, [] { WriteText("@BOARDNAME@"); },
         ESC + "[0m" + ESC + "[1;37mBoard"},
        {"@CLREOL@ non-ANSI", false, [] { WriteText("@CLREOL@"); }, ESC + "[0K"},
    };
    for (const WriteRow& row : rows) {
        // The rows share one KitState, so the ANSI mode and the macro values are set again for
        // each instead of being inherited from the row before.
        KitState.AnsiCaller = row.ansi;
        KitState.DropFile.SetUserName("JOHN DOE");
        KitState.DropFile.SetLocation("|07Town");
        KitState.HostConfig.SetBoardName("@X0FBoard");
        row.write();
        EXPECT_EQ(Sent(), row.sent) << row.name;
    }
}

// Each row clears one switch through a pointer to member and expects the text it governs to arrive
// byte for byte.
TEST_F(OutputTest, SwitchedOffCodesGoOutAsText) {
    struct Row {
        const char* name;
        bool KitStateRecord::*flag;
        const char* text;
    };
    const Row rows[] = {
        {"pipe codes off", &KitStateRecord::PipeCodesOn, "|07Hi"},
        {"macros off", &KitStateRecord::MacrosOn, "@USERNAME@"},
        {"@X codes off", &KitStateRecord::AtXCodesOn, "@X0FHi"},
    };
    for (const Row& row : rows) {
        KitState.*row.flag = false;
        WriteText(row.text);
        EXPECT_EQ(Sent(), row.text) << row.name;
        // Back on, so that the next row runs with its own switch alone off.
        KitState.*row.flag = true;
    }
}

// SetColour must give its sequences even with pipe codes off, and must leave the switch as it
// found it. The flag is read directly and then tried out: a later |07 still has to arrive as text.
TEST_F(OutputTest, SetColourWorksWithPipeCodesOffAndLeavesThemOff) {
    KitState.PipeCodesOn = false;
    SetColour(9, 2);
    // Colour 9 is 8 + 1: bold, and blue as ANSI 34. Background 2 is green, 42.
    EXPECT_EQ(Sent(), ESC + "[0;1;34m" + ESC + "[42m");
    EXPECT_FALSE(KitState.PipeCodesOn);
    WriteText("|07");
    EXPECT_EQ(Sent(), "|07");
}

TEST_F(OutputTest, LocalScreenShowsWhatTheCallerGets) {
    MoveCursor(5, 3);
    WriteText("|14Yellow |09@X1FOn blue");
    // The screen is read before Sent() runs the machine, so it must be up to date when WriteText
    // returns.
    EXPECT_EQ(ScreenRow(3), "    Yellow On blue");
    EXPECT_EQ(ScreenAttr(5, 3), 0x0E);
    // "Yellow " fills columns 5 to 11, so column 12 holds the first character after @X1F:
    // background 1 in the high half of the attribute, foreground 15 in the low half.
    EXPECT_EQ(ScreenAttr(12, 3), 0x1F);
    EXPECT_EQ(Sent(), ESC + "[3;5H" + ESC + "[0;1;33mYellow " + ESC + "[0;1;34m" + ESC + "[0;1;44mOn blue");
}

TEST_F(OutputTest, LocalModeSendsNothingButShowsEverything) {
    KitState.LocalMode = true;
    ClearScreen();
    WriteLine("|12Local @USERNAME@");
    MoveCursor(1, 4);
    SetColour(2, 0);
    WriteText("row four");
    // A byte the caller sends stays where it is in local mode.
    Far().FarWrite("k");
    DiscardAll();
    EXPECT_EQ(Sent(), "");
    // This test sets no user name, so the macro adds nothing, and ScreenRow trims the blank after
    // the word.
    EXPECT_EQ(ScreenRow(1), "Local");
    EXPECT_EQ(ScreenAttr(1, 1), 0x0C);
    EXPECT_EQ(ScreenRow(4), "row four");
    EXPECT_EQ(ScreenAttr(1, 4), 0x02);
    // Sent() has run the machine by now, so the byte has come through the line and waits in the
    // receive ring.
    EXPECT_EQ(comm::RxPending(*KitState.Port), 1);
}

TEST_F(OutputTest, QuietModeTakesBellsFromBothSides) {
    struct Row {
        bool quiet;
        std::string sent;
        bool tone;
    };
    const Row rows[] = {{true, "ab", false}, {false, "a\ab\a", true}};
    for (const Row& row : rows) {
        KitState.QuietMode = row.quiet;
        // The tone log and the cursor carry over between rows: clearing one and homing the other
        // gives the second row a fresh start on the same screen line.
        pc::speaker::ClearToneLog();
        pc::console::GotoXY(1, 1);
        WriteText("a\ab\a");
        EXPECT_EQ(Sent(), row.sent) << "quiet " << row.quiet;
        EXPECT_EQ(ScreenRow(1), "ab") << "quiet " << row.quiet;
        // The emulator beeps for a BEL; the console's own writes too.
        ConsoleWrite("\a");
        // Checked after both writes, so in quiet mode neither the pipeline nor the direct console
        // write may have sounded.
        EXPECT_EQ(!pc::speaker::ToneLog().empty(), row.tone) << "quiet " << row.quiet;
    }
}

// WriteLocal works on the variable it is given: in quiet mode both bells are gone from it
// afterwards. Code that still needs the original text must keep a copy.
TEST_F(OutputTest, WriteLocalChangesTheTextItShows) {
    KitState.QuietMode = true;
    Text text = "\aring\a";
    WriteLocal(text);
    EXPECT_EQ(text, "ring");
    EXPECT_EQ(ScreenRow(1), "ring");
    EXPECT_EQ(Sent(), "");
}

// The direct console writes translate nothing, so the pipe code and the macro show up literally.
TEST_F(OutputTest, ConsoleWritesReachOnlyTheLocalScreen) {
    ConsoleWrite("|07@USERNAME@ ");
    ConsoleWriteLine("next");
    ConsoleWrite("line two");
    EXPECT_EQ(ScreenRow(1), "|07@USERNAME@ next");
    EXPECT_EQ(ScreenRow(2), "line two");
    EXPECT_EQ(Sent(), "");
}

TEST_F(OutputTest, DiscardsEmptyTheirBuffers) {
    struct Row {
        const char* name;
        void (*discard)();
        // The keyboard buffer, the port's receive ring and its transmit ring. False is checked
        // too: that buffer must still hold something after the call.
        bool keys, input, output;  // emptied
    };
    const Row rows[] = {
        {"DiscardInput", DiscardInput, true, true, false},
        {"DiscardOutput", DiscardOutput, false, false, true},
        {"DiscardAll", DiscardAll, true, true, true},
    };
    for (const Row& row : rows) {
        // The line takes nothing, so written bytes stay in the ring.
        Far().SetWindow(0);
        pc::bios::PushKey(pc::bios::MakeKey(0x1E, 'a'));
        Far().FarWrite("xyz");
        // Gives the three bytes time to pass from the line into the receive ring.
        for (int i = 0; i < 16; ++i)
            pc::Idle();
        WriteText("out");
        // Both rings must hold data before the discard, or finding them empty later would prove
        // nothing.
        ASSERT_EQ(comm::RxPending(*KitState.Port), 3) << row.name;
        ASSERT_GT(comm::TxPending(*KitState.Port), 0) << row.name;
        row.discard();
        EXPECT_EQ(!pc::bios::KeyInBuffer(), row.keys) << row.name;
        EXPECT_EQ(comm::RxPending(*KitState.Port) == 0, row.input) << row.name;
        EXPECT_EQ(comm::TxPending(*KitState.Port) == 0, row.output) << row.name;
        // Clean up for the next row.
        DiscardAll();
        // Opened after the discard, so the ring's leftovers are gone first. Sent() then takes
        // whatever still reaches the far end, keeping it out of the next row.
        Far().SetWindow(4096);
        Sent();
    }
}

// A device that acts on the far end at every service point, while the
// program waits in SendByte.
class FarEndDevice : public pc::Device {
public:
    // The step runs inside the program's wait, so what it captures by reference must live until
    // the device is detached.
    explicit FarEndDevice(std::function<void(int)> step) : step_(std::move(step)) {}
    // Counts before the call, so the first step sees 1.
    void Pump() override { step_(++pumps_); }

private:
    std::function<void(int)> step_;
    int pumps_ = 0;
};

TEST_F(OutputTest, SendByteWaitsForASlowCaller) {
    // With a 16-byte ring and 255 characters to write, SendByte has to wait many times.
    Restart(16);
    // The caller reads a few bytes now and then; a long text still arrives
    // whole and in order.
    Far().SetWindow(3);
    std::string received;
    FarEndDevice reader([&](int pumps) {
        if (pumps % 50 == 0) received += Far().FarRead();
    });
    pc::AttachDevice(&reader);
    // The running alphabet makes a lost or swapped byte visible in the comparison.
    std::string text;
    for (int i = 0; i < 255; ++i)
        text += static_cast<char>('A' + i % 26);
    WriteText(Text(text));
    pc::DetachDevice(&reader);
    Far().SetWindow(4096);
    // WriteText returns with its last bytes still on the way. They are read after the reader is
    // detached and appended last, which keeps the order.
    received += Sent();
    EXPECT_EQ(received, text);
}

TEST_F(OutputTest, SendByteKeepsWaitingWithoutCarrierCheck) {
    Restart(16);
    // Set after Restart, which turns the carrier check on.
    KitState.CarrierCheck = false;
    Far().SetWindow(0);
    // The carrier goes during the wait and the line moves again later.
    FarEndDevice line([](int pumps) {
        if (pumps == 100) Far().FarSetCarrier(false);
        if (pumps == 5000) Far().SetWindow(4096);
    });
    pc::AttachDevice(&line);
    const std::string text(100, 'z');
    WriteText(Text(text));
    pc::DetachDevice(&line);
    EXPECT_EQ(Sent(), text);
}

// Shows the local screen's first rows and the caller's bytes on standard
// error as the program ends, so a test in a child process can see both.
void ReportOnExit() {
    std::string report = "screen[";
    for (uint8_t row = 1; row <= 3; ++row)
        report += ScreenRow(row) + "|";
    // Reads the far end directly instead of through Sent(), so reporting does not run the machine
    // any further.
    report += "] sent[" + Far().FarRead() + "]";
    std::fprintf(stderr, "%s\n", report.c_str());
}

using OutputDeathTest = OutputTest;

// With the carrier already gone, every one of these calls must end the program before it has any
// effect: the message stands alone on the first row and nothing was sent.
TEST_F(OutputDeathTest, LostCarrierEndsAWriteWithCode99) {
    const std::function<void()> writes[] = {
        [] { WriteText("never sent"); }, [] { WriteLine("never sent"); }, [] { MoveCursor(1, 1); },
        [] { SetColour(7, 0); },         [] { CheckCarrier(); },
    };
    for (const auto& write : writes) {
        // The statement runs in a child process, so the dropped carrier and the exit routine stay
        // there and the next call starts with the carrier up.
        EXPECT_EXIT(
            {
                Far().FarSetCarrier(false);
                RunMachine();
                runtime::ExitProc = ReportOnExit;
                write();
            },
            testing::ExitedWithCode(99),
            R"(screen\[No carrier\.\.\., Exiting with error level 99\.\|\|\|\] sent\[\])");
    }
}

// Here the carrier is still up when the write begins and drops at the hundredth service point,
// with the ring full. The pattern wants all 30 characters before the message, so the local screen
// shows the text before the sending is finished.
TEST_F(OutputDeathTest, CarrierLostWhileSendByteWaitsEndsWithCode99) {
    Restart(comm::RING_SIZE_MIN);
    EXPECT_EXIT(
        {
            Far().SetWindow(0);
            FarEndDevice line([](int pumps) {
                if (pumps == 100) Far().FarSetCarrier(false);
            });
            pc::AttachDevice(&line);
            runtime::ExitProc = ReportOnExit;
            WriteText(Text(std::string(30, 'z')));
        },
        testing::ExitedWithCode(99), R"(screen\[z{30}No carrier\.\.\., Exiting with error level 99\.\|)");
}

TEST_F(OutputTest, NoCarrierTestWithoutCheckOrInLocalMode) {
    struct Row {
        const char* name;
        bool carrierCheck, localMode;
        std::string sent;
    };
    // The second row leaves the carrier check on, so local mode alone has to prevent the exit.
    const Row rows[] = {
        {"carrier check off", false, false, "still here"},
        {"local mode", true, true, ""},
    };
    for (const Row& row : rows) {
        KitState.CarrierCheck = row.carrierCheck;
        KitState.LocalMode = row.localMode;
        Far().FarSetCarrier(false);
        // Lets the carrier change reach the UART before the write.
        RunMachine();
        pc::console::GotoXY(1, 1);
        WriteText("still here");
        EXPECT_EQ(Sent(), row.sent) << row.name;
        EXPECT_EQ(ScreenRow(1), "still here") << row.name;
    }
}

}  // namespace
}  // namespace kit::output_testing
