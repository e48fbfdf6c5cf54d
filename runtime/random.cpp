/*
 * Each draw, in either form of Random, first moves the shared RandSeed on one step, so mixing the
 * forms still walks one sequence.
 */
#include "runtime/random.h"

#include "pc/dos/dos.h"

namespace runtime {

uint32_t RandSeed = 0;

namespace {

constexpr uint32_t RANDOM_MULTIPLIER = 134775813;
constexpr uint32_t RANDOM_INCREMENT = 1;
constexpr double TWO_TO_32 = 4294967296.0;

uint32_t NextSeed() {
    // Unsigned overflow wraps, which is the generator's modulus of 2^32.
    RandSeed = RandSeed * RANDOM_MULTIPLIER + RANDOM_INCREMENT;
    return RandSeed;
}

} // namespace

void Randomize() {
    const pc::dos::Time now = pc::dos::GetTime();
    // 13:05:09.50 gives 0D050932h.
    RandSeed = static_cast<uint32_t>(now.hour) << 24 | static_cast<uint32_t>(now.minute) << 16 |
               static_cast<uint32_t>(now.second) << 8 | now.hundredths;
}

uint32_t Random(uint32_t range) {
    const uint64_t product = static_cast<uint64_t>(NextSeed()) * range;
    return static_cast<uint32_t>(product >> 32);
}

double Random() {
    return NextSeed() / TWO_TO_32;
}

} // namespace runtime
