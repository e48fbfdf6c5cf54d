// Keys fed into the BIOS buffer on the simulated machine: only with
// interrupts on, nothing lost when the buffer is full, and the shift flags
// up while a shifted key is read.

#include "pc/terminal/keyfeed_internal.h"

#include <gtest/gtest.h>

#include "pc/bios/bios.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "tests/support/support.h"

namespace pc::terminal {

namespace {

constexpr uint8_t S = bios::KF_LEFT_SHIFT;
constexpr int BUFFER_KEYS = 15;

int KeysInBuffer() {
    const int head = ReadWord(bda::SEGMENT, bda::KEYBOARD_HEAD);
    const int tail = ReadWord(bda::SEGMENT, bda::KEYBOARD_TAIL);
    return ((tail - head + 32) % 32) / 2;
}

class KeyFeederTest : public testing_support::SimulatedMachine {
protected:
    int64_t Now() { return Clock().MonotonicUs(); }
    // Takes a key as the program would, without a service point in between
    // that could feed the next one.
    uint16_t Take() {
        Regs r;
        r.SetAH(0x00);
        Interrupt(0x16, r);
        return r.ax;
    }
};

TEST_F(KeyFeederTest, FullBufferHoldsKeysBackAndLosesNone) {
    KeyFeeder feeder(KeyFeeder::Pace::FillBuffer);
    for (int i = 0; i < 40; ++i)
        feeder.Add({static_cast<uint16_t>(0x1E00 + i), 0});
    feeder.Service(Now());
    EXPECT_EQ(KeysInBuffer(), BUFFER_KEYS);
    EXPECT_EQ(feeder.Queued(), 40u - BUFFER_KEYS);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(Take(), 0x1E00 + i) << "key " << i;
        feeder.Service(Now());
    }
    EXPECT_TRUE(feeder.Idle());
}

TEST_F(KeyFeederTest, NothingEntersWhileInterruptsAreOff) {
    KeyFeeder feeder(KeyFeeder::Pace::FillBuffer);
    feeder.Add({0x1E61, 0});
    const bool was = DisableInterrupts();
    feeder.Service(Now());
    EXPECT_FALSE(bios::KeyInBuffer());
    RestoreInterrupts(was);
    feeder.Service(Now());
    EXPECT_TRUE(bios::KeyInBuffer());
}

TEST_F(KeyFeederTest, ShiftFlagsStayUpWhileTheKeyIsReadAndAMomentAfter) {
    bios::SetShiftFlags(bios::KF_NUM_LOCK); // the program's own bits stay
    KeyFeeder feeder(KeyFeeder::Pace::FillBuffer);
    feeder.Add({0x4800, S}); // Shift-Up
    feeder.Add({0x5000, S}); // Shift-Down: same flags, straight behind
    feeder.Add({0x1E61, 0}); // a: must wait until the flags may drop
    feeder.Service(Now());
    EXPECT_EQ(KeysInBuffer(), 2);
    EXPECT_EQ(bios::ShiftFlags(), bios::KF_NUM_LOCK | S);

    EXPECT_EQ(Take(), 0x4800);
    EXPECT_EQ(bios::ShiftFlags() & S, S);
    EXPECT_EQ(Take(), 0x5000);
    feeder.Service(Now()); // notices the buffer empty
    const int64_t taken = Now();
    EXPECT_EQ(bios::ShiftFlags() & S, S) << "just taken: the program may look at the flags now";
    feeder.Service(taken + SHIFT_HOLD_US - 1);
    EXPECT_FALSE(bios::KeyInBuffer());
    EXPECT_EQ(bios::ShiftFlags() & S, S);
    feeder.Service(taken + SHIFT_HOLD_US);
    EXPECT_EQ(bios::ShiftFlags(), bios::KF_NUM_LOCK);
    EXPECT_EQ(Take(), 0x1E61);
}

TEST_F(KeyFeederTest, FlagsDropAfterTheLastKeyToo) {
    KeyFeeder feeder(KeyFeeder::Pace::FillBuffer);
    feeder.Add({0x4B00, S});
    feeder.Service(Now());
    EXPECT_EQ(Take(), 0x4B00);
    const int64_t t = Now();
    feeder.Service(t);
    EXPECT_FALSE(feeder.Idle());
    feeder.Service(t + SHIFT_HOLD_US);
    EXPECT_EQ(bios::ShiftFlags(), 0);
    EXPECT_TRUE(feeder.Idle());
}

TEST_F(KeyFeederTest, OneAtATimeWaitsForAnEmptyBufferAndAGapAndPausesFromThere) {
    KeyFeeder feeder(KeyFeeder::Pace::OneAtATime);
    feeder.Add({0x1E61, 0});
    feeder.Add({0x3062, 0});
    feeder.AddPause(500000);
    feeder.Add({0x2E63, 0});
    for (int i = 0; i < 5; ++i)
        feeder.Service(Now());
    EXPECT_EQ(KeysInBuffer(), 1);
    EXPECT_EQ(Take(), 0x1E61);
    const int64_t first = Now();
    feeder.Service(first); // sees the key taken
    feeder.Service(first + SCRIPT_KEY_GAP_US - 1);
    EXPECT_FALSE(bios::KeyInBuffer()) << "the next key keeps a typist's gap";
    feeder.Service(first + SCRIPT_KEY_GAP_US);
    EXPECT_EQ(Take(), 0x3062);
    const int64_t taken = first + SCRIPT_KEY_GAP_US;
    feeder.Service(taken); // the pause starts here
    feeder.Service(taken + 499999);
    EXPECT_FALSE(bios::KeyInBuffer());
    feeder.Service(taken + 500000);
    EXPECT_EQ(Take(), 0x2E63);
}

} // namespace

} // namespace pc::terminal
