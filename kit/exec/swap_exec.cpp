// SwapAndExec: the memory saved to the medium, the resident area built in
// the PSP, the child run from there, and the program put back.

#include <algorithm>
#include <string>

#include "kit/exec/exec_internal.h"
#include "kit/exec/swap_internal.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/dos/memory.h"

namespace kit {

namespace {

using pc::dos::Error;

constexpr uint8_t INT_DIVIDE_ERROR = 0x00;
// The count word and the far table address lie side by side in the PSP, 2 + 4 bytes, so one copy
// saves or restores both.
constexpr uint16_t PSP_HANDLE_FIELDS_BYTES = 6;  // count and table address
constexpr uint8_t FIRST_STANDARD_HANDLE = pc::dos::STDIN;
constexpr uint8_t STANDARD_HANDLES = 3;
constexpr uint8_t CR = 0x0D;
// DOS 3.3 and later give a program a handle table of its own choosing;
// from where the table's address is worth looking at.
constexpr uint8_t HANDLE_TABLE_DOS_MINOR = 33;
// Only entries 0-4 are worth copying, because PrepareHandleTable marks everything from entry 5 on
// as free straight afterwards.
constexpr uint16_t EXTENDED_TABLE_ENTRIES_COPIED = 5;

// Offsets wrap within their segments. Bytes go in ascending order, so overlapping areas would copy
// correctly only with the target below the source.
void CopyBytes(pc::FarPtr from, pc::FarPtr to, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i)
        pc::WriteByte(to.segment, static_cast<uint16_t>(to.offset + i),
                      pc::ReadByte(from.segment, static_cast<uint16_t>(from.offset + i)));
}

void Fill(uint16_t segment, uint16_t offset, uint16_t count, uint8_t value) {
    for (uint16_t i = 0; i < count; ++i)
        pc::WriteByte(segment, static_cast<uint16_t>(offset + i), value);
}

// A paragraph is 16 bytes: segment 1234h becomes linear address 12340h. Widening before the shift
// keeps the top four bits.
uint32_t Linear(uint16_t segment) {
    return static_cast<uint32_t>(segment) << 4;
}

// Both SWAP_METHOD_NONE and SWAP_METHOD_REPLACE take the default, since neither has a medium to
// read back from.
uint16_t RestoreCodeFor(uint8_t method) {
    switch (method) {
    case SWAP_METHOD_EMS: return CODE_RESTORE_EMS;
    case SWAP_METHOD_XMS: return CODE_RESTORE_XMS;
    case SWAP_METHOD_FILE: return CODE_RESTORE_FILE;
    default: return CODE_RESTORE_NONE;
    }
}

// Puts back all of 5Ch-57Fh, which wipes every resident-area field in it. Whatever is still needed
// from there, such as the handle copies, the old vector or the EXEC result, must be read first.
void RestoreSavedRegion(uint16_t psp) {
    pc::WriteBlock({psp, SAVED_REGION_START}, SwapState().savedRegion.data(), SAVED_REGION_BYTES);
}

// The next block the program owns from MCB `at` on (inclusive), other than
// its own and the protected one. False when the chain ends, or a link is
// damaged, before one is found.
bool FindOwnedBlock(uint16_t at, const SwapParameters& p, uint16_t psp, uint16_t& found) {
    for (;;) {
        const uint8_t signature = pc::ReadByte(at, pc::dos::MCB_SIGNATURE);
        if (!IsChainLink(signature)) return false;
        if (pc::ReadWord(at, pc::dos::MCB_OWNER) == psp && at != p.ownBlock && at != p.protectedBlock) {
            found = at;
            return true;
        }
        if (signature != pc::dos::MCB_MORE) return false;
        // A block's size leaves out its one-paragraph header, hence the extra 1: a header at 2000h
        // with size 0FFFh is followed by one at 3000h.
        const uint32_t next = static_cast<uint32_t>(at) + pc::ReadWord(at, pc::dos::MCB_SIZE) + 1;
        // Cut to 16 bits, a link past FFFFh would land in low memory and the walk might never end.
        if (next > 0xFFFF) return false;
        at = static_cast<uint16_t>(next);
    }
}

// The save: the program's own block past the resident part, then each other
// block it owns with its descriptor in front. 0 or the failure's code.
uint16_t SaveMemory(const SwapParameters& p, uint16_t psp) {
    MediumCursor cursor = CursorFor(p, psp, p.method == SWAP_METHOD_FILE);
    const uint16_t ownSize = pc::ReadWord(p.ownBlock, pc::dos::MCB_SIZE);
    uint16_t code = 0;
    // SwapAndExec has already refused a block of 58h paragraphs or fewer, so the subtraction
    // cannot go below zero. A block of 1000h paragraphs saves FA8h, starting at PSP offset 580h.
    if (!MediumWrite(cursor, Linear(psp) + SWAP_KEEP_PARAGRAPHS * 16, ownSize - SWAP_KEEP_PARAGRAPHS))
        code = EXEC_SWAP_MEDIUM_FAILED;
    uint16_t at = p.firstBlock;
    for (uint16_t i = 0; code == 0 && i < p.extraBlocks; ++i) {
        uint16_t block = 0;
        if (!FindOwnedBlock(at, p, psp, block)) {
            code = EXEC_SWAP_CHAIN_DAMAGED;
            break;
        }
        BlockDescriptor d;
        d.mcb = block;
        d.paragraphs = pc::ReadWord(block, pc::dos::MCB_SIZE);
        // Unlike the program's own block, these are saved from their MCB header on, so the offset
        // is 0 and one paragraph is added to the size.
        d.offset = 0;
        d.saved = static_cast<uint16_t>(d.paragraphs + 1);
        // Counts down to 0 at the last block: three extra blocks carry 2, 1 and 0.
        d.following = static_cast<uint16_t>(p.extraBlocks - i - 1);
        WriteDescriptor({psp, RA_DESCRIPTOR}, d);
        // The descriptor is exactly one paragraph and goes out from the resident area, just ahead
        // of its block.
        if (!MediumWrite(cursor, Linear(psp) + RA_DESCRIPTOR, BD_SIZE / 16) ||
            !MediumWrite(cursor, Linear(block), d.saved)) {
            code = EXEC_SWAP_MEDIUM_FAILED;
            break;
        }
        at = static_cast<uint16_t>(block + d.paragraphs + 1);
    }
    if (code == 0 && !MediumEndWriting(cursor)) code = EXEC_SWAP_MEDIUM_FAILED;
    if (code != 0) MediumRelease(cursor);
    // Cleared on success as well as failure: from here on the medium belongs to this swap and is
    // reached through a cursor, no longer as a prepared one.
    SwapState().mediumOpen = false;
    return code;
}

// The child is to see handles 0-4 only.
void PrepareHandleTable(uint16_t psp, bool dosHandleStep) {
    // The entries, count and table address are all copied before the first change, because
    // RestoreHandleTable rebuilds the PSP from these copies alone.
    CopyBytes({psp, pc::dos::PSP_HANDLES}, {psp, RA_HANDLE_COPY}, pc::dos::PSP_HANDLE_ENTRIES);
    CopyBytes({psp, pc::dos::PSP_HANDLE_COUNT}, {psp, RA_HANDLE_COUNT}, PSP_HANDLE_FIELDS_BYTES);
    pc::WriteWord(psp, pc::dos::PSP_HANDLE_COUNT, pc::dos::PSP_HANDLE_ENTRIES);
    const pc::FarPtr own{psp, pc::dos::PSP_HANDLES};
    const pc::FarPtr table = pc::FarPtr::FromPacked(pc::ReadDword(psp, pc::dos::PSP_HANDLE_TABLE));
    // With a table outside the PSP, the first five entries move into the PSP's own and the address
    // is turned to it. The outer table is left untouched, so restoring the address brings it back
    // whole.
    if (dosHandleStep && table != own) {
        CopyBytes(table, own, EXTENDED_TABLE_ENTRIES_COPIED);
        pc::WriteDword(psp, pc::dos::PSP_HANDLE_TABLE, own.Packed());
    }
    Fill(psp, static_cast<uint16_t>(pc::dos::PSP_HANDLES + CHILD_HANDLE_FIRST),
         pc::dos::PSP_HANDLE_ENTRIES - CHILD_HANDLE_FIRST, pc::dos::HANDLE_FREE);
}

// Opens what a standard handle is to name.
Error OpenRedirection(uint8_t standard, const Text& name, bool append, uint16_t& file) {
    if (standard == pc::dos::STDIN) return pc::dos::Open(name.View(), pc::dos::ACCESS_READ, file);
    // Create empties a file that already exists, which is what a plain ">" asks for.
    if (!append) return pc::dos::Create(name.View(), 0, file);
    // Appending must keep the old contents, so an existing file is opened first and Create is used
    // only if that fails.
    if (pc::dos::Open(name.View(), pc::dos::ACCESS_READ_WRITE, file) != Error::None) {
        const Error e = pc::dos::Create(name.View(), 0, file);
        if (e != Error::None) return e;
    }
    uint32_t end = 0;
    const Error e = pc::dos::Seek(file, 0, pc::dos::SEEK_FROM_END, end);
    // On an error no handle stays open, so the caller closes the file only after Error::None.
    if (e != Error::None) pc::dos::Close(file);
    return e;
}

// Standard input, output and error onto the files named, each one's
// duplicate kept. Error::None, or the DOS error with everything forced back.
Error RedirectStandardHandles(uint16_t psp, const Redirection& r) {
    // All three words are marked before any handle is touched. A failure at the first one would
    // otherwise let ForceBackDuplicates take leftover bytes for handles.
    for (uint8_t h = 0; h < STANDARD_HANDLES; ++h)
        pc::WriteWord(psp, static_cast<uint16_t>(RA_STD_DUPLICATES + 2 * h), NOT_REDIRECTED);
    const struct {
        const Text& name;
        bool append;
    } targets[STANDARD_HANDLES] = {{r.input, false}, {r.output, r.appendOutput}, {r.error, r.appendError}};
    for (uint8_t h = FIRST_STANDARD_HANDLE; h < STANDARD_HANDLES; ++h) {
        if (targets[h].name.Empty()) continue;
        uint16_t file = 0, duplicate = 0;
        Error e = OpenRedirection(h, targets[h].name, targets[h].append, file);
        if (e == Error::None) {
            // The duplicate has to come first: ForceDuplicate closes what h named, and without a
            // second handle the original could not be brought back.
            e = pc::dos::Duplicate(h, duplicate);
            if (e == Error::None) {
                e = pc::dos::ForceDuplicate(file, h);
                if (e == Error::None) {
                    // Recorded only once h really points at the new file; on a failure the
                    // duplicate is closed here and the word stays NOT_REDIRECTED.
                    pc::WriteWord(psp, static_cast<uint16_t>(RA_STD_DUPLICATES + 2 * h), duplicate);
                } else {
                    pc::dos::Close(duplicate);
                }
            }
            // After ForceDuplicate the standard handle keeps the file open by itself, so the first
            // handle can go whatever the outcome.
            pc::dos::Close(file);
        }
        if (e != Error::None) {
            // Undoes the earlier handles too: if the output file cannot be created, an input
            // already redirected is put back.
            ForceBackDuplicates(psp);
            return e;
        }
    }
    return Error::None;
}

// Lays out what the EXEC call points at, all inside the resident area, so that it stays valid once
// the rest of the program's memory is gone. The tail is stored as length, text and CR, and the
// length leaves out the CR: "A B" becomes 3, "A B", 0Dh.
void BuildExecBlock(uint16_t psp, const Text& programPath, const Text& parameters, uint16_t environment) {
    pc::WriteByte(psp, RA_EMPTY_TAIL, 0);
    pc::WriteByte(psp, RA_EMPTY_TAIL + 1, CR);
    Fill(psp, RA_FCB1, RA_EMPTY_TAIL - RA_FCB1, 0);
    std::size_t used = 0, more = 0;
    pc::dos::ParseFileName(parameters.View(), pc::dos::PARSE_SKIP_SEPARATORS, {psp, RA_FCB1}, used);
    // The second FCB is parsed from where the first parse stopped, so the two take the first two
    // names on the line.
    pc::dos::ParseFileName(parameters.View().substr(used), pc::dos::PARSE_SKIP_SEPARATORS, {psp, RA_FCB2},
                           more);
    pc::WriteByte(psp, RA_TAIL, static_cast<uint8_t>(parameters.Length()));
    pc::WriteBlock({psp, RA_TAIL + 1}, parameters.Data(), parameters.Length());
    pc::WriteByte(psp, static_cast<uint16_t>(RA_TAIL + 1 + parameters.Length()), CR);
    // At is given i + 1, so byte 0 receives character 1. The field has 82 bytes and the last is
    // always 0, which leaves room for 81 characters.
    for (uint16_t i = 0; i < PROGRAM_PATH_BYTES; ++i)
        pc::WriteByte(psp, static_cast<uint16_t>(RA_PROGRAM_PATH + i),
                      i + 1u < PROGRAM_PATH_BYTES ? programPath.At(i + 1u) : 0);
    const uint16_t epb = RA_EXEC_BLOCK;
    pc::WriteWord(psp, epb + pc::dos::EPB_ENVIRONMENT, environment);
    pc::WriteDword(psp, epb + pc::dos::EPB_TAIL, pc::FarPtr{psp, RA_TAIL}.Packed());
    pc::WriteDword(psp, epb + pc::dos::EPB_FCB1, pc::FarPtr{psp, RA_FCB1}.Packed());
    pc::WriteDword(psp, epb + pc::dos::EPB_FCB2, pc::FarPtr{psp, RA_FCB2}.Packed());
}

}  // namespace

// Serves both the failed redirection and the return from the child. The copies lie in the saved
// region, so it must run before RestoreSavedRegion.
void RestoreHandleTable(uint16_t psp) {
    CopyBytes({psp, RA_HANDLE_COPY}, {psp, pc::dos::PSP_HANDLES}, pc::dos::PSP_HANDLE_ENTRIES);
    CopyBytes({psp, RA_HANDLE_COUNT}, {psp, pc::dos::PSP_HANDLE_COUNT}, PSP_HANDLE_FIELDS_BYTES);
}

void ForceBackDuplicates(uint16_t psp) {
    for (uint8_t h = 0; h < STANDARD_HANDLES; ++h) {
        const uint16_t duplicate = pc::ReadWord(psp, static_cast<uint16_t>(RA_STD_DUPLICATES + 2 * h));
        if (duplicate == NOT_REDIRECTED) continue;
        pc::dos::ForceDuplicate(duplicate, h);
        // The duplicate has done its work; left open it would keep the
        // program's own file open for good.
        pc::dos::Close(duplicate);
        // Marking the word makes a second call harmless; it would otherwise force back a handle
        // number that is already closed.
        pc::WriteWord(psp, static_cast<uint16_t>(RA_STD_DUPLICATES + 2 * h), NOT_REDIRECTED);
    }
}

// Checks come first, then the PSP region is saved, the memory goes to the medium, the resident
// area is built, handles are redirected and ResidentRoutine runs the child. It reports back only
// through RA_EXEC_AX and RA_EXEC_FLAGS. Each failure on the way undoes the steps already taken, so
// the order of the undoing matters as much as that of the building.
uint16_t SwapAndExec(uint8_t method, const Text& programPath, const Text& parameters,
                     const ChildEnvironment& environment, const Redirection& redirection) {
    SwapModule& s = SwapState();
    const pc::dos::Version version = DosCalls().getVersion();
    const bool dosHandleStep =
        version.major >= 4 || (version.major == 3 && version.minor >= HANDLE_TABLE_DOS_MINOR);
    const uint16_t psp = pc::dos::CurrentPsp();

    if (!CodeClearOfResidentArea(psp)) return EXEC_SWAP_LAYOUT;
    const bool swapping = SwapsMemory(method);
    const bool givingUp = swapping || method == SWAP_METHOD_REPLACE;
    if (!swapping && method != SWAP_METHOD_NONE && method != SWAP_METHOD_REPLACE) return EXEC_SWAP_BAD_METHOD;
    // A swap needs the medium PrepareSwap opened for that method.
    if (swapping && (!s.mediumOpen || s.prepared.method != method)) return EXEC_SWAP_BAD_METHOD;
    // A block's MCB is the paragraph just below it, here the one below the PSP.
    const uint16_t ownSize = pc::ReadWord(static_cast<uint16_t>(psp - 1), pc::dos::MCB_SIZE);
    // An environment that has to move is kept behind the fixed part: one of 10h paragraphs makes
    // 58h + 10h = 68h resident.
    const uint16_t residentParagraphs = static_cast<uint16_t>(
        SWAP_KEEP_PARAGRAPHS + (givingUp && environment.segment ? environment.paragraphs : 0));
    // Equality fails as well, because at least one paragraph must be left over to give back.
    if (givingUp && residentParagraphs >= ownSize) {
        if (swapping) ReleasePreparedSwap();
        return EXEC_SWAP_LAYOUT;
    }

    // Must come before SaveMemory, which already writes block descriptors into this region.
    pc::ReadBlock({psp, SAVED_REGION_START}, s.savedRegion.data(), SAVED_REGION_BYTES);

    SwapParameters p;
    if (swapping) {
        p = s.prepared;
        const uint16_t code = SaveMemory(p, psp);
        if (code != 0) {
            // Saving used the resident area's descriptor and move structure.
            RestoreSavedRegion(psp);
            return code;
        }
    } else if (method == SWAP_METHOD_REPLACE) {
        p.ownBlock = static_cast<uint16_t>(psp - 1);
        const uint16_t own = pc::ReadWord(psp, pc::dos::PSP_ENVIRONMENT);
        p.environmentBlock = own == 0 ? 0 : static_cast<uint16_t>(own - 1);
        // A child that inherits the environment still needs that block, so it is protected; with a
        // new environment nothing is.
        p.protectedBlock = environment.segment == 0 ? p.environmentBlock : 0;
        p.firstBlock = FirstMcb();
    }
    p.method = method;

    // The resident area: routines, swap parameters, the own descriptor.
    const pc::FarPtr code = SwapperCode();
    CopyBytes({code.segment, static_cast<uint16_t>(code.offset + CODE_RESIDENT)}, {psp, RA_RESIDENT_CODE},
              RESIDENT_CODE_BYTES);
    CopyBytes({code.segment, static_cast<uint16_t>(code.offset + RestoreCodeFor(method))},
              {psp, RA_RESTORE_CODE}, RESTORE_CODE_BYTES);
    WriteSwapParameters({psp, RA_SWAP_PARAMETERS}, p);
    BlockDescriptor own;
    // Without a swap the descriptor stays all zero, as nothing was saved. With one, it describes
    // the program's own block, which stands first in the medium and has no descriptor there.
    if (swapping) {
        own.mcb = p.ownBlock;
        own.paragraphs = ownSize;
        own.offset = OWN_BLOCK_OFFSET;
        own.saved = static_cast<uint16_t>(ownSize - SWAP_KEEP_PARAGRAPHS);
        own.following = p.extraBlocks;
    }
    WriteDescriptor({psp, RA_DESCRIPTOR}, own);
    pc::WriteWord(psp, RA_REBUILD_ADDRESS, RA_RESIDENT_CODE + RESIDENT_REBUILD_OFFSET);
    pc::WriteByte(psp, RA_REBUILD_ADDRESS + 2, 0);
    pc::WriteWord(psp, RA_EXEC_AX, 0);
    pc::WriteWord(psp, RA_EXEC_FLAGS, 0);

    PrepareHandleTable(psp, dosHandleStep);
    const Error redirected = RedirectStandardHandles(psp, redirection);
    // RedirectStandardHandles has already put the standard handles back, so the table, the PSP
    // bytes and the medium remain. SaveMemory cleared mediumOpen, which is why the release goes
    // through a cursor.
    if (redirected != Error::None) {
        RestoreHandleTable(psp);
        RestoreSavedRegion(psp);
        if (swapping) {
            MediumCursor c = CursorFor(p, psp, false);
            MediumRelease(c);
        }
        return static_cast<uint16_t>(EXEC_REDIRECTION | static_cast<uint16_t>(redirected));
    }
    // The duplicates are the program's, not the child's.
    const pc::FarPtr table = pc::FarPtr::FromPacked(pc::ReadDword(psp, pc::dos::PSP_HANDLE_TABLE));
    // With handles 0-4 in use, the files and duplicates take the lowest free entries: one
    // redirection opens its file as 5, duplicates to 6 and closes 5. Entries 5-10 are kept aside
    // and then freed, so the child does not inherit the duplicates.
    for (uint16_t h = CHILD_HANDLE_FIRST; h <= CHILD_HANDLE_LAST; ++h) {
        const uint16_t entry = static_cast<uint16_t>(table.offset + h);
        pc::WriteByte(psp, static_cast<uint16_t>(RA_CHILD_HANDLES + h - CHILD_HANDLE_FIRST),
                      pc::ReadByte(table.segment, entry));
        pc::WriteByte(table.segment, entry, pc::dos::HANDLE_FREE);
    }

    // The parameter block; with memory given up, the new environment moves
    // into the resident part.
    uint16_t environmentSegment = environment.segment;
    uint16_t environmentSource = 0;
    if (environment.segment != 0 && givingUp) {
        environmentSource = environment.segment;
        // PSP + 58h is the first paragraph past the fixed resident part, the space
        // residentParagraphs has counted in.
        environmentSegment = static_cast<uint16_t>(psp + RA_ENVIRONMENT / 16);
    }
    BuildExecBlock(psp, programPath, parameters, environmentSegment);

    // Off the program's stack, and a divide error inside the child must not
    // reach the program's handler, which is not there.
    const pc::dos::ProgramImage image = pc::dos::GetProgramImage();
    {
        const pc::InterruptGuard switching;
        pc::WriteWord(psp, RA_PROGRAM_STACK, image.stackSegment);
        pc::WriteWord(psp, RA_PROGRAM_STACK + 2, image.stackPointer);
        pc::WriteWord(psp, RA_RESIDENT_SP, RA_STACK_TOP);
    }
    pc::WriteDword(psp, RA_PREVIOUS_INT0, pc::GetVector(INT_DIVIDE_ERROR).Packed());
    // The vector points at the last byte of the resident routine's copy, 31Ah + 437 = 4CFh, which
    // is its IRET.
    pc::SetVector(INT_DIVIDE_ERROR, {psp, static_cast<uint16_t>(RA_RESIDENT_CODE + RESIDENT_IRET_OFFSET)});

    ResidentRoutine(psp, environmentSource, environment.paragraphs, residentParagraphs);

    // Back in the program, on its own stack again.
    RestoreHandleTable(psp);
    // The old vector is read from the resident area, so this and the two result words come before
    // RestoreSavedRegion overwrites them.
    pc::SetVector(INT_DIVIDE_ERROR, pc::FarPtr::FromPacked(pc::ReadDword(psp, RA_PREVIOUS_INT0)));
    const uint16_t ax = pc::ReadWord(psp, RA_EXEC_AX);
    const uint16_t flags = pc::ReadWord(psp, RA_EXEC_FLAGS);
    RestoreSavedRegion(psp);
    // Carry is how DOS reports a failed EXEC, with the error in AX. Only then is AX a reason for
    // failure; otherwise the child ran and its own return code is the result.
    if (flags & pc::Regs::FLAG_CARRY) return static_cast<uint16_t>(EXEC_DOS_REFUSED | (ax & 0xFF));
    return pc::dos::ChildReturnCode();
}

}  // namespace kit
