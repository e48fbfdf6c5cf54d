// Interrupts that arrive between any two foreground steps must not corrupt
// the rings or their counts. A far end that acts at every service point of
// the foreground keeps the interrupt routine running in every gap the
// foreground leaves open, while the foreground streams thousands of bytes
// each way; and the foreground's critical sections must be where the driver
// puts them: closed around queueing and kicking, open while RxTake takes.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tests/comm/uart_driver_fixture.h"

namespace comm::uart_testing {
namespace {

constexpr char XON = 0x11;
constexpr char XOFF = 0x13;

enum class Phase { None, TxPut, RxTake, Count };

struct Variant {
    const char* name;
    bool fifo;
    uint16_t hwOptions;  // 0: no hardware flow control
    uint8_t swOptions;   // 0: no software flow control
};

// The far end: delivers the next incoming byte whenever the line is empty at a
// foreground service point (while the port lets it), takes everything the port
// sent, and plays with the flow controls of the port's output.
class BusyFarEnd final : public pc::Device {
public:
    BusyFarEnd(pc::LoopbackLine& line, const Variant& v, std::string incoming)
        : line_(line), variant_(v), incoming_(std::move(incoming)) {
        pc::AttachDevice(this);
    }
    ~BusyFarEnd() override { pc::DetachDevice(this); }

    void Pump() override {
        const int phase = static_cast<int>(this->phase);
        if (pc::InInterruptHandler()) {
            ++handlerPoints[phase];
            return;
        }
        const bool open = pc::InterruptsEnabled();
        ++(open ? openPoints : closedPoints)[phase];
        // Inside TxPut, the only open service point is the one where it puts
        // the flag back, at its very end.
        if (this->phase == Phase::TxPut) {
            if (open)
                ++openInCall_;
            else if (openInCall_ > 0)
                ++splitCalls;
        }
        ++pumps_;
        for (char c : line_.FarRead()) {
            if (variant_.swOptions && c == XOFF) {
                stoppedByXoff_ = true;
                ++xoffsSeen;
            } else if (variant_.swOptions && c == XON) {
                stoppedByXoff_ = false;
            } else {
                received += c;
            }
        }
        // Hold the port's output now and then, by CTS or by XOFF.
        if (variant_.hwOptions && !finishing_ && pumps_ % 97 == 0) line_.FarSetCts(!line_.Inputs().cts);
        const bool stopped = stoppedByXoff_ || (variant_.hwOptions && !line_.Rts());
        if (variant_.swOptions && !finishing_ && pumps_ % 89 == 0) {
            line_.FarWrite(std::string(1, holdingPort_ ? XON : XOFF));
            holdingPort_ = !holdingPort_;
        } else if (!stopped && next_ < incoming_.size() && line_.ToPortPending() == 0) {
            line_.FarWrite(incoming_.substr(next_++, 1));
        }
    }
    // Ends any hold of the port's output, so a run can finish.
    void LetGo() {
        if (finishing_) return;
        finishing_ = true;
        if (holdingPort_) line_.FarWrite(std::string(1, XON));
        holdingPort_ = false;
        line_.FarSetCts(true);
    }

    void Begin(Phase p) {
        phase = p;
        openInCall_ = 0;
    }
    void End() {
        if (phase == Phase::TxPut && openInCall_ > 1) ++splitCalls;
        phase = Phase::None;
    }

    Phase phase = Phase::None;
    // TxPut calls in which an interrupt could have come before the end.
    int splitCalls = 0;
    std::string received;
    int xoffsSeen = 0;
    // Service points seen in each foreground phase with interrupts enabled
    // and disabled, and inside the interrupt routine.
    uint64_t openPoints[static_cast<int>(Phase::Count)] = {};
    uint64_t closedPoints[static_cast<int>(Phase::Count)] = {};
    uint64_t handlerPoints[static_cast<int>(Phase::Count)] = {};

private:
    pc::LoopbackLine& line_;
    Variant variant_;
    std::string incoming_;
    std::size_t next_ = 0;
    uint64_t pumps_ = 0;
    bool stoppedByXoff_ = false;
    bool holdingPort_ = false;
    bool finishing_ = false;
    int openInCall_ = 0;
};

std::string RandomBytes(std::size_t n, uint32_t seed, bool avoidFlowChars) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        const char c = static_cast<char>(rng() & 0xFF);
        if (avoidFlowChars && (c == XON || c == XOFF)) continue;
        s += c;
    }
    return s;
}

class UartConcurrency : public UartDriverTest, public testing::WithParamInterface<Variant> {};

TEST_P(UartConcurrency, StreamsBothWaysWithInterruptsInEveryGapAndLosesNothing) {
    const Variant& v = GetParam();
    constexpr std::size_t N = 20000;
    const std::string outgoing = RandomBytes(N, 1, v.swOptions != 0);
    const std::string incoming = RandomBytes(N, 2, v.swOptions != 0);

    if (v.fifo) SetFifo(COM1_BASE, true, 8);
    SerialPort* port = Open(COM1, 64, 48);
    ASSERT_NE(port, nullptr);
    DriverTable.SetModemLines(*port, true, true);
    if (v.hwOptions) DriverTable.ConfigureHardwareFlow(*port, true, 40, 10, v.hwOptions);
    if (v.swOptions) DriverTable.ConfigureSoftwareFlow(*port, true, 40, 10, v.swOptions);
    ASSERT_EQ(CommStatus, ST_OK);

    BusyFarEnd far(Far(), v, incoming);
    std::string got;
    std::size_t sent = 0;
    uint16_t errors = 0;
    const bool flow = v.hwOptions != 0 || v.swOptions != 0;
    // A run that stops moving for this many idle calls has lost a byte or a
    // transmitter start; the checks below then say which.
    constexpr int STALL_LIMIT = 20000;
    int idleInARow = 0;
    for (long step = 0; idleInARow < STALL_LIMIT && (got.size() < N || far.received.size() < N); ++step) {
        bool progress = false;
        if (sent < N && DriverTable.OutputReady(*port)) {
            far.Begin(Phase::TxPut);
            DriverTable.TxPut(*port, static_cast<uint8_t>(outgoing[sent]));
            far.End();
            EXPECT_TRUE(pc::InterruptsEnabled()) << "TxPut left interrupts off";
            if (CommStatus == ST_OK) {
                ++sent;
                progress = true;
            }
        }
        // With flow control the foreground reads in bursts, so the ring fills
        // to the stop level and the remote is held; without it, it keeps up.
        const bool taking = !flow || (step / 150) % 2 == 0 || sent == N;
        while (taking && DriverTable.RxReady(*port)) {
            uint8_t ch = 0;
            far.Begin(Phase::RxTake);
            DriverTable.RxTake(*port, ch);
            far.End();
            if (CommStatus != ST_OK) ++errors;
            got += static_cast<char>(ch);
            progress = true;
        }
        if (sent == N) far.LetGo();
        const std::size_t before = far.received.size();
        if (!progress) pc::Idle();
        idleInARow = progress || far.received.size() != before ? 0 : idleInARow + 1;
    }

    EXPECT_EQ(errors, 0);
    EXPECT_EQ(port->InOverflows, 0);
    ASSERT_EQ(got.size(), N);
    EXPECT_TRUE(got == incoming) << "received bytes lost, doubled or reordered";
    ASSERT_EQ(far.received.size(), N);
    EXPECT_TRUE(far.received == outgoing) << "sent bytes lost, doubled or reordered";
    EXPECT_EQ(port->InCount, 0);
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_EQ(port->InHead, port->InTail);
    EXPECT_EQ(port->OutHead, port->OutTail);

    // Queueing and kicking never let an interrupt in; the interrupt routine
    // ran the moment TxPut put the flag back, again and again.
    const int txPut = static_cast<int>(Phase::TxPut);
    const int rxTake = static_cast<int>(Phase::RxTake);
    EXPECT_EQ(far.splitCalls, 0) << "an interrupt could split TxPut";
    EXPECT_GT(far.closedPoints[txPut], 0u);
    EXPECT_GT(far.handlerPoints[txPut], N / 2);
    if (v.hwOptions) {
        // Releasing the receive line inside RxTake is not a critical
        // section: the MCR write is a service point with interrupts on, and
        // without FIFOs the byte it lets in is taken right there.
        EXPECT_GT(far.openPoints[rxTake], 0u);
        if (!v.fifo) {
            EXPECT_GT(far.handlerPoints[rxTake], 0u);
        }
    }
    if (v.swOptions) {
        // The XON that RxTake sends goes out with interrupts disabled.
        EXPECT_GT(far.xoffsSeen, 0);
        EXPECT_GT(far.closedPoints[rxTake], 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, UartConcurrency,
    testing::Values(Variant{"Plain", false, 0, 0}, Variant{"Fifo", true, 0, 0},
                    Variant{"RtsCts", false, 0x0A, 0}, Variant{"RtsCtsFifo", true, 0x0A, 0},
                    Variant{"XonXoff", false, 0, SW_FLOW_RECEIVE | SW_FLOW_TRANSMIT},
                    Variant{"Everything", true, 0x0A, SW_FLOW_RECEIVE | SW_FLOW_TRANSMIT}),
    [](const testing::TestParamInfo<Variant>& info) { return info.param.name; });

}  // namespace
}  // namespace comm::uart_testing
