#include <set>

#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "tests/support/support.h"

namespace {

using namespace pc::dos;

int HundredthsOfDay(const Time& t) {
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

class DosTime : public testing_support::SimulatedMachine {
protected:
    // The clock at midnight plus the first microsecond of tick n.
    void AtTick(uint32_t n) {
        Clock().Set(pc::MakeDateTime(1996, 3, 5));
        Clock().Advance((static_cast<int64_t>(n) * pc::MICROSECONDS_PER_DAY + pc::TICKS_PER_DAY - 1) /
                        pc::TICKS_PER_DAY);
    }
};

TEST_F(DosTime, TimeIsTheTickCountConverted) {
    Clock().SetIdleStep(0);
    struct Row {
        uint32_t tick;
        Time time;
    };
    const Row rows[] = {
        {0, {0, 0, 0, 0}},  {1, {0, 0, 0, 5}},        {2, {0, 0, 0, 10}},    {18, {0, 0, 0, 98}},
        {19, {0, 0, 1, 4}}, {65543, {0, 59, 59, 98}}, {65544, {1, 0, 0, 3}}, {1573039, {23, 59, 59, 94}},
    };
    for (const Row& row : rows) {
        AtTick(row.tick);
        const Time t = GetTime();
        EXPECT_EQ(HundredthsOfDay(t), HundredthsOfDay(row.time)) << "tick " << row.tick;
    }
}

// The time shown lags the clock by less than one tick, as the whole ticks
// since midnight are all DOS has.
void ExpectWithinATickOfTheClock(const Time& t) {
    const pc::DateTime now = pc::ToDateTime(pc::MachineClock().LocalNowUs());
    const int clock = ((now.hour * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths;
    EXPECT_GE(clock - HundredthsOfDay(t), 0);
    EXPECT_LE(clock - HundredthsOfDay(t), 5);
}

TEST_F(DosTime, AReadingLoopMovesOnInTickSteps) {
    // The fixture starts at 09:05:07.00; each read is an idle call, which
    // steps the simulated clock by a millisecond.
    const Time start = GetTime();
    EXPECT_EQ(start.hour, 9);
    EXPECT_EQ(start.minute, 5);
    ExpectWithinATickOfTheClock(start);
    std::set<int> steps;
    int previous = HundredthsOfDay(start), changes = 0;
    for (int i = 0; i < 2000; ++i) {
        const int now = HundredthsOfDay(GetTime());
        if (now != previous) {
            steps.insert(now - previous);
            ++changes;
            previous = now;
        }
    }
    // Two seconds of simulated time: about 36 ticks, each 5 or 6 hundredths.
    EXPECT_EQ(steps, (std::set<int>{5, 6}));
    EXPECT_GE(changes, 35);
    EXPECT_LE(changes, 37);
    ExpectWithinATickOfTheClock(GetTime());
    EXPECT_EQ(pc::ToDateTime(pc::MachineClock().LocalNowUs()).second, 9);
}

TEST_F(DosTime, DateFromTheMachineClock) {
    const Date d = GetDate();
    EXPECT_EQ(d.year, 1996);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 5);
    EXPECT_EQ(d.dayOfWeek, 2); // a Tuesday
    Clock().SetIdleStep(0);
    AtTick(pc::TICKS_PER_DAY - 1);
    Clock().Advance(60000);
    const Date next = GetDate();
    EXPECT_EQ(next.day, 6);
    EXPECT_EQ(next.dayOfWeek, 3);
    EXPECT_EQ(HundredthsOfDay(GetTime()), 0); // the count wrapped at midnight
}

} // namespace
