// The minutes left of a call, across midnight and below zero, and what the
// time-limit check does with them.

#include <gtest/gtest.h>

#include "kit/console/watchdog.h"
#include "kit/core/kit_state.h"
#include "tests/support/support.h"

namespace {

using kit::KitState;
using kit::TimeLimitAction;

class MinutesLeft : public ::testing::Test {
protected:
    void TearDown() override { kit::ResetKitState(); }
};

TEST_F(MinutesLeft, LimitLessTheMinutesUsedSinceTheStart) {
    struct Row {
        uint8_t startHour, startMinute;
        int16_t limit;
        uint8_t hour, minute;
        int16_t left;
    };
    const Row rows[] = {
        {9, 5, 60, 9, 5, 60},
        {9, 5, 60, 10, 4, 1},
        {9, 5, 60, 10, 5, 0},
        {9, 5, 60, 10, 30, -25},
        {9, 5, 10, 9, 30, -15},  // the sysop lowered the limit below the time used
        {23, 50, 30, 23, 59, 21},
        {23, 50, 30, 0, 5, 15},  // hour 0 counts as 24
        {23, 50, 30, 0, 20, 0},
        {22, 30, 120, 0, 10, 20},  // a longer call past midnight
        {0, 0, 999, 23, 59, 999 - 1439},
    };
    for (const Row& row : rows) {
        KitState.StartHour = row.startHour;
        KitState.StartMinute = row.startMinute;
        KitState.TimeLimit = row.limit;
        EXPECT_EQ(kit::MinutesLeftAt(row.hour, row.minute), row.left)
            << "start " << int(row.startHour) << ":" << int(row.startMinute) << " limit " << row.limit
            << " at " << int(row.hour) << ":" << int(row.minute);
    }
}

class MinutesLeftOnTheClock : public testing_support::SimulatedMachine {
protected:
    void TearDown() override {
        kit::ResetKitState();
        SimulatedMachine::TearDown();
    }
};

// The machine starts at 09:05:07; seconds do not count.
TEST_F(MinutesLeftOnTheClock, ReadsTheWallClockToTheMinute) {
    KitState.StartHour = 9;
    KitState.StartMinute = 5;
    KitState.TimeLimit = 30;
    EXPECT_EQ(kit::MinutesLeft(), 30);
    Clock().AdvanceMs(52000);  // 09:05:59
    EXPECT_EQ(kit::MinutesLeft(), 30);
    // DOS has the time from the tick count, a little behind the minute's edge.
    Clock().AdvanceMs(2000);  // 09:06:01
    EXPECT_EQ(kit::MinutesLeft(), 29);
}

TEST(TimeLimitStep, WarnsOnceAtTwoMinutesAndEndsTheCallAtZero) {
    struct Row {
        bool warningGiven;
        int16_t left;
        TimeLimitAction action;
    };
    const Row rows[] = {
        {false, 3, TimeLimitAction::NONE},    {false, 2, TimeLimitAction::WARN},
        {true, 2, TimeLimitAction::NONE},     {false, 1, TimeLimitAction::NONE},
        {true, 1, TimeLimitAction::NONE},     {false, 0, TimeLimitAction::EXPIRE},
        {false, -5, TimeLimitAction::EXPIRE}, {true, 999, TimeLimitAction::NONE},
    };
    for (const Row& row : rows)
        EXPECT_EQ(kit::TimeLimitStep(row.warningGiven, row.left), row.action)
            << "given=" << row.warningGiven << " left=" << row.left;
}

}  // namespace
