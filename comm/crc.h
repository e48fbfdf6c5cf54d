#pragma once
// The two CRCs of the serial and transfer layers as constant tables built at
// compile time: the most-significant-bit-first CRC-16 of polynomial 1021h
// (the XMODEM CRC) and the reflected CRC-32 of polynomial EDB88320h.

#include <array>
#include <cstdint>

namespace comm {

constexpr uint16_t CRC16_POLYNOMIAL = 0x1021;
constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;

namespace detail {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (crc << 1) ^ CRC16_POLYNOMIAL : crc << 1;
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ CRC32_POLYNOMIAL : crc >> 1;
        table[i] = crc;
    }
    return table;
}

} // namespace detail

inline constexpr std::array<uint16_t, 256> CRC16_TABLE = detail::MakeCrc16Table();
inline constexpr std::array<uint32_t, 256> CRC32_TABLE = detail::MakeCrc32Table();

// Entries every implementation of these CRCs agrees on.
static_assert(CRC16_TABLE[1] == 4129 && CRC16_TABLE[255] == 0x1EF0);
static_assert(CRC32_TABLE[1] == 0x77073096 && CRC32_TABLE[255] == 0x2D02EF8D);

// One CRC-16 step with the byte entering at the low end: a message's CRC is
// completed by feeding two zero bytes after it, and a message followed by its
// own CRC (high byte first) then leaves 0.
constexpr uint16_t UpdateCrc16(uint8_t byte, uint16_t crc) {
    return static_cast<uint16_t>(static_cast<uint16_t>(crc << 8) ^ CRC16_TABLE[crc >> 8] ^ byte);
}

// One step of the reflected CRC-32. The standard CRC of a message starts at
// FFFFFFFFh and is complemented at the end.
constexpr uint32_t UpdateCrc32(uint8_t byte, uint32_t crc) {
    return CRC32_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

} // namespace comm
