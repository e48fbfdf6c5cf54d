// PC_KEYS on the simulated machine: each key enters the buffer once the
// program has taken the one before, pauses run on the machine's clock, and
// shifted keys show the shift flags while they are read.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "pc/bios/bios.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "tests/support/support.h"

namespace {

using namespace pc;

int KeysInBuffer() {
    const int head = ReadWord(bda::SEGMENT, bda::KEYBOARD_HEAD);
    const int tail = ReadWord(bda::SEGMENT, bda::KEYBOARD_TAIL);
    return ((tail - head + 32) % 32) / 2;
}

class KeyScriptFeed : public testing_support::SimulatedMachine {
protected:
    void Script(std::string keys) {
        settings.keys = std::move(keys);
        Reboot();
    }
    int64_t NowMs() { return Clock().MonotonicUs() / 1000; }
};

TEST_F(KeyScriptFeed, NextKeyOnlyAfterTheProgramTookThePrevious) {
    Script("abc");
    for (int i = 0; i < 50; ++i)
        Idle();
    EXPECT_EQ(KeysInBuffer(), 1) << "a program that does not read sees one key";
    EXPECT_EQ(bios::ReadKey(), 0x1E61);
    EXPECT_EQ(KeysInBuffer(), 0) << "the next one comes after a service point, not with the read";
    EXPECT_EQ(bios::ReadKey(), 0x3062);
    EXPECT_EQ(bios::ReadKey(), 0x2E63);
    for (int i = 0; i < 50; ++i)
        Idle();
    EXPECT_FALSE(bios::KeyInBuffer());
}

TEST_F(KeyScriptFeed, AProgramThatThrowsAwayTypeAheadAfterEachKeyStillGetsEveryKey) {
    // Door key reads empty the buffer after every key: a script's next key
    // must not already be there when that happens.
    Script("hello there");
    std::string typed;
    for (int poll = 0; poll < 2000 && typed.size() < 11; ++poll) {
        if (!bios::KeyInBuffer()) {
            Idle();
            continue;
        }
        typed += static_cast<char>(bios::ReadKey() & 0xFF);
        Idle();  // the time slice the program gives up before it discards
        InterruptGuard guard;
        WriteWord(bda::SEGMENT, bda::KEYBOARD_HEAD, ReadWord(bda::SEGMENT, bda::KEYBOARD_TAIL));
    }
    EXPECT_EQ(typed, "hello there");
}

TEST_F(KeyScriptFeed, PausesRunOnTheMachineClockFromTheTakenKey) {
    Script("a{wait:500}b");
    EXPECT_EQ(bios::ReadKey(), 0x1E61);
    const int64_t taken = NowMs();
    EXPECT_EQ(bios::ReadKey(), 0x3062);
    const int64_t waited = NowMs() - taken;
    EXPECT_GE(waited, 500);
    EXPECT_LE(waited, 505) << "the read idles in one-millisecond steps";
}

TEST_F(KeyScriptFeed, NoKeysWhileInterruptsAreOff) {
    Script("a");
    const bool was = DisableInterrupts();
    for (int i = 0; i < 20; ++i)
        Idle();
    EXPECT_FALSE(bios::KeyInBuffer());
    RestoreInterrupts(was);
    EXPECT_TRUE(bios::KeyInBuffer());
}

TEST_F(KeyScriptFeed, ShiftedKeysShowTheFlagsWhileRead) {
    // The toolkit reads a key and looks at 0040:0017 at once: Shift-Up is a
    // sysop hot key, plain Up goes to the door.
    Script("{Shift-Up}{Up}{Alt-C}");
    EXPECT_EQ(bios::ReadKey(), 0x4800);
    EXPECT_EQ(bios::ShiftFlags(), bios::KF_LEFT_SHIFT);
    EXPECT_EQ(bios::ReadKey(), 0x4800);
    EXPECT_EQ(bios::ShiftFlags(), 0);
    EXPECT_EQ(bios::ReadKey(), 0x2E00);
    EXPECT_EQ(bios::ShiftFlags(), bios::KF_ALT);
    for (int i = 0; i < 200; ++i)
        Idle();
    EXPECT_EQ(bios::ShiftFlags(), 0) << "the flags drop a moment after the last key";
}

} // namespace
