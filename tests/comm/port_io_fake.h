#pragma once
// A fake serial driver for tests of the layers above the driver table. It
// fills all 29 slots of comm::DriverTable with routines that work on the
// port record's own rings, so the port-level and modem code run exactly as
// they do over the UART driver (or, with CanPeek off, as over a driver that
// cannot look ahead). The far end is in-memory: what the port sent waits on
// a "wire" for the test to read, bytes the test writes reach the input ring
// at the next service point, and the carrier is the test's to set.
//
// The fake is a machine device: its transmitter moves queued bytes onto the
// wire at service points, as the UART's interrupt routine would, so TxDrain
// and the time-outs run on the simulated clock.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/driver.h"
#include "comm/port.h"
#include "pc/core/machine.h"

namespace comm::fake {

struct FarByte {
    uint8_t value;
    uint8_t errors;  // LS_OVERRUN, LS_PARITY_ERROR, LS_FRAMING_ERROR
};

struct FakePort : SerialPort {
    // Line errors of the bytes in the input ring, by ring position.
    std::vector<uint8_t> InErrors;
    // Bytes sent and not yet read by the far end.
    std::string Wire;
    // Bytes from the far end not yet in the input ring (held while it is full).
    std::deque<FarByte> Incoming;
    // Bytes the far end sends later: each reaches Incoming once the machine's
    // monotonic clock has come to its time.
    std::deque<std::pair<int64_t, std::string>> Scheduled;
    // Bytes the transmitter moves per service point; 0 stalls it.
    std::size_t TxPerPump = SIZE_MAX;
    bool Transmitting = false;
    int Kicks = 0;
    bool KickedWithInterruptsOn = false;
    int Breaks = 0;
    // Every byte TxPut accepted and when (monotonic microseconds).
    std::string Put;
    std::vector<int64_t> PutTimesUs;
};

// Installs the fake driver (the previous table comes back at the end) and one
// open port on it. Needs a booted machine.
class FakeComm : public pc::Device {
public:
    explicit FakeComm(bool canPeek, uint16_t inSize = 512, uint16_t outSize = 512);
    ~FakeComm() override;
    FakeComm(const FakeComm&) = delete;
    FakeComm& operator=(const FakeComm&) = delete;

    FakePort& Port() { return *port_; }

    // Far end.
    std::string FarRead(std::size_t max = SIZE_MAX);
    void FarWrite(std::string_view bytes, uint8_t errors = 0);
    // Sends `bytes` `delayUs` from now (in order with other scheduled bytes).
    void FarWriteAfter(int64_t delayUs, std::string_view bytes);
    void FarSetCarrier(bool on);
    bool Dtr() const { return (port_->ModemControl & MC_DTR) != 0; }
    bool Rts() const { return (port_->ModemControl & MC_RTS) != 0; }

    void Pump() override;

private:
    DriverTableRecord saved_;
    std::unique_ptr<FakePort> port_;
};

// Writes the fake's routines into the driver table.
void InstallFakeDriver();

}  // namespace comm::fake
