// The watchdog during a call: the inactivity warning and the two-minute
// warning with their exact bytes and how often they come, and the ways the
// wait ends the program (carrier loss, the time limit, inactivity), each in
// a child process on the simulated clock.

#include <gtest/gtest.h>

#include <string>

#include "kit/console/keys.h"
#include "kit/console/watchdog.h"
#include "kit/core/kit_state.h"
#include "pc/bios/bios.h"
#include "tests/kit/keys_fixture.h"

namespace {

using kit::KitState;
using kit_testing::Escaped;

// Cursor up a row, two bells, the text, down a row, then back 38 columns: the text is 38
// characters long and the bells take no column, so the cursor ends where it began. A change to the
// wording must change the 38 as well.
const std::string INACTIVITY_WARNING = "\x1b[1A\a\aWarning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D";
// Built like the inactivity warning, with 53 for its 53 characters. The spelling "then" is part of
// the expected bytes.
const std::string TIME_WARNING =
    "\x1b[1A\a\aWarning: Less then 2 minutes remaining for this call.\x1b[1B\x1b[53D";
const std::string NO_CARRIER = "No carrier..., Exiting with error level 99.";
const std::string EXPIRED = "Your time limit has expired, please call back tomorrow.";

// Steps on by one character after each match, so overlapping matches count too. An empty needle
// would match at every position, the end included.
int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

class Watchdog : public kit_testing::CallTest {};

TEST_F(Watchdog, InactivityWarningAfterTwoMinutesExactBytes) {
    struct Row {
        int64_t keyAfterMs;
        bool warned;
    };
    // 119 s and 121 s bracket the two-minute mark. 179 s is just short of the three-minute
    // timeout: the key is still returned, and the warning has gone out once, not again and again
    // during the last minute.
    const Row rows[] = {{119000, false}, {121000, true}, {179000, true}};
    for (const Row& row : rows) {
        CallerAfterMs(row.keyAfterMs, "k");
        EXPECT_EQ(kit::WaitForKey(), 'k') << "key after " << row.keyAfterMs << " ms";
        EXPECT_EQ(Escaped(Sent()), Escaped(row.warned ? INACTIVITY_WARNING : ""))
            << "key after " << row.keyAfterMs << " ms";
    }
}

TEST_F(Watchdog, EveryWaitStartsANewInactivityPeriod) {
    CallerAfterMs(170000, "a");
    EXPECT_EQ(kit::WaitForKey(), 'a');
    EXPECT_EQ(Count(Sent(), INACTIVITY_WARNING), 1);
    // 110 seconds of a new wait: no warning, though 280 have passed since the first began.
    CallerAfterMs(110000, "b");
    EXPECT_EQ(kit::WaitForKey(), 'b');
    EXPECT_EQ(Sent(), "");
    // The warning already given in the first wait does not silence this one: it belongs to the
    // wait, unlike the two-minute warning, which comes once per run.
    CallerAfterMs(125000, "c");
    EXPECT_EQ(kit::WaitForKey(), 'c');
    EXPECT_EQ(Escaped(Sent()), Escaped(INACTIVITY_WARNING));
}

TEST_F(Watchdog, TwoMinuteWarningComesOncePerRun) {
    KitState.TimeLimitOn = true;
    KitState.TimeLimit = 2;  // 09:05 start, 09:05 now
    CallerAfterMs(1000, "a");
    EXPECT_EQ(kit::WaitForKey(), 'a');
    EXPECT_EQ(Escaped(Sent()), Escaped(TIME_WARNING));

    // Still 2 minutes left in this wait, so only the memory of the warning already given keeps the
    // line quiet.
    CallerAfterMs(1000, "b");
    EXPECT_EQ(kit::WaitForKey(), 'b');
    EXPECT_EQ(Sent(), "");

    // The sysop adds three minutes; three minutes later it is down to 2 again.
    KitState.TimeLimit = 5;
    // Three minutes on, 5 - 3 = 2 are left. The assertion below makes sure of that figure;
    // otherwise the silence after it could merely mean that the warning was not due.
    Clock().AdvanceMs(180000);
    ASSERT_EQ(kit::MinutesLeft(), 2);
    CallerAfterMs(1000, "c");
    EXPECT_EQ(kit::WaitForKey(), 'c');
    EXPECT_EQ(Sent(), "");
}

TEST_F(Watchdog, ChecksThatAreOffNeverEndTheWait) {
    struct Row {
        const char* what;
        bool carrierCheck, localMode, timeLimitOn;
        bool carrierDrops;
        int16_t limit;
    };
    // Each row sets up one reason to end the call and switches off the check that would act on it:
    // a lost carrier in the first two, a limit of -5 in the third. The limit of 60 keeps time out
    // of the carrier rows.
    const Row rows[] = {
        {"carrier check off", false, false, false, true, 60},
        {"local mode", true, true, false, true, 60},
        {"time limit off", true, false, false, false, -5},
    };
    for (const Row& row : rows) {
        KitState.CarrierCheck = row.carrierCheck;
        KitState.LocalMode = row.localMode;
        KitState.TimeLimitOn = row.timeLimitOn;
        KitState.TimeLimit = row.limit;
        // The row before may have dropped the carrier, so it is raised again before the next wait.
        Far().FarSetCarrier(true);
        if (row.carrierDrops) CarrierDropAfterMs(100);
        // The key comes 1.9 s after the carrier drop, which leaves the wait time to notice the
        // loss if it were still looking. It is a local key because the caller's side is gone by
        // then.
        LocalKeyAfterMs(2000, 'k');
        EXPECT_EQ(kit::WaitForKey(), 'k') << row.what;
        EXPECT_EQ(Sent(), "") << row.what;
    }
}

TEST_F(Watchdog, CarrierLossEndsWithCode99OnTheLocalScreenOnly) {
    CarrierDropAfterMs(1000);
    // The wait ends the whole program, so it runs in a child process and the test reads the
    // outcome from the report.
    const kit_testing::CallReport report = RunCall([] { kit::WaitForKey(); });
    ASSERT_TRUE(report.ended);
    EXPECT_EQ(report.exitCode, 99);
    EXPECT_NE(report.screen.find(NO_CARRIER), std::string::npos) << report.screen;
    EXPECT_EQ(report.sent, "");
    EXPECT_GE(report.elapsedMs, 1000);
    EXPECT_LT(report.elapsedMs, 2000);
}

TEST_F(Watchdog, TimeLimitRunOutEndsTheCallWithAHangUp) {
    struct Row {
        int16_t limit;
        bool ansi;
        bool modem;  // without a modem object the port's DTR is dropped itself
    };
    // A limit of 0 is the edge: the call ends when no minutes are left, not only below zero.
    const Row rows[] = {{0, false, true}, {-3, false, true}, {-3, true, true}, {-3, false, false}};
    // Kept aside because a row without a modem clears the field, and a later row may need the
    // pointer back.
    comm::ModemRecord* modem = KitState.Modem;
    for (const Row& row : rows) {
        KitState.TimeLimitOn = true;
        KitState.TimeLimit = row.limit;
        KitState.AnsiCaller = row.ansi;
        KitState.Modem = row.modem ? modem : nullptr;
        const kit_testing::CallReport report = RunCall([] { kit::GetKey(); });
        ASSERT_TRUE(report.ended) << "limit " << row.limit;
        EXPECT_EQ(report.exitCode, 0) << "limit " << row.limit;
        EXPECT_EQ(report.hangUps, 1) << "limit " << row.limit;
        // The first pass ends it; the hang-up's DTR drop takes half a second.
        EXPECT_LT(report.elapsedMs, 1000) << "limit " << row.limit;
        if (row.ansi) {
            // A colour change comes first for an ANSI caller.
            const std::string tail = "\r\n" + EXPIRED;
            // Something must precede the message, and the length check also keeps the subtraction
            // below from wrapping around. The exact colour sequence is left open; only its leading
            // escape is tested.
            ASSERT_GT(report.sent.size(), tail.size());
            EXPECT_EQ(report.sent.substr(report.sent.size() - tail.size()), tail);
            EXPECT_EQ(report.sent[0], '\x1b') << Escaped(report.sent);
        } else {
            EXPECT_EQ(Escaped(report.sent), Escaped("\r\n" + EXPIRED)) << "limit " << row.limit;
        }
    }
}

TEST_F(Watchdog, InactivityTimeoutShowsTheTimeoutScreenAndHangsUp) {
    // Both versions exist, so the test shows which one is chosen: the .ANS text must arrive and
    // the .ASC text must not.
    textDir.Write("TIMEOUT.ANS", "Gone.\r\n");
    textDir.Write("TIMEOUT.ASC", "plain\r\n");
    const kit_testing::CallReport report = RunCall([] { kit::GetKey(); });
    ASSERT_TRUE(report.ended);
    EXPECT_EQ(report.exitCode, 0);
    EXPECT_EQ(report.hangUps, 1);
    EXPECT_GE(report.elapsedMs, 179000);
    EXPECT_LT(report.elapsedMs, 181000);

    const std::string& sent = report.sent;
    EXPECT_EQ(sent.find(INACTIVITY_WARNING), 0u) << Escaped(sent);
    // The second line end is not in the file; it is sent after the screen.
    const std::size_t screen = sent.find("Gone.\r\n\r\n");
    ASSERT_NE(screen, std::string::npos) << Escaped(sent);
    EXPECT_EQ(sent.find("plain"), std::string::npos);
    // Pinned to the second: the machine starts at 09:05:07 and the timeout falls about three
    // minutes later, so a shift in when it fires shows up here.
    const std::string line = "ZARNEX: Inactivity occured at 9:08:06 on Tuesday March 5, 1996.";
    ASSERT_GT(sent.size(), line.size());
    EXPECT_EQ(sent.substr(sent.size() - line.size()), line) << Escaped(sent);
    EXPECT_EQ(sent.find("|07"), std::string::npos) << "the pipe code was not translated";
}

// A hot key the sysop's keyboard gives and the dispatcher handles (F1, the
// status bar) counts as activity: the three idle minutes start again from it.
TEST_F(Watchdog, HandledHotKeyRestartsTheInactivityPeriod) {
    LocalKeyAfterMs(100000, pc::bios::MakeKey(0x3B, 0));
    const kit_testing::CallReport report = RunCall([] { kit::GetKey(); });
    ASSERT_TRUE(report.ended);
    EXPECT_EQ(report.exitCode, 0);
    // 100 s until the key plus 180 idle seconds makes 280. Had the key not counted, the call would
    // have ended at about 180 s, and the single warning would have come at 120 s instead of 220 s.
    EXPECT_GE(report.elapsedMs, 279000);
    EXPECT_LT(report.elapsedMs, 281000);
    EXPECT_EQ(Count(report.sent, INACTIVITY_WARNING), 1) << "two minutes after the key";
}

TEST_F(Watchdog, LocalModeTimeoutEndsWithoutAHangUp) {
    KitState.LocalMode = true;
    KitState.CarrierCheck = false;
    const kit_testing::CallReport report = RunCall([] { kit::GetKey(); });
    ASSERT_TRUE(report.ended);
    EXPECT_EQ(report.exitCode, 0);
    // The timeout runs its course as in a call, but with no caller there is nothing to hang up and
    // nothing goes to the line; both messages are looked for on the local screen instead.
    EXPECT_EQ(report.hangUps, 0);
    EXPECT_EQ(report.sent, "");
    EXPECT_NE(report.screen.find("ZARNEX: Inactivity occured at"), std::string::npos) << report.screen;
    EXPECT_NE(report.screen.find("Warning: Inactivity timeout in 60 sec."), std::string::npos);
}

}  // namespace
