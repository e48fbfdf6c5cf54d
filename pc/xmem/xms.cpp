/*
 * Serves extended memory requests, with each block's bytes in a host vector and its place in the
 * address space kept in kilobytes. Install puts Multiplex on interrupt 2Fh, through which a
 * program learns the address of Entry; Entry then picks the routine by AH. Free space is not
 * stored: Gaps works it out from the used blocks whenever QueryFree or Allocate needs it, so there
 * is no free total to keep in step. Move copies the bytes between blocks and conventional memory,
 * in any combination.
 */
#include "pc/xmem/xms.h"

#include <algorithm>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/trace.h"

namespace pc::xms {

namespace {

constexpr uint32_t KB = 1024;
constexpr uint16_t REPORT_LIMIT_KB = 0xFFFF;

// A block has a place in the driver's extended memory, so the addresses
// locks report never overlap, and the free space can be split up as it would
// be in a real machine.
struct XmsBlock {
    bool used = false;
    uint32_t startKb = 0;
    uint32_t sizeKb = 0;
    uint8_t locks = 0;
    std::vector<uint8_t> data;
};

struct XmsModule {
    uint32_t totalKb = 0;
    std::vector<XmsBlock> blocks;  // index = handle - 1
    FarPtr previousMultiplex;
    FarPtr entry;
};
XmsModule g_xms;

void Succeed(Regs& r) {
    r.ax = 1;
}

void Refuse(Regs& r, uint8_t error) {
    r.ax = 0;
    r.SetBL(error);
}

// Handles count from 1 because 0 means conventional memory in a move. Null covers zero, a number
// past the table and a handle that is not in use.
XmsBlock* BlockOf(uint16_t handle) {
    if (handle == 0 || handle > g_xms.blocks.size()) return nullptr;
    XmsBlock& b = g_xms.blocks[handle - 1];
    return b.used ? &b : nullptr;
}

// The gaps between blocks, in address order.
struct Gap {
    uint32_t startKb;
    uint32_t sizeKb;
};
// Walks the used blocks by address, with `at` as the end of the space covered so far. With 1024 KB
// in all and 64 KB blocks at 0 and 128, the gaps are 64 KB at 64 and 832 KB at 192.
std::vector<Gap> Gaps() {
    std::vector<const XmsBlock*> used;
    for (const XmsBlock& b : g_xms.blocks)
        if (b.used) used.push_back(&b);
    std::sort(used.begin(), used.end(),
              [](const XmsBlock* a, const XmsBlock* b) { return a->startKb < b->startKb; });
    std::vector<Gap> gaps;
    uint32_t at = 0;
    for (const XmsBlock* b : used) {
        if (b->startKb > at) gaps.push_back({at, b->startKb - at});
        // The maximum matters for blocks of no size: they sit at 0 and may sort after a larger
        // block there, and without it `at` would fall back and report used space as free.
        at = std::max(at, b->startKb + b->sizeKb);
    }
    if (g_xms.totalKb > at) gaps.push_back({at, g_xms.totalKb - at});
    return gaps;
}

void QueryFree(Regs& r) {
    uint32_t largest = 0, total = 0;
    for (const Gap& g : Gaps()) {
        largest = std::max(largest, g.sizeKb);
        total += g.sizeKb;
    }
    // The registers hold 16 bits, so 100000 KB free is reported as 65535.
    r.ax = static_cast<uint16_t>(std::min<uint32_t>(largest, REPORT_LIMIT_KB));
    r.dx = static_cast<uint16_t>(std::min<uint32_t>(total, REPORT_LIMIT_KB));
    r.SetBL(total == 0 ? XMS_ALL_ALLOCATED : 0);
}

void Allocate(Regs& r) {
    const uint32_t kb = r.dx;
    auto slot =
        std::find_if(g_xms.blocks.begin(), g_xms.blocks.end(), [](const XmsBlock& b) { return !b.used; });
    if (slot == g_xms.blocks.end()) return Refuse(r, XMS_NO_HANDLES);
    const std::vector<Gap> gaps = Gaps();
    // A block of no size still gets a handle, at the start of the space.
    uint32_t start = 0;
    if (kb > 0) {
        // The lowest gap that is large enough wins. A block needs one unbroken gap, so a request
        // can be refused although the total free space would cover it.
        const auto gap = std::find_if(gaps.begin(), gaps.end(), [&](const Gap& g) { return g.sizeKb >= kb; });
        if (gap == gaps.end()) return Refuse(r, XMS_ALL_ALLOCATED);
        start = gap->startKb;
    }
    slot->used = true;
    slot->startKb = start;
    slot->sizeKb = kb;
    slot->locks = 0;
    slot->data.assign(static_cast<std::size_t>(kb) * KB, 0);
    r.dx = static_cast<uint16_t>(slot - g_xms.blocks.begin() + 1);
    Trace(TraceCategory::Dos, "xms: handle %u gets %u KB", r.dx, kb);
    Succeed(r);
}

void Free(Regs& r) {
    XmsBlock* b = BlockOf(r.dx);
    if (!b) return Refuse(r, XMS_BAD_HANDLE);
    if (b->locks > 0) return Refuse(r, XMS_LOCKED);
    *b = XmsBlock{};
    Trace(TraceCategory::Dos, "xms: handle %u freed", r.dx);
    Succeed(r);
}

// One side of a move, checked: conventional memory below 1 MiB, or a range
// inside a block.
struct MoveEnd {
    uint16_t handle;
    uint32_t offset;
};

// Returns 0 when the range fits, otherwise the error code to refuse with. In a 1 KB block, offset
// 1100 is a bad offset, while offset 1000 with length 100 starts inside but ends at 1100, which is
// a bad length. Offset 1024 passes only with length 0.
uint8_t CheckEnd(const MoveEnd& end, uint32_t length, uint8_t badHandle, uint8_t badOffset) {
    if (end.handle == CONVENTIONAL_HANDLE) {
        // Not wrapped at 1 MiB: a range that reaches past it (into the high
        // memory area this driver does not offer) would otherwise land on
        // the vector table.
        const FarPtr p = FarPtr::FromPacked(end.offset);
        const uint32_t linear = (static_cast<uint32_t>(p.segment) << 4) + p.offset;
        if (static_cast<uint64_t>(linear) + length > MEMORY_SIZE) return badOffset;
        return 0;
    }
    const XmsBlock* b = BlockOf(end.handle);
    if (!b) return badHandle;
    const uint64_t size = static_cast<uint64_t>(b->sizeKb) * KB;
    if (end.offset > size) return badOffset;
    // Added in 64 bits, since a 32-bit sum could wrap round to a small value and pass.
    if (end.offset + static_cast<uint64_t>(length) > size) return XMS_BAD_LENGTH;
    return 0;
}

void Move(Regs& r) {
    const uint16_t s = r.ds;
    const uint16_t o = r.si;
    const uint32_t length = ReadDword(s, static_cast<uint16_t>(o + MOVE_LENGTH));
    const MoveEnd from{ReadWord(s, static_cast<uint16_t>(o + MOVE_SOURCE_HANDLE)),
                       ReadDword(s, static_cast<uint16_t>(o + MOVE_SOURCE_OFFSET))};
    const MoveEnd to{ReadWord(s, static_cast<uint16_t>(o + MOVE_DEST_HANDLE)),
                     ReadDword(s, static_cast<uint16_t>(o + MOVE_DEST_OFFSET))};
    if (length % 2 != 0) return Refuse(r, XMS_BAD_LENGTH);
    // Both ends are checked before any byte moves, so a refused move changes no memory, and the
    // length is known to fit before a buffer of that size is made.
    if (const uint8_t e = CheckEnd(from, length, XMS_BAD_SOURCE_HANDLE, XMS_BAD_SOURCE_OFFSET))
        return Refuse(r, e);
    if (const uint8_t e = CheckEnd(to, length, XMS_BAD_DEST_HANDLE, XMS_BAD_DEST_OFFSET)) return Refuse(r, e);
    // Through a copy, so overlapping ranges move as if at once.
    std::vector<uint8_t> bytes(length);
    if (from.handle == CONVENTIONAL_HANDLE)
        ReadBlock(FarPtr::FromPacked(from.offset), bytes.data(), length);
    else
        std::copy_n(BlockOf(from.handle)->data.begin() + from.offset, length, bytes.begin());
    if (to.handle == CONVENTIONAL_HANDLE)
        WriteBlock(FarPtr::FromPacked(to.offset), bytes.data(), length);
    else
        std::copy_n(bytes.begin(), length, BlockOf(to.handle)->data.begin() + to.offset);
    Succeed(r);
}

// A block keeps its place whether locked or not; the count only stops Free from giving up an
// address a program still holds. A block at 64 KB is at 110000h + 10000h = 120000h, so DX is 12h
// and BX is 0.
void Lock(Regs& r) {
    XmsBlock* b = BlockOf(r.dx);
    if (!b) return Refuse(r, XMS_BAD_HANDLE);
    if (b->locks == LOCK_LIMIT) return Refuse(r, XMS_LOCK_OVERFLOW);
    ++b->locks;
    const uint32_t linear = EXTENDED_BASE + b->startKb * KB;
    r.dx = static_cast<uint16_t>(linear >> 16);
    r.bx = static_cast<uint16_t>(linear);
    Succeed(r);
}

void Unlock(Regs& r) {
    XmsBlock* b = BlockOf(r.dx);
    if (!b) return Refuse(r, XMS_BAD_HANDLE);
    if (b->locks == 0) return Refuse(r, XMS_NOT_LOCKED);
    --b->locks;
    Succeed(r);
}

void HandleInformation(Regs& r) {
    const XmsBlock* b = BlockOf(r.dx);
    if (!b) return Refuse(r, XMS_BAD_HANDLE);
    const auto freeHandles =
        std::count_if(g_xms.blocks.begin(), g_xms.blocks.end(), [](const XmsBlock& x) { return !x.used; });
    r.SetBH(b->locks);
    r.SetBL(static_cast<uint8_t>(std::min<long>(freeHandles, 0xFF)));
    // Fits in 16 bits because Allocate took the size from DX.
    r.dx = static_cast<uint16_t>(b->sizeKb);
    Succeed(r);
}

void Entry(Regs& r) {
    switch (r.AH()) {
    case XMS_VERSION:
        // There is no success flag here: AX carries the version itself, and DX = 0 says there is
        // no high memory area.
        r.ax = XMS_VERSION_30;
        r.bx = DRIVER_REVISION;
        r.dx = 0;
        break;
    case XMS_QUERY_FREE: QueryFree(r); break;
    case XMS_ALLOCATE: Allocate(r); break;
    case XMS_FREE: Free(r); break;
    case XMS_MOVE: Move(r); break;
    case XMS_LOCK: Lock(r); break;
    case XMS_UNLOCK: Unlock(r); break;
    case XMS_HANDLE_INFO: HandleInformation(r); break;
    default: Refuse(r, XMS_NOT_IMPLEMENTED); break;
    }
}

void Multiplex(Regs& r) {
    if (r.ax == XMS_INSTALLED_CHECK) {
        r.SetAL(XMS_INSTALLED);
        return;
    }
    if (r.ax == XMS_GET_ENTRY) {
        r.es = g_xms.entry.segment;
        r.bx = g_xms.entry.offset;
        return;
    }
    CallFar(g_xms.previousMultiplex, r);
}

}  // namespace

void Install(const Settings& settings) {
    g_xms = XmsModule{};
    if (settings.xmsKb == 0) return;
    g_xms.totalKb = settings.xmsKb;
    g_xms.blocks.resize(HANDLES);
    g_xms.entry = RegisterHandler(Entry, "xms-entry");
    // Read before the hook goes in: afterwards the vector would lead to Multiplex itself, and
    // passing a call on would never end.
    g_xms.previousMultiplex = GetVector(INT_MULTIPLEX);
    SetVector(INT_MULTIPLEX, RegisterHandler(Multiplex, "xms-int2f"));
    Trace(TraceCategory::Dos, "xms: %u KB", g_xms.totalKb);
}

}  // namespace pc::xms
