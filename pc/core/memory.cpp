/*
 * Backs the 1 MiB guest address space with one static array, shared by the inline accessors, the
 * wrapping block copies and the raw pointers.
 */
#include "pc/core/memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pc/core/internal.h"

namespace pc {

namespace memory_detail {
uint8_t g_memory[MEMORY_SIZE];
}  // namespace memory_detail

using memory_detail::g_memory;

void ReadBlock(FarPtr from, void* to, std::size_t count) {
    uint8_t* out = static_cast<uint8_t*>(to);
    uint32_t lin = from.Linear();
    while (count > 0) {
        // Linear() stays below MEMORY_SIZE, so run is at least 1 and the loop ends: 5 bytes from
        // FFFFEh go as 2, then 3 from address 0.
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

uint8_t* LinearPointer(uint32_t linear) { return g_memory + (linear & 0xFFFFF); }

// A boot must do this before InstallDefaultVectors, as the vector table lies in this array.
void ClearMemory() { std::memset(g_memory, 0, sizeof g_memory); }

}  // namespace pc
