// Chat between the sysop and the caller: every key goes to both sides in
// its side's colour, backspace and Enter, ESC from either side, the caller's
// cursor keys, a chat inside a chat, and the sysop's hot keys in the middle
// of one.

#include <gtest/gtest.h>

#include <string>

#include "kit/console/chat.h"
#include "kit/console/hotkeys.h"
#include "kit/console/keys.h"
#include "kit/core/kit_state.h"
#include "kit/screen/ansi.h"
#include "pc/bios/bios.h"
#include "tests/kit/keys_fixture.h"

namespace {

using kit::KitState;
using kit_testing::Escaped;

const std::string SYSOP = "\x1b[0;1;33m";
const std::string CALLER = "\x1b[0;1;36m";
const std::string START = "[chat]\r\n";
const std::string END = "[done]\r\n";
const uint16_t LOCAL_ESC = pc::bios::MakeKey(0x01, 0x1B);
const uint16_t LOCAL_ALT_C = pc::bios::MakeKey(46, 0);
const uint16_t LOCAL_F1 = pc::bios::MakeKey(59, 0);

uint16_t LocalChar(char c) {
    return pc::bios::MakeKey(0, static_cast<uint8_t>(c));
}

// A caller's lone ESC waits out the poll window (2000 polls of the
// simulated clock's millisecond); keys after one are put well past it.
constexpr int64_t AFTER_ESC_WINDOW_MS = 3000;

class Chat : public kit_testing::CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        kit::InitAnsi();
        // The start-up's chat colours: the sysop's yellow, the caller's light cyan.
        KitState.HostConfig.SetChatColour(kit::CHAT_SYSOP_COLOUR_SLOT, SYSOP);
        KitState.HostConfig.SetChatColour(kit::CHAT_CALLER_COLOUR_SLOT, CALLER);
    }
    void WithScreens() {
        textDir.Write("CHATSTART.ANS", "[chat]\n");
        textDir.Write("CHATEND.ANS", "[done]\n");
    }
};

TEST_F(Chat, EveryKeyGoesOutInItsSidesColourUntilTheCallersEsc) {
    WithScreens();
    CallerAfterMs(10, "h");
    LocalKeyAfterMs(20, LocalChar('y'));
    CallerAfterMs(30, "i");
    CallerAfterMs(40, "\x1b");
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_ALT_C));
    EXPECT_EQ(Escaped(Sent()), Escaped(START + CALLER + "h" + SYSOP + "y" + CALLER + "i" + END));
    // The ESC that ended it was not echoed, so the end screen shows as it is.
    EXPECT_NE(kit_testing::LocalScreenText().find("[chat]\nhyi[done]"), std::string::npos)
        << Escaped(kit_testing::LocalScreenText());
}

TEST_F(Chat, TheCallersCursorKeysAndBrokenEscapesDoNotEndIt) {
    struct Row {
        const char* bytes;
        std::string written;
    };
    const Row rows[] = {
        {"\x1b[A", "\xC8"},  // Up arrives as one code and is written as that byte
        {"\x1b[d", "\xCB"},
        {"\x1bx", "x"},  // the ESC is lost, the byte after it is the key
        {"\x1b[Z", "Z"},
    };
    for (const Row& row : rows) {
        Caller(row.bytes);
        LocalKeyAfterMs(500, LOCAL_ESC);
        EXPECT_TRUE(kit::SysopHotKey(kit::KEY_ALT_C)) << Escaped(row.bytes);
        EXPECT_EQ(Escaped(Sent()), Escaped(CALLER + row.written)) << Escaped(row.bytes);
    }
}

TEST_F(Chat, BackspaceErasesAndEnterStartsANewLineOnBothScreens) {
    Caller("ab\bc\rd");
    LocalKeyAfterMs(100, LOCAL_ESC);
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_ALT_C));
    EXPECT_EQ(Escaped(Sent()), Escaped(CALLER + "a" + CALLER + "b" + "\x1b[1D " + CALLER + "\b" + CALLER +
                                       "c" + "\r\n" + CALLER + "\r" + CALLER + "d"));
    const std::string screen = kit_testing::LocalScreenText();
    EXPECT_EQ(screen, "ac\nd") << Escaped(screen);
}

TEST_F(Chat, AltCInsideAChatNeedsItsOwnEsc) {
    WithScreens();
    CallerAfterMs(10, "a");
    LocalKeyAfterMs(20, LOCAL_ALT_C);
    CallerAfterMs(30, "b");
    LocalKeyAfterMs(40, LOCAL_ESC);
    CallerAfterMs(60, "c");
    CallerAfterMs(70, "\x1b");
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_ALT_C));
    EXPECT_EQ(Escaped(Sent()),
              Escaped(START + CALLER + "a" + START + CALLER + "b" + END + CALLER + "c" + END));
}

TEST_F(Chat, TheSysopsFunctionKeysWorkTheBarWithoutEndingIt) {
    KitState.DropFile.SetUserName("Alice Example");
    LocalKeyAfterMs(10, LOCAL_F1);
    CallerAfterMs(20, "z");
    CallerAfterMs(30, "\x1b");
    CallerAfterMs(30 + AFTER_ESC_WINDOW_MS, "never read");
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_ALT_C));
    EXPECT_TRUE(KitState.BarShown);
    EXPECT_EQ(KitState.BarPage, 1);
    EXPECT_EQ(kit_testing::LocalScreenText().substr(0, 19), " User [Alice Exampl");
    EXPECT_EQ(Escaped(Sent()), Escaped(CALLER + "z"));
}

TEST_F(Chat, ColoursGoOutEvenToACallerWithoutAnsi) {
    KitState.AnsiCaller = false;
    WithScreens();  // only the ANSI screens: nothing is shown to this caller
    Caller("q");
    LocalKeyAfterMs(100, LOCAL_ESC);
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_ALT_C));
    EXPECT_EQ(Escaped(Sent()), Escaped(CALLER + "q"));
}

}  // namespace
