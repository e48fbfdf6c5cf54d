// An idle machine on the host clock must wake when a paced character is
// done, not a host wait later: the chip hands the machine a timer for it.

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>

#include "pc/clock.h"
#include "pc/line_loopback.h"
#include "pc/uart_chip.h"

namespace {

using namespace pc::uart;

class UartWakeup : public testing::Test {
protected:
    void TearDown() override { pc::SetMachineClock(nullptr); }

    std::unique_ptr<Chip> PacedChip() {
        ChipConfig config;
        config.base = BASE;
        config.pace = true;
        config.line = &line;
        auto chip = std::make_unique<Chip>(config, nullptr);
        // 2400 bps 8N1: 4.17 ms a character.
        chip->PortOut(BASE + 3, LCR_DLAB | LCR_8N1);
        chip->PortOut(BASE + 0, 48);
        chip->PortOut(BASE + 1, 0);
        chip->PortOut(BASE + 3, LCR_8N1);
        return chip;
    }

    static constexpr uint16_t BASE = 0x3F8;
    pc::LoopbackLine line;
};

TEST_F(UartWakeup, PacedCharacterArmsATimerOnTheHostClock) {
    pc::SetMachineClock(nullptr);
    auto chip = PacedChip();
    std::vector<pollfd> fds;
    chip->AddPollFds(fds);
    EXPECT_TRUE(fds.empty()) << "nothing in flight, nothing to wake for";

    chip->PortOut(BASE, 'w');
    chip->Pump();
    chip->AddPollFds(fds);
    ASSERT_EQ(fds.size(), 1u);
    // The limit only keeps a broken timer from hanging the test.
    ASSERT_EQ(poll(fds.data(), fds.size(), 5000), 1);
    chip->Pump();
    EXPECT_EQ(line.FarRead(), "w");
}

TEST_F(UartWakeup, NoTimerOnTheSimulatedClock) {
    pc::SetMachineClock(std::make_unique<pc::SimulatedClock>());
    auto chip = PacedChip();
    chip->PortOut(BASE, 'w');
    chip->Pump();
    std::vector<pollfd> fds;
    chip->AddPollFds(fds);
    EXPECT_TRUE(fds.empty());
}

} // namespace
