#pragma once
// Random numbers of the run time: a 32-bit linear congruential generator,
// RandSeed := RandSeed * 134775813 + 1, so a program seeded the same way
// draws the same numbers on every run.

#include <cstdint>

namespace runtime {

// The generator's state; a program may set it to repeat a sequence.
extern uint32_t RandSeed;

// Seeds the generator from the DOS time of day: hours, minutes, seconds and
// hundredths, from the high byte down.
void Randomize();

// A number in 0 .. range - 1 (0 when range is 0): the high 32 bits of the
// next seed times range, so every value is equally likely to within one part
// in 2^32 and the high bits of the seed, the good ones, decide.
uint32_t Random(uint32_t range);
// A number in [0, 1): the next seed divided by 2^32.
double Random();

} // namespace runtime
