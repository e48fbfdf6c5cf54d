#pragma once
// Small routines shared by the serial layer, the transfer layer and the
// toolkit, and the state they keep. The rest of the shared routines live in
// alloc.h (checked allocation), crc.h, path.h and calendar.h.

#include <cstddef>
#include <cstdint>

#include "base/text.h"

namespace comm {

struct UtilityState {
    // The CRC-32 table the transfer layer steps through. Points at the
    // constant table from the start, so it is never null, and start-up sets
    // it again.
    const uint32_t* Crc32Table;
    // Two-digit years: 1900 + year, or 2000 + year when that is below the
    // window (1900: every two-digit year is in the 1900s).
    uint16_t CenturyWindow = 1900;
    // Test fault injection and leak count of AllocChecked (alloc.h).
    unsigned AllocFailCountdown = 0;
    std::size_t AllocatedBlocks = 0;
};
extern UtilityState Utilities;

// Start-up of this module, early in the program's start order. Allocation
// failure needs no handler to be installed: AllocChecked goes around the run
// time's allocator, so it returns a null block instead of faulting.
void InitUtilities();

// Read only, deny none: how files are opened to be sent or checked.
constexpr uint8_t FILE_MODE_READ_DENY_NONE = 0x40;
uint8_t ReadFileMode();

// The value as four upper-case hex digits, most significant first.
base::Text HexWord(uint16_t value);
// Letters a to z in upper case; every other byte (code page 437 letters too)
// as it is.
base::Text UpperCaseString(const base::Text& s);
// low <= value <= high, unsigned.
constexpr bool InRange(uint16_t value, uint16_t low, uint16_t high) {
    return low <= value && value <= high;
}

} // namespace comm
