#pragma once
// The real-mode address space: 1 MiB of bytes addressed by segment:offset,
// with the BIOS data area, video memory and the ROM area in their PC places.

#include <cstddef>
#include <cstdint>

namespace pc {

struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;

    // Real-mode linear address, wrapping at 1 MiB as an 8086 does.
    uint32_t Linear() const { return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF; }
    bool IsNull() const { return segment == 0 && offset == 0; }
    uint32_t Packed() const { return (static_cast<uint32_t>(segment) << 16) | offset; }
    static FarPtr FromPacked(uint32_t v) { return {static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)}; }
    friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

constexpr uint32_t MEMORY_SIZE = 0x100000;

namespace memory_detail {
// The address space itself. Every access wraps at 1 MiB, so the array is
// exactly that big. The accessors are inline: the console, the BIOS and the
// devices make millions of them.
extern uint8_t g_memory[MEMORY_SIZE];
inline uint32_t Lin(uint16_t s, uint16_t o) { return FarPtr{s, o}.Linear(); }
}  // namespace memory_detail

inline uint8_t ReadByte(uint16_t segment, uint16_t offset) {
    return memory_detail::g_memory[memory_detail::Lin(segment, offset)];
}
inline uint16_t ReadWord(uint16_t segment, uint16_t offset) {
    return static_cast<uint16_t>(ReadByte(segment, offset) | (ReadByte(segment, static_cast<uint16_t>(offset + 1)) << 8));
}
inline uint32_t ReadDword(uint16_t segment, uint16_t offset) {
    return ReadWord(segment, offset) | (static_cast<uint32_t>(ReadWord(segment, static_cast<uint16_t>(offset + 2))) << 16);
}
inline void WriteByte(uint16_t segment, uint16_t offset, uint8_t value) {
    memory_detail::g_memory[memory_detail::Lin(segment, offset)] = value;
}
inline void WriteWord(uint16_t segment, uint16_t offset, uint16_t value) {
    WriteByte(segment, offset, static_cast<uint8_t>(value));
    WriteByte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}
inline void WriteDword(uint16_t segment, uint16_t offset, uint32_t value) {
    WriteWord(segment, offset, static_cast<uint16_t>(value));
    WriteWord(segment, static_cast<uint16_t>(offset + 2), static_cast<uint16_t>(value >> 16));
}
inline uint8_t ReadByte(FarPtr p) { return ReadByte(p.segment, p.offset); }
inline uint16_t ReadWord(FarPtr p) { return ReadWord(p.segment, p.offset); }
inline void WriteByte(FarPtr p, uint8_t value) { WriteByte(p.segment, p.offset, value); }
inline void WriteWord(FarPtr p, uint16_t value) { WriteWord(p.segment, p.offset, value); }

// Block copies between the address space and host memory; they wrap at 1 MiB.
void ReadBlock(FarPtr from, void* to, std::size_t count);
void WriteBlock(FarPtr to, const void* from, std::size_t count);
// Direct access for devices that own a region (video memory, the BIOS data
// area). The pointer is valid for `count` bytes when linear + count <= 1 MiB.
uint8_t* LinearPointer(uint32_t linear);

// BIOS data area, segment 0040h. Offsets of the fields the toolkit and the
// virtual devices use.
namespace bda {
constexpr uint16_t SEGMENT = 0x0040;
constexpr uint16_t COM_ADDRESSES = 0x00;        // 4 words
constexpr uint16_t EQUIPMENT = 0x10;            // word
constexpr uint16_t MEMORY_KB = 0x13;            // word
constexpr uint16_t KEYBOARD_FLAGS = 0x17;       // byte: shift, ctrl, alt, locks
constexpr uint16_t KEYBOARD_FLAGS2 = 0x18;      // byte
constexpr uint16_t KEYBOARD_HEAD = 0x1A;        // word: offset from 0040h of the next key
constexpr uint16_t KEYBOARD_TAIL = 0x1C;        // word: offset of the next free slot
constexpr uint16_t KEYBOARD_BUFFER = 0x1E;      // 16 words
constexpr uint16_t VIDEO_MODE = 0x49;           // byte
constexpr uint16_t SCREEN_COLUMNS = 0x4A;       // word
constexpr uint16_t PAGE_SIZE = 0x4C;            // word, bytes of one video page
constexpr uint16_t PAGE_START = 0x4E;           // word
constexpr uint16_t CURSOR_POSITIONS = 0x50;     // 8 words: low byte column, high byte row
constexpr uint16_t CURSOR_TYPE = 0x60;          // word: low byte end line, high byte start line
constexpr uint16_t ACTIVE_PAGE = 0x62;          // byte
constexpr uint16_t CRTC_PORT = 0x63;            // word: 3D4h colour, 3B4h mono
constexpr uint16_t TICK_COUNT = 0x6C;           // dword, ticks since midnight
constexpr uint16_t MIDNIGHT_FLAG = 0x70;        // byte, set when the count wrapped
constexpr uint16_t KEYBOARD_BUFFER_START = 0x80;  // word
constexpr uint16_t KEYBOARD_BUFFER_END = 0x82;    // word
constexpr uint16_t SCREEN_ROWS_MINUS_ONE = 0x84;  // byte
constexpr uint16_t CHARACTER_HEIGHT = 0x85;       // word, scan lines per character
}  // namespace bda

// The ROM area: the model byte and the configuration table of interrupt 15h
// function C0h live here, and so do the far pointers of registered handlers.
constexpr uint16_t ROM_SEGMENT = 0xF000;
constexpr uint16_t MODEL_BYTE_OFFSET = 0xFFFE;
constexpr uint16_t CONFIG_TABLE_OFFSET = 0xE6F5;
constexpr uint16_t HANDLER_SEGMENT = 0xF100;

constexpr uint16_t COLOUR_VIDEO_SEGMENT = 0xB800;
constexpr uint16_t MONO_VIDEO_SEGMENT = 0xB000;

}  // namespace pc
