#pragma once
// An in-process line for tests: the far end is driven by the test, in
// simulated time. It models a peer with a bounded receive window (so a slow
// reader holds the port's transmitter back) and modem-status lines the test
// sets.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "pc/serial/line.h"

namespace pc {

class LoopbackLine final : public Line {
public:
    // `window`: bytes the far end accepts before it must read (back-pressure).
    explicit LoopbackLine(std::size_t window = 4096);

    // Device side.
    bool CanSend() override { return toFar_.size() < window_; }
    void Send(uint8_t byte) override;
    bool Receive(uint8_t& byte, uint8_t& errors) override;
    void PutBack(uint8_t byte, uint8_t errors) override { toPort_.push_front({byte, errors}); }
    ModemInputs Inputs() override { return inputs_; }
    void SetDtr(bool on) override;
    void SetRts(bool on) override { rts_ = on; }
    void SetBreak(bool on) override { breakOn_ = on; }
    void SetLineFormat(uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) override;
    std::string Describe() const override { return "loopback"; }
    void SetBinary(bool binary) override;

    // Far end: what the port sent, bytes to deliver, the lines it sees.
    std::string FarRead(std::size_t max = SIZE_MAX);
    std::size_t FarPending() const { return toFar_.size(); }
    void FarWrite(const std::string& bytes, uint8_t errors = 0);
    void FarSetInputs(const ModemInputs& inputs) {
        inputs_ = inputs;
        NoteChange();
    }
    void FarSetCarrier(bool on) { FarSetInputs({inputs_.cts, inputs_.dsr, inputs_.ri, on}); }
    void FarSetCts(bool on) { FarSetInputs({on, inputs_.dsr, inputs_.ri, inputs_.dcd}); }
    void FarSetDsr(bool on) { FarSetInputs({inputs_.cts, on, inputs_.ri, inputs_.dcd}); }
    void FarSetRing(bool on) { FarSetInputs({inputs_.cts, inputs_.dsr, on, inputs_.dcd}); }
    void SetWindow(std::size_t window) {
        window_ = window;
        NoteChange();
    }
    std::size_t ToPortPending() const { return toPort_.size(); }

    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    bool BreakOn() const { return breakOn_; }
    // DTR on-to-off transitions seen: hang-ups.
    int HangUps() const { return hangUps_; }
    // Each change the port's program made with SetBinary, and how many bytes
    // the port had sent by then.
    struct BinaryChange {
        bool binary;
        std::size_t sentBefore;
        friend bool operator==(const BinaryChange&, const BinaryChange&) = default;
    };
    const std::vector<BinaryChange>& BinaryChanges() const { return binaryChanges_; }
    uint32_t Baud() const { return baud_; }
    uint8_t Parity() const { return parity_; }
    uint8_t DataBits() const { return dataBits_; }
    uint8_t StopBits() const { return stopBits_; }

private:
    struct InByte {
        uint8_t value;
        uint8_t errors;
    };
    std::size_t window_;
    std::deque<uint8_t> toFar_;
    std::deque<InByte> toPort_;
    ModemInputs inputs_{true, true, false, true};
    bool dtr_ = false;
    bool rts_ = false;
    bool breakOn_ = false;
    int hangUps_ = 0;
    std::size_t sent_ = 0;
    std::vector<BinaryChange> binaryChanges_;
    uint32_t baud_ = 0;
    uint8_t parity_ = 0, dataBits_ = 8, stopBits_ = 1;
};

}  // namespace pc
