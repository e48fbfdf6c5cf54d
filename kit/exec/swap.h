#pragma once
// The memory swap around a child program. Before the child runs, everything
// of the program's memory past the first 58h paragraphs of its block, and
// every other block it owns, is copied to EMS, XMS or a swap file and given
// back to DOS; the child is run from a small resident area in those first
// paragraphs; afterwards the blocks are rebuilt and read back, and the
// program goes on as if nothing had happened.
//
// In this machine the resident and restore routines run as C++, but they
// work only through what lies in the resident area (the fields below, which
// they read back from memory), DOS, and the drivers, as the routines copied
// into the PSP would. Their bytes are copied from the swapper's code, which
// lies in the library code of the program's image (pc::dos::GetProgramImage)
// at offset 0: the resident routine, then the restore routine for no medium,
// EMS, XMS and the file. The program's stack is the image's stack segment.

#include <cstdint>

#include "base/text.h"
#include "kit/exec/exec.h"
#include "pc/core/memory.h"

namespace kit {

// The part of the program's block, from its PSP, that stays resident.
constexpr uint16_t SWAP_KEEP_PARAGRAPHS = 0x58;
// PSP bytes the resident area overwrites, kept in the program's data.
constexpr uint16_t SAVED_REGION_START = 0x5C;
constexpr uint16_t SAVED_REGION_END = 0x580;
constexpr uint16_t SAVED_REGION_BYTES = SAVED_REGION_END - SAVED_REGION_START;

constexpr uint16_t EMS_PAGE_PARAGRAPHS = 1024;
constexpr uint16_t XMS_KB_PARAGRAPHS = 64;
// A swap file moves in chunks of 32 KB while 2304 or more paragraphs remain,
// the rest in one piece.
constexpr uint16_t FILE_CHUNK_PARAGRAPHS = 2048;
constexpr uint16_t FILE_CHUNK_THRESHOLD = 2304;

// Methods.
constexpr uint8_t SWAP_METHOD_NONE = 0;
constexpr uint8_t SWAP_METHOD_EMS = 1;
constexpr uint8_t SWAP_METHOD_XMS = 2;
constexpr uint8_t SWAP_METHOD_FILE = 4;
constexpr uint8_t SWAP_METHOD_REPLACE = 0xFF;

// PrepareSwap's failures.
constexpr int PREPARE_NO_MEDIUM = -1;
constexpr int PREPARE_LAYOUT = -2;
// The memory chain is damaged: there is nothing sound to swap.
constexpr int PREPARE_CHAIN_DAMAGED = -3;

// --- The resident area: offsets from the PSP segment ---------------------------

constexpr uint16_t RA_PROGRAM_STACK = 0x5C;  // word SS, word SP
constexpr uint16_t RA_FCB1 = 0x60;
constexpr uint16_t RA_FCB2 = 0x70;
constexpr uint16_t RA_EMPTY_TAIL = 0x80;  // 0, CR
constexpr uint16_t RA_EXEC_BLOCK = 0x82;  // the EXEC parameter block
constexpr uint16_t RA_RESIDENT_SP = 0x90;
constexpr uint16_t RA_PREVIOUS_INT0 = 0x92;   // far pointer
constexpr uint16_t RA_HANDLE_COPY = 0x96;     // 20 entries
constexpr uint16_t RA_HANDLE_COUNT = 0xAA;    // word
constexpr uint16_t RA_HANDLE_TABLE = 0xAC;    // far pointer
constexpr uint16_t RA_CHILD_HANDLES = 0xB0;   // entries 5-10 while the child runs
constexpr uint16_t RA_STD_DUPLICATES = 0xB6;  // three words, FFFFh = not redirected
constexpr uint16_t RA_PROGRAM_PATH = 0xBC;    // zero-terminated
constexpr uint16_t RA_TAIL = 0x10E;           // length, text, CR
constexpr uint16_t RA_STACK_TOP = 0x28E;
constexpr uint16_t RA_SWAP_PARAMETERS = 0x28F;
constexpr uint16_t RA_DESCRIPTOR = 0x2F3;  // the current block descriptor
constexpr uint16_t RA_XMS_MOVE = 0x303;
constexpr uint16_t RA_EXEC_AX = 0x313;
constexpr uint16_t RA_EXEC_FLAGS = 0x315;
constexpr uint16_t RA_REBUILD_ADDRESS = 0x317;  // word: the rebuild routine's offset
constexpr uint16_t RA_RESIDENT_CODE = 0x31A;
constexpr uint16_t RA_RESTORE_CODE = 0x4D0;
constexpr uint16_t RA_ENVIRONMENT = 0x580;  // the child's environment, when moved

constexpr uint16_t RESIDENT_CODE_BYTES = 438;
constexpr uint16_t RESTORE_CODE_BYTES = 168;
constexpr uint16_t PROGRAM_PATH_BYTES = RA_TAIL - RA_PROGRAM_PATH;
constexpr uint16_t NOT_REDIRECTED = 0xFFFF;
constexpr uint16_t CHILD_HANDLE_FIRST = 5;
constexpr uint16_t CHILD_HANDLE_LAST = 10;
// Within the resident routine: the IRET interrupt 0 points at while the
// child runs, and the block-rebuild routine.
constexpr uint16_t RESIDENT_IRET_OFFSET = RESIDENT_CODE_BYTES - 1;
constexpr uint16_t RESIDENT_REBUILD_OFFSET = 0x0120;

// --- Swap parameters (at RA_SWAP_PARAMETERS) -------------------------------------

constexpr uint16_t SP_XMS_ENTRY = 0;          // far pointer
constexpr uint16_t SP_FIRST_BLOCK = 4;        // MCB of the first other owned block
constexpr uint16_t SP_OWN_BLOCK = 6;          // MCB of the program's block
constexpr uint16_t SP_ENVIRONMENT_BLOCK = 8;  // MCB of its environment
constexpr uint16_t SP_PROTECTED_BLOCK = 10;   // never swapped or freed; 0 = none
constexpr uint16_t SP_EMS_FRAME = 12;
constexpr uint16_t SP_HANDLE = 14;  // EMS, XMS or DOS file handle
constexpr uint16_t SP_EXTRA_BLOCKS = 16;
constexpr uint16_t SP_METHOD = 18;     // byte
constexpr uint16_t SP_FILE_NAME = 19;  // zero-terminated
constexpr uint16_t SP_FILE_NAME_BYTES = 81;
constexpr uint16_t SP_SIZE = 100;

// --- Block descriptor: in the resident area and in the medium --------------------

constexpr uint16_t BD_MCB = 0;
constexpr uint16_t BD_PARAGRAPHS = 2;  // the block's size, header not included
constexpr uint16_t BD_OFFSET = 4;      // bytes from the MCB to the first saved byte
constexpr uint16_t BD_SAVED = 6;       // paragraphs saved
constexpr uint16_t BD_FOLLOWING = 8;   // blocks after this one in the medium
constexpr uint16_t BD_SIZE = 16;
constexpr uint16_t OWN_BLOCK_OFFSET = (SWAP_KEEP_PARAGRAPHS + 1) * 16;  // 590h

// The pieces fit together as the resident area lays them out.
static_assert(SP_FILE_NAME + SP_FILE_NAME_BYTES == SP_SIZE);
static_assert(RA_SWAP_PARAMETERS + SP_SIZE == RA_DESCRIPTOR);
static_assert(RA_DESCRIPTOR + BD_SIZE == RA_XMS_MOVE);
static_assert(RA_RESIDENT_CODE + RESIDENT_CODE_BYTES == RA_RESTORE_CODE);
static_assert(RA_RESTORE_CODE + RESTORE_CODE_BYTES <= RA_ENVIRONMENT);
static_assert(RA_ENVIRONMENT == SWAP_KEEP_PARAGRAPHS * 16 && RA_ENVIRONMENT == SAVED_REGION_END);

// The swap parameters as a record.
struct SwapParameters {
    pc::FarPtr xmsEntry;
    uint16_t firstBlock = 0;
    uint16_t ownBlock = 0;
    uint16_t environmentBlock = 0;
    uint16_t protectedBlock = 0;
    uint16_t emsFrame = 0;
    uint16_t handle = 0;
    uint16_t extraBlocks = 0;
    uint8_t method = SWAP_METHOD_NONE;
    Text fileName;
};
void WriteSwapParameters(pc::FarPtr at, const SwapParameters& p);
SwapParameters ReadSwapParameters(pc::FarPtr at);

struct BlockDescriptor {
    uint16_t mcb = 0;
    uint16_t paragraphs = 0;
    uint16_t offset = 0;
    uint16_t saved = 0;
    uint16_t following = 0;
};
void WriteDescriptor(pc::FarPtr at, const BlockDescriptor& d);
BlockDescriptor ReadDescriptor(pc::FarPtr at);

// Chooses and opens a medium for the program's memory: EMS, XMS, a file
// (XMS first with SWAP_XMS_FIRST), each only if its option is set. The file
// is `swapFileName`, or a name DOS makes up in that directory with
// SWAP_FILE_UNIQUE. The method, or PREPARE_*.
int PrepareSwap(uint16_t options, const Text& swapFileName);
// What PrepareSwap set up (the program's copy of the swap parameters) and
// the paragraphs the medium holds.
const SwapParameters& PreparedSwap();
uint32_t PreparedSwapParagraphs();

// The child's environment block: segment 0 = inherit the program's.
struct ChildEnvironment {
    uint16_t segment = 0;
    uint16_t paragraphs = 0;
};

// Saves the memory (methods 1, 2, 4, with the medium PrepareSwap opened),
// runs the child from the resident area, and restores. SWAP_METHOD_NONE
// runs it beside the program; SWAP_METHOD_REPLACE gives the memory up and
// ends the program with the child's exit code. Result as DoExec's. When the
// memory cannot be put back the program ends with exit code 255.
uint16_t SwapAndExec(uint8_t method, const Text& programPath, const Text& parameters,
                     const ChildEnvironment& environment, const Redirection& redirection);

// Gives a prepared medium back, if one is still open, and forgets it.
void ReleasePreparedSwap();

// Where the swapper's code is: the library code of the program's image.
// Tests move it to see the layout check.
pc::FarPtr SwapperCode();
void SetSwapperCode(pc::FarPtr code);

}  // namespace kit
