/*
 * Serves expanded memory requests on interrupt 67h, keeping each handle's pages in host vectors
 * and showing them to programs through windows in emulated memory. Install sets up the pool and
 * the device header; from then on Int67 picks the routine by AH, and the answer goes back in the
 * same registers. A window is a copy, so a mapped page's vector may be stale until SaveWindow
 * runs, and remapping has to save before it clears. The state is all in g_ems, where freePages
 * plus the pages of the used handles equals totalPages.
 */
#include "pc/xmem/ems.h"

#include <algorithm>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/trace.h"
#include "pc/dos/memory.h"

namespace pc::ems {

namespace {

constexpr char DEVICE_NAME[] = "EMMXXXX0";
constexpr uint16_t SYSTEM_HANDLE = 0;

struct EmsHandle {
    bool used = false;
    uint16_t pages = 0;
    std::vector<uint8_t> data;  // pages * PAGE_BYTES
};

struct Window {
    bool mapped = false;
    uint16_t handle = 0;
    uint16_t logical = 0;
};

struct EmsModule {
    uint16_t totalPages = 0;
    uint16_t freePages = 0;
    std::vector<EmsHandle> handles;
    Window windows[PHYSICAL_PAGES];
};
EmsModule g_ems;

// Segment D000h is linear D0000h, so physical page 2 starts at D0000h + 2 * 4000h = D8000h.
// Callers must have checked that physical is below PHYSICAL_PAGES.
uint8_t* WindowBytes(uint8_t physical) {
    return LinearPointer((static_cast<uint32_t>(PAGE_FRAME_SEGMENT) << 4) + physical * PAGE_BYTES);
}

uint8_t* PageBytes(const Window& w) {
    return g_ems.handles[w.handle].data.data() + static_cast<std::size_t>(w.logical) * PAGE_BYTES;
}

// The window's page takes back what was written through the window.
void SaveWindow(uint8_t physical) {
    Window& w = g_ems.windows[physical];
    if (!w.mapped) return;
    std::copy_n(WindowBytes(physical), PAGE_BYTES, PageBytes(w));
}

// Does not save: whatever a program wrote through the window is lost unless SaveWindow ran first.
void ClearWindow(uint8_t physical) {
    g_ems.windows[physical] = {};
    std::fill_n(WindowBytes(physical), PAGE_BYTES, UNMAPPED_BYTE);
}

bool ValidHandle(uint16_t handle) {
    return handle < g_ems.handles.size() && g_ems.handles[handle].used;
}

void Allocate(Regs& r) {
    const uint16_t pages = r.bx;
    if (pages == 0) return r.SetAH(EMS_ZERO_PAGES);
    // Too many for the pool is told apart from too many for now: with 64 pages of which 10 are
    // free, asking for 65 gives 87h and asking for 11 gives 88h.
    if (pages > g_ems.totalPages) return r.SetAH(EMS_MORE_THAN_TOTAL);
    if (pages > g_ems.freePages) return r.SetAH(EMS_MORE_THAN_FREE);
    for (uint16_t h = SYSTEM_HANDLE + 1; h < g_ems.handles.size(); ++h) {
        EmsHandle& e = g_ems.handles[h];
        if (e.used) continue;
        e.used = true;
        e.pages = pages;
        e.data.assign(static_cast<std::size_t>(pages) * PAGE_BYTES, 0);
        g_ems.freePages = static_cast<uint16_t>(g_ems.freePages - pages);
        r.dx = h;
        Trace(TraceCategory::Dos, "ems: handle %u gets %u pages", h, pages);
        return r.SetAH(EMS_OK);
    }
    r.SetAH(EMS_NO_HANDLES);
}

void Map(Regs& r) {
    const uint8_t physical = r.AL();
    const uint16_t logical = r.bx;
    const uint16_t handle = r.dx;
    if (!ValidHandle(handle)) return r.SetAH(EMS_BAD_HANDLE);
    if (physical >= PHYSICAL_PAGES) return r.SetAH(EMS_BAD_PHYSICAL_PAGE);
    if (logical != EMS_UNMAP && logical >= g_ems.handles[handle].pages) return r.SetAH(EMS_BAD_LOGICAL_PAGE);
    // Done before the search below, so that a page can be mapped again into the window that
    // already shows it: its writes are in the vector by the time it is copied back in, and the
    // window no longer counts as mapped.
    SaveWindow(physical);
    ClearWindow(physical);
    if (logical != EMS_UNMAP) {
        // A page shows in one window at a time: copies in two windows could
        // not both be the page. Mapping it elsewhere moves it.
        for (uint8_t p = 0; p < PHYSICAL_PAGES; ++p) {
            const Window& w = g_ems.windows[p];
            if (w.mapped && w.handle == handle && w.logical == logical) {
                SaveWindow(p);
                ClearWindow(p);
            }
        }
        Window& w = g_ems.windows[physical];
        w = {true, handle, logical};
        std::copy_n(PageBytes(w), PAGE_BYTES, WindowBytes(physical));
    }
    r.SetAH(EMS_OK);
}

void Free(Regs& r) {
    const uint16_t handle = r.dx;
    if (!ValidHandle(handle)) return r.SetAH(EMS_BAD_HANDLE);
    // The system handle has no pages to give back and stays.
    if (handle == SYSTEM_HANDLE) return r.SetAH(EMS_OK);
    // The contents go with the handle, so the windows are cleared without saving. A window left
    // mapped would make a later SaveWindow write into storage that is gone.
    for (uint8_t p = 0; p < PHYSICAL_PAGES; ++p)
        if (g_ems.windows[p].mapped && g_ems.windows[p].handle == handle) ClearWindow(p);
    EmsHandle& e = g_ems.handles[handle];
    g_ems.freePages = static_cast<uint16_t>(g_ems.freePages + e.pages);
    e = EmsHandle{};
    Trace(TraceCategory::Dos, "ems: handle %u freed", handle);
    r.SetAH(EMS_OK);
}

void Int67(Regs& r) {
    switch (r.AH()) {
    case EMS_STATUS: r.SetAH(EMS_OK); break;
    case EMS_PAGE_FRAME:
        r.bx = PAGE_FRAME_SEGMENT;
        r.SetAH(EMS_OK);
        break;
    case EMS_PAGE_COUNTS:
        r.bx = g_ems.freePages;
        r.dx = g_ems.totalPages;
        r.SetAH(EMS_OK);
        break;
    case EMS_ALLOCATE: Allocate(r); break;
    case EMS_MAP: Map(r); break;
    case EMS_FREE: Free(r); break;
    case EMS_VERSION:
        r.SetAL(EMS_VERSION_40);
        r.SetAH(EMS_OK);
        break;
    default: r.SetAH(EMS_BAD_FUNCTION); break;
    }
}

void WriteDeviceHeader() {
    const uint16_t seg = DRIVER_SEGMENT;
    WriteDword(seg, dos::DEVICE_NEXT, 0xFFFFFFFF);
    WriteWord(seg, dos::DEVICE_ATTRIBUTE, dos::DEVICE_CHARACTER | dos::DEVICE_IOCTL);
    // Requests through the header (from DOS, for IOCTL) end at the entry's
    // return at once: the driver works only through its interrupt.
    WriteWord(seg, dos::DEVICE_STRATEGY, ENTRY_OFFSET);
    WriteWord(seg, dos::DEVICE_INTERRUPT, ENTRY_OFFSET);
    // The name goes in without its terminating zero: eight bytes from offset 10 end just before
    // 18, which is ENTRY_OFFSET, so a ninth would land on the interrupt's entry.
    for (uint16_t i = 0; i < sizeof DEVICE_NAME - 1; ++i)
        WriteByte(seg, static_cast<uint16_t>(dos::DEVICE_NAME + i), static_cast<uint8_t>(DEVICE_NAME[i]));
}

}  // namespace

void Install(const Settings& settings) {
    g_ems = EmsModule{};
    if (settings.emsKb < PAGE_KB) return;
    // 1000 KB gives 62 pages and leaves 8 KB unused. The cap keeps the count within the 16-bit
    // registers that report it.
    g_ems.totalPages = static_cast<uint16_t>(std::min<uint32_t>(settings.emsKb / PAGE_KB, 0xFFFF));
    g_ems.freePages = g_ems.totalPages;
    g_ems.handles.resize(HANDLES);
    g_ems.handles[SYSTEM_HANDLE].used = true;
    for (uint8_t p = 0; p < PHYSICAL_PAGES; ++p)
        ClearWindow(p);
    WriteDeviceHeader();
    dos::LinkDeviceDriver(DRIVER_SEGMENT);
    SetVector(INT_EMS, RegisterHandlerAt({DRIVER_SEGMENT, ENTRY_OFFSET}, Int67, "ems-int67"));
    Trace(TraceCategory::Dos, "ems: %u pages, frame at %04Xh", g_ems.totalPages, PAGE_FRAME_SEGMENT);
}

}  // namespace pc::ems
