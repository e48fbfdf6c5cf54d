// The sysop's hot keys as the caller meets them: keys that are no hot key
// reach the door with their codes, a caller's byte never acts as one, the
// bell, the clear screen and the garbage, and the keys that end the call
// (thrown out back to the host, hung up, locked out), each in a child run.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kit/console/hotkeys.h"
#include "kit/console/keys.h"
#include "kit/core/kit_state.h"
#include "kit/output/colour_codes.h"
#include "pc/bios/bios.h"
#include "runtime/exit.h"
#include "runtime/random.h"
#include "tests/kit/keys_fixture.h"

namespace {

using kit::KitState;
using kit_testing::Escaped;

// Gives the caller a known security level and the board a name. Level 100 is the value a lockout
// has to change, and the name turns up in the text a thrown-out caller reads.
class HotKeysInACall : public kit_testing::CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        KitState.DropFile.SetSecurityLevel(100);
        KitState.HostConfig.SetBoardName("The Quiet Harbour");
    }
};

// The caller's level as the exit chain finds it, left in a file for the
// test to read after the child has gone.
std::string g_levelPath;
// The exit routine that was on the chain before RecordLevelAtExit. It is set inside the child
// only, so the parent's copy stays null.
runtime::ExitRoutine g_exitAfterLevel = nullptr;

// Hands the chain back to the routine it displaced before doing its own work, so the fixture's
// report is still written afterwards. Without that line the test would get the level but no report
// of the call.
void RecordLevelAtExit() {
    runtime::ExitProc = g_exitAfterLevel;
    testing_support::WriteFile(g_levelPath, std::to_string(KitState.DropFile.SecurityLevel()));
}

// Each expected code is the scan code plus 128, for example Insert 82 + 128 = 210 and Left 75 +
// 128 = 203.
TEST_F(HotKeysInACall, KeysWithoutShiftReachTheDoorWithTheirCodes) {
    struct Row {
        const char* name;
        uint8_t scan;
        uint8_t code;
    };
    const Row rows[] = {
        {"Insert", 82, 210}, {"Delete", 83, 211}, {"Home", 71, 199}, {"End", 79, 207},   {"PgUp", 73, 201},
        {"PgDn", 81, 209},   {"Up", 72, 200},     {"Down", 80, 208}, {"Right", 77, 205}, {"Left", 75, 203},
    };
    // Shift has to be up here: with it down, Home is the bell key, as the table of bell and
    // clear-screen keys below shows.
    pc::bios::SetShiftFlags(0);
    for (const Row& row : rows) {
        pc::bios::PushKey(pc::bios::MakeKey(row.scan, 0));
        EXPECT_EQ(kit::WaitForKey(), row.code) << row.name;
        EXPECT_FALSE(KitState.LastKeyRemote) << row.name;
    }
    // From here on the checks are that none of the ten keys changed the call: level, time limit
    // and marks are as SetUp left them, and the caller was sent nothing.
    EXPECT_EQ(KitState.DropFile.SecurityLevel(), 100);
    EXPECT_EQ(KitState.TimeLimit, 60);
    EXPECT_FALSE(KitState.DropFile.VipMark());
    EXPECT_FALSE(KitState.DropFile.KillUserMark());
    EXPECT_FALSE(KitState.BarShown);
    EXPECT_EQ(Sent(), "");
}

// Byte 0x90 is 144, the very code a local Alt-Q folds to (16 + 128). Only the side the key came
// from tells them apart, so the code must come back as a plain key and the call must go on.
TEST_F(HotKeysInACall, ACallersByte144IsNoAltQ) {
    Caller("\x90");
    EXPECT_EQ(kit::WaitForKey(), 144);
    EXPECT_TRUE(KitState.LastKeyRemote);
    EXPECT_EQ(Sent(), "");
}

TEST_F(HotKeysInACall, BellClearScreenAndKeysThatAreNone) {
    struct Row {
        const char* name;
        uint8_t key;
        bool shift;
        bool handled;
        std::string sent;
    };
    // Home is a hot key only with Shift, while Alt-S works with or without it. A key that is not
    // handled must return false and send nothing.
    const Row rows[] = {
        {"Shift-Home", kit::KEY_HOME, true, true, "\a"},
        {"Alt-S", kit::KEY_ALT_S, false, true, "\x1b[2J"},
        {"Alt-S with Shift", kit::KEY_ALT_S, true, true, "\x1b[2J"},
        {"Home", kit::KEY_HOME, false, false, ""},
        {"a", 'a', false, false, ""},
        {"Alt-W", 145, false, false, ""},
        {"Shift-Tab", 143, true, false, ""},
    };
    for (const Row& row : rows) {
        pc::bios::SetShiftFlags(row.shift ? pc::bios::KF_RIGHT_SHIFT : 0);
        EXPECT_EQ(kit::SysopHotKey(row.key), row.handled) << row.name;
        // Sent takes everything that has arrived, so each row sees its own output only.
        EXPECT_EQ(Escaped(Sent()), Escaped(row.sent)) << row.name;
    }
}

// Lengths from 8 to 22 are 15 different values, so a set of 15 with those two ends proves that
// every length occurs.
TEST_F(HotKeysInACall, GarbageIsEightToTwentyTwoCharactersFrom33To254) {
    std::set<std::size_t> lengths;
    std::set<uint8_t> bytes;
    for (uint32_t seed = 0; seed < 200; ++seed) {
        // Fixed seeds make the 200 runs repeatable, so the extremes checked below are found on
        // each run or on none.
        runtime::RandSeed = seed;
        EXPECT_TRUE(kit::SysopHotKey(kit::KEY_ALT_G));
        const std::string sent = Sent();
        lengths.insert(sent.size());
        for (const char c : sent)
            bytes.insert(static_cast<uint8_t>(c));
    }
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(*lengths.begin(), 8u);
    EXPECT_EQ(*lengths.rbegin(), 22u);
    EXPECT_EQ(lengths.size(), 15u);
    EXPECT_EQ(*bytes.begin(), 33);
    EXPECT_EQ(*bytes.rbegin(), 254);
}

// Exit code 1 with no hang-up is what tells this ending from Alt-H and Alt-L, which exit with 0
// and drop the line.
TEST_F(HotKeysInACall, ThrowOutCountsDownAndLeavesTheCallToTheHost) {
    const kit_testing::CallReport report = RunCall([] { kit::SysopHotKey(kit::KEY_ALT_Q); });
    ASSERT_TRUE(report.ended);
    EXPECT_EQ(report.exitCode, 1);
    EXPECT_EQ(report.hangUps, 0);
    const std::string expected = kit::PipeCodeSequence(15).Str() + kit::PipeCodeSequence(40).Str() +
                                 "\x1b[2J\a\r\nThe Sysop is throwing you out of the door!\r\n"
                                 "Standby as control returns to The Quiet Harbour\r\n5 4 3 2 1 Poff!";
    EXPECT_EQ(Escaped(report.sent), Escaped(expected));
    // Measured on the simulated clock, 5 x 200 = 1000 ms at the least.
    EXPECT_GE(report.elapsedMs, 1000) << "five counts of 200 ms";
}

TEST_F(HotKeysInACall, KeysThatEndTheCall) {
    // SetUp has already pointed the host's text directory at textDir, so the lockout finds this
    // screen there.
    textDir.Write("LOCKOUT.ASC", "You are locked out.\r\n");
    struct Row {
        const char* name;
        uint16_t key;  // as the BIOS delivers it
        int exitCode;
        int hangUps;
        int levelAtExit;
        const char* sent;  // part of what the caller got
    };
    // Ctrl-F12 is here because its scan code 138 folds to 144, the same code as Alt-Q, and so must
    // end the call in the same way. Only Alt-L takes the level down to 0.
    const Row rows[] = {
        {"Alt-Q", pc::bios::MakeKey(16, 0), 1, 0, 100, "Poff!"},
        {"Ctrl-F12", pc::bios::MakeKey(138, 0), 1, 0, 100, "Poff!"},
        {"Alt-H", pc::bios::MakeKey(35, 0), 0, 1, 100, ""},
        {"Alt-L", pc::bios::MakeKey(38, 0), 0, 1, 0, "You are locked out.\r\n"},
    };
    g_levelPath = reportDir.File("level");
    for (const Row& row : rows) {
        const uint16_t key = row.key;
        const kit_testing::CallReport report = RunCall([key] {
            // RunCall has put its report routine on the chain by now. Saving it and then hooking
            // in front makes the level get recorded first and the report second.
            g_exitAfterLevel = runtime::ExitProc;
            runtime::ExitProc = RecordLevelAtExit;
            // The key goes in through the BIOS buffer, so the row covers reading, folding and
            // acting on it, and not just the call to SysopHotKey.
            pc::bios::PushKey(key);
            kit::WaitForKey();
        });
        ASSERT_TRUE(report.ended) << row.name;
        EXPECT_EQ(report.exitCode, row.exitCode) << row.name;
        EXPECT_EQ(report.hangUps, row.hangUps) << row.name;
        // The child's KitState is a copy that is gone with the process, so the file is the only
        // way to see its level. For the same reason a lockout in one row leaves level 100 for the
        // next.
        EXPECT_EQ(testing_support::ReadFile(g_levelPath), std::to_string(row.levelAtExit)) << row.name;
        // An empty string is found in any text, so the Alt-H row says nothing about what was sent.
        EXPECT_NE(report.sent.find(row.sent), std::string::npos) << row.name << ": " << Escaped(report.sent);
    }
}

// No LOCKOUT.ASC is written here, so the caller gets no text, yet the line must drop once and the
// exit code must still be 0.
TEST_F(HotKeysInACall, LockoutWithoutItsScreenStillHangsUp) {
    const kit_testing::CallReport report = RunCall([] { kit::SysopHotKey(kit::KEY_ALT_L); });
    ASSERT_TRUE(report.ended);
    EXPECT_EQ(report.exitCode, 0);
    EXPECT_EQ(report.hangUps, 1);
    EXPECT_EQ(report.sent, "");
}

}  // namespace
