// The XMS driver through interrupt 2Fh and its entry point: detection and the
// chain to the handler behind it, blocks and the free space, moves both ways
// with their checks, locks and handle information.

#include <string>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/xmem/xms.h"
#include "tests/support/support.h"

namespace {

using namespace pc::xms;

// Uses the extended memory driver as a program would: interrupt 2Fh gives the entry point, and far
// calls to it carry the function number in AH. SetUp boots with 1024 KB and keeps the entry, which
// Call and Move then go through. Allocating, freeing, locking and moving answer AX = 1, or AX = 0
// with an error code in BL. The tests take handles from Allocate and follow them through splitting
// and joining of free space, copies, refused copies and locks.
class Xms : public testing_support::SimulatedMachine {
protected:
    // The size takes effect at Reboot, and the entry is asked for only afterwards, when the driver
    // is in place.
    void SetUp() override {
        SimulatedMachine::SetUp();
        settings.xmsKb = 1024;
        Reboot();
        entry = Entry();
    }
    // The multiplex call returns the address in ES:BX.
    static pc::FarPtr Entry() {
        pc::Regs r;
        r.ax = XMS_GET_ENTRY;
        pc::Interrupt(INT_MULTIPLEX, r);
        return {r.es, r.bx};
    }
    // DX carries the size in KB when allocating, and the handle for calls that work on a block.
    pc::Regs Call(uint8_t function, uint16_t dx = 0) {
        pc::Regs r;
        r.SetAH(function);
        r.dx = dx;
        pc::CallFar(entry, r);
        return r;
    }
    uint16_t Allocate(uint16_t kb) {
        const pc::Regs r = Call(XMS_ALLOCATE, kb);
        EXPECT_EQ(r.ax, 1) << kb << " KB: error " << std::hex << int{r.BL()};
        return r.dx;
    }
    // Runs a move described in conventional memory; BL on failure, 0 on success.
    uint8_t Move(uint32_t length, uint16_t fromHandle, uint32_t fromOffset, uint16_t toHandle,
                 uint32_t toOffset) {
        // The descriptor lies at 0800:0000, away from the data the tests keep at segments 2000h
        // and 3000h. The driver finds it through DS:SI.
        const pc::FarPtr m{0x0800, 0};
        pc::WriteDword(m.segment, MOVE_LENGTH, length);
        pc::WriteWord(m.segment, MOVE_SOURCE_HANDLE, fromHandle);
        pc::WriteDword(m.segment, MOVE_SOURCE_OFFSET, fromOffset);
        pc::WriteWord(m.segment, MOVE_DEST_HANDLE, toHandle);
        pc::WriteDword(m.segment, MOVE_DEST_OFFSET, toOffset);
        pc::Regs r;
        r.SetAH(XMS_MOVE);
        r.ds = m.segment;
        r.si = m.offset;
        pc::CallFar(entry, r);
        return r.ax == 1 ? 0 : r.BL();
    }
    // With the conventional handle, the offset field holds a segment:offset pointer, not a linear
    // address.
    static uint32_t Conventional(uint16_t segment, uint16_t offset) {
        return pc::FarPtr{segment, offset}.Packed();
    }
    pc::FarPtr entry;
};

TEST_F(Xms, FoundThroughTheMultiplexInterruptInFrontOfWhatWasThere) {
    pc::Regs r;
    r.ax = XMS_INSTALLED_CHECK;
    pc::Interrupt(INT_MULTIPLEX, r);
    EXPECT_EQ(r.AL(), XMS_INSTALLED);
    EXPECT_TRUE(pc::IsHandler(entry));
    const pc::Regs version = Call(XMS_VERSION);
    EXPECT_EQ(version.ax, 0x0300);
    // The BIOS's time-slice release behind it still answers.
    r = {};
    r.ax = 0x1680;
    pc::Interrupt(INT_MULTIPLEX, r);
    EXPECT_EQ(r.AL(), 0);
    EXPECT_EQ(Call(0x7F).ax, 0);
    EXPECT_EQ(Call(0x7F).BL(), XMS_NOT_IMPLEMENTED);
}

TEST_F(Xms, BlocksComeOutOfTheFreeSpaceAndGoBackToIt) {
    // AX is the largest free block and DX the total free, both in KB; they differ once the space
    // is split.
    pc::Regs q = Call(XMS_QUERY_FREE);
    EXPECT_EQ(q.ax, 1024);
    EXPECT_EQ(q.dx, 1024);
    const uint16_t a = Allocate(256);
    const uint16_t b = Allocate(256);
    const uint16_t c = Allocate(256);
    EXPECT_NE(a, 0);
    EXPECT_NE(a, b);
    ASSERT_EQ(Call(XMS_FREE, b).ax, 1);
    // 256 KB free between a and c, 256 at the end: no block of 512.
    q = Call(XMS_QUERY_FREE);
    EXPECT_EQ(q.ax, 256);
    EXPECT_EQ(q.dx, 512);
    // 512 KB are free in total, but a block must be contiguous, so the request fails.
    pc::Regs r = Call(XMS_ALLOCATE, 512);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.BL(), XMS_ALL_ALLOCATED);
    ASSERT_EQ(Call(XMS_FREE, c).ax, 1);
    // The gap left by b, the space of c and the free end join up: 256 + 256 + 256 = 768.
    EXPECT_EQ(Call(XMS_QUERY_FREE).ax, 768);
    ASSERT_EQ(Call(XMS_FREE, a).ax, 1);
    r = Call(XMS_FREE, a);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.BL(), XMS_BAD_HANDLE);
    EXPECT_EQ(Call(XMS_QUERY_FREE).ax, 1024);

    const uint16_t all = Allocate(1024);
    q = Call(XMS_QUERY_FREE);
    EXPECT_EQ(q.ax, 0);
    EXPECT_EQ(q.BL(), XMS_ALL_ALLOCATED);
    // The whole space goes back first, so that the loop below runs out of handles and not of
    // memory.
    Call(XMS_FREE, all);
    // Handles are fewer than kilobytes.
    for (int i = 0; i < HANDLES; ++i)
        Allocate(1);
    r = Call(XMS_ALLOCATE, 1);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.BL(), XMS_NO_HANDLES);
}

TEST_F(Xms, MovesBothWaysKeepTheBytes) {
    const uint16_t h = Allocate(64);
    const uint16_t g = Allocate(4);
    const std::string text = "moved out and back again!";
    // The closing NUL is moved too: 25 characters and the NUL make 26 bytes. An odd length would
    // be refused.
    const std::size_t length = text.size() + 1;  // even
    pc::WriteBlock({0x2000, 0x10}, text.c_str(), length);
    ASSERT_EQ(Move(length, CONVENTIONAL_HANDLE, Conventional(0x2000, 0x10), h, 60000), 0);
    // The target starts at 4096 - 26 = 4070, so the last byte lands on 4095, the end of the 4 KB
    // block.
    ASSERT_EQ(Move(length, h, 60000, g, 4096 - length), 0) << "block to block, up to its end";
    ASSERT_EQ(Move(length, g, 4096 - length, CONVENTIONAL_HANDLE, Conventional(0x3000, 0x0FFF)), 0);
    std::vector<char> back(length);
    pc::ReadBlock({0x3000, 0x0FFF}, back.data(), length);
    EXPECT_EQ(std::string(back.data()), text);
    // Overlapping ranges in one block move as if at once.
    ASSERT_EQ(Move(length, h, 60000, h, 60004), 0);
    ASSERT_EQ(Move(length, h, 60004, CONVENTIONAL_HANDLE, Conventional(0x3000, 0)), 0);
    pc::ReadBlock({0x3000, 0}, back.data(), length);
    EXPECT_EQ(std::string(back.data()), text);
    EXPECT_EQ(Move(0, h, 0, g, 0), 0) << "nothing to move";
}

TEST_F(Xms, MovesAreCheckedBeforeAnyByteMoves) {
    // One KB makes 1024 the limit for the rows below: offset 1026 is wrong in itself, while 1022
    // is inside and only its 4 bytes run to 1026, which counts as a bad length.
    const uint16_t h = Allocate(1);
    struct Row {
        const char* what;
        uint32_t length;
        uint16_t fromHandle;
        uint32_t fromOffset;
        uint16_t toHandle;
        uint32_t toOffset;
        uint8_t error;
    };
    // The two high rows use FFFF:FFF0, which is linear 10FFE0h, and FFFF:0010, which is exactly
    // 100000h, the first byte above 1 MiB.
    const uint32_t low = pc::FarPtr{0x2000, 0}.Packed();
    const Row rows[] = {
        {"odd length", 3, CONVENTIONAL_HANDLE, low, h, 0, XMS_BAD_LENGTH},
        {"no such source", 2, 9, 0, h, 0, XMS_BAD_SOURCE_HANDLE},
        {"no such destination", 2, CONVENTIONAL_HANDLE, low, 9, 0, XMS_BAD_DEST_HANDLE},
        {"source offset past the block", 2, h, 1026, CONVENTIONAL_HANDLE, low, XMS_BAD_SOURCE_OFFSET},
        {"destination offset past the block", 2, CONVENTIONAL_HANDLE, low, h, 2000, XMS_BAD_DEST_OFFSET},
        {"running off the block's end", 4, CONVENTIONAL_HANDLE, low, h, 1022, XMS_BAD_LENGTH},
        {"from above 1 MiB", 32, CONVENTIONAL_HANDLE, pc::FarPtr{0xFFFF, 0xFFF0}.Packed(), h, 0,
         XMS_BAD_SOURCE_OFFSET},
        {"to above 1 MiB", 2, h, 0, CONVENTIONAL_HANDLE, pc::FarPtr{0xFFFF, 0x0010}.Packed(),
         XMS_BAD_DEST_OFFSET},
    };
    // A nonzero pattern at the source of the refused moves would show up in the block if one of
    // them had copied it.
    pc::WriteWord(0x2000, 0, 0x5A5A);
    for (const Row& row : rows) {
        EXPECT_EQ(Move(row.length, row.fromHandle, row.fromOffset, row.toHandle, row.toOffset), row.error)
            << row.what;
    }
    // Copying the block's first word over the pattern must turn it into 0, which shows both that
    // this move ran and that the block was still fresh.
    ASSERT_EQ(Move(2, h, 0, CONVENTIONAL_HANDLE, low), 0);
    EXPECT_EQ(pc::ReadWord(0x2000, 0), 0) << "no refused move wrote into the block";
}

TEST_F(Xms, LocksGiveAddressesAndHoldTheBlock) {
    const uint16_t a = Allocate(100);
    const uint16_t b = Allocate(50);
    pc::Regs r = Call(XMS_LOCK, a);
    ASSERT_EQ(r.ax, 1);
    // A lock returns the block's linear address, high word in DX and low word in BX.
    const uint32_t at = (static_cast<uint32_t>(r.dx) << 16) | r.bx;
    r = Call(XMS_LOCK, b);
    const uint32_t bt = (static_cast<uint32_t>(r.dx) << 16) | r.bx;
    EXPECT_GE(at, EXTENDED_BASE);
    EXPECT_GE(bt, at + 100 * 1024) << "blocks do not overlap";
    // Locks are counted: this second one on a has to be undone separately.
    Call(XMS_LOCK, a);

    r = Call(XMS_HANDLE_INFO, a);
    EXPECT_EQ(r.ax, 1);
    // BH is the lock count, BL the number of free handles, with a and b in use, and DX the size in
    // KB.
    EXPECT_EQ(r.BH(), 2);
    EXPECT_EQ(r.BL(), HANDLES - 2);
    EXPECT_EQ(r.dx, 100);

    r = Call(XMS_FREE, a);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.BL(), XMS_LOCKED);
    // Two unlocks match the two locks; the third finds a count of zero and is refused. Only then
    // can the block be freed.
    EXPECT_EQ(Call(XMS_UNLOCK, a).ax, 1);
    EXPECT_EQ(Call(XMS_UNLOCK, a).ax, 1);
    r = Call(XMS_UNLOCK, a);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.BL(), XMS_NOT_LOCKED);
    EXPECT_EQ(Call(XMS_FREE, a).ax, 1);
    // Once freed, the handle is refused by each of these functions as unknown, not as unlocked.
    for (const uint8_t f : {XMS_LOCK, XMS_UNLOCK, XMS_HANDLE_INFO, XMS_FREE}) {
        r = Call(f, a);
        EXPECT_EQ(r.ax, 0) << "function " << int{f};
        EXPECT_EQ(r.BL(), XMS_BAD_HANDLE) << "function " << int{f};
    }
}

TEST_F(Xms, AbsentWithASizeOfZero) {
    settings.xmsKb = 0;
    // SetUp has already booted with the driver, so a second boot is needed for the zero size to
    // count.
    Reboot();
    pc::Regs r;
    r.ax = XMS_INSTALLED_CHECK;
    pc::Interrupt(INT_MULTIPLEX, r);
    EXPECT_NE(r.AL(), XMS_INSTALLED);
    r = {};
    r.ax = XMS_GET_ENTRY;
    pc::Interrupt(INT_MULTIPLEX, r);
    // Another handler may answer here, so only one named as the driver's entry fails the test.
    // IsHandler is asked first, and the name is looked up only for a real handler.
    EXPECT_FALSE(pc::IsHandler({r.es, r.bx}) && pc::HandlerName({r.es, r.bx}) == "xms-entry");
}

}  // namespace
