#include "pc/fossil/port_internal.h"

#include <algorithm>

#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/trace.h"

namespace pc::fossil {

namespace {

uint8_t LineParity(uint8_t lineByte) {
    switch ((lineByte >> LINE_PARITY_SHIFT) & LINE_PARITY_FIELD) {
    case 1: return LINE_PARITY_ODD;
    case 3: return LINE_PARITY_EVEN;
    default: return LINE_PARITY_NONE;
    }
}

// How late an idle machine may wake for a paced port's next character.
constexpr int64_t PACE_WAKE_SLACK_US = 4000;

// Receive flow control with some distance between stopping and starting, so
// a reader taking a byte at a time does not toggle the line on every byte.
bool WantHold(uint16_t count, bool holding) {
    return holding ? count > RECEIVE_START_LEVEL : count >= RECEIVE_STOP_LEVEL;
}

}  // namespace

Port::Port(int index, Line* line, bool pace) : index_(index), line_(line), pace_(pace) {
    // The line runs at the rate the information block reports from the start.
    SetLine(START_LINE_BYTE);
}

void Port::Init() {
    if (!initialised_) Trace(TraceCategory::Fossil, "port %d initialised", index_);
    initialised_ = true;
    SetDtr(true);
    rtsUp_ = true;
    PushRts();
    Pump();
}

void Port::Deinit() {
    if (initialised_) Trace(TraceCategory::Fossil, "port %d de-initialised", index_);
    initialised_ = false;
}

void Port::ReadModemInputs() {
    const ModemInputs in = line_->Inputs();
    modemStatus_ = static_cast<uint8_t>(MODEM_ALWAYS_SET | (in.cts ? MODEM_CTS : 0) | (in.dsr ? MODEM_DSR : 0) |
                                        (in.ri ? MODEM_RI : 0) | (in.dcd ? MODEM_DCD : 0));
    modemSeen_ = line_->Changes();
    modemKnown_ = true;
}

bool Port::Put(uint8_t byte) {
    if (output_.Full()) return false;
    // Nothing waits before it and nothing holds it: the byte is on its way
    // at once, as Transmit would send it.
    if (initialised_ && !pace_ && output_.Empty() && line_->CanSend() && !OutputHeld()) {
        line_->Send(byte);
        NoteActivity();
        return true;
    }
    if (output_.Empty()) outputSinceNs_ = MachineNowUs() * 1000;
    output_.Push(byte);
    if (initialised_) Transmit();
    return true;
}

std::size_t Port::PutBlock(const uint8_t* bytes, std::size_t count) {
    std::size_t taken = 0;
    // As Put would send each byte at once: nothing waits, nothing holds.
    if (initialised_ && !pace_ && output_.Empty() && !OutputHeld()) {
        taken = line_->SendBlock(bytes, count);
        if (taken > 0) NoteActivity();
    }
    while (taken < count && Put(bytes[taken]))
        ++taken;
    return taken;
}

bool Port::Take(uint8_t& byte, uint8_t& errors) {
    if (input_.Empty()) return false;
    const InByte in = input_.Pop();
    byte = in.value;
    errors = in.errors;
    if (initialised_) UpdateReceiveFlow();
    return true;
}

bool Port::Peek(uint8_t& byte) const {
    if (input_.Empty()) return false;
    byte = input_.Front().value;
    return true;
}

void Port::PurgeInput() {
    input_.Clear();
    errors_ = 0;
    if (initialised_) UpdateReceiveFlow();
}

void Port::PurgeOutput() {
    output_.Clear();
    // What the line still holds of the output goes too: a program purging
    // its output (a file sender told to go back) means all of it.
    line_->DiscardUnsent();
}

void Port::SetDtr(bool on) {
    Trace(TraceCategory::Fossil, "port %d DTR %s", index_, on ? "raised" : "lowered");
    line_->SetDtr(on);
}

void Port::SetFlow(uint8_t flow) {
    flow_ = flow & (FLOW_XON_TRANSMIT | FLOW_CTS_RTS | FLOW_XON_RECEIVE);
    Trace(TraceCategory::Fossil, "port %d flow control%s%s%s", index_, flow_ ? "" : " off",
          (flow_ & FLOW_CTS_RTS) ? " CTS/RTS" : "",
          (flow_ & (FLOW_XON_TRANSMIT | FLOW_XON_RECEIVE)) ? " XON/XOFF" : "");
    if (!(flow_ & FLOW_XON_TRANSMIT)) heldByXoff_ = false;
    if (initialised_) {
        UpdateReceiveFlow();
        Transmit();
    }
}

void Port::SetLine(uint8_t lineByte) {
    lineByte_ = lineByte;
    const uint32_t baud = BAUD_BY_CODE[lineByte >> LINE_BAUD_SHIFT];
    const uint8_t dataBits = static_cast<uint8_t>(5 + (lineByte & LINE_DATA_BITS_FIELD));
    const uint8_t stopBits = (lineByte & LINE_TWO_STOP_BITS) ? 2 : 1;
    const uint8_t parity = LineParity(lineByte);
    const int bits = 1 + dataBits + (parity != LINE_PARITY_NONE ? 1 : 0) + stopBits;
    charNs_ = static_cast<int64_t>(bits) * 1000000000 / baud;
    Trace(TraceCategory::Fossil, "port %d line %u bps, %u data, parity %u, %u stop", index_, baud, dataBits,
          parity, stopBits);
    line_->SetLineFormat(baud, parity, dataBits, stopBits);
}

void Port::Pump() {
    if (!initialised_) return;
    if (line_->Changes() != seenChanges_) {
        seenChanges_ = line_->Changes();
        lineMayHaveInput_ = true;
    }
    Receive();
    UpdateReceiveFlow();
    Transmit();
}

int64_t Port::NextDueUs() const {
    if (!initialised_) return DUE_NEVER;
    if (line_->Changes() != seenChanges_) return DUE_NOW;
    int64_t due = DUE_NEVER;
    if (rxOnTheWire_ && !input_.Full()) {
        // Paced, the byte on the wire is a deadline of its own.
        if (rxDoneNs_ <= MachineNowUs() * 1000) return DUE_NOW;
        due = rxDoneNs_ / 1000 + 1;
    } else if (lineMayHaveInput_ && !input_.Full()) {
        return DUE_NOW;
    }
    // Paced, the next character out is a deadline of its own.
    if (pace_ && !output_.Empty() && line_->CanSend() && !OutputStopped()) {
        const int64_t start = std::max(txFreeNs_, outputSinceNs_);
        if (start <= MachineNowUs() * 1000) return DUE_NOW;
        due = std::min(due, start / 1000 + 1);
    }
    return due;
}

void Port::Flush() {
    if (!initialised_) return;
    // A real FOSSIL would go on sending after the program ends: the line
    // gets at once what it takes, pace or no pace.
    const bool pace = pace_;
    pace_ = false;
    Transmit();
    pace_ = pace;
}

int64_t Port::WakeUs() const {
    const int64_t due = NextDueUs();
    if (!pace_ || MachineClock().IsSimulated() || due == DUE_NOW || due == DUE_NEVER) return due;
    // The port's only deadlines are its paced characters, and it keeps its
    // pace across a late wake-up (the characters due meanwhile go out, or
    // arrive, at once), so an idle machine need not wake for each.
    return due + PACE_WAKE_SLACK_US;
}

void Port::Receive() {
    const int64_t now = MachineNowUs() * 1000;
    while (!input_.Full()) {
        if (!rxOnTheWire_) {
            if (!line_->Receive(rxByte_.value, rxByte_.errors)) {
                lineMayHaveInput_ = false;
                rxLineIdleNs_ = now;
                return;
            }
            rxOnTheWire_ = true;
            rxDoneNs_ = now;
            if (pace_) {
                const int64_t there = std::max(rxLineIdleNs_, line_->InputSinceUs() * 1000);
                rxDoneNs_ = std::max(rxFreeNs_, there) + charNs_;
            }
        }
        if (rxDoneNs_ > now) {
            WakeAt(rxDoneNs_ / 1000 + 1);
            return;
        }
        rxOnTheWire_ = false;
        rxFreeNs_ = rxDoneNs_;
        const uint8_t value = rxByte_.value;
        uint8_t errors = rxByte_.errors;
        NoteActivity();
        if (flow_ & FLOW_XON_TRANSMIT) {
            if (value == XOFF_CHAR) {
                if (!heldByXoff_) Trace(TraceCategory::Fossil, "port %d output held by XOFF", index_);
                heldByXoff_ = true;
                continue;
            }
            if (value == XON_CHAR) {
                if (heldByXoff_) Trace(TraceCategory::Fossil, "port %d output resumed by XON", index_);
                heldByXoff_ = false;
                continue;
            }
        }
        errors &= STATUS_ERRORS;
        errors_ |= errors;
        input_.Push({value, errors});
    }
}

void Port::UpdateReceiveFlow() {
    const uint16_t count = input_.Count();
    const bool hold = (flow_ & FLOW_CTS_RTS) && WantHold(count, rtsHeld_);
    if (hold != rtsHeld_) {
        Trace(TraceCategory::Fossil, "port %d RTS %s at %u bytes", index_,
              hold ? "holds the far end" : "released", count);
        rtsHeld_ = hold;
        PushRts();
    }
    // XOFF and XON go ahead of the buffered output: they are about this
    // side's input, and waiting behind output the far end is holding would
    // never end.
    const bool xoff = (flow_ & FLOW_XON_RECEIVE) && WantHold(count, xoffSent_);
    if (xoff != xoffSent_ && line_->CanSend()) {
        Trace(TraceCategory::Fossil, "port %d sends %s at %u bytes", index_, xoff ? "XOFF" : "XON", count);
        line_->Send(xoff ? XOFF_CHAR : XON_CHAR);
        xoffSent_ = xoff;
        NoteActivity();
    }
}

bool Port::OutputStopped() const {
    return ((flow_ & FLOW_XON_TRANSMIT) && heldByXoff_) || ((flow_ & FLOW_CTS_RTS) && !line_->Inputs().cts);
}

bool Port::OutputHeld() {
    if ((flow_ & FLOW_XON_TRANSMIT) && heldByXoff_) return true;
    const bool ctsLow = (flow_ & FLOW_CTS_RTS) && !(ModemStatus() & MODEM_CTS);
    if (ctsLow != ctsHeldTraced_) {
        Trace(TraceCategory::Fossil, "port %d output %s", index_,
              ctsLow ? "waits for CTS" : "released by CTS");
        ctsHeldTraced_ = ctsLow;
    }
    return ctsLow;
}

void Port::Transmit() {
    const int64_t now = MachineNowUs() * 1000;
    while (!output_.Empty() && line_->CanSend() && !OutputHeld()) {
        if (pace_) {
            // The next character starts once the one before has left, or
            // when it was put in if the wire was free then.
            const int64_t start = std::max(txFreeNs_, outputSinceNs_);
            if (now < start) {
                WakeAt(start / 1000 + 1);
                return;
            }
            txFreeNs_ = start + charNs_;
        }
        line_->Send(output_.Pop());
        NoteActivity();
    }
}

void Port::PushRts() {
    const bool rts = rtsUp_ && !rtsHeld_;
    if (rts == lineRts_) return;
    lineRts_ = rts;
    line_->SetRts(rts);
}

}  // namespace pc::fossil
