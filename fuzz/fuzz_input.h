#pragma once
// What every target needs from its input: bytes taken from the front for the
// choices a run makes, the rest as the parser's input, and cut points that a
// small generator derives from a seed byte, so a mutation of the stream does
// not also move every cut.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzzing {

// A property that failed: the message names it in the fuzzer's log, and the
// abort makes libFuzzer keep the input as a crash.
inline void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    std::size_t Left() const { return size_ - pos_; }
    // The next byte, or 0 once the input is used up.
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Up to n bytes from here on.
    std::string_view Take(std::size_t n) {
        if (n > Left()) n = Left();
        const std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::string_view Rest() { return Take(Left()); }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Lengths of the pieces a stream is cut into: mostly short, now and then
// long, never zero unless the seed asks for empty pieces in between.
class Cuts {
public:
    explicit Cuts(uint8_t seed) : state_(0x9E3779B9u ^ (seed * 0x01000193u)), emptyPieces_((seed & 1) != 0) {}

    std::size_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        const uint32_t r = state_;
        switch (r & 7) {
        case 0: return emptyPieces_ ? 0 : 1;
        case 1:
        case 2:
        case 3: return 1;
        case 4:
        case 5: return 2 + (r >> 8) % 4;
        case 6: return 6 + (r >> 8) % 32;
        default: return 64 + (r >> 8) % 512;
        }
    }

private:
    uint32_t state_;
    bool emptyPieces_;
};

}  // namespace fuzzing
