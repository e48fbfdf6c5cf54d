/*
 * Reads and writes little-endian integers and length-prefixed texts inside a caller's byte span.
 * The unsigned and text accessors check their whole field before touching a byte. The signed ones
 * only convert and go through the unsigned ones of the same width, so they share that check and
 * byte order.
 */
#include "base/record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace base {

namespace {

// A field outside its record is a programming error in a layout table, not a
// condition of the data: stop at once rather than corrupt a neighbour.
void CheckField(std::size_t size, std::size_t offset, std::size_t width) {
    // Subtracting, once offset is known to be within size, avoids the wrap that offset + width
    // could have. With size 10, offset 9 and width 2, 2 > 1 aborts.
    if (offset > size || width > size - offset) {
        std::fprintf(stderr, "record field at %zu (+%zu) outside a %zu-byte record\n", offset, width, size);
        std::abort();
    }
}

}  // namespace

uint8_t GetU8(ConstBytes rec, std::size_t offset) {
    CheckField(rec.size(), offset, 1);
    return rec[offset];
}

uint16_t GetU16(ConstBytes rec, std::size_t offset) {
    CheckField(rec.size(), offset, 2);
    return static_cast<uint16_t>(rec[offset] | (rec[offset + 1] << 8));
}

int16_t GetS16(ConstBytes rec, std::size_t offset) { return static_cast<int16_t>(GetU16(rec, offset)); }

uint32_t GetU32(ConstBytes rec, std::size_t offset) {
    CheckField(rec.size(), offset, 4);
    // Each byte is widened to unsigned before shifting, since a promoted int would take a top byte
    // of 0x80 or more into its sign bit.
    return static_cast<uint32_t>(rec[offset]) | (static_cast<uint32_t>(rec[offset + 1]) << 8) |
           (static_cast<uint32_t>(rec[offset + 2]) << 16) | (static_cast<uint32_t>(rec[offset + 3]) << 24);
}

int32_t GetS32(ConstBytes rec, std::size_t offset) { return static_cast<int32_t>(GetU32(rec, offset)); }

void SetU8(Bytes rec, std::size_t offset, uint8_t v) {
    CheckField(rec.size(), offset, 1);
    rec[offset] = v;
}

void SetU16(Bytes rec, std::size_t offset, uint16_t v) {
    CheckField(rec.size(), offset, 2);
    rec[offset] = static_cast<uint8_t>(v);
    rec[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void SetS16(Bytes rec, std::size_t offset, int16_t v) { SetU16(rec, offset, static_cast<uint16_t>(v)); }

void SetU32(Bytes rec, std::size_t offset, uint32_t v) {
    CheckField(rec.size(), offset, 4);
    for (int i = 0; i < 4; ++i) rec[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

void SetS32(Bytes rec, std::size_t offset, int32_t v) { SetU32(rec, offset, static_cast<uint32_t>(v)); }

Text GetText(ConstBytes rec, std::size_t offset, std::size_t n) {
    CheckField(rec.size(), offset, n + 1);
    const std::size_t len = std::min<std::size_t>(rec[offset], n);
    return Text(std::string_view(reinterpret_cast<const char*>(rec.data() + offset + 1), len));
}

void SetText(Bytes rec, std::size_t offset, std::size_t n, const Text& value) {
    // The whole field is checked, not just the bytes written, so even a short value stops on a
    // field that does not fit.
    CheckField(rec.size(), offset, n + 1);
    const std::size_t len = std::min(value.Length(), n);
    rec[offset] = static_cast<uint8_t>(len);
    std::copy_n(value.Data(), len, rec.data() + offset + 1);
}

}  // namespace base
