#include "comm/alloc.h"

#include <cstdlib>
#include <cstring>

#include "comm/utilities.h"

namespace comm {

// malloc, not operator new: the run time's new-handler turns exhaustion into
// a fatal fault, and here a failure must come back as a null block.
bool AllocChecked(void*& pointer, std::size_t size) {
    pointer = nullptr;
    if (Utilities.AllocFailCountdown != 0 && --Utilities.AllocFailCountdown == 0) return false;
    pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) return false;
    ++Utilities.AllocatedBlocks;
    return true;
}

void ReleaseChecked(void*& pointer, std::size_t size) {
    (void)size; // kept for the callers' symmetry with AllocChecked; malloc knows the size
    if (pointer == nullptr) return;
    std::free(pointer);
    pointer = nullptr;
    --Utilities.AllocatedBlocks;
}

bool CheckedBlock::Allocate(std::size_t size) {
    Release();
    void* raw = nullptr;
    if (!AllocChecked(raw, size)) return false;
    std::memset(raw, 0, size);
    data_ = static_cast<uint8_t*>(raw);
    size_ = size;
    return true;
}

void CheckedBlock::Release() {
    ReleaseChecked(data_, size_);
    size_ = 0;
}

void FailAllocationAfter(unsigned n) {
    Utilities.AllocFailCountdown = n;
}

std::size_t AllocatedBlocks() {
    return Utilities.AllocatedBlocks;
}

} // namespace comm
