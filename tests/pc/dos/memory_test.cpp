// Conventional memory: the layout the program starts with, the MCB chain
// through allocate, free and resize, and the PSP's handle table as the one
// the handle services really use.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/memory.h"
#include "tests/pc/dos/test_print.h"
#include "tests/support/support.h"

namespace {

using namespace pc::dos;
using testing_support::TempDir;

class DosMemory : public testing_support::SimulatedMachine {
protected:
    std::vector<MemoryBlock> Chain() {
        std::vector<MemoryBlock> blocks;
        EXPECT_TRUE(ReadMemoryChain(blocks)) << "chain damaged";
        return blocks;
    }
    // The last block: free memory after the program at boot.
    MemoryBlock Last() { return Chain().back(); }
    uint16_t Allocate(uint16_t paragraphs) {
        uint16_t segment = 0, largest = 0;
        EXPECT_EQ(AllocateMemory(paragraphs, segment, largest), Error::None) << paragraphs << " paragraphs";
        return segment;
    }
    static std::string ChainText(const std::vector<MemoryBlock>& blocks) {
        std::string s;
        char buf[48];
        for (const MemoryBlock& b : blocks) {
            std::snprintf(buf, sizeof buf, "%c %04X owner %04X size %04X\n", b.signature, b.mcb, b.owner,
                          b.paragraphs);
            s += buf;
        }
        return s;
    }
};

TEST_F(DosMemory, TheProgramStartsWithItsEnvironmentAndBlockInARealChain) {
    const pc::FarPtr lol = ListOfLists();
    const uint16_t first = pc::ReadWord(lol.segment, static_cast<uint16_t>(lol.offset - 2));
    EXPECT_EQ(pc::ReadByte(first, MCB_SIGNATURE), MCB_MORE);

    const std::vector<MemoryBlock> chain = Chain();
    ASSERT_EQ(chain.size(), 5u) << ChainText(chain);
    const uint16_t psp = CurrentPsp();
    EXPECT_EQ(chain[0].owner, MCB_OWNER_DOS);
    EXPECT_NE(chain[1].owner, psp);  // the interpreter that started us
    EXPECT_EQ(chain[2].owner, psp) << "environment";
    EXPECT_EQ(chain[3].owner, psp) << "program";
    EXPECT_EQ(chain[3].mcb + 1, psp);
    EXPECT_EQ(chain[3].paragraphs, PROGRAM_PARAGRAPHS);
    EXPECT_EQ(chain[4].signature, MCB_LAST);
    EXPECT_EQ(chain[4].owner, MCB_FREE);
    EXPECT_EQ(chain[4].mcb + 1 + chain[4].paragraphs, MEMORY_TOP_SEGMENT);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        EXPECT_EQ(chain[i].signature, MCB_MORE) << i;

    // The PSP.
    EXPECT_EQ(pc::ReadWord(psp, PSP_INT20), 0x20CD);
    EXPECT_EQ(pc::ReadWord(psp, PSP_TOP), chain[4].mcb);
    EXPECT_EQ(pc::ReadWord(psp, PSP_PARENT), chain[1].mcb + 1);
    EXPECT_EQ(pc::ReadWord(psp, PSP_ENVIRONMENT), chain[2].mcb + 1);
    EXPECT_EQ(pc::ReadWord(psp, PSP_HANDLE_COUNT), 20);
    EXPECT_EQ(pc::ReadDword(psp, PSP_HANDLE_TABLE), (static_cast<uint32_t>(psp) << 16) | PSP_HANDLES);
    const uint8_t handles[20] = {0,    1,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint16_t h = 0; h < 20; ++h)
        EXPECT_EQ(pc::ReadByte(psp, static_cast<uint16_t>(PSP_HANDLES + h)), handles[h]) << "handle " << h;
    // DOS's critical-error handler fails the call; the PSP keeps the vector
    // the program started with.
    EXPECT_EQ(pc::ReadDword(psp, PSP_CRITICAL_ERROR), pc::GetVector(0x24).Packed());
    pc::Regs r;
    pc::Interrupt(0x24, r);
    EXPECT_EQ(r.AL(), 3);
    const uint8_t tail = pc::ReadByte(psp, PSP_TAIL);
    EXPECT_LE(tail, TAIL_MAX_LENGTH);
    EXPECT_EQ(pc::ReadByte(psp, static_cast<uint16_t>(PSP_TAIL + 1 + tail)), TAIL_END);

    // The environment block holds DOS's strings, then the program's name.
    const uint16_t env = pc::ReadWord(psp, PSP_ENVIRONMENT);
    std::vector<std::string> strings;
    uint16_t at = 0;
    for (;;) {
        std::string s;
        while (char c = static_cast<char>(pc::ReadByte(env, at++)))
            s += c;
        if (s.empty()) break;
        strings.push_back(s);
    }
    EXPECT_EQ(strings, Environment());
    EXPECT_EQ(pc::ReadWord(env, at), 1);
    std::string name;
    for (at = static_cast<uint16_t>(at + 2); char c = static_cast<char>(pc::ReadByte(env, at)); ++at)
        name += c;
    EXPECT_NE(name.find("test_pc"), std::string::npos) << name;
    EXPECT_LE(at, chain[2].paragraphs * 16);
}

TEST_F(DosMemory, TheImageLeavesTheResidentPartFreeOfCode) {
    const ProgramImage image = GetProgramImage();
    EXPECT_EQ(image.psp, CurrentPsp());
    EXPECT_EQ(image.mainCodeSegment, image.psp + 0x10);
    EXPECT_GE(image.libraryCodeSegment, image.psp + 0x58);
    EXPECT_LT(image.libraryCodeSegment, image.dataSegment);
    EXPECT_LT(image.stackSegment, image.heapSegment);
    EXPECT_LT(image.heapSegment, image.endSegment);
    EXPECT_EQ(image.endSegment, pc::ReadWord(image.psp, PSP_TOP));
    // Code bytes are not all alike, so a copy of them proves something.
    std::vector<uint8_t> code(64);
    pc::ReadBlock({image.libraryCodeSegment, 0}, code.data(), code.size());
    EXPECT_GT(std::count(code.begin(), code.end(), code[0]), 0);
    EXPECT_LT(std::count(code.begin(), code.end(), code[0]), 8);
}

TEST_F(DosMemory, AllocationSplitsTheFirstFreeBlockThatFits) {
    const MemoryBlock before = Last();
    const uint16_t a = Allocate(0x100);
    EXPECT_EQ(a, before.mcb + 1);
    const std::vector<MemoryBlock> chain = Chain();
    const MemoryBlock& block = chain[chain.size() - 2];
    EXPECT_EQ(block.mcb, before.mcb);
    EXPECT_EQ(block.signature, MCB_MORE);
    EXPECT_EQ(block.owner, CurrentPsp());
    EXPECT_EQ(block.paragraphs, 0x100);
    EXPECT_EQ(chain.back().mcb, a + 0x100);
    EXPECT_EQ(chain.back().signature, MCB_LAST);
    EXPECT_EQ(chain.back().paragraphs, before.paragraphs - 0x101);

    // An exact fit takes the whole block: no empty MCB after it.
    const uint16_t rest = chain.back().paragraphs;
    const uint16_t b = Allocate(rest);
    EXPECT_EQ(Chain().back().mcb, b - 1);
    EXPECT_EQ(Chain().back().signature, MCB_LAST);
    uint16_t segment = 0, largest = 0xFFFF;
    EXPECT_EQ(AllocateMemory(1, segment, largest), Error::InsufficientMemory);
    EXPECT_EQ(largest, 0);
}

TEST_F(DosMemory, FreedNeighboursJoinWhenTheNextAllocationWalksOverThem) {
    const uint16_t a = Allocate(0x100);
    const uint16_t b = Allocate(0x200);
    const uint16_t c = Allocate(0x100);
    ASSERT_EQ(FreeMemory(a), Error::None);
    ASSERT_EQ(FreeMemory(b), Error::None);
    // Freeing only marks them: both MCBs are still there.
    std::vector<MemoryBlock> chain = Chain();
    const std::size_t n = chain.size();
    EXPECT_EQ(chain[n - 4].mcb, a - 1);
    EXPECT_EQ(chain[n - 4].owner, MCB_FREE);
    EXPECT_EQ(chain[n - 3].mcb, b - 1);

    // The largest free block reported on failure counts them as one.
    uint16_t segment = 0, largest = 0;
    ASSERT_EQ(AllocateMemory(0xFFFF, segment, largest), Error::InsufficientMemory);
    EXPECT_EQ(largest, Last().paragraphs);
    // 100h + 1 + 200h: the two and the MCB between them.
    EXPECT_EQ(Allocate(0x301), a);
    chain = Chain();
    EXPECT_EQ(chain[chain.size() - 3].paragraphs, 0x301);
    EXPECT_EQ(chain[chain.size() - 2].mcb, c - 1);
}

TEST_F(DosMemory, ResizeShrinksGrowsAndRefusesWithTheMostItCouldHave) {
    const uint16_t a = Allocate(0x200);
    const uint16_t b = Allocate(0x100);
    ASSERT_EQ(FreeMemory(b), Error::None);
    const uint16_t freeAfterB = Last().paragraphs;
    uint16_t largest = 0;

    // Shrinking gives the rest back, joined with the free block after it.
    ASSERT_EQ(ResizeMemory(a, 0x80, largest), Error::None);
    std::vector<MemoryBlock> chain = Chain();
    EXPECT_EQ(chain[chain.size() - 2].paragraphs, 0x80);
    EXPECT_EQ(chain.back().mcb, a + 0x80);
    EXPECT_EQ(chain.back().paragraphs, 0x200 - 0x80 - 1 + 1 + 0x100 + 1 + freeAfterB);

    // Growing takes from the free space that follows.
    ASSERT_EQ(ResizeMemory(a, 0x300, largest), Error::None);
    EXPECT_EQ(Chain()[chain.size() - 2].paragraphs, 0x300);

    // Too much: the block stays as it was, and the answer is what it could be.
    const uint16_t all = static_cast<uint16_t>(0x300 + 1 + Last().paragraphs);
    EXPECT_EQ(ResizeMemory(a, 0xFFFF, largest), Error::InsufficientMemory);
    EXPECT_EQ(largest, all);
    chain = Chain();
    EXPECT_EQ(chain[chain.size() - 2].paragraphs, 0x300);
    EXPECT_EQ(chain.back().mcb, a + 0x300);

    // An owned block after it stops growth.
    const uint16_t c = Allocate(0x10);
    EXPECT_EQ(c, a + 0x301);
    EXPECT_EQ(ResizeMemory(a, 0x400, largest), Error::InsufficientMemory);
    EXPECT_EQ(largest, 0x300);
}

TEST_F(DosMemory, BlocksThatAreNotInTheChainAndDamagedChainsAreErrors) {
    const uint16_t a = Allocate(0x100);
    uint16_t largest = 0;
    for (const uint16_t bogus :
         {static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 0x50), uint16_t{0}, uint16_t{0xB800}}) {
        SCOPED_TRACE(::testing::Message() << "segment " << std::hex << bogus);
        EXPECT_EQ(FreeMemory(bogus), Error::InvalidBlock);
        EXPECT_EQ(ResizeMemory(bogus, 1, largest), Error::InvalidBlock);
    }
    // A fake MCB made where no block starts is still no block.
    pc::WriteByte(static_cast<uint16_t>(a + 0x20), MCB_SIGNATURE, MCB_MORE);
    EXPECT_EQ(FreeMemory(static_cast<uint16_t>(a + 0x21)), Error::InvalidBlock);

    // A signature overwritten: every walk past it stops with error 7.
    const uint16_t b = Allocate(0x100);
    pc::WriteByte(static_cast<uint16_t>(a - 1), MCB_SIGNATURE, 'X');
    uint16_t segment = 0;
    EXPECT_EQ(AllocateMemory(0x10, segment, largest), Error::MemoryBlocksDestroyed);
    EXPECT_EQ(FreeMemory(b), Error::MemoryBlocksDestroyed);
    EXPECT_EQ(ResizeMemory(b, 1, largest), Error::MemoryBlocksDestroyed);
    std::vector<MemoryBlock> blocks;
    EXPECT_FALSE(ReadMemoryChain(blocks));
}

class DosHandleTable : public DosMemory {
protected:
    TempDir dir;
    uint8_t TableByte(uint16_t handle) {
        return pc::ReadByte(CurrentPsp(), static_cast<uint16_t>(PSP_HANDLES + handle));
    }
};

TEST_F(DosHandleTable, OpensLandInThePspAndTheTableInMemoryIsTheOneUsed) {
    dir.Write("A.TXT", "alpha");
    dir.Write("B.TXT", "bravo");
    const uint16_t psp = CurrentPsp();
    uint16_t a = 0, b = 0, done = 0;
    ASSERT_EQ(Open(dir.File("A.TXT"), ACCESS_READ, a), Error::None);
    EXPECT_EQ(a, 5);
    EXPECT_NE(TableByte(5), HANDLE_FREE);

    // Marked free in memory, the handle is gone; put back, it works, with
    // its file pointer where it was.
    char c = 0;
    ASSERT_EQ(Read(a, &c, 1, done), Error::None);
    const uint8_t saved = TableByte(5);
    pc::WriteByte(psp, PSP_HANDLES + 5, HANDLE_FREE);
    EXPECT_EQ(Read(a, &c, 1, done), Error::InvalidHandle);
    ASSERT_EQ(Open(dir.File("B.TXT"), ACCESS_READ, b), Error::None);
    EXPECT_EQ(b, 5) << "the free slot is taken again";
    pc::WriteByte(psp, PSP_HANDLES + 6, saved);
    char two[2] = {};
    ASSERT_EQ(Read(6, two, 2, done), Error::None);
    EXPECT_EQ(std::string(two, 2), "lp");
    ASSERT_EQ(Read(5, two, 2, done), Error::None);
    EXPECT_EQ(std::string(two, 2), "br");

    // The table moved elsewhere (a larger one, or the swapper's copy) and the
    // count with it: handles are looked up there.
    const uint16_t table = Allocate(4);
    for (uint16_t h = 0; h < 64; ++h)
        pc::WriteByte(table, h, h < 20 ? TableByte(h) : HANDLE_FREE);
    pc::WriteWord(psp, PSP_HANDLE_COUNT, 64);
    pc::WriteDword(psp, PSP_HANDLE_TABLE, static_cast<uint32_t>(table) << 16);
    pc::WriteByte(psp, PSP_HANDLES + 5, HANDLE_FREE);
    ASSERT_EQ(Read(5, two, 2, done), Error::None) << "handle 5 lives in the new table";
    EXPECT_EQ(std::string(two, 2), "av");
    uint16_t dup = 0;
    for (int i = 0; i < 14; ++i)
        ASSERT_EQ(Duplicate(5, dup), Error::None);
    EXPECT_EQ(dup, 20) << "beyond the PSP's own 20";
    EXPECT_EQ(ForceDuplicate(5, 63), Error::None);
    EXPECT_EQ(ForceDuplicate(5, 64), Error::InvalidHandle);
}

TEST_F(DosHandleTable, GarbageInTheTableIsNoHandle) {
    const uint16_t psp = CurrentPsp();
    for (const uint8_t garbage : {uint8_t{0x40}, uint8_t{0xFE}, uint8_t{7}}) {
        pc::WriteByte(psp, PSP_HANDLES + 9, garbage);
        uint16_t n = 0;
        char c;
        EXPECT_EQ(Read(9, &c, 1, n), Error::InvalidHandle) << int{garbage};
        EXPECT_EQ(Close(9), Error::InvalidHandle) << int{garbage};
    }
    // A count of zero leaves no handle at all, not even the standard ones.
    pc::WriteWord(psp, PSP_HANDLE_COUNT, 0);
    uint16_t n = 0;
    EXPECT_EQ(Write(STDOUT, "x", 1, n), Error::InvalidHandle);
}

}  // namespace
