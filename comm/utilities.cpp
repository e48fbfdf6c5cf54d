/*
 * Defines the module's shared state, of which start-up resets only the CRC table pointer, and
 * helpers that neither read nor change it.
 */
#include "comm/utilities.h"

#include "comm/crc.h"

namespace comm {

UtilityState Utilities{CRC32_TABLE.data()};

void InitUtilities() {
    Utilities.Crc32Table = CRC32_TABLE.data();
}

uint8_t ReadFileMode() {
    return FILE_MODE_READ_DENY_NONE;
}

base::Text HexWord(uint16_t value) {
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    base::Text result;
    // Shifts of 12, 8, 4 and 0 keep leading zeros: 0x00A7 gives "00A7".
    for (int shift = 12; shift >= 0; shift -= 4)
        result.Append(static_cast<uint8_t>(HEX_DIGITS[(value >> shift) & 0xF]));
    return result;
}

base::Text UpperCaseString(const base::Text& s) {
    base::Text result = s;
    // Text positions run from 1 to Length() inclusive.
    for (std::size_t i = 1; i <= result.Length(); ++i) {
        const uint8_t c = result.At(i);
        if (c >= 'a' && c <= 'z') result.Set(i, static_cast<uint8_t>(c - 'a' + 'A'));
    }
    return result;
}

} // namespace comm
