// The key prompt's fade cycle and the wait it is timed with, on the
// simulated clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "door/last_callers.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "tests/door/screen_fixture.h"

namespace {

using door_testing::DoorScreen;

constexpr int64_t US_PER_HUNDREDTH = 10000;
// The DOS clock moves once a BIOS tick, about 5.5 hundredths, so a wait can
// end up to a tick either side of what was asked.
constexpr int64_t DOS_STEP_US = 55000;

struct DelayCase {
    const char* name;
    uint8_t hour, minute, second, hundredths;  // when the wait starts
    int16_t n;
    int64_t minUs, maxUs;
    friend void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }
};

class Delay : public DoorScreen, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(Delay, WaitsOnTheDosClock) {
    const DelayCase& c = GetParam();
    Clock().Set(pc::MakeDateTime(1996, 11, 14, c.hour, c.minute, c.second, c.hundredths));
    const int64_t before = Clock().LocalNowUs();
    door::DelayHundredths(c.n);
    const int64_t elapsed = Clock().LocalNowUs() - before;
    EXPECT_GE(elapsed, c.minUs);
    EXPECT_LE(elapsed, c.maxUs);
}

constexpr int64_t Around(int16_t n, int sign) {
    return n * US_PER_HUNDREDTH + sign * DOS_STEP_US;
}

INSTANTIATE_TEST_SUITE_P(
    Waits, Delay,
    ::testing::Values(
        // Nothing to wait for: not even one read of the clock.
        DelayCase{"Zero", 9, 5, 7, 0, 0, 0, 0}, DelayCase{"Negative", 9, 5, 7, 0, -30, 0, 0},
        // Seven hundredths take two steps of the DOS clock.
        DelayCase{"SevenIsTwoSteps", 9, 5, 7, 0, 7, DOS_STEP_US, 2 * DOS_STEP_US + 1000},
        DelayCase{"One", 9, 5, 7, 0, 1, 0, DOS_STEP_US + 1000},
        DelayCase{"HeldWhite", 9, 5, 7, 0, 150, Around(150, -1), Around(150, 1)},
        // The hundredths start again at every second, minute and midnight.
        DelayCase{"AcrossASecond", 12, 0, 59, 97, 150, Around(150, -1), Around(150, 1)},
        DelayCase{"AcrossMidnight", 23, 59, 59, 90, 150, Around(150, -1), Around(150, 1)},
        DelayCase{"TenSeconds", 9, 5, 7, 0, 1000, Around(1000, -1), Around(1000, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr int64_t CYCLE_US = (7 + 7 + 150 + 7 + 7) * US_PER_HUNDREDTH;

TEST_F(DoorScreen, KeyAlreadyWaitingEndsThePromptAfterOneCycle) {
    ASSERT_TRUE(pc::bios::PushKey(pc::bios::MakeKey(0x39, ' ')));
    const int64_t before = Clock().LocalNowUs();
    door::SmashAKeyPrompt();
    const int64_t elapsed = Clock().LocalNowUs() - before;
    EXPECT_GE(elapsed, CYCLE_US - 5 * DOS_STEP_US);
    EXPECT_LE(elapsed, CYCLE_US + 5 * DOS_STEP_US);
    EXPECT_FALSE(pc::bios::KeyInBuffer()) << "the key is read and discarded";
    // The cycle ends on dark grey, written over itself at column 63.
    EXPECT_EQ(Row(22), std::string(62, ' ') + "SMASH A KEY!" + std::string(6, ' '));
    for (uint8_t col = 63; col <= 74; ++col)
        EXPECT_EQ(Attr(col, 22), 0x08) << "column " << int{col};
}

TEST_F(DoorScreen, KeyTestedOncePerCycle) {
    // The key comes 2.5 seconds in: during the second cycle, which runs to
    // its end before the key is seen.
    settings.keys = "{wait:2500}x";
    Reboot();
    pc::console::SetTextAttr(0x07);
    pc::console::ClearScreen();
    const int64_t before = Clock().LocalNowUs();
    door::SmashAKeyPrompt();
    const int64_t elapsed = Clock().LocalNowUs() - before;
    EXPECT_GE(elapsed, 2 * CYCLE_US - 10 * DOS_STEP_US);
    EXPECT_LE(elapsed, 2 * CYCLE_US + 10 * DOS_STEP_US);
    EXPECT_FALSE(pc::bios::KeyInBuffer());
}

}  // namespace
