// An idle machine plans its wait to the next thing the program could see
// change (the next BIOS tick, a paced character done, a scripted key's
// pause, the idle call's own deadline), on the simulated clock, which plans
// the wait but never sleeps it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/serial/uart_registers.h"
#include "tests/support/support.h"

namespace {

using namespace pc::uart;

constexpr uint16_t COM1 = 0x3F8;
// The fixture's clock starts at 09:05:07.00, in BIOS tick 595479; tick
// 595480 begins 33515 us later.
constexpr int64_t NEXT_TICK_US = 33515;
// Idle calls that make sure a burst of quiet ones ended in a wait.
constexpr int ENOUGH_IDLE_CALLS = 40;

class IdleWake : public testing_support::SimulatedMachine {
protected:
    // Boots with the settings, stops the clock at idle calls (so every
    // deadline stays ahead), runs `start`, then idles until the machine
    // waited; the wait's planned end, from the boot's time.
    int64_t PlannedWake(const std::function<void()>& start, int64_t guestDeadlineUs = -1) {
        Reboot();
        Clock().SetIdleStep(0);
        start0_ = Clock().MonotonicUs();
        start();
        const uint64_t waits = pc::GetIdleStats().hostWaits;
        for (int i = 0; i < ENOUGH_IDLE_CALLS; ++i) {
            if (guestDeadlineUs >= 0) {
                pc::IdleUntil(start0_ + guestDeadlineUs);
            } else {
                pc::Idle();
            }
        }
        EXPECT_GT(pc::GetIdleStats().hostWaits, waits) << "the machine waited";
        return pc::GetIdleStats().lastWakeUs - start0_;
    }
    int64_t start0_ = 0;
};

TEST_F(IdleWake, WaitsForTheEarliestThingThatChanges) {
    EXPECT_EQ(PlannedWake([] {}), NEXT_TICK_US) << "nothing but the clock: the next BIOS tick";

    settings.com[0] = "loopback";
    settings.pace = true;
    EXPECT_EQ(PlannedWake([] {
                  // 2400 bps 8N1: a character ends 4166.67 us after it starts.
                  pc::Out(COM1 + 3, LCR_DLAB | LCR_8N1);
                  pc::Out(COM1 + 0, 48);
                  pc::Out(COM1 + 1, 0);
                  pc::Out(COM1 + 3, LCR_8N1);
                  pc::Out(COM1, 'x');
              }),
              4167)
        << "a paced character on the wire";

    settings = {};
    settings.screen = pc::ScreenMode::Off;
    settings.keys = "{wait:20}x";
    EXPECT_EQ(PlannedWake([] {}), 20000) << "a scripted pause";

    settings.keys = "{wait:50}x";
    EXPECT_EQ(PlannedWake([] {}, 3000), 3000) << "the idle call's own deadline";
    EXPECT_EQ(PlannedWake([] {}, 90000), NEXT_TICK_US) << "a tick comes before a later deadline";
}

}  // namespace
