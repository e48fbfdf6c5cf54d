// Keys from both sides of a call: the caller's cursor-key sequences and the
// ESC window, local keys first and never decoded, local type-ahead dropped,
// NUL ignored, local mode leaving the port alone, a receive error emptying
// the port's input, and the time-slice release.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "comm/port_io.h"
#include "kit/console/keys.h"
#include "kit/core/kit_state.h"
#include "pc/bios/bios.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/serial/line.h"
#include "tests/kit/keys_fixture.h"

namespace {

using kit::KitState;
using kit_testing::Escaped;

class Keys : public kit_testing::CallTest {
protected:
    // A running total, so tests compare two readings of it to see how long a wait polled.
    static uint64_t IdleCalls() { return pc::GetIdleStats().idleCalls; }
    // Takes the character first and the scan code second, the other way round from MakeKey. The
    // scan may be left out where only the character matters.
    static uint16_t Local(uint8_t ch, uint8_t scan = 0) { return pc::bios::MakeKey(scan, ch); }
};

TEST_F(Keys, CallerSequencesDecodeIntoKeyCodes) {
    struct Row {
        std::string bytes;
        uint8_t key;
        std::string left;  // what the sequence leaves in the port
    };
    // After ESC and "[" the final letter counts in either case. One that names no cursor key is
    // returned itself, so "[Z" gives 'Z' and "[1~" gives '1' with "~" left behind. Without "[" the
    // byte after ESC is the key. A NUL is skipped even inside a sequence; those rows pass a
    // length, because the literal would otherwise end at the NUL.
    const Row rows[] = {
        {"\x1b[A", kit::KEY_UP, ""},
        {"\x1b[a", kit::KEY_UP, ""},
        {"\x1b[B", kit::KEY_DOWN, ""},
        {"\x1b[C", kit::KEY_RIGHT, ""},
        {"\x1b[D", kit::KEY_LEFT, ""},
        {"\x1b[H", kit::KEY_HOME, ""},
        {"\x1b[K", kit::KEY_END, ""},
        {"\x1b[k", kit::KEY_END, ""},
        {"\x1bx", 'x', ""},
        {"\x1b[Z", 'Z', ""},
        {"\x1b[z", 'z', ""},
        {"\x1b[1~", '1', "~"},
        {"\x1b\x1b", 27, ""},
        {"\x1bOA", 'O', "A"},
        {std::string("\x1b\0[A", 4), kit::KEY_UP, ""},
        {std::string("\0q", 2), 'q', ""},
        {"q\x1b[A", 'q', "\x1b[A"},
        {"\xe1", 0xE1, ""},
    };
    for (const Row& row : rows) {
        // Drops what the row before left in the port, such as the "~".
        comm::RxDiscard(Port());
        Caller(row.bytes);
        // Moves the bytes into the port first, so the sequence is complete when GetKey starts.
        Run();
        EXPECT_EQ(kit::GetKey(), row.key) << Escaped(row.bytes);
        EXPECT_TRUE(KitState.LastKeyRemote) << Escaped(row.bytes);
        EXPECT_EQ(comm::RxPending(Port()), row.left.size()) << Escaped(row.bytes);
    }
}

TEST_F(Keys, LoneEscFromTheCallerIsEscAfterTheWholePollWindow) {
    Caller("\x1b");
    // Well after the window: an ordinary key of its own, not a sequence.
    CallerAfterMs(30000, "A");
    const uint64_t before = IdleCalls();
    EXPECT_EQ(kit::GetKey(), 27);
    // Polls are counted and not milliseconds, because the window is defined as a number of polls.
    EXPECT_GE(IdleCalls() - before, static_cast<uint64_t>(kit::ESC_WAIT_POLLS));
    EXPECT_EQ(kit::GetKey(), 'A');
}

// The rest comes half a second after the ESC, still inside the window, so all three bytes make one
// Up key.
TEST_F(Keys, EscWindowWaitsForTheRestOfASlowSequence) {
    Caller("\x1b");
    CallerAfterMs(500, "[A");
    EXPECT_EQ(kit::GetKey(), kit::KEY_UP);
}

TEST_F(Keys, LocalEscComesAtOnceAndIsNeverDecoded) {
    ASSERT_TRUE(pc::bios::PushKey(Local(27, 0x01)));
    // These bytes would complete an Up sequence if the local ESC were decoded. Both must still be
    // in the port at the end.
    Caller("[A");
    Run();
    const uint64_t before = IdleCalls();
    EXPECT_EQ(kit::GetKey(), 27);
    EXPECT_FALSE(KitState.LastKeyRemote);
    EXPECT_LT(IdleCalls() - before, 100u) << "a local ESC waited for a sequence";
    EXPECT_EQ(comm::RxPending(Port()), 2u) << "the caller's bytes were taken";
}

// The elapsed second proves that GetKey went on waiting past the NUL and did not return early.
TEST_F(Keys, NulFromTheCallerDoesNotEndTheWait) {
    Caller(std::string(1, '\0'));
    CallerAfterMs(1000, "k");
    const int64_t start = NowMs();
    EXPECT_EQ(kit::GetKey(), 'k');
    EXPECT_GE(NowMs() - start, 1000);
}

// The caller's byte is neither reported as available nor read while the wait for the local key
// goes on, so one byte is still pending at the end.
TEST_F(Keys, LocalModeNeverReadsThePort) {
    KitState.LocalMode = true;
    KitState.CarrierCheck = false;
    Caller("x");
    Run();
    EXPECT_FALSE(kit::KeyAvailable());
    LocalKeyAfterMs(1000, Local('a', 0x1E));
    EXPECT_EQ(kit::GetKey(), 'a');
    EXPECT_EQ(comm::RxPending(Port()), 1u);
}

// Both sides have a key ready. The local one wins, the caller's is kept for the next call, and
// LastKeyRemote follows the key returned.
TEST_F(Keys, LocalKeysComeFirstAndSetTheSide) {
    ASSERT_TRUE(pc::bios::PushKey(Local('a', 0x1E)));
    Caller("r");
    Run();
    EXPECT_TRUE(kit::KeyAvailable());
    EXPECT_TRUE(kit::KeyAvailable()) << "KeyAvailable consumed something";
    EXPECT_EQ(kit::WaitForKey(), 'a');
    EXPECT_FALSE(KitState.LastKeyRemote);
    EXPECT_EQ(kit::WaitForKey(), 'r');
    EXPECT_TRUE(KitState.LastKeyRemote);
}

TEST_F(Keys, RemoteKeyAfterAnEmptyLocalKeyWordIsTheCallers) {
    // Ctrl-Break leaves a key word of 0: no key, but the wait saw the local side.
    ASSERT_TRUE(pc::bios::PushKey(0));
    CallerAfterMs(100, "r");
    EXPECT_EQ(kit::WaitForKey(), 'r');
    EXPECT_TRUE(KitState.LastKeyRemote);
}

// GetKey returns 'a' and throws 'b' away, so the next key is the caller's 'z'.
TEST_F(Keys, GetKeyDropsLocalTypeAhead) {
    ASSERT_TRUE(pc::bios::PushKey(Local('a', 0x1E)));
    ASSERT_TRUE(pc::bios::PushKey(Local('b', 0x30)));
    EXPECT_EQ(kit::GetKey(), 'a');
    EXPECT_FALSE(pc::bios::KeyInBuffer());
    Caller("z");
    EXPECT_EQ(kit::GetKey(), 'z');
}

// The byte with the parity error is still returned as a key, but "bc" behind it is lost. The 'd'
// afterwards shows that the port goes on receiving.
TEST_F(Keys, ReceiveErrorEmptiesThePortsInputButKeepsTheByte) {
    Far().FarWrite("a", pc::LINE_ERROR_PARITY);
    Caller("bc");
    Run();
    // Makes sure all three bytes are in before the read; otherwise late ones would escape the
    // purge.
    ASSERT_EQ(comm::RxPending(Port()), 3u);
    EXPECT_EQ(kit::GetKey(), 'a');
    EXPECT_EQ(comm::RxPending(Port()), 0u);
    Caller("d");
    EXPECT_EQ(kit::GetKey(), 'd');
}

TEST_F(Keys, GiveUpTimeSliceCallsBothMultitaskerServices) {
    std::vector<std::pair<int, uint16_t>> calls;
    // The old vectors are kept and put back before the check, since the handlers write to a local
    // vector that ends with this test.
    const pc::FarPtr system = pc::GetVector(0x15);
    const pc::FarPtr multiplex = pc::GetVector(0x2F);
    pc::SetVector(0x15, pc::RegisterHandler([&](pc::Regs& r) { calls.emplace_back(0x15, r.ax); }));
    pc::SetVector(0x2F, pc::RegisterHandler([&](pc::Regs& r) { calls.emplace_back(0x2F, r.ax); }));
    // Called twice to show that the pair of interrupts is repeated in the same order. The handlers
    // leave the registers as they came, so the second service is called without any answer from
    // the first.
    kit::GiveUpTimeSlice();
    kit::GiveUpTimeSlice();
    pc::SetVector(0x15, system);
    pc::SetVector(0x2F, multiplex);
    const std::vector<std::pair<int, uint16_t>> expected = {
        {0x15, 0x1000}, {0x2F, 0x1680}, {0x15, 0x1000}, {0x2F, 0x1680}};
    EXPECT_EQ(calls, expected);
}

}  // namespace
