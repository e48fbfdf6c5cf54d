#pragma once
// The two CRCs of the serial and transfer layers as constant tables built at
// compile time: the most-significant-bit-first CRC-16 of polynomial 1021h
// (the XMODEM CRC) and the reflected CRC-32 of polynomial EDB88320h.

#include <array>
#include <cstddef>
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

// Table k gives the CRC-32 step of a byte followed by k zero bytes, so eight
// bytes go through in one step of eight look-ups.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Slices() {
    std::array<std::array<uint32_t, 256>, 8> slices{};
    slices[0] = MakeCrc32Table();
    for (std::size_t k = 1; k < slices.size(); ++k)
        for (uint32_t i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] >> 8) ^ slices[0][slices[k - 1][i] & 0xFF];
    return slices;
}

} // namespace detail

inline constexpr std::array<uint16_t, 256> CRC16_TABLE = detail::MakeCrc16Table();
inline constexpr std::array<uint32_t, 256> CRC32_TABLE = detail::MakeCrc32Table();
inline constexpr std::array<std::array<uint32_t, 256>, 8> CRC32_SLICES = detail::MakeCrc32Slices();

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

// UpdateCrc32 over a block, eight bytes a step.
constexpr uint32_t UpdateCrc32Block(const uint8_t* bytes, std::size_t count, uint32_t crc) {
    const auto& t = CRC32_SLICES;
    for (; count >= 8; bytes += 8, count -= 8) {
        const uint32_t low =
            crc ^ (static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                   static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    }
    for (; count > 0; ++bytes, --count)
        crc = UpdateCrc32(*bytes, crc);
    return crc;
}

} // namespace comm
