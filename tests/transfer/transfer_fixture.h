#pragma once
// A simulated machine with the serial layer started, COM1 open through the
// UART driver on a loopback line with a scripted Z-modem receiver at its far
// end, and a temporary folder for the files to send. The serial layer's own
// fixture checks at the end that nothing allocated is left behind, so a
// transfer object that leaks fails every test that builds one.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/port_io.h"
#include "comm/uart_driver.h"
#include "pc/core/trace.h"
#include "tests/comm/uart_driver_fixture.h"
#include "tests/support/support.h"
#include "transfer/protocol.h"
#include "transfer/transfer_status.h"
#include "transfer/zmodem.h"
#include "zmodem_peer.h"

namespace transfer_testing {

constexpr uint16_t RING_SIZE = 8192;
constexpr int32_t TEST_BAUD = 38400;

using testing_support::RandomBytes;

// Every code the port's error hook was given, as reported (with the marker or
// without, as the port stored it).
struct ErrorLog {
    std::vector<uint16_t> codes;
    bool Saw(uint16_t code) const {
        for (uint16_t c : codes)
            if (comm::StatusIs(c, code)) return true;
        return false;
    }
};

inline void RecordError(void* data, uint16_t& code) {
    static_cast<ErrorLog*>(data)->codes.push_back(code);
}

class TransferTest : public comm::uart_testing::UartDriverTest {
protected:
    void SetUp() override {
        UartDriverTest::SetUp();
        port_ = Open(comm::uart_testing::COM1, RING_SIZE, RING_SIZE);
        ASSERT_NE(port_, nullptr);
        comm::SetFifo(comm::uart_testing::COM1_BASE, true, 8);
        comm::DriverTable.SetLineParams(*port_, TEST_BAUD, comm::PARITY_NONE, 8, 1);
        comm::DriverTable.SetModemLines(*port_, true, true);
        if (std::getenv("ZM_TRACE")) pc::EnableTrace(pc::TraceCategory::Zmodem, true);
        port_->ErrorHook = &RecordError;
        port_->ErrorHookData = &errors_;
        transfer::InitProtocolLayer();
        comm::CommStatus = comm::ST_OK;
    }

    void TearDown() override {
        transfer::ZmodemDone(z_);
        transfer::ProtocolDone(t_);
        receiver_.reset();
        UartDriverTest::TearDown();
    }

    comm::SerialPort& Port() { return *port_; }

    // A file in the temporary folder, and the mask or name that reaches it.
    std::string Put(const std::string& name, const std::string& bytes) {
        dir_.Write(name, bytes);
        return dir_.File(name);
    }
    std::string Mask(const std::string& pattern) const { return dir_.File(pattern); }

    zmodem_testing::ScriptedReceiver& Receiver() {
        if (!receiver_) receiver_ = std::make_unique<zmodem_testing::ScriptedReceiver>(Far());
        return *receiver_;
    }

    transfer::ZmodemState& Build(uint16_t options = 0) {
        transfer::ZmodemInit(z_, *port_, options);
        EXPECT_EQ(comm::CommStatus, comm::ST_OK);
        EXPECT_NE(z_, nullptr);
        return *z_;
    }

    // Runs a whole batch for the mask and gives the final status.
    uint16_t SendBatch(const std::string& mask) {
        if (z_ == nullptr) Build();
        Receiver();
        transfer::SetFileMask(*z_->Protocol, base::Text(mask));
        transfer::ZmodemSendBatch(*z_);
        return comm::CommStatus;
    }

    comm::SerialPort* port_ = nullptr;
    transfer::ZmodemState* z_ = nullptr;
    transfer::TransferState* t_ = nullptr;
    std::unique_ptr<zmodem_testing::ScriptedReceiver> receiver_;
    testing_support::TempDir dir_;
    ErrorLog errors_;
};

}  // namespace transfer_testing
