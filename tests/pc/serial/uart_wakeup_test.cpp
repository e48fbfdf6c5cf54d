// A paced character gives the machine the chip's next deadline, so an idle
// machine wakes when the character is done and not a host wait later; a chip
// with nothing in flight asks for nothing.

#include <gtest/gtest.h>

#include <memory>

#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/lines/loopback.h"
#include "pc/serial/uart_chip_internal.h"

namespace {

using namespace pc::uart;

class UartWakeup : public testing::Test {
protected:
    void SetUp() override {
        auto clock = std::make_unique<pc::SimulatedClock>();
        clock_ = clock.get();
        pc::SetMachineClock(std::move(clock));
    }
    void TearDown() override { pc::SetMachineClock(nullptr); }

    std::unique_ptr<Chip> PacedChip() {
        ChipConfig config;
        config.base = BASE;
        config.pace = true;
        config.line = &line;
        auto chip = std::make_unique<Chip>(config, nullptr);
        // 2400 bps 8N1: 4166.67 us a character.
        chip->PortOut(BASE + 3, LCR_DLAB | LCR_8N1);
        chip->PortOut(BASE + 0, 48);
        chip->PortOut(BASE + 1, 0);
        chip->PortOut(BASE + 3, LCR_8N1);
        return chip;
    }

    static constexpr uint16_t BASE = 0x3F8;
    pc::SimulatedClock* clock_ = nullptr;
    pc::LoopbackLine line;
};

TEST_F(UartWakeup, PacedCharacterIsTheChipsDeadline) {
    auto chip = PacedChip();
    chip->Pump();
    EXPECT_EQ(chip->NextDueUs(), pc::DUE_NEVER) << "nothing in flight, nothing to wake for";

    const int64_t start = clock_->MonotonicUs();
    chip->PortOut(BASE, 'w');
    EXPECT_EQ(chip->NextDueUs(), start + 4167) << "the character's end, rounded up";
    clock_->Advance(4166);
    chip->Pump();
    EXPECT_EQ(line.FarRead(), "");
    clock_->Advance(1);
    chip->Pump();
    EXPECT_EQ(line.FarRead(), "w");
    chip->Pump();  // the far end's read is news of room
    EXPECT_EQ(chip->NextDueUs(), pc::DUE_NEVER);
}

TEST_F(UartWakeup, BytesOnTheLineAskForAPumpAtOnce) {
    auto chip = PacedChip();
    chip->Pump();
    line.FarWrite("r");
    EXPECT_EQ(chip->NextDueUs(), pc::DUE_NOW) << "the line's news";
    chip->Pump();
    EXPECT_EQ(chip->NextDueUs(), clock_->MonotonicUs() + 4167) << "then the character's arrival";
}

}  // namespace
