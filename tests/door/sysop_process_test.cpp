// The sysop at the node's keyboard during a real call: the door as a
// process on a copy of the sample node, the caller on a socket pair, the
// sysop's keys typed through PC_KEYS. The bar on the final screen, a chat
// that reaches the caller, the caller thrown back to the host, a lockout,
// and the level, time and flag keys reaching the dropfile written back.

#include <gtest/gtest.h>

#include <string>

#include "tests/door/process_support.h"

namespace {

using door_testing::DoorOptions;
using door_testing::DoorRun;
using door_testing::NodeFolder;
using door_testing::Printable;
using door_testing::RunDoor;
using door_testing::ScreenRow;

const std::string SYSOP_COLOUR = "\x1b[0;1;33m";
const std::string CALLER_COLOUR = "\x1b[0;1;36m";

// The sysop's keys alone drive the call; the caller only listens.
DoorOptions SysopKeys(const std::string& keys) {
    DoorOptions options;
    options.callerKey.clear();
    options.localKeys = keys;
    return options;
}

bool Has(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

TEST(SysopProcess, BarChatAndThrowOut) {
    NodeFolder node;
    const DoorRun run =
        RunDoor(node, SysopKeys("{F1}{Alt-C}{wait:200}h{wait:200}i{wait:200}{Esc}{wait:200}{Alt-Q}"));
    EXPECT_EQ(run.process.exitCode, 1) << run.process.err;

    // The bar is the sysop's only: page 1 with the caller on the local screen.
    EXPECT_EQ(ScreenRow(run, 1).substr(0, 22), " User [Mira Ostrander ");
    EXPECT_EQ(ScreenRow(run, 1)[77], '\x04') << "the caller is a VIP";
    EXPECT_FALSE(Has(run.callerBytes, "User [")) << Printable(run.callerBytes);

    // The chat between its two screens, each key in the sysop's colour.
    const std::string chat = door_testing::Between(run.callerBytes, "The lantern keeper", "The chat is over");
    EXPECT_TRUE(Has(chat, SYSOP_COLOUR + "h" + SYSOP_COLOUR + "i")) << Printable(chat);

    // Thrown out after the chat, with the count-down, and not hung up: the
    // door's last bytes are the toolkit's own.
    const std::string out = door_testing::Between(run.callerBytes, "The chat is over", "Poff!");
    EXPECT_TRUE(Has(out, "The Sysop is throwing you out of the door!\r\n")) << Printable(run.callerBytes);
    EXPECT_TRUE(Has(out, "5 4 3 2 1 ")) << Printable(out);
}

TEST(SysopProcess, TheCallersKeysInAChatComeBackInTheCallersColour) {
    NodeFolder node;
    // The caller types at the key prompt, while the sysop's Alt-C is already
    // waiting: local keys go first, so the caller's keys land in the chat and
    // the caller's ESC ends it. The sysop's key afterwards ends the door.
    DoorOptions options = SysopKeys("{Alt-C}{wait:10000}x");
    options.callerKey = "yo\x1b";
    const DoorRun run = RunDoor(node, options);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    const std::string chat = door_testing::Between(run.callerBytes, "The lantern keeper", "The chat is over");
    EXPECT_TRUE(Has(chat, CALLER_COLOUR + "y" + CALLER_COLOUR + "o")) << Printable(chat);
}

TEST(SysopProcess, LockoutTakesTheLevelAwayAndHangsUp) {
    NodeFolder node;
    const DoorRun run = RunDoor(node, SysopKeys("{Alt-L}"));
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_TRUE(Has(run.callerBytes, "LOCKED OUT")) << Printable(run.callerBytes);
    EXPECT_EQ(node.DropFile().SecurityLevel(), 0);
}

TEST(SysopProcess, LevelTimeAndFlagsReachTheDropfile) {
    NodeFolder node;
    const DoorRun run =
        RunDoor(node, SysopKeys("{F2}{Shift-Up}{Shift-Up}{Shift-PgUp}{Shift-Ins}{Shift-Del}{wait:200}x"));
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    const kit::DropFileRecord drop = node.DropFile();
    EXPECT_EQ(drop.SecurityLevel(), 55);
    EXPECT_EQ(drop.MinutesLeft(), 47);
    EXPECT_FALSE(drop.VipMark());
    EXPECT_TRUE(drop.KillUserMark());
    // Page 2 updated in place and the kill-user marker drawn.
    EXPECT_EQ(ScreenRow(run, 1).substr(0, 10), " LvL [ 55]");
    EXPECT_EQ(ScreenRow(run, 2).substr(0, 10), " Min [ 47]");
    EXPECT_EQ(ScreenRow(run, 2)[61], '\x04');
}

}  // namespace
