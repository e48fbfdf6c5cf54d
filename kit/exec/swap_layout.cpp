// The swapper's records in memory (swap parameters, block descriptors), its
// module state and where its code lies.

#include "kit/exec/exec_internal.h"
#include "kit/exec/swap_internal.h"
#include "pc/dos/dos.h"

namespace kit {

namespace {

// Holds the one module state that preparation, release and code placement share, and carries swap
// parameters and block descriptors between C++ structs and fixed offsets in real-mode memory. The
// resident routine reads its parameters and descriptors back through the readers here, so each
// writer and its reader must agree on every field. The small checks at the end tell whether the
// code sits clear of the resident area and where the MCB chain starts.
SwapModule g_swap;

// The sum is cut to 16 bits, so a field past FFFFh wraps inside the segment instead of carrying
// into it.
uint16_t At(pc::FarPtr p, uint16_t field) {
    return static_cast<uint16_t>(p.offset + field);
}

}  // namespace

SwapModule& SwapState() {
    return g_swap;
}

// Clears the record only: an EMS or XMS handle or a swap file still held is not given back, so
// ReleasePreparedSwap has to come first. It also clears codeMoved, which sends SwapperCode back to
// the program image.
void ResetSwap() {
    g_swap = SwapModule{};
}

void WriteSwapParameters(pc::FarPtr at, const SwapParameters& p) {
    pc::WriteDword(at.segment, At(at, SP_XMS_ENTRY), p.xmsEntry.Packed());
    pc::WriteWord(at.segment, At(at, SP_FIRST_BLOCK), p.firstBlock);
    pc::WriteWord(at.segment, At(at, SP_OWN_BLOCK), p.ownBlock);
    pc::WriteWord(at.segment, At(at, SP_ENVIRONMENT_BLOCK), p.environmentBlock);
    pc::WriteWord(at.segment, At(at, SP_PROTECTED_BLOCK), p.protectedBlock);
    pc::WriteWord(at.segment, At(at, SP_EMS_FRAME), p.emsFrame);
    pc::WriteWord(at.segment, At(at, SP_HANDLE), p.handle);
    pc::WriteWord(at.segment, At(at, SP_EXTRA_BLOCKS), p.extraBlocks);
    pc::WriteByte(at.segment, At(at, SP_METHOD), p.method);
    for (uint16_t i = 0; i < SP_FILE_NAME_BYTES; ++i) {
        // Text counts its characters from 1, the record from 0. The last byte is written as 0 in
        // every case, so even the longest name is terminated.
        const uint8_t c = i + 1u < SP_FILE_NAME_BYTES ? p.fileName.At(i + 1u) : 0;
        pc::WriteByte(at.segment, static_cast<uint16_t>(At(at, SP_FILE_NAME) + i), c);
    }
}

SwapParameters ReadSwapParameters(pc::FarPtr at) {
    SwapParameters p;
    p.xmsEntry = pc::FarPtr::FromPacked(pc::ReadDword(at.segment, At(at, SP_XMS_ENTRY)));
    p.firstBlock = pc::ReadWord(at.segment, At(at, SP_FIRST_BLOCK));
    p.ownBlock = pc::ReadWord(at.segment, At(at, SP_OWN_BLOCK));
    p.environmentBlock = pc::ReadWord(at.segment, At(at, SP_ENVIRONMENT_BLOCK));
    p.protectedBlock = pc::ReadWord(at.segment, At(at, SP_PROTECTED_BLOCK));
    p.emsFrame = pc::ReadWord(at.segment, At(at, SP_EMS_FRAME));
    p.handle = pc::ReadWord(at.segment, At(at, SP_HANDLE));
    p.extraBlocks = pc::ReadWord(at.segment, At(at, SP_EXTRA_BLOCKS));
    p.method = pc::ReadByte(at.segment, At(at, SP_METHOD));
    // Stops one byte short of the field, matching the terminator that WriteSwapParameters puts
    // there.
    for (uint16_t i = 0; i + 1u < SP_FILE_NAME_BYTES; ++i) {
        const uint8_t c = pc::ReadByte(at.segment, static_cast<uint16_t>(At(at, SP_FILE_NAME) + i));
        if (c == 0) break;
        p.fileName.Append(c);
    }
    return p;
}

void WriteDescriptor(pc::FarPtr at, const BlockDescriptor& d) {
    pc::WriteWord(at.segment, At(at, BD_MCB), d.mcb);
    pc::WriteWord(at.segment, At(at, BD_PARAGRAPHS), d.paragraphs);
    pc::WriteWord(at.segment, At(at, BD_OFFSET), d.offset);
    pc::WriteWord(at.segment, At(at, BD_SAVED), d.saved);
    pc::WriteWord(at.segment, At(at, BD_FOLLOWING), d.following);
    // Descriptors are read back from the medium as whole paragraphs, so the bytes after the last
    // word are cleared too and no stale memory travels with them.
    for (uint16_t i = BD_FOLLOWING + 2; i < BD_SIZE; ++i)
        pc::WriteByte(at.segment, At(at, i), 0);
}

BlockDescriptor ReadDescriptor(pc::FarPtr at) {
    BlockDescriptor d;
    d.mcb = pc::ReadWord(at.segment, At(at, BD_MCB));
    d.paragraphs = pc::ReadWord(at.segment, At(at, BD_PARAGRAPHS));
    d.offset = pc::ReadWord(at.segment, At(at, BD_OFFSET));
    d.saved = pc::ReadWord(at.segment, At(at, BD_SAVED));
    d.following = pc::ReadWord(at.segment, At(at, BD_FOLLOWING));
    return d;
}

pc::FarPtr SwapperCode() {
    // A place set by SetSwapperCode wins until ResetSwap.
    if (g_swap.codeMoved) return g_swap.code;
    return {pc::dos::GetProgramImage().libraryCodeSegment, 0};
}

void SetSwapperCode(pc::FarPtr code) {
    g_swap.code = code;
    g_swap.codeMoved = true;
}

bool CodeClearOfResidentArea(uint16_t psp) {
    // Widened before the shift, since the result needs more than 16 bits: PSP 1000h with 58h
    // paragraphs kept ends at 10580h. Code starting exactly there is still clear.
    const uint32_t residentEnd = (static_cast<uint32_t>(psp) + SWAP_KEEP_PARAGRAPHS) << 4;
    return SwapperCode().Linear() >= residentEnd;
}

uint16_t FirstMcb() {
    const pc::FarPtr lol = pc::dos::ListOfLists();
    // DOS keeps the segment of the first MCB in the word just before the list of lists.
    return pc::ReadWord(lol.segment, static_cast<uint16_t>(lol.offset - 2));
}

bool IsChainLink(uint8_t signature) {
    return signature == pc::dos::MCB_MORE || signature == pc::dos::MCB_LAST;
}

}  // namespace kit
