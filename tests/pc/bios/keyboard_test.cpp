// The keyboard buffer's head and tail arithmetic, seen through the data area
// as the toolkit reads and writes it.

#include <gtest/gtest.h>

#include "pc/bios/bios.h"
#include "pc/core/memory.h"
#include "tests/support/support.h"

namespace {

using namespace pc;

class BiosKeyboard : public testing_support::SimulatedMachine {
protected:
    static uint16_t Head() { return ReadWord(bda::SEGMENT, bda::KEYBOARD_HEAD); }
    static uint16_t Tail() { return ReadWord(bda::SEGMENT, bda::KEYBOARD_TAIL); }
};

TEST_F(BiosKeyboard, HoldsFifteenKeysAndRefusesTheSixteenth) {
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(bios::PushKey(bios::MakeKey(0x1E, static_cast<uint8_t>('a' + i)))) << i;
    EXPECT_FALSE(bios::PushKey(bios::MakeKey(0x1F, 's')));
    // The refused key changed nothing: the fifteen come out in order.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(bios::ReadKey(), bios::MakeKey(0x1E, static_cast<uint8_t>('a' + i))) << i;
    EXPECT_FALSE(bios::KeyInBuffer());
}

TEST_F(BiosKeyboard, HeadAndTailWrapAroundTheBuffer) {
    const uint16_t start = ReadWord(bda::SEGMENT, bda::KEYBOARD_BUFFER_START);
    const uint16_t end = ReadWord(bda::SEGMENT, bda::KEYBOARD_BUFFER_END);
    ASSERT_EQ(end - start, 32);
    // Forty keys through a sixteen-slot ring, three waiting at a time, so
    // both pointers pass the end more than once.
    uint16_t next = 0, expected = 0;
    for (int round = 0; round < 40; ++round) {
        while (next - expected < 3)
            ASSERT_TRUE(bios::PushKey(next++));
        EXPECT_EQ(bios::PeekKey(), std::optional<uint16_t>(expected));
        EXPECT_EQ(bios::ReadKey(), expected++);
        for (uint16_t p : {Head(), Tail()}) {
            EXPECT_GE(p, start);
            EXPECT_LT(p, end);
            EXPECT_EQ((p - start) % 2, 0);
        }
    }
}

TEST_F(BiosKeyboard, HeadSetToTailEmptiesTheBuffer) {
    for (uint16_t k = 1; k <= 5; ++k)
        ASSERT_TRUE(bios::PushKey(k));
    // Discarding type-ahead the way the toolkit does it.
    WriteWord(bda::SEGMENT, bda::KEYBOARD_HEAD, Tail());
    EXPECT_FALSE(bios::KeyInBuffer());
    EXPECT_FALSE(bios::PeekKey().has_value());
    // The ring works on from there, and a full ring again holds fifteen.
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(bios::PushKey(static_cast<uint16_t>(0x100 + i))) << i;
    EXPECT_FALSE(bios::PushKey(0x1FF));
    EXPECT_EQ(bios::ReadKey(), 0x100);
}

} // namespace
