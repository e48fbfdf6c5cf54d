// The speaker on the simulated clock: delays, the tone log, the bell.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/bios/speaker.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "tests/support/support.h"

namespace {

using pc::speaker::Delay;
using pc::speaker::NoSound;
using pc::speaker::Sound;
using pc::speaker::ToneLog;

// Lives outside the fixture because CountBell takes no argument through which a test could hand it
// a counter. SetUp puts it back to zero, so a test never starts with the rings of an earlier one.
int g_bells = 0;
void CountBell() {
    ++g_bells;
}

class Speaker : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        g_bells = 0;
    }
    int64_t Now() { return Clock().MonotonicUs(); }
    // Goes from the first tone straight to the second with no silence between, so the log gains
    // exactly three entries: 400, 300 and the closing 0.
    void Beep() {
        Sound(400);
        Delay(150);
        Sound(300);
        Delay(100);
        NoSound();
    }
    void Click() {
        Sound(200);
        Delay(5);
        NoSound();
    }
};

TEST_F(Speaker, DelayWaitsItsTimeOnTheMachineClock) {
    for (const uint16_t ms : {0, 1, 5, 150, 1000}) {
        SCOPED_TRACE("Delay(" + std::to_string(ms) + ")");
        const int64_t before = Now();
        const uint64_t idleBefore = pc::GetIdleStats().idleCalls;
        Delay(ms);
        const int64_t waited = Now() - before;
        EXPECT_GE(waited, ms * 1000);
        // The clock moves in idle steps, so a wait may overshoot, but by less than two of them:
        // Delay(5) must take at least 5000 microseconds and less than 5000 plus two steps.
        EXPECT_LT(waited, ms * 1000 + 2 * Clock().IdleStep());
        // It waited by idling, not by moving the clock itself.
        if (ms > 0) {
            EXPECT_GT(pc::GetIdleStats().idleCalls, idleBefore);
        }
    }
}

TEST_F(Speaker, DelayEndsOnAClockThatIdlingDoesNotMove) {
    // With a step of zero, idling no longer brings the deadline nearer. A Delay that did nothing
    // but idle would hang here, so returning at all is half of the check.
    Clock().SetIdleStep(0);
    const int64_t before = Now();
    Delay(150);
    EXPECT_GE(Now() - before, 150000);
}

TEST_F(Speaker, LogHoldsTheTonesOfABeepInOrder) {
    const int64_t start = Now();
    Beep();
    const std::vector<pc::speaker::Tone>& log = ToneLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].hz, 400);
    EXPECT_EQ(log[1].hz, 300);
    EXPECT_EQ(log[2].hz, 0);
    // Exact equality holds only while Sound itself takes no simulated time.
    EXPECT_EQ(log[0].startUs, start);
    EXPECT_GE(log[1].startUs - log[0].startUs, 150000);
    EXPECT_GE(log[2].startUs - log[1].startUs, 100000);
    EXPECT_EQ(pc::speaker::CurrentTone(), 0);
}

TEST_F(Speaker, OnlyChangesOfToneAreLogged) {
    Sound(440);
    Sound(440);
    NoSound();
    NoSound();
    // A tone of 0 Hz is silence, and the speaker is already silent, so this adds nothing: five
    // calls leave two entries.
    Sound(0);
    ASSERT_EQ(ToneLog().size(), 2u);
    EXPECT_EQ(ToneLog()[0].hz, 440);
    EXPECT_EQ(ToneLog()[1].hz, 0);
}

TEST_F(Speaker, ALongRunKeepsTheLatestTones) {
    // The pitch alternates between 100 and 101 because a repeated tone would not be logged. The
    // bounds below let the log be trimmed in batches, anywhere from LOG_KEEP to twice that.
    for (int i = 0; i < 5 * static_cast<int>(pc::speaker::LOG_KEEP); ++i)
        Sound(static_cast<uint16_t>(100 + i % 2));
    EXPECT_GE(ToneLog().size(), pc::speaker::LOG_KEEP);
    EXPECT_LE(ToneLog().size(), 2 * pc::speaker::LOG_KEEP);
    EXPECT_EQ(ToneLog().back().hz, pc::speaker::CurrentTone());
}

TEST_F(Speaker, BellRingsWhenAToneStartsButNeverAsAStorm) {
    pc::speaker::SetBellSink(CountBell);
    Beep();
    EXPECT_EQ(g_bells, 1) << "a beep is one bell";

    // The pause sets the clicks apart from the beep, so the first click may ring again. Each click
    // then takes 5 ms of tone and 15 ms of silence, about 200 ms for all ten.
    Delay(300);
    for (int i = 0; i < 10; ++i) {
        Click();
        Delay(15);
    }
    EXPECT_EQ(g_bells, 2) << "ten quick clicks are one bell";

    Delay(300);
    // Counts 2001 pitches at 1 ms each with no silence between them, so every step changes the
    // tone but only the first one starts from quiet.
    for (int hz = 4000; hz >= 2000; --hz) {
        Sound(static_cast<uint16_t>(hz));
        Delay(1);
    }
    NoSound();
    EXPECT_EQ(g_bells, 3) << "a two-second sweep is one bell";

    pc::speaker::SetBellSink(nullptr);
    Delay(300);
    // After 300 ms of quiet this click would ring if a sink were still set.
    Click();
    EXPECT_EQ(g_bells, 3);
}

TEST_F(Speaker, MachineShutdownSilencesAndBootStartsAfresh) {
    pc::speaker::SetBellSink(CountBell);
    Sound(1000);
    // Shutdown must log the silence as a tone change of its own, and the log must stay readable
    // until the next boot clears it.
    pc::Shutdown();
    EXPECT_EQ(pc::speaker::CurrentTone(), 0);
    ASSERT_FALSE(ToneLog().empty());
    EXPECT_EQ(ToneLog().back().hz, 0);

    Reboot();
    EXPECT_TRUE(ToneLog().empty());
    Sound(500);
    // The single ring came from the 1000 Hz tone before the shutdown. Reboot does not zero
    // g_bells, so a sink that survived it would make this 2.
    EXPECT_EQ(g_bells, 1) << "the sink went with the old machine";
}

} // namespace
