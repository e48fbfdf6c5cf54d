// The EMS driver as a program finds and uses it: the device name in its
// vector's segment, the page counts, allocation and its errors, and a page
// frame whose windows really hold the mapped pages.

#include <string>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/memory.h"
#include "pc/xmem/ems.h"
#include "tests/support/support.h"

namespace {

using namespace pc::ems;

class Ems : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        settings.emsKb = 1024;  // 64 pages
        Reboot();
    }
    pc::Regs Call(uint8_t function, uint16_t bx = 0, uint16_t dx = 0, uint8_t al = 0) {
        pc::Regs r;
        r.SetAH(function);
        r.SetAL(al);
        r.bx = bx;
        r.dx = dx;
        pc::Interrupt(INT_EMS, r);
        return r;
    }
    uint16_t Allocate(uint16_t pages) {
        const pc::Regs r = Call(EMS_ALLOCATE, pages);
        EXPECT_EQ(r.AH(), EMS_OK) << pages << " pages";
        return r.dx;
    }
    uint8_t Map(uint8_t physical, uint16_t logical, uint16_t handle) {
        return Call(EMS_MAP, logical, handle, physical).AH();
    }
    uint16_t FreePages() { return Call(EMS_PAGE_COUNTS).bx; }
    static uint16_t Window(uint8_t physical) {
        return static_cast<uint16_t>(PAGE_FRAME_SEGMENT + physical * (PAGE_BYTES / 16));
    }
    static std::string Name(pc::FarPtr vector) {
        std::string name;
        for (uint16_t i = 0; i < 8; ++i)
            name += static_cast<char>(pc::ReadByte(vector.segment, static_cast<uint16_t>(10 + i)));
        return name;
    }
};

TEST_F(Ems, FoundByTheNameInItsVectorsSegmentWithTheAnswersASwapperChecks) {
    EXPECT_EQ(Name(pc::GetVector(INT_EMS)), "EMMXXXX0");
    EXPECT_EQ(Call(EMS_STATUS).AH(), EMS_OK);
    const pc::Regs version = Call(EMS_VERSION);
    EXPECT_EQ(version.AH(), EMS_OK);
    EXPECT_EQ(version.AL(), 0x40);
    const pc::Regs frame = Call(EMS_PAGE_FRAME);
    EXPECT_EQ(frame.AH(), EMS_OK);
    EXPECT_EQ(frame.bx, PAGE_FRAME_SEGMENT);
    const pc::Regs counts = Call(EMS_PAGE_COUNTS);
    EXPECT_EQ(counts.dx, 64);
    EXPECT_EQ(counts.bx, 64);
    EXPECT_EQ(Call(0x3F).AH(), EMS_BAD_FUNCTION);
    // DOS knows it as a device: NUL leads to its header.
    const pc::FarPtr lol = pc::dos::ListOfLists();
    const uint32_t next = pc::ReadDword(
        lol.segment, static_cast<uint16_t>(lol.offset + pc::dos::LOL_NUL_DEVICE + pc::dos::DEVICE_NEXT));
    EXPECT_EQ(next >> 16, pc::GetVector(INT_EMS).segment);
    EXPECT_EQ(next & 0xFFFF, 0u);
}

TEST_F(Ems, AllocationCountsPagesAndRefusesWhatItCannotGive) {
    // A swapper asks for (paragraphs + 3FFh) div 400h pages: 400h fit in
    // one, 401h take two.
    for (const uint16_t paragraphs : {uint16_t{0x400}, uint16_t{0x401}}) {
        const uint16_t pages = static_cast<uint16_t>((paragraphs + 0x3FF) / 0x400);
        const uint16_t before = FreePages();
        const uint16_t handle = Allocate(pages);
        EXPECT_EQ(FreePages(), before - pages) << paragraphs;
        EXPECT_EQ(Map(0, static_cast<uint16_t>(pages - 1), handle), EMS_OK) << "the last page is there";
        EXPECT_EQ(Map(0, pages, handle), EMS_BAD_LOGICAL_PAGE) << "and none past it";
        EXPECT_EQ(Call(EMS_FREE, 0, handle).AH(), EMS_OK);
        EXPECT_EQ(FreePages(), before);
        EXPECT_EQ(Call(EMS_FREE, 0, handle).AH(), EMS_BAD_HANDLE) << "freed once";
    }
    EXPECT_EQ(Call(EMS_ALLOCATE, 0).AH(), EMS_ZERO_PAGES);
    EXPECT_EQ(Call(EMS_ALLOCATE, 65).AH(), EMS_MORE_THAN_TOTAL);
    const uint16_t most = Allocate(60);
    EXPECT_EQ(Call(EMS_ALLOCATE, 5).AH(), EMS_MORE_THAN_FREE);
    EXPECT_EQ(FreePages(), 4);
    EXPECT_EQ(Call(EMS_FREE, 0, 0xFFFF).AH(), EMS_BAD_HANDLE);
    EXPECT_EQ(Call(EMS_FREE, 0, most).AH(), EMS_OK);

    // With pages to spare, the 254 handles programs can have run out.
    settings.emsKb = 300 * PAGE_KB;
    Reboot();
    for (int i = 1; i < HANDLES; ++i)
        ASSERT_EQ(Call(EMS_ALLOCATE, 1).AH(), EMS_OK) << "handle " << i;
    EXPECT_EQ(Call(EMS_ALLOCATE, 1).AH(), EMS_NO_HANDLES);
    EXPECT_EQ(FreePages(), 300 - (HANDLES - 1));
}

TEST_F(Ems, TheFrameShowsTheMappedPagesAndKeepsWhatWasWrittenThroughIt) {
    const uint16_t a = Allocate(3);
    const uint16_t b = Allocate(1);
    ASSERT_EQ(Map(0, 0, a), EMS_OK);
    pc::WriteByte(Window(0), 0, 'A');
    pc::WriteByte(Window(0), 0x3FFF, 'z');
    ASSERT_EQ(Map(0, 1, a), EMS_OK);
    EXPECT_EQ(pc::ReadByte(Window(0), 0), 0) << "a fresh page";
    pc::WriteByte(Window(0), 0, 'B');
    ASSERT_EQ(Map(3, 0, b), EMS_OK);
    pc::WriteByte(Window(3), 100, 'C');
    ASSERT_EQ(Map(0, 0, a), EMS_OK);
    EXPECT_EQ(pc::ReadByte(Window(0), 0), 'A');
    EXPECT_EQ(pc::ReadByte(Window(0), 0x3FFF), 'z');
    ASSERT_EQ(Map(1, 1, a), EMS_OK);
    EXPECT_EQ(pc::ReadByte(Window(1), 0), 'B');
    EXPECT_EQ(pc::ReadByte(Window(3), 100), 'C');

    // A page mapped into a second window moves there with what it holds.
    pc::WriteByte(Window(1), 1, 'b');
    ASSERT_EQ(Map(2, 1, a), EMS_OK);
    EXPECT_EQ(pc::ReadByte(Window(2), 1), 'b');
    EXPECT_EQ(pc::ReadByte(Window(1), 0), UNMAPPED_BYTE);

    // Logical page FFFFh unmaps; the page is kept for the next map.
    ASSERT_EQ(Map(0, EMS_UNMAP, a), EMS_OK);
    EXPECT_EQ(pc::ReadByte(Window(0), 0), UNMAPPED_BYTE);
    pc::WriteByte(Window(0), 0, 'x');  // nothing behind it
    ASSERT_EQ(Map(0, 0, a), EMS_OK);
    EXPECT_EQ(pc::ReadByte(Window(0), 0), 'A');

    // Freeing a handle empties the windows that showed its pages.
    ASSERT_EQ(Call(EMS_FREE, 0, b).AH(), EMS_OK);
    EXPECT_EQ(pc::ReadByte(Window(3), 100), UNMAPPED_BYTE);

    EXPECT_EQ(Map(4, 0, a), EMS_BAD_PHYSICAL_PAGE);
    EXPECT_EQ(Map(0, 3, a), EMS_BAD_LOGICAL_PAGE);
    EXPECT_EQ(Map(0, 0, b), EMS_BAD_HANDLE);
    EXPECT_EQ(pc::ReadByte(Window(0), 0), 'A') << "a refused map changes nothing";
}

TEST_F(Ems, AbsentWithASizeOfZero) {
    settings.emsKb = 0;
    Reboot();
    const pc::FarPtr vector = pc::GetVector(INT_EMS);
    EXPECT_NE(Name(vector), "EMMXXXX0");
    EXPECT_NE(pc::HandlerName(vector), "ems-int67");
    const pc::FarPtr lol = pc::dos::ListOfLists();
    EXPECT_EQ(pc::ReadDword(lol.segment, static_cast<uint16_t>(lol.offset + pc::dos::LOL_NUL_DEVICE)),
              0xFFFFFFFFu);
    // The call a program makes anyway comes back as it went.
    pc::Regs r;
    r.SetAH(EMS_STATUS);
    pc::Interrupt(INT_EMS, r);
    EXPECT_EQ(r.AH(), EMS_STATUS);
}

}  // namespace
