#pragma once
// A simulated machine with the fake driver and one open port on it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "comm/driver.h"
#include "comm/status.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "port_io_fake.h"
#include "support.h"

namespace comm::fake {

class PortIoTest : public testing_support::SimulatedMachine {
protected:
    void Open(bool canPeek, uint16_t inSize = 512, uint16_t outSize = 512) {
        comm_.reset();  // gives the table back before the next fake saves it
        comm_ = std::make_unique<FakeComm>(canPeek, inSize, outSize);
    }
    void TearDown() override {
        comm_.reset();
        SimulatedMachine::TearDown();
    }

    FakePort& Port() { return comm_->Port(); }
    FakeComm& Far() { return *comm_; }

    // Far-end bytes, moved into the input ring by one service point.
    void Feed(std::string_view bytes, uint8_t errors = 0) {
        comm_->FarWrite(bytes, errors);
        pc::Idle();
    }
    // Takes out and returns what is left in the input ring.
    std::string Unread() {
        std::string rest;
        uint8_t ch = 0;
        while (Port().InCount > 0) {
            DriverTable.RxTake(Port(), ch);
            rest.push_back(static_cast<char>(ch));
        }
        return rest;
    }
    static int64_t NowUs() { return pc::MachineClock().MonotonicUs(); }

    std::unique_ptr<FakeComm> comm_;
};

// The same tests over a driver with look-ahead and one without.
class PortIoBothKinds : public PortIoTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PortIoTest::SetUp();
        Open(GetParam());
    }
};

inline std::string KindName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "CanPeek" : "NoPeek";
}

}  // namespace comm::fake
