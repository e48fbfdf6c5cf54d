// Moving paragraphs to and from the swap medium: EMS pages mapped one after
// another into physical page 0 of the frame, XMS moves at a running offset,
// or the swap file in chunks.

#include <algorithm>
#include <cstring>

#include "kit/exec/exec_internal.h"
#include "kit/exec/swap_internal.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/xmem/ems.h"
#include "pc/xmem/xms.h"

namespace kit {

namespace {

// Carries whole paragraphs between a linear address and the medium named in the cursor's
// parameters, each call going on where the last one stopped. The order is MediumWrite,
// MediumEndWriting, MediumBeginReading, MediumRead, then MediumRelease. The medium holds no
// addresses of its own, so the reader must ask for the pieces in the order they were written.
// After a failed EMS or file move the cursor may already have advanced over part of the range.
constexpr uint8_t PHYSICAL_PAGE = 0;

// The offset is kept to 0-15, so 12345h becomes 1234h:0005h.
pc::FarPtr Normalised(uint32_t linear) {
    return {static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0x0F)};
}

bool MapPage(MediumCursor& c, uint16_t logical) {
    pc::Regs r;
    r.SetAH(pc::ems::EMS_MAP);
    r.SetAL(PHYSICAL_PAGE);
    r.bx = logical;
    r.dx = c.parameters.handle;
    pc::Interrupt(pc::ems::INT_EMS, r);
    if (r.AH() != pc::ems::EMS_OK) return false;
    // Unmapping is recorded as -1, which equals no page number, so the next move has to map again.
    // A failed call leaves the old record.
    c.mappedPage = logical == pc::ems::EMS_UNMAP ? -1 : logical;
    return true;
}

// EMS: the part of each page that the range covers, through the frame.
bool EmsMove(MediumCursor& c, uint32_t linear, uint32_t paragraphs, bool toMedium) {
    while (paragraphs > 0) {
        const uint16_t page = static_cast<uint16_t>(c.position / EMS_PAGE_PARAGRAPHS);
        const uint32_t within = c.position % EMS_PAGE_PARAGRAPHS;
        // The mapping is kept between calls, so small moves within one page cost one driver call.
        // This relies on nothing else remapping the physical page in the meantime.
        if (c.mappedPage != page && !MapPage(c, page)) return false;
        // A piece ends at the page boundary. With 1024 paragraphs to a page, 100 paragraphs from
        // position 1000 go as 24 into page 0 and 76 into page 1.
        const uint32_t piece = std::min(paragraphs, EMS_PAGE_PARAGRAPHS - within);
        const uint32_t window = (static_cast<uint32_t>(c.parameters.emsFrame) << 4) + within * 16;
        uint8_t* frame = pc::LinearPointer(window);
        uint8_t* memory = pc::LinearPointer(linear);
        if (toMedium)
            std::memcpy(frame, memory, piece * 16);
        else
            std::memcpy(memory, frame, piece * 16);
        c.position += piece;
        linear += piece * 16;
        paragraphs -= piece;
    }
    return true;
}

// XMS: one move through the structure in the resident area.
bool XmsMove(MediumCursor& c, uint32_t linear, uint32_t paragraphs, bool toMedium) {
    const uint16_t s = c.psp;
    // For the conventional side XMS takes a segment:offset pair in the offset field, for the
    // extended side a plain byte offset.
    const uint32_t conventional = Normalised(linear).Packed();
    const uint32_t extended = c.position * 16;
    // XMS wants an even length, which whole paragraphs always give.
    pc::WriteDword(s, RA_XMS_MOVE + pc::xms::MOVE_LENGTH, paragraphs * 16);
    pc::WriteWord(s, RA_XMS_MOVE + pc::xms::MOVE_SOURCE_HANDLE,
                  toMedium ? pc::xms::CONVENTIONAL_HANDLE : c.parameters.handle);
    pc::WriteDword(s, RA_XMS_MOVE + pc::xms::MOVE_SOURCE_OFFSET, toMedium ? conventional : extended);
    pc::WriteWord(s, RA_XMS_MOVE + pc::xms::MOVE_DEST_HANDLE,
                  toMedium ? c.parameters.handle : pc::xms::CONVENTIONAL_HANDLE);
    pc::WriteDword(s, RA_XMS_MOVE + pc::xms::MOVE_DEST_OFFSET, toMedium ? extended : conventional);
    pc::Regs r;
    r.SetAH(pc::xms::XMS_MOVE);
    // The driver finds the structure through DS:SI. It lies in the resident area because that
    // stays in place while the rest of the program's memory is away.
    r.ds = s;
    r.si = RA_XMS_MOVE;
    pc::CallFar(c.parameters.xmsEntry, r);
    if (r.ax != 1) return false;
    c.position += paragraphs;
    return true;
}

// The file: chunks of 32 KB while enough remains for another after them,
// then the rest in one piece.
bool FileMove(MediumCursor& c, uint32_t linear, uint32_t paragraphs, bool toMedium) {
    while (paragraphs > 0) {
        const uint32_t piece = paragraphs >= FILE_CHUNK_THRESHOLD ? FILE_CHUNK_PARAGRAPHS : paragraphs;
        // The byte count has 16 bits, so a piece must stay below 4096 paragraphs. The last piece
        // can be one paragraph short of FILE_CHUNK_THRESHOLD, which therefore must not exceed
        // 4096.
        const uint16_t bytes = static_cast<uint16_t>(piece * 16);
        uint8_t* memory = pc::LinearPointer(linear);
        uint16_t done = 0;
        const pc::dos::Error e = toMedium ? DosCalls().write(c.parameters.handle, memory, bytes, done)
                                          : pc::dos::Read(c.parameters.handle, memory, bytes, done);
        // DOS reports a full disk as a successful write of fewer bytes, and the end of the file
        // likewise on reading, so the count is checked as well as the error.
        if (e != pc::dos::Error::None || done != bytes) return false;
        // Only a running count here: DOS's own file pointer decides where the next piece goes.
        c.position += piece;
        linear += piece * 16;
        paragraphs -= piece;
    }
    return true;
}

bool Move(MediumCursor& c, uint32_t linear, uint32_t paragraphs, bool toMedium) {
    // Nothing past the end of the address space: a block that claims to
    // reach there is a damaged one.
    if (linear + paragraphs * 16 > pc::MEMORY_SIZE) return false;
    switch (c.parameters.method) {
    case SWAP_METHOD_EMS: return EmsMove(c, linear, paragraphs, toMedium);
    case SWAP_METHOD_XMS: return XmsMove(c, linear, paragraphs, toMedium);
    case SWAP_METHOD_FILE: return c.fileOpen && FileMove(c, linear, paragraphs, toMedium);
    default: return false;
    }
}

}  // namespace

// The cursor starts at position 0 with no page mapped. It has its own copy of the parameters, so a
// handle replaced in MediumBeginReading does not reach the caller's.
MediumCursor CursorFor(const SwapParameters& parameters, uint16_t psp, bool fileOpen) {
    MediumCursor c;
    c.parameters = parameters;
    c.psp = psp;
    c.fileOpen = fileOpen;
    return c;
}

bool MediumWrite(MediumCursor& cursor, uint32_t linear, uint32_t paragraphs) {
    return Move(cursor, linear, paragraphs, true);
}

bool MediumRead(MediumCursor& cursor, uint32_t linear, uint32_t paragraphs) {
    return Move(cursor, linear, paragraphs, false);
}

bool MediumEndWriting(MediumCursor& cursor) {
    switch (cursor.parameters.method) {
    case SWAP_METHOD_EMS: return MapPage(cursor, pc::ems::EMS_UNMAP);
    case SWAP_METHOD_FILE:
        if (!cursor.fileOpen) return false;
        // Cleared before the close, so a later MediumRelease does not close the handle a second
        // time even if this close fails.
        cursor.fileOpen = false;
        return pc::dos::Close(cursor.parameters.handle) == pc::dos::Error::None;
    default: return true;
    }
}

bool MediumBeginReading(MediumCursor& cursor) {
    // Reading starts over from the front, and whatever page was mapped before is no longer relied
    // on.
    cursor.position = 0;
    cursor.mappedPage = -1;
    if (cursor.parameters.method != SWAP_METHOD_FILE) return true;
    uint16_t handle = 0;
    if (pc::dos::Open(cursor.parameters.fileName.View(), pc::dos::ACCESS_READ, handle) !=
        pc::dos::Error::None)
        return false;
    // The handle in the parameters was closed after writing, so the new one takes its place, in
    // this cursor only.
    cursor.parameters.handle = handle;
    cursor.fileOpen = true;
    return true;
}

// Results are ignored, as the callers have nothing left to try.
void MediumRelease(MediumCursor& cursor) {
    pc::Regs r;
    switch (cursor.parameters.method) {
    case SWAP_METHOD_EMS:
        r.SetAH(pc::ems::EMS_FREE);
        r.dx = cursor.parameters.handle;
        pc::Interrupt(pc::ems::INT_EMS, r);
        break;
    case SWAP_METHOD_XMS:
        r.SetAH(pc::xms::XMS_FREE);
        r.dx = cursor.parameters.handle;
        pc::CallFar(cursor.parameters.xmsEntry, r);
        break;
    case SWAP_METHOD_FILE:
        // The file may already be closed, after writing or when reopening failed, but it is
        // deleted either way.
        if (cursor.fileOpen) pc::dos::Close(cursor.parameters.handle);
        cursor.fileOpen = false;
        pc::dos::Delete(cursor.parameters.fileName.View());
        break;
    default: break;
    }
}

}  // namespace kit
