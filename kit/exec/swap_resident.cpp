// What runs from the resident area while the program's memory is away: the
// memory given up, the child, the program's block grown back, the blocks
// rebuilt and read back from the medium. It works from what the resident
// area holds, as the routines copied there would.

#include "kit/exec/exec_internal.h"
#include "kit/exec/swap_internal.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/dos/memory.h"
#include "runtime/exit.h"

namespace kit {

namespace {

using pc::dos::Error;

constexpr uint8_t INT_DIVIDE_ERROR = 0x00;
constexpr int EXIT_MEMORY_NOT_RESTORED = 255;

struct Mcb {
    uint8_t signature = 0;
    uint16_t owner = 0;
    uint16_t paragraphs = 0;
};

Mcb ReadMcb(uint16_t at) {
    return {pc::ReadByte(at, pc::dos::MCB_SIGNATURE), pc::ReadWord(at, pc::dos::MCB_OWNER),
            pc::ReadWord(at, pc::dos::MCB_SIZE)};
}

void WriteMcb(uint16_t at, uint8_t signature, uint16_t owner, uint16_t paragraphs) {
    pc::WriteByte(at, pc::dos::MCB_SIGNATURE, signature);
    pc::WriteWord(at, pc::dos::MCB_OWNER, owner);
    pc::WriteWord(at, pc::dos::MCB_SIZE, paragraphs);
}

// A new free block's header, with the name field clear as DOS leaves it.
void WriteFreeMcb(uint16_t at, uint8_t signature, uint16_t paragraphs) {
    WriteMcb(at, signature, pc::dos::MCB_FREE, paragraphs);
    for (uint16_t i = 0; i < pc::dos::MCB_NAME_LENGTH; ++i)
        pc::WriteByte(at, static_cast<uint16_t>(pc::dos::MCB_NAME + i), 0);
}

uint32_t EndOf(uint16_t at, const Mcb& b) {
    return static_cast<uint32_t>(at) + b.paragraphs + 1;
}

std::string ProgramPath(uint16_t psp) {
    std::string path;
    for (uint16_t i = 0; i < PROGRAM_PATH_BYTES; ++i) {
        const uint8_t c = pc::ReadByte(psp, static_cast<uint16_t>(RA_PROGRAM_PATH + i));
        if (c == 0) break;
        path += static_cast<char>(c);
    }
    return path;
}

// Down to the resident part, every other block given back but the
// protected one.
void GiveUpMemory(uint16_t psp, const SwapParameters& p, uint16_t residentParagraphs) {
    uint16_t largest = 0;
    pc::dos::ResizeMemory(psp, residentParagraphs, largest);
    uint16_t at = FirstMcb();
    for (;;) {
        const Mcb b = ReadMcb(at);
        if (!IsChainLink(b.signature)) break;
        if (b.owner == psp && at != p.ownBlock && at != p.protectedBlock) {
            pc::dos::FreeMemory(static_cast<uint16_t>(at + 1));
            if (at == p.environmentBlock) pc::WriteWord(psp, pc::dos::PSP_ENVIRONMENT, 0);
        }
        if (b.signature != pc::dos::MCB_MORE || EndOf(at, b) > 0xFFFF) break;
        at = static_cast<uint16_t>(EndOf(at, b));
    }
}

// The program cannot go on: what is left of it is not its memory. The
// medium goes back, the program's handles and its divide-error vector are
// put back so the exit chain finds DOS as it knows it, and the program ends.
[[noreturn]] void MemoryNotRestored(uint16_t psp, MediumCursor& cursor) {
    MediumRelease(cursor);
    RestoreHandleTable(psp);
    pc::SetVector(INT_DIVIDE_ERROR, pc::FarPtr::FromPacked(pc::ReadDword(psp, RA_PREVIOUS_INT0)));
    runtime::Halt(EXIT_MEMORY_NOT_RESTORED);
}

// The restore routine: the own block's part, then each block rebuilt where
// it was and read back with its header, then the medium released.
void RestoreMemory(uint16_t psp) {
    const SwapParameters p = ReadSwapParameters({psp, RA_SWAP_PARAMETERS});
    MediumCursor cursor = CursorFor(p, psp, false);
    if (!MediumBeginReading(cursor)) MemoryNotRestored(psp, cursor);
    BlockDescriptor d = ReadDescriptor({psp, RA_DESCRIPTOR});
    if (!MediumRead(cursor, (static_cast<uint32_t>(d.mcb) << 4) + d.offset, d.saved))
        MemoryNotRestored(psp, cursor);
    // The chain is walked from its head the first time: a free block in
    // front of the first one may have swallowed its old header.
    uint16_t scanFrom = FirstMcb();
    uint16_t following = d.following;
    while (following > 0) {
        if (!MediumRead(cursor, (static_cast<uint32_t>(psp) << 4) + RA_DESCRIPTOR, BD_SIZE / 16))
            MemoryNotRestored(psp, cursor);
        d = ReadDescriptor({psp, RA_DESCRIPTOR});
        if (d.saved != d.paragraphs + 1u || !RebuildBlock(scanFrom, d.mcb, d.paragraphs) ||
            !MediumRead(cursor, static_cast<uint32_t>(d.mcb) << 4, d.saved))
            MemoryNotRestored(psp, cursor);
        if (d.mcb == p.environmentBlock)
            pc::WriteWord(psp, pc::dos::PSP_ENVIRONMENT, static_cast<uint16_t>(d.mcb + 1));
        scanFrom = d.mcb;
        following = d.following;
    }
    MediumRelease(cursor);
}

}  // namespace

bool RebuildBlock(uint16_t scanFrom, uint16_t target, uint16_t paragraphs) {
    uint16_t at = scanFrom;
    for (;;) {
        const Mcb b = ReadMcb(at);
        if (!IsChainLink(b.signature)) return false;
        if (at == target) break;
        const uint32_t end = EndOf(at, b);
        if (target > at && target < end) {
            // Inside a block: only a free one can be cut there.
            if (b.owner != pc::dos::MCB_FREE) return false;
            WriteFreeMcb(target, b.signature, static_cast<uint16_t>(end - target - 1));
            WriteMcb(at, pc::dos::MCB_MORE, pc::dos::MCB_FREE, static_cast<uint16_t>(target - at - 1));
            break;
        }
        if (b.signature != pc::dos::MCB_MORE || end > 0xFFFF) return false;
        at = static_cast<uint16_t>(end);
    }
    Mcb b = ReadMcb(target);
    if (b.owner != pc::dos::MCB_FREE) return false;
    while (b.paragraphs < paragraphs) {
        if (b.signature != pc::dos::MCB_MORE || EndOf(target, b) > 0xFFFF) return false;
        const uint16_t nextAt = static_cast<uint16_t>(EndOf(target, b));
        const Mcb next = ReadMcb(nextAt);
        if (!IsChainLink(next.signature) || next.owner != pc::dos::MCB_FREE) return false;
        b.paragraphs = static_cast<uint16_t>(b.paragraphs + next.paragraphs + 1);
        b.signature = next.signature;
        WriteMcb(target, b.signature, b.owner, b.paragraphs);
    }
    if (b.paragraphs > paragraphs) {
        WriteFreeMcb(static_cast<uint16_t>(target + paragraphs + 1), b.signature,
                     static_cast<uint16_t>(b.paragraphs - paragraphs - 1));
        WriteMcb(target, pc::dos::MCB_MORE, b.owner, paragraphs);
    }
    return true;
}

void ResidentRoutine(uint16_t psp, uint16_t environmentSource, uint16_t environmentParagraphs,
                     uint16_t residentParagraphs) {
    const SwapParameters p = ReadSwapParameters({psp, RA_SWAP_PARAMETERS});
    if (environmentSource != 0) {
        const uint16_t target = static_cast<uint16_t>(psp + RA_ENVIRONMENT / 16);
        for (uint32_t i = 0; i < static_cast<uint32_t>(environmentParagraphs) * 16; ++i)
            pc::WriteByte(target, static_cast<uint16_t>(i),
                          pc::ReadByte(environmentSource, static_cast<uint16_t>(i)));
    }
    const bool givingUp = SwapsMemory(p.method) || p.method == SWAP_METHOD_REPLACE;
    if (givingUp) GiveUpMemory(psp, p, residentParagraphs);

    const Error e = pc::dos::Exec(ProgramPath(psp), {psp, RA_EXEC_BLOCK});
    pc::WriteWord(psp, RA_EXEC_AX, static_cast<uint16_t>(e));
    pc::WriteWord(psp, RA_EXEC_FLAGS, e == Error::None ? 0 : pc::Regs::FLAG_CARRY);

    const pc::FarPtr table = pc::FarPtr::FromPacked(pc::ReadDword(psp, pc::dos::PSP_HANDLE_TABLE));
    for (uint16_t h = CHILD_HANDLE_FIRST; h <= CHILD_HANDLE_LAST; ++h)
        pc::WriteByte(table.segment, static_cast<uint16_t>(table.offset + h),
                      pc::ReadByte(psp, static_cast<uint16_t>(RA_CHILD_HANDLES + h - CHILD_HANDLE_FIRST)));
    ForceBackDuplicates(psp);

    if (p.method == SWAP_METHOD_NONE) return;
    if (p.method == SWAP_METHOD_REPLACE) {
        const uint8_t code = e == Error::None ? static_cast<uint8_t>(pc::dos::ChildReturnCode() & 0xFF)
                                              : static_cast<uint8_t>(e);
        pc::dos::Terminate(code);
    }
    const BlockDescriptor own = ReadDescriptor({psp, RA_DESCRIPTOR});
    uint16_t largest = 0;
    if (pc::dos::ResizeMemory(psp, own.paragraphs, largest) != Error::None) {
        MediumCursor cursor = CursorFor(p, psp, false);
        MemoryNotRestored(psp, cursor);
    }
    RestoreMemory(psp);
}

}  // namespace kit
