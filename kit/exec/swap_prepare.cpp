// PrepareSwap: what there is to swap, and a medium big enough for it.

#include <cstring>

#include "kit/exec/exec_internal.h"
#include "kit/exec/swap_internal.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/xmem/ems.h"
#include "pc/xmem/xms.h"

namespace kit {

namespace {

// Works out how many paragraphs the swap has to hold and obtains a medium of that size before any
// memory is given up. PrepareSwap walks the MCB chain to count the program's blocks, then tries
// the media the options allow, with the file last. The outcome stays in the shared module state,
// where PreparedSwap and PreparedSwapParagraphs read it. A new PrepareSwap clears that state
// without freeing anything, so an earlier medium must be released first.
constexpr char EMS_DEVICE_NAME[] = "EMMXXXX0";
constexpr uint8_t EMS_VERSION_30 = 0x30;
constexpr uint16_t FILE_NAME_MAX = SP_FILE_NAME_BYTES - 1;

bool EmsDriverPresent() {
    // Only the vector's segment is used: an EMS driver's device header starts at offset 0 there,
    // with its name inside. Checking it comes before any EMS call, since without a driver the
    // interrupt may lead nowhere.
    const pc::FarPtr vector = pc::GetVector(pc::ems::INT_EMS);
    for (uint16_t i = 0; i < 8; ++i)
        if (pc::ReadByte(vector.segment, static_cast<uint16_t>(pc::dos::DEVICE_NAME + i)) !=
            static_cast<uint8_t>(EMS_DEVICE_NAME[i]))
            return false;
    return true;
}

bool EmsCall(pc::Regs& r) {
    pc::Interrupt(pc::ems::INT_EMS, r);
    return r.AH() == pc::ems::EMS_OK;
}

bool TryEms(SwapParameters& p, uint32_t total) {
    if (!EmsDriverPresent()) return false;
    pc::Regs r;
    r.SetAH(pc::ems::EMS_STATUS);
    if (!EmsCall(r)) return false;
    r = {};
    r.SetAH(pc::ems::EMS_VERSION);
    if (!EmsCall(r) || r.AL() < EMS_VERSION_30) return false;
    r = {};
    r.SetAH(pc::ems::EMS_PAGE_FRAME);
    if (!EmsCall(r)) return false;
    // Saved now, because the registers are cleared for the next call.
    const uint16_t frame = r.bx;
    r = {};
    r.SetAH(pc::ems::EMS_ALLOCATE);
    // Rounded up to whole pages: 1025 paragraphs take 2 pages of 1024.
    r.bx = static_cast<uint16_t>((total + EMS_PAGE_PARAGRAPHS - 1) / EMS_PAGE_PARAGRAPHS);
    if (!EmsCall(r)) return false;
    // The parameters are filled in only after every call has succeeded, so a failed try leaves
    // them untouched for the next medium.
    p.emsFrame = frame;
    p.handle = r.dx;
    p.method = SWAP_METHOD_EMS;
    return true;
}

bool TryXms(SwapParameters& p, uint32_t total) {
    pc::Regs r;
    r.ax = pc::xms::XMS_INSTALLED_CHECK;
    pc::Interrupt(pc::xms::INT_MULTIPLEX, r);
    if (r.AL() != pc::xms::XMS_INSTALLED) return false;
    r = {};
    r.ax = pc::xms::XMS_GET_ENTRY;
    pc::Interrupt(pc::xms::INT_MULTIPLEX, r);
    // The driver hands out its entry point in ES:BX. Later requests are far calls to it, not
    // interrupts.
    const pc::FarPtr entry{r.es, r.bx};
    r = {};
    r.SetAH(pc::xms::XMS_ALLOCATE);
    // XMS allocates in KB, rounded up: 65 paragraphs take 2 KB.
    r.dx = static_cast<uint16_t>((total + XMS_KB_PARAGRAPHS - 1) / XMS_KB_PARAGRAPHS);
    pc::CallFar(entry, r);
    if (r.ax != 1) return false;
    p.xmsEntry = entry;
    p.handle = r.dx;
    p.method = SWAP_METHOD_XMS;
    return true;
}

// A file of the whole size at once: a full disk shows now, while nothing
// has been given up, and not halfway through writing the memory out.
bool PreExtend(uint16_t handle, uint32_t total) {
    uint32_t position = 0;
    const uint8_t byte = 0;
    uint16_t done = 0;
    // Writing the last byte alone sets the size: for 1000 paragraphs that is offset 15999, giving
    // 16000 bytes. The pointer then returns to 0, where the swap data must begin. The total must
    // be at least 1, which PrepareSwap ensures.
    return pc::dos::Seek(handle, static_cast<int32_t>(total * 16 - 1), pc::dos::SEEK_FROM_START, position) ==
               pc::dos::Error::None &&
           DosCalls().write(handle, &byte, 1, done) == pc::dos::Error::None && done == 1 &&
           pc::dos::Seek(handle, 0, pc::dos::SEEK_FROM_START, position) == pc::dos::Error::None;
}

bool TryFile(SwapParameters& p, uint32_t total, uint16_t options, const Text& name) {
    const uint16_t attributes = (options & SWAP_FILE_HIDDEN) ? pc::dos::ATTR_HIDDEN : 0;
    uint16_t handle = 0;
    std::string path;
    pc::dos::Error e;
    if (options & SWAP_FILE_UNIQUE) {
        // Here the name serves as the place to create in, and the full path comes back in path.
        e = pc::dos::CreateUnique(name.View(), attributes, path, handle);
    } else {
        path = name.Str();
        e = pc::dos::Create(path, attributes, handle);
    }
    if (e != pc::dos::Error::None) return false;
    // The parameter record has room for FILE_NAME_MAX characters. A name cut short could be
    // neither reopened for the restore nor deleted.
    if (path.size() > FILE_NAME_MAX) {
        pc::dos::Close(handle);
        pc::dos::Delete(path);
        return false;
    }
    bool extend = !(options & SWAP_NEVER_PREEXTEND);
    if (extend && (options & SWAP_NO_PREEXTEND_ON_NETWORK)) {
        uint16_t information = 0;
        // If the query itself fails, the file counts as local and is still extended.
        if (DosCalls().ioctlIsRemoteHandle(handle, information) == pc::dos::Error::None &&
            (information & pc::dos::IOCTL_REMOTE))
            extend = false;
    }
    if (extend && !PreExtend(handle, total)) {
        pc::dos::Close(handle);
        pc::dos::Delete(path);
        return false;
    }
    p.handle = handle;
    p.fileName = Text(path);
    p.method = SWAP_METHOD_FILE;
    return true;
}

}  // namespace

int PrepareSwap(uint16_t options, const Text& swapFileName) {
    SwapModule& s = SwapState();
    s.prepared = SwapParameters{};
    s.totalParagraphs = 0;
    s.mediumOpen = false;
    SwapParameters& p = s.prepared;

    const uint16_t psp = pc::dos::CurrentPsp();
    // A block's MCB is the paragraph just below it.
    p.ownBlock = static_cast<uint16_t>(psp - 1);
    const uint16_t environment = pc::ReadWord(psp, pc::dos::PSP_ENVIRONMENT);
    p.environmentBlock = environment == 0 ? 0 : static_cast<uint16_t>(environment - 1);
    // The protected block is left out of the count below and passed over by GiveUpMemory, so the
    // environment stays where it is.
    if (options & SWAP_KEEP_ENVIRONMENT) p.protectedBlock = p.environmentBlock;

    if (!CodeClearOfResidentArea(psp)) return PREPARE_LAYOUT;
    const uint16_t ownSize = pc::ReadWord(p.ownBlock, pc::dos::MCB_SIZE);
    // The own block must be larger than the part that stays, or the subtraction below would have
    // nothing left to count or would wrap.
    if (ownSize <= SWAP_KEEP_PARAGRAPHS) return PREPARE_LAYOUT;

    uint16_t at = FirstMcb();
    // The head of the chain must have another block after it.
    if (pc::ReadByte(at, pc::dos::MCB_SIGNATURE) != pc::dos::MCB_MORE) return PREPARE_CHAIN_DAMAGED;
    // Of the own block only the part above the resident area goes out, so it starts the total.
    uint32_t total = ownSize - SWAP_KEEP_PARAGRAPHS;
    for (;;) {
        const uint8_t signature = pc::ReadByte(at, pc::dos::MCB_SIGNATURE);
        if (!IsChainLink(signature)) return PREPARE_CHAIN_DAMAGED;
        const uint16_t owner = pc::ReadWord(at, pc::dos::MCB_OWNER);
        const uint16_t size = pc::ReadWord(at, pc::dos::MCB_SIZE);
        if (owner == psp && at != p.ownBlock && at != p.protectedBlock) {
            // The walk goes upwards, so this is the lowest of the extra blocks.
            if (p.extraBlocks == 0) p.firstBlock = at;
            ++p.extraBlocks;
            // One paragraph for its MCB, one for its descriptor.
            total += static_cast<uint32_t>(size) + 2;
        }
        if (signature == pc::dos::MCB_LAST) break;
        const uint32_t next = static_cast<uint32_t>(at) + size + 1;
        // A next header beyond FFFFh would wrap to low memory and could make the walk run in
        // circles. As it is, the address grows at every step and the loop must end.
        if (next > 0xFFFF) return PREPARE_CHAIN_DAMAGED;
        at = static_cast<uint16_t>(next);
    }

    const bool xmsFirst = options & SWAP_XMS_FIRST;
    bool ready = false;
    for (int turn = 0; turn < 2 && !ready; ++turn) {
        // Without SWAP_XMS_FIRST turn 0 is EMS and turn 1 XMS; with it the comparison flips and
        // XMS comes first. The loop stops at the first success, so no second medium is allocated.
        const bool ems = (turn == 0) != xmsFirst;
        if (ems && (options & SWAP_EMS)) ready = TryEms(p, total);
        if (!ems && (options & SWAP_XMS)) ready = TryXms(p, total);
    }
    if (!ready && (options & SWAP_FILE)) ready = TryFile(p, total, options, swapFileName);
    // mediumOpen is still false here, so a later ReleasePreparedSwap frees nothing and only clears
    // the record.
    if (!ready) return PREPARE_NO_MEDIUM;
    s.totalParagraphs = total;
    s.mediumOpen = true;
    return p.method;
}

const SwapParameters& PreparedSwap() {
    return SwapState().prepared;
}

uint32_t PreparedSwapParagraphs() {
    return SwapState().totalParagraphs;
}

void ReleasePreparedSwap() {
    SwapModule& s = SwapState();
    // Guards against freeing twice: after the first release the flag is down and a repeated call
    // does no harm.
    if (s.mediumOpen) {
        MediumCursor c = CursorFor(s.prepared, pc::dos::CurrentPsp(), s.prepared.method == SWAP_METHOD_FILE);
        MediumRelease(c);
    }
    s.mediumOpen = false;
    s.prepared = SwapParameters{};
    s.totalParagraphs = 0;
}

}  // namespace kit
