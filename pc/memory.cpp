/*
 * Holds the machine's memory as one flat array and turns segment:offset pairs into indexes into
 * it. Words and doublewords are built from byte accesses, low byte first, so their offsets wrap
 * within the segment. Block copies go by linear address instead and run on past a segment's end.
 */
#include "pc/memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pc {

namespace {

// One extra paragraph-plus-64K beyond 1 MiB is never addressed: every access
// wraps, so the array is exactly the address space.
uint8_t g_memory[MEMORY_SIZE];

inline uint32_t Lin(uint16_t s, uint16_t o) { return FarPtr{s, o}.Linear(); }

}  // namespace

uint8_t ReadByte(uint16_t s, uint16_t o) { return g_memory[Lin(s, o)]; }

// At offset FFFFh the high byte comes from offset 0 of the same segment, since the cast keeps o +
// 1 in 16 bits.
uint16_t ReadWord(uint16_t s, uint16_t o) {
    return static_cast<uint16_t>(ReadByte(s, o) | (ReadByte(s, static_cast<uint16_t>(o + 1)) << 8));
}

uint32_t ReadDword(uint16_t s, uint16_t o) {
    return ReadWord(s, o) | (static_cast<uint32_t>(ReadWord(s, static_cast<uint16_t>(o + 2))) << 16);
}

void WriteByte(uint16_t s, uint16_t o, uint8_t v) { g_memory[Lin(s, o)] = v; }

void WriteWord(uint16_t s, uint16_t o, uint16_t v) {
    WriteByte(s, o, static_cast<uint8_t>(v));
    WriteByte(s, static_cast<uint16_t>(o + 1), static_cast<uint8_t>(v >> 8));
}

void WriteDword(uint16_t s, uint16_t o, uint32_t v) {
    WriteWord(s, o, static_cast<uint16_t>(v));
    WriteWord(s, static_cast<uint16_t>(o + 2), static_cast<uint16_t>(v >> 16));
}

uint8_t ReadByte(FarPtr p) { return ReadByte(p.segment, p.offset); }
uint16_t ReadWord(FarPtr p) { return ReadWord(p.segment, p.offset); }
void WriteByte(FarPtr p, uint8_t v) { WriteByte(p.segment, p.offset, v); }
void WriteWord(FarPtr p, uint16_t v) { WriteWord(p.segment, p.offset, v); }

void ReadBlock(FarPtr from, void* to, std::size_t count) {
    uint8_t* out = static_cast<uint8_t*>(to);
    uint32_t lin = from.Linear();
    while (count > 0) {
        // Only the array's end splits a copy: 16 bytes from linear FFFF8h take 8 there, then 8
        // from address 0.
        const std::size_t run = std::min<std::size_t>(count, MEMORY_SIZE - lin);
        std::memcpy(out, g_memory + lin, run);
        out += run;
        count -= run;
        lin = 0;
    }
}

void WriteBlock(FarPtr to, const void* from, std::size_t count) {
    const uint8_t* in = static_cast<const uint8_t*>(from);
    uint32_t lin = to.Linear();
    while (count > 0) {
        const std::size_t run = std::min<std::size_t>(count, MEMORY_SIZE - lin);
        std::memcpy(g_memory + lin, in, run);
        in += run;
        count -= run;
        lin = 0;
    }
}

// The mask wraps only the start; a caller that runs on from the pointer must stop at the array's
// end itself.
uint8_t* LinearPointer(uint32_t linear) { return g_memory + (linear & 0xFFFFF); }

void ClearMemory() { std::memset(g_memory, 0, sizeof g_memory); }

}  // namespace pc
