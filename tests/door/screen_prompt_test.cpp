// The key prompt's fade cycle and the wait it is timed with, on the
// simulated clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "door/last_callers.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "runtime/exit.h"
#include "tests/door/screen_fixture.h"
#include "tests/kit/core_fixture.h"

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

// Ends a run that has gone on past a time of the machine's clock, so a
// prompt that never ends fails instead of hanging.
class StopAt : public pc::Device {
public:
    explicit StopAt(int64_t atUs) : atUs_(atUs) { pc::AttachDevice(this); }
    ~StopAt() override { pc::DetachDevice(this); }
    void Pump() override {
        if (pc::MachineClock().MonotonicUs() >= atUs_) std::_Exit(STILL_WAITING);
    }
    static constexpr int STILL_WAITING = 77;

private:
    int64_t atUs_;
};

// Where the prompt's run in a child began and where the child's exit
// routine writes what it saw.
int64_t g_promptStartUs = 0;
std::string g_reportFile;

// Run by the exit chain of the child: the seconds since the prompt began
// and the start of the row below the prompt.
void ReportPromptEnd() {
    const int64_t seconds = (pc::MachineClock().MonotonicUs() - g_promptStartUs) / 1000000;
    std::string row;
    for (uint16_t column = 0; column < 29; ++column)
        row += static_cast<char>(
            pc::ReadByte(pc::bios::Video().segment, static_cast<uint16_t>((22 * 80 + column) * 2)));
    testing_support::WriteFile(g_reportFile, std::to_string(seconds) + "\n" + row);
}

// What RunInChild gives for a body that returns: the prompt ended on a key.
constexpr int PROMPT_RETURNED = 111;

// Nobody presses a key: the prompt ends the call once the caller has been
// idle for the inactivity limit, with the watchdog's report; a key that
// comes first ends the prompt as always.
TEST_F(DoorScreen, IdleCallerIsEndedAtThePromptAfterTheInactivityLimit) {
    struct Case {
        const char* name;
        const char* keys;
        int exitCode;
    };
    const Case cases[] = {
        {"nobody", "", 0},
        {"a key after two idle minutes", "{wait:120000}x", PROMPT_RETURNED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.keys = c.keys;
        Reboot();
        g_reportFile = host.File("report");
        const core_testing::ChildResult r = core_testing::RunInChild([&] {
            const StopAt bound(Clock().MonotonicUs() + 400 * 1000000LL);
            g_promptStartUs = Clock().MonotonicUs();
            runtime::ExitProc = ReportPromptEnd;
            door::SmashAKeyPrompt();
        });
        EXPECT_EQ(r.exitCode, c.exitCode);
        if (c.exitCode != 0) continue;
        const std::string shown = testing_support::ReadFile(g_reportFile);
        const std::size_t lineEnd = shown.find('\n');
        ASSERT_NE(lineEnd, std::string::npos);
        // The elapsed seconds are rounded from ticks, and the limit is looked
        // at once a cycle.
        const int idleSeconds = std::stoi(shown.substr(0, lineEnd));
        EXPECT_GE(idleSeconds, 179);
        EXPECT_LE(idleSeconds, 182);
        EXPECT_EQ(shown.substr(lineEnd + 1), "ZARNEX: Inactivity occured at");
    }
}

}  // namespace
