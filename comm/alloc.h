#pragma once
// Allocation that reports failure instead of ending the program. The serial
// and transfer layers must turn "no memory" into status 8 and clean up, so
// their records and rings come from here rather than from operator new (whose
// exhaustion the run time turns into a fatal fault).

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace comm {

// Allocates `size` bytes (a size of 0 still gives a distinct block). On
// failure the pointer is null and the result false; no status is set, the
// caller reports the failure itself.
bool AllocChecked(void*& pointer, std::size_t size);
// Releases a block from AllocChecked and nulls the pointer; a null pointer is
// ignored, so a second call is harmless.
void ReleaseChecked(void*& pointer, std::size_t size);

template <class T> bool AllocChecked(T*& pointer, std::size_t size) {
    void* raw = nullptr;
    const bool ok = AllocChecked(raw, size);
    pointer = static_cast<T*>(raw);
    return ok;
}

template <class T> void ReleaseChecked(T*& pointer, std::size_t size) {
    void* raw = const_cast<std::remove_const_t<T>*>(pointer);
    ReleaseChecked(raw, size);
    pointer = nullptr;
}

// A record built in a checked block: null when the memory is not there.
template <class T> T* NewChecked() {
    static_assert(std::is_nothrow_default_constructible_v<T>);
    void* raw = nullptr;
    if (!AllocChecked(raw, sizeof(T))) return nullptr;
    return new (raw) T();
}

// Destroys and releases a record from NewChecked and nulls the reference.
template <class T> void DisposeChecked(T*& record) {
    if (record == nullptr) return;
    record->~T();
    ReleaseChecked(record, sizeof(T));
}

// A block of bytes owned by whoever holds it, released with it. Used for the
// ports' rings, so a ring can never outlive or leak past its port.
class CheckedBlock {
public:
    CheckedBlock() noexcept = default;
    ~CheckedBlock() { Release(); }
    CheckedBlock(const CheckedBlock&) = delete;
    CheckedBlock& operator=(const CheckedBlock&) = delete;

    // Replaces any block held by a new one of `size` bytes, zeroed; false
    // (and nothing held) when the memory is not there.
    bool Allocate(std::size_t size);
    void Release();

    bool Empty() const { return data_ == nullptr; }
    std::size_t Size() const { return size_; }
    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    uint8_t& operator[](std::size_t i) { return data_[i]; }
    uint8_t operator[](std::size_t i) const { return data_[i]; }

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Fault injection for tests of the clean-up paths: the n-th AllocChecked from
// now on (1 = the next one) fails as if the memory were exhausted; 0 turns it
// off. It fires once.
void FailAllocationAfter(unsigned n);
// Blocks from AllocChecked not yet released, for leak checks in tests.
std::size_t AllocatedBlocks();

} // namespace comm
