// The memory control block chain: allocate, free and resize (48h, 49h, 4Ah),
// first fit, as DOS does it. Freeing only marks a block free; neighbouring
// free blocks are joined by the next allocation or resize that walks over
// them, so a program that looks at the chain sees what DOS would show.

#include "pc/dos/memory.h"
#include "pc/dos/internal.h"
#include "pc/core/trace.h"

namespace pc::dos {

namespace {

MemoryBlock ReadBlockAt(uint16_t mcb) {
    MemoryBlock b;
    b.mcb = mcb;
    b.signature = ReadByte(mcb, MCB_SIGNATURE);
    b.owner = ReadWord(mcb, MCB_OWNER);
    b.paragraphs = ReadWord(mcb, MCB_SIZE);
    return b;
}

bool Valid(const MemoryBlock& b) {
    return b.signature == MCB_MORE || b.signature == MCB_LAST;
}

// The MCB after b; 0 when b's size runs past the address space, which only a
// damaged chain does.
uint16_t NextMcb(const MemoryBlock& b) {
    const uint32_t next = static_cast<uint32_t>(b.mcb) + b.paragraphs + 1;
    return next > 0xFFFF ? 0 : static_cast<uint16_t>(next);
}

void WriteHeader(uint16_t mcb, uint8_t signature, uint16_t owner, uint16_t paragraphs) {
    WriteByte(mcb, MCB_SIGNATURE, signature);
    WriteWord(mcb, MCB_OWNER, owner);
    WriteWord(mcb, MCB_SIZE, paragraphs);
}

uint16_t FirstMcb() {
    return ReadWord(DOS_DATA_SEGMENT, static_cast<uint16_t>(LIST_OF_LISTS_OFFSET - 2));
}

// Cuts b to `paragraphs`, the rest becoming a free block after it.
void Split(MemoryBlock& b, uint16_t paragraphs) {
    if (b.paragraphs <= paragraphs) return;
    const uint16_t rest = static_cast<uint16_t>(b.paragraphs - paragraphs - 1);
    const uint16_t restMcb = static_cast<uint16_t>(b.mcb + paragraphs + 1);
    WriteHeader(restMcb, b.signature, MCB_FREE, rest);
    for (uint16_t i = 0; i < MCB_NAME_LENGTH; ++i)
        WriteByte(restMcb, static_cast<uint16_t>(MCB_NAME + i), 0);
    b.signature = MCB_MORE;
    b.paragraphs = paragraphs;
    WriteHeader(b.mcb, b.signature, b.owner, b.paragraphs);
}

// Joins the free blocks that follow b into it. False when the chain is
// damaged there.
bool AbsorbFreeFollowers(MemoryBlock& b) {
    while (b.signature == MCB_MORE) {
        const uint16_t nextMcb = NextMcb(b);
        if (nextMcb == 0) return false;
        const MemoryBlock next = ReadBlockAt(nextMcb);
        if (!Valid(next)) return false;
        if (next.owner != MCB_FREE) break;
        b.paragraphs = static_cast<uint16_t>(b.paragraphs + next.paragraphs + 1);
        b.signature = next.signature;
        WriteHeader(b.mcb, b.signature, b.owner, b.paragraphs);
    }
    return true;
}

// Finds the block whose MCB is `mcb` by walking the chain, so nothing is ever
// written at an address a program made up.
Error FindBlock(uint16_t mcb, MemoryBlock& found) {
    uint16_t at = FirstMcb();
    for (;;) {
        const MemoryBlock b = ReadBlockAt(at);
        if (!Valid(b)) return Error::MemoryBlocksDestroyed;
        if (b.mcb == mcb) {
            found = b;
            return Error::None;
        }
        if (b.signature == MCB_LAST || b.mcb > mcb) return Error::InvalidBlock;
        at = NextMcb(b);
        if (at == 0) return Error::MemoryBlocksDestroyed;
    }
}

}  // namespace

FarPtr ListOfLists() {
    return {DOS_DATA_SEGMENT, LIST_OF_LISTS_OFFSET};
}

bool ReadMemoryChain(std::vector<MemoryBlock>& blocks) {
    blocks.clear();
    uint16_t at = FirstMcb();
    for (;;) {
        const MemoryBlock b = ReadBlockAt(at);
        if (!Valid(b)) return false;
        blocks.push_back(b);
        if (b.signature == MCB_LAST) return true;
        const uint16_t next = NextMcb(b);
        if (next <= at) return false;
        at = next;
    }
}

Error AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
    largest = 0;
    uint16_t at = FirstMcb();
    for (;;) {
        MemoryBlock b = ReadBlockAt(at);
        if (!Valid(b)) return Fail(Error::MemoryBlocksDestroyed, "allocate", "chain");
        if (b.owner == MCB_FREE) {
            if (!AbsorbFreeFollowers(b)) return Fail(Error::MemoryBlocksDestroyed, "allocate", "chain");
            if (b.paragraphs >= paragraphs) {
                Split(b, paragraphs);
                b.owner = CurrentPsp();
                WriteWord(b.mcb, MCB_OWNER, b.owner);
                segment = static_cast<uint16_t>(b.mcb + 1);
                Trace(TraceCategory::Dos, "allocate %04Xh paragraphs: %04Xh", paragraphs, segment);
                return Error::None;
            }
            if (b.paragraphs > largest) largest = b.paragraphs;
        }
        if (b.signature == MCB_LAST) break;
        at = NextMcb(b);
        if (at == 0) return Fail(Error::MemoryBlocksDestroyed, "allocate", "chain");
    }
    Trace(TraceCategory::Dos, "allocate %04Xh paragraphs: largest free %04Xh", paragraphs, largest);
    return Error::InsufficientMemory;
}

Error FreeMemory(uint16_t segment) {
    MemoryBlock b;
    const Error e = FindBlock(static_cast<uint16_t>(segment - 1), b);
    if (e != Error::None) return Fail(e, "free", "block");
    WriteWord(b.mcb, MCB_OWNER, MCB_FREE);
    Trace(TraceCategory::Dos, "free %04Xh", segment);
    return Error::None;
}

Error ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    largest = 0;
    MemoryBlock b;
    Error e = FindBlock(static_cast<uint16_t>(segment - 1), b);
    if (e != Error::None) return Fail(e, "resize", "block");
    const uint16_t before = b.paragraphs;
    if (paragraphs > b.paragraphs && !AbsorbFreeFollowers(b))
        return Fail(Error::MemoryBlocksDestroyed, "resize", "chain");
    if (paragraphs > b.paragraphs) {
        largest = b.paragraphs;
        // What was joined goes back as one free block: the program's block
        // stays as it was.
        Split(b, before);
        Trace(TraceCategory::Dos, "resize %04Xh to %04Xh: at most %04Xh", segment, paragraphs, largest);
        return Error::InsufficientMemory;
    }
    Split(b, paragraphs);
    // The part given back joins free space after it, as DOS leaves it.
    if (b.signature == MCB_MORE) {
        MemoryBlock rest = ReadBlockAt(NextMcb(b));
        if (rest.owner == MCB_FREE && !AbsorbFreeFollowers(rest))
            return Fail(Error::MemoryBlocksDestroyed, "resize", "chain");
    }
    Trace(TraceCategory::Dos, "resize %04Xh to %04Xh", segment, paragraphs);
    return Error::None;
}

std::optional<uint16_t> BlockParagraphs(uint16_t segment) {
    MemoryBlock b;
    if (FindBlock(static_cast<uint16_t>(segment - 1), b) != Error::None) return std::nullopt;
    return b.paragraphs;
}

void FreeBlocksOf(uint16_t owner) {
    std::vector<MemoryBlock> blocks;
    ReadMemoryChain(blocks);
    for (const MemoryBlock& b : blocks)
        if (b.owner == owner) WriteWord(b.mcb, MCB_OWNER, MCB_FREE);
}

uint16_t CurrentPsp() {
    return State().currentPsp;
}

void SetCurrentPsp(uint16_t psp) {
    State().currentPsp = psp;
}

}  // namespace pc::dos
