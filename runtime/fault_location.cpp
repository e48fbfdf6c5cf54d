// Where a fault happened, in the segment:offset form the fault report shows.
#include <dlfcn.h>

#include <cstdint>

#include "runtime/exit.h"

// The first byte of the program image and the end of its code, from the
// linker's default script.
extern "C" const char __executable_start[];
extern "C" const char _etext[];

namespace runtime {

namespace {

constexpr pc::FarPtr UNKNOWN_LOCATION{0xFFFF, 0xFFFF};

} // namespace

pc::FarPtr CodeLocation(const void* address) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    uintptr_t base = reinterpret_cast<uintptr_t>(__executable_start);
    // Code outside the program (a fault inside the C library on our bad
    // pointer) is placed within the shared object that holds it.
    if (at < base || at >= reinterpret_cast<uintptr_t>(_etext)) {
        Dl_info info{};
        if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return UNKNOWN_LOCATION;
        base = reinterpret_cast<uintptr_t>(info.dli_fbase);
        if (at < base) return UNKNOWN_LOCATION;
    }
    const pc::FarPtr location = pc::FarPtr::FromPacked(static_cast<uint32_t>(at - base));
    return location.IsNull() ? UNKNOWN_LOCATION : location;
}

} // namespace runtime
