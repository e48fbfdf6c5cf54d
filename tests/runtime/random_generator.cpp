// The run time's random numbers: the classic sequence, ranges, spread, and
// seeding from the DOS time of day.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "runtime/random.h"
#include "tests/support/support.h"

namespace {

TEST(Random, GivesTheClassicSequenceForASeed) {
    // A program seeded the same way draws the same numbers as it always did:
    // 1 -> 134775814 -> 3698175007 -> 870078620.
    runtime::RandSeed = 1;
    EXPECT_EQ(runtime::Random(100), 3u);
    EXPECT_EQ(runtime::RandSeed, 134775814u);
    EXPECT_EQ(runtime::Random(100), 86u);
    EXPECT_EQ(runtime::Random(100), 20u);
    EXPECT_EQ(runtime::RandSeed, 870078620u);
}

TEST(Random, RepeatsWithTheSameSeedAndDiffersWithAnother) {
    auto draw = [](uint32_t seed) {
        runtime::RandSeed = seed;
        std::vector<uint32_t> values;
        for (int i = 0; i < 50; ++i)
            values.push_back(runtime::Random(1000));
        return values;
    };
    EXPECT_EQ(draw(12345), draw(12345));
    EXPECT_NE(draw(12345), draw(12346));
}

TEST(Random, StaysBelowTheRange) {
    runtime::RandSeed = 77;
    for (const uint32_t range : {0u, 1u, 2u, 15u, 222u, 65536u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("range " + std::to_string(range));
        uint32_t highest = 0;
        for (int i = 0; i < 20000; ++i) {
            const uint32_t v = runtime::Random(range);
            if (range == 0) {
                ASSERT_EQ(v, 0u);
            } else {
                ASSERT_LT(v, range);
            }
            highest = std::max(highest, v);
        }
        // The top of the range is reachable, not cut off by a wrong shift.
        if (range >= 2 && range <= 222) {
            EXPECT_EQ(highest, range - 1);
        }
    }
    for (int i = 0; i < 20000; ++i) {
        const double v = runtime::Random();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
}

TEST(Random, SpreadsEvenlyOverTheWeatherTexts) {
    // Ten buckets, as the door picks its weather line; fixed seed, so the
    // figure is the same on every run. 27.88 is chi-square's 0.1% point for
    // nine degrees of freedom.
    constexpr int DRAWS = 100000;
    runtime::RandSeed = 2024;
    std::array<int, 10> counts{};
    for (int i = 0; i < DRAWS; ++i)
        ++counts[runtime::Random(10)];
    double chiSquare = 0;
    for (const int c : counts) {
        const double d = c - DRAWS / 10.0;
        chiSquare += d * d / (DRAWS / 10.0);
    }
    EXPECT_LT(chiSquare, 27.88);
    double sum = 0;
    for (int i = 0; i < DRAWS; ++i)
        sum += runtime::Random();
    EXPECT_NEAR(sum / DRAWS, 0.5, 0.01);
}

TEST(Random, LowBitsOfTheSeedRunThroughTheirFullPeriod) {
    // A multiplier of the form 4k+1 with an odd increment visits every value
    // of the low 16 bits before repeating; a wrong constant breaks that.
    runtime::RandSeed = 0;
    std::set<uint16_t> seen;
    for (int i = 0; i < 65536; ++i) {
        runtime::Random(1);
        seen.insert(static_cast<uint16_t>(runtime::RandSeed));
    }
    EXPECT_EQ(seen.size(), 65536u);
}

class RandomizeOnMachine : public testing_support::SimulatedMachine {};

TEST_F(RandomizeOnMachine, SeedsFromTheTimeOfDay) {
    // The fixture's clock stands at 09:05:07.00; DOS time comes from whole
    // ticks and lags the clock by up to one, so move into the second first.
    Clock().AdvanceMs(60);
    runtime::Randomize();
    const uint32_t first = runtime::RandSeed;
    EXPECT_EQ(first >> 8, 0x090507u);
    EXPECT_LT(first & 0xFF, 100u);

    Clock().AdvanceMs(((1 * 60 + 2) * 60 + 3) * 1000 + 500);
    runtime::Randomize();
    EXPECT_EQ(runtime::RandSeed >> 8, 0x0A070Au);
    EXPECT_NE(runtime::RandSeed, first);
}

} // namespace
