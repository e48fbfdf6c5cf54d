#pragma once
// Field access for the host's fixed-size records. A record is a byte array of
// exactly its size; fields are read and written at fixed offsets, little-endian,
// and never touch a byte outside the field, so every byte the toolkit does not
// know about is carried through untouched.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/text.h"

namespace base {

using ConstBytes = std::span<const uint8_t>;
using Bytes = std::span<uint8_t>;

uint8_t GetU8(ConstBytes rec, std::size_t offset);
uint16_t GetU16(ConstBytes rec, std::size_t offset);
int16_t GetS16(ConstBytes rec, std::size_t offset);
uint32_t GetU32(ConstBytes rec, std::size_t offset);
int32_t GetS32(ConstBytes rec, std::size_t offset);
void SetU8(Bytes rec, std::size_t offset, uint8_t v);
void SetU16(Bytes rec, std::size_t offset, uint16_t v);
void SetS16(Bytes rec, std::size_t offset, int16_t v);
void SetU32(Bytes rec, std::size_t offset, uint32_t v);
void SetS32(Bytes rec, std::size_t offset, int32_t v);

// "text n": a length byte then up to n characters; the field is n + 1 bytes.
// A length byte above n is read as n (and never reaches past the field).
Text GetText(ConstBytes rec, std::size_t offset, std::size_t n);
// Writes the length byte and the characters, cut to n; the bytes after the
// text inside the field are left as they were.
void SetText(Bytes rec, std::size_t offset, std::size_t n, const Text& value);

// A record of exactly Size bytes with the accessors above as members.
template <std::size_t Size>
struct FixedRecord {
    static constexpr std::size_t SIZE = Size;
    std::array<uint8_t, Size> bytes{};

    ConstBytes View() const { return bytes; }
    Bytes View() { return bytes; }
    uint8_t U8(std::size_t o) const { return GetU8(bytes, o); }
    uint16_t U16(std::size_t o) const { return GetU16(bytes, o); }
    int16_t S16(std::size_t o) const { return GetS16(bytes, o); }
    uint32_t U32(std::size_t o) const { return GetU32(bytes, o); }
    int32_t S32(std::size_t o) const { return GetS32(bytes, o); }
    Text Str(std::size_t o, std::size_t n) const { return GetText(bytes, o, n); }
    void SetU8(std::size_t o, uint8_t v) { base::SetU8(bytes, o, v); }
    void SetU16(std::size_t o, uint16_t v) { base::SetU16(bytes, o, v); }
    void SetS16(std::size_t o, int16_t v) { base::SetS16(bytes, o, v); }
    void SetU32(std::size_t o, uint32_t v) { base::SetU32(bytes, o, v); }
    void SetS32(std::size_t o, int32_t v) { base::SetS32(bytes, o, v); }
    void SetStr(std::size_t o, std::size_t n, const Text& v) { base::SetText(bytes, o, n, v); }
    void Clear() { bytes.fill(0); }
};

}  // namespace base
