#pragma once
// State and helpers shared by the swapper's files. Nothing outside kit/exec
// includes this.

#include <array>
#include <cstdint>

#include "kit/exec/swap.h"
#include "pc/core/memory.h"
#include "pc/dos/memory.h"

namespace kit {

struct SwapModule {
    // The program's copy of the swap parameters, from PrepareSwap on.
    SwapParameters prepared;
    uint32_t totalParagraphs = 0;
    bool mediumOpen = false;
    // PSP 5Ch-57Fh while the resident area is there.
    std::array<uint8_t, SAVED_REGION_BYTES> savedRegion{};
    bool codeMoved = false;
    pc::FarPtr code;
};
SwapModule& SwapState();

// Where the swapper's routines lie in its code, from SwapperCode().
constexpr uint16_t CODE_RESIDENT = 0;
constexpr uint16_t CODE_RESTORE_NONE = CODE_RESIDENT + RESIDENT_CODE_BYTES;
constexpr uint16_t CODE_RESTORE_EMS = CODE_RESTORE_NONE + RESTORE_CODE_BYTES;
constexpr uint16_t CODE_RESTORE_XMS = CODE_RESTORE_EMS + RESTORE_CODE_BYTES;
constexpr uint16_t CODE_RESTORE_FILE = CODE_RESTORE_XMS + RESTORE_CODE_BYTES;

// The resident area and the routines copied into it must not overlap the
// code they are copied from: that code lies above PSP + 58h paragraphs.
bool CodeClearOfResidentArea(uint16_t psp);

// The chain's first MCB, through the list of lists.
uint16_t FirstMcb();
bool IsChainLink(uint8_t signature);
inline bool SwapsMemory(uint8_t method) {
    return method == SWAP_METHOD_EMS || method == SWAP_METHOD_XMS || method == SWAP_METHOD_FILE;
}

// A running position in the swap medium, in paragraphs from its start.
struct MediumCursor {
    SwapParameters parameters;
    uint16_t psp = 0;  // whose resident area holds the XMS move structure
    uint32_t position = 0;
    int32_t mappedPage = -1;
    bool fileOpen = false;
};
MediumCursor CursorFor(const SwapParameters& parameters, uint16_t psp, bool fileOpen);
// Moves whole paragraphs between conventional memory (a linear address) and
// the medium at the cursor, which moves on. False on any failure of the
// driver or DOS.
bool MediumWrite(MediumCursor& cursor, uint32_t linear, uint32_t paragraphs);
bool MediumRead(MediumCursor& cursor, uint32_t linear, uint32_t paragraphs);
// After the last write: the frame unmapped, the file closed.
bool MediumEndWriting(MediumCursor& cursor);
// Before the first read: the file opened again.
bool MediumBeginReading(MediumCursor& cursor);
// Frees the EMS or XMS handle, or closes and deletes the file.
void MediumRelease(MediumCursor& cursor);

// Makes a free block of exactly `paragraphs` start at MCB `target`, walking
// from `scanFrom`: a free block around the target is split, free blocks
// after it are merged, the excess split off again. False when the target
// lies in no block, or in one that is not free, or the room runs into one
// that is not free.
bool RebuildBlock(uint16_t scanFrom, uint16_t target, uint16_t paragraphs);

// The handle table's 20 entries, count and address back from their copy in
// the resident area.
void RestoreHandleTable(uint16_t psp);
// Each saved duplicate of a standard handle forced back onto it and closed.
void ForceBackDuplicates(uint16_t psp);

// The resident routine: frees the memory, runs the child, and restores.
void ResidentRoutine(uint16_t psp, uint16_t environmentSource, uint16_t environmentParagraphs,
                     uint16_t residentParagraphs);

}  // namespace kit
