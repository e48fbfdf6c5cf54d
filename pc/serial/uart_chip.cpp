#include "pc/serial/uart_chip_internal.h"

#include <algorithm>
#include <limits>

#include "pc/core/clock.h"
#include "pc/core/trace.h"
#include "pc/serial/uart.h"
#include "pc/serial/uart_identify_internal.h"
#include "pc/serial/uart_timing_internal.h"

namespace pc::uart {

namespace {

// Unchanged LSR/MSR reads in a row that count as one yield of a polling
// loop: the simulated clock then steps as at an idle call, so a loop waiting
// for a paced transmitter ends in simulated time. Nothing sleeps here.
constexpr uint32_t POLL_YIELD = 256;
// Receive work done at one service point for a far end that cannot be held
// back; the rest follows at the next one, on the same wire schedule.
constexpr int RX_STEPS_PER_SYNC = 4096;
constexpr int TIMEOUT_CHARACTERS = 4;
// How late an idle machine may wake for a paced character done: at 115200
// bps this is some 50 characters a wake-up instead of one.
constexpr int64_t PACE_WAKE_SLACK_NS = 4000000;
// How far back a paced stream's next byte may be dated to keep the wire
// busy (see WriteThr): the slack and the host's own lateness.
constexpr int64_t PACE_CATCH_UP_NS = 20000000;

const char* const REG_NAMES[] = {"THR", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};

uint8_t ParityCode(uint8_t lcr) {
    if (!(lcr & LCR_PARITY_ENABLE)) return LINE_PARITY_NONE;
    if (lcr & LCR_STICK_PARITY) return (lcr & LCR_EVEN_PARITY) ? LINE_PARITY_SPACE : LINE_PARITY_MARK;
    return (lcr & LCR_EVEN_PARITY) ? LINE_PARITY_EVEN : LINE_PARITY_ODD;
}

} // namespace

Chip::Chip(const ChipConfig& config, IrqChanged irqChanged)
    : config_(config), irqChanged_(irqChanged), lcr_(LCR_8N1), mcr_(MCR_DTR | MCR_RTS), dll_(1) {
    const int64_t now = NowNs();
    rxWireFreeNs_ = rxLineIdleNs_ = rxActivityNs_ = txWireFreeNs_ = now;
    // The chip starts as a BIOS left it for a caller already on the line:
    // 115200 bps 8N1, DTR and RTS up, interrupts off.
    if (config_.line) {
        inputs_ = config_.line->Inputs();
        seenChanges_ = config_.line->Changes();
    }
    charTimeNs_ = CharacterTimeNs(Divisor(), lcr_);
    PushLineOutputs();
    PushLineFormat();
}

Chip::~Chip() = default;

int64_t Chip::NowNs() {
    return MachineNowUs() * 1000;
}

int Chip::TriggerLevel() const {
    switch (trigger_) {
    case FCR_TRIGGER_1: return 1;
    case FCR_TRIGGER_4: return 4;
    case FCR_TRIGGER_8: return 8;
    default: return 14;
    }
}

// --- Register access -------------------------------------------------------

uint8_t Chip::PortIn(uint16_t port) {
    const int64_t now = NowNs();
    if (SyncDue(now)) Sync(now);
    const auto reg = static_cast<Reg>((port - config_.base) & (REGISTER_COUNT - 1));
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    uint8_t value = 0xFF;
    switch (reg) {
    case Reg::RBR_THR: value = dlab ? dll_ : ReadRbr(now); break;
    case Reg::IER: value = dlab ? dlm_ : ier_; break;
    case Reg::IIR_FCR: value = ReadIir(); break;
    case Reg::LCR: value = lcr_; break;
    case Reg::MCR: value = mcr_; break;
    case Reg::LSR: value = ReadLsr(); break;
    case Reg::MSR: value = ReadMsr(); break;
    // The 8250B has no scratch register: the bus floats.
    case Reg::SCR: value = config_.model == UartModel::U8250B ? 0xFF : scr_; break;
    }
    if (reg == Reg::LSR || reg == Reg::MSR) {
        NotePoll(static_cast<uint8_t>(reg), value);
    } else {
        pollCount_ = 0;
    }
    Settle(now);
    return value;
}

void Chip::PortOut(uint16_t port, uint8_t value) {
    const int64_t now = NowNs();
    const auto reg = static_cast<Reg>((port - config_.base) & (REGISTER_COUNT - 1));
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    if (reg == Reg::RBR_THR && !dlab && SendAtOnce(now)) {
        // An unpaced transmitter with nothing in it and a line that takes
        // the byte: it is on the line before the next access, as Settle
        // would have it, and nothing else in the chip moves. Only the THRE
        // it brings can change the interrupt output.
        if (TraceOn(TraceCategory::Uart)) Trace(TraceCategory::Uart, "COM%d THR <- %02X", config_.comIndex + 1, value);
        config_.line->Send(value);
        SentAtOnce(now);
        return;
    }
    if (SyncDue(now)) Sync(now);
    if (TraceOn(TraceCategory::Uart)) {
        const char* name = REG_NAMES[static_cast<int>(reg)];
        if (dlab && reg == Reg::RBR_THR) name = "DLL";
        if (dlab && reg == Reg::IER) name = "DLM";
        Trace(TraceCategory::Uart, "COM%d %s <- %02X", config_.comIndex + 1, name, value);
    }
    pollCount_ = 0;
    switch (reg) {
    case Reg::RBR_THR:
        if (dlab) {
            dll_ = value;
            charTimeNs_ = CharacterTimeNs(Divisor(), lcr_);
        } else {
            WriteThr(value, now);
        }
        break;
    case Reg::IER:
        if (dlab) {
            dlm_ = value;
            charTimeNs_ = CharacterTimeNs(Divisor(), lcr_);
        } else {
            WriteIer(value);
        }
        break;
    case Reg::IIR_FCR: WriteFcr(value); break;
    case Reg::LCR: WriteLcr(value); break;
    case Reg::MCR: WriteMcr(value); break;
    // LSR and MSR are status; writing them does nothing useful on a PC.
    case Reg::LSR:
    case Reg::MSR: break;
    case Reg::SCR:
        if (config_.model != UartModel::U8250B) scr_ = value;
        break;
    }
    Settle(now);
}

void Chip::PortOutBlock(uint16_t port, const uint8_t* bytes, std::size_t count) {
    const auto reg = static_cast<Reg>((port - config_.base) & (REGISTER_COUNT - 1));
    std::size_t done = 0;
    if (reg == Reg::RBR_THR && !(lcr_ & LCR_DLAB) && !TraceOn(TraceCategory::Uart)) {
        const int64_t now = NowNs();
        while (done < count && SendAtOnce(now)) {
            const std::size_t sent = config_.line->SendBlock(bytes + done, count - done);
            if (sent == 0) break;
            done += sent;
            SentAtOnce(now);
        }
    }
    // What the line did not take goes the ordinary way: it waits in THR or
    // the FIFO for the line.
    for (; done < count; ++done) PortOut(port, bytes[done]);
}

void Chip::SentAtOnce(int64_t now) {
    pollCount_ = 0;
    threSinceNs_ = DUE_NEVER;
    txWireFreeNs_ = now;
    NoteActivity();
    // Only the THRE it brings can change the interrupt output, and only
    // when it was not pending already.
    const bool was = threPending_;
    threPending_ = true;
    if ((ier_ & IER_THRE) && !was) UpdateIrq();
}

void Chip::Settle(int64_t now) {
    // What the access set going happens before the next one, as it would
    // on the chip: a byte written leaves THR for the shift register, room
    // made in the receiver takes the next byte the line holds.
    if (!tsrFull_ && !tx_.Empty()) ServiceTransmitter(now);
    if (rxMayCome_ && !rsrFull_) ServiceReceiver(now);
    UpdateIrq();
    dueNs_ = NextDeadlineNs();
    if (dueNs_ != DUE_NEVER) WakeAt(dueNs_ == DUE_NOW ? DUE_NOW : dueNs_ / 1000 + 1);
}

uint8_t Chip::ReadRbr(int64_t now) {
    if (rx_.Empty()) return rbrLast_;
    rbrLast_ = rx_.Pop().value;
    rxActivityNs_ = now;
    timeoutPending_ = false;
    RevealTopErrors();
    return rbrLast_;
}

uint8_t Chip::ReadIir() {
    const uint8_t id = CurrentIir();
    // Reading the IIR acknowledges THRE only when THRE is what it shows.
    if (id == IIR_THRE) threPending_ = false;
    uint8_t fifoBits = 0;
    if (fifoEnabled_) fifoBits = config_.model == UartModel::U16550A ? IIR_FIFOS_16550A : IIR_FIFOS_16550;
    return static_cast<uint8_t>(id | fifoBits);
}

uint8_t Chip::ReadLsr() {
    uint8_t value = lsrErrors_;
    if (!rx_.Empty()) value |= LSR_DATA_READY;
    if (tx_.Empty()) {
        value |= LSR_THRE;
        if (!tsrFull_) value |= LSR_TEMT;
    }
    // The FIFO error bit stands while any queued character has an error.
    for (int i = 0; fifoEnabled_ && i < rx_.count; ++i)
        if (rx_.At(i).errors) value |= LSR_FIFO_ERROR;
    lsrErrors_ &= static_cast<uint8_t>(~LSR_ERRORS);
    return value;
}

uint8_t Chip::ReadMsr() {
    uint8_t value = msrDeltas_;
    if (inputs_.cts) value |= MSR_CTS;
    if (inputs_.dsr) value |= MSR_DSR;
    if (inputs_.ri) value |= MSR_RI;
    if (inputs_.dcd) value |= MSR_DCD;
    msrDeltas_ = 0;
    return value;
}

uint8_t Chip::CurrentIir() const {
    if (ier_ == 0) return IIR_NONE;
    InterruptSources s;
    s.lineStatus = (lsrErrors_ & LSR_ERRORS) != 0;
    s.rxData = rx_.count >= (fifoEnabled_ ? triggerLevel_ : 1);
    s.timeout = fifoEnabled_ && timeoutPending_;
    s.thre = threPending_;
    s.modemStatus = msrDeltas_ != 0;
    return IdentifyInterrupt(s, ier_);
}

void Chip::WriteThr(uint8_t value, int64_t now) {
    // A paced stream keeps its pace though the machine wakes for it only now
    // and then: a byte written into the THR that a streaming character left
    // empty counts as written when it emptied, at most PACE_CATCH_UP_NS ago,
    // so the wire stays busy back to back and the characters that were due
    // while the machine slept go at once. Nothing goes faster than the line
    // rate over any longer span.
    int64_t written = now;
    if (config_.pace && tx_.Empty() && threSinceNs_ != DUE_NEVER)
        written = std::max(threSinceNs_, now - PACE_CATCH_UP_NS);
    threSinceNs_ = DUE_NEVER;
    if (tx_.count < Capacity()) {
        tx_.Push({value, written});
    } else if (!fifoEnabled_) {
        // A second write before the first reached the shift register
        // replaces it, as on the 8250.
        tx_.Back() = {value, now};
        Trace(TraceCategory::Uart, "COM%d THR overwritten", config_.comIndex + 1);
    } else {
        Trace(TraceCategory::Uart, "COM%d TX FIFO full, byte dropped", config_.comIndex + 1);
    }
    threPending_ = false;
}

void Chip::WriteIer(uint8_t value) {
    ier_ = value & IER_WRITABLE;
    // Enabling THRE with the holding register empty raises it again; drivers
    // rely on this to restart transmission.
    if ((ier_ & IER_THRE) && tx_.Empty()) threPending_ = true;
}

void Chip::WriteFcr(uint8_t value) {
    if (config_.model != UartModel::U16550 && config_.model != UartModel::U16550A) return;
    const bool enable = (value & FCR_ENABLE) != 0;
    if (enable != fifoEnabled_) {
        // Switching modes empties both FIFOs. A far end that waits for room
        // had not really sent what the receiver held: the chip took it from
        // the line only because it could, where a wire would have brought a
        // byte or two by now. It goes back to the line, so a caller's key
        // typed as the door opens its port survives the open's FIFO toggles.
        if (config_.heldBack && config_.line && !Loop()) GiveBackReceived();
        ClearRx();
        ClearTx();
        fifoEnabled_ = enable;
    }
    // The other bits only take effect with the enable bit written as 1.
    if (!enable) return;
    if (value & FCR_CLEAR_RX) ClearRx();
    if (value & FCR_CLEAR_TX) {
        ClearTx();
        // The line's buffer stands for the wire a real chip would still be
        // feeding: a driver that resets its transmitter means none of that
        // to go either. In loopback the line is not wired to the transmitter.
        if (config_.line && !Loop()) {
            config_.line->DiscardUnsent();
            // A character the line refused never left either.
            if (tsrBlocked_) tsrFull_ = tsrBlocked_ = false;
        }
    }
    trigger_ = value & FCR_TRIGGER_MASK;
    triggerLevel_ = TriggerLevel();
}

void Chip::WriteLcr(uint8_t value) {
    lcr_ = value;
    charTimeNs_ = CharacterTimeNs(Divisor(), lcr_);
    PushLineOutputs();
    // Divisor bytes go in one at a time; the rate reaches the line when the
    // latch is closed again, so no half-written divisor is ever applied.
    if (!(lcr_ & LCR_DLAB)) PushLineFormat();
}

void Chip::WriteMcr(uint8_t value) {
    mcr_ = value & MCR_WRITABLE;
    PushLineOutputs();
    ServiceModemInputs();
}

void Chip::GiveBackReceived() {
    if (rsrFull_) config_.line->PutBack(rsr_.value, rsr_.errors);
    for (int i = rx_.count - 1; i >= 0; --i)
        config_.line->PutBack(rx_.At(i).value, rx_.At(i).errors);
    if (rsrFull_ || rx_.count > 0) rxMayCome_ = true;
    rsrFull_ = false;
    rx_.Clear();
}

void Chip::ClearRx() {
    rx_.Clear();
    timeoutPending_ = false;
}

void Chip::ClearTx() {
    const bool had = !tx_.Empty();
    tx_.Clear();
    if (had) threPending_ = true;
}

// --- Line side ---------------------------------------------------------------

void Chip::PushLineOutputs() {
    // In loopback the outputs are wired back into the chip; the line keeps
    // what it had, so a diagnostic does not hang up the caller.
    if (!config_.line || Loop()) return;
    const bool dtr = (mcr_ & MCR_DTR) != 0;
    const bool rts = (mcr_ & MCR_RTS) != 0;
    const bool brk = (lcr_ & LCR_BREAK) != 0;
    if (dtr != lineDtr_) {
        lineDtr_ = dtr;
        config_.line->SetDtr(dtr);
    }
    if (rts != lineRts_) {
        lineRts_ = rts;
        config_.line->SetRts(rts);
    }
    if (brk != lineBreak_) {
        lineBreak_ = brk;
        config_.line->SetBreak(brk);
    }
}

void Chip::PushLineFormat() {
    const uint16_t divisor = Divisor();
    const uint8_t format = lcr_ & LCR_FORMAT_MASK;
    // A zero divisor names no rate; keep the line as it is.
    if (!config_.line || divisor == 0) return;
    if (divisor == lineDivisor_ && format == lineFormat_) return;
    lineDivisor_ = divisor;
    lineFormat_ = format;
    const uint8_t dataBits = static_cast<uint8_t>(5 + (format & LCR_WORD_LENGTH_MASK));
    const uint8_t stopBits = (format & LCR_STOP_BITS) ? 2 : 1;
    const uint8_t parity = ParityCode(format);
    Trace(TraceCategory::Uart, "COM%d line %u bps, %u data, parity %u, %u stop", config_.comIndex + 1,
          BaudForDivisor(divisor), dataBits, parity, stopBits);
    config_.line->SetLineFormat(BaudForDivisor(divisor), parity, dataBits, stopBits);
}

void Chip::Pump() {
    // The line itself is pumped by the lines module's device, which runs
    // before the chips in every step.
    const int64_t now = NowNs();
    if (SyncDue(now)) Sync(now);
    Settle(now);
}

int64_t Chip::NextDueUs() {
    if (config_.line && config_.line->Changes() != seenChanges_) return DUE_NOW;
    const int64_t due = NextDeadlineNs();
    return due == DUE_NEVER || due == DUE_NOW ? due : due / 1000 + 1;
}

int64_t Chip::WakeUs() {
    if (MachineClock().IsSimulated()) return NextDueUs();
    if (config_.line && config_.line->Changes() != seenChanges_) return DUE_NOW;
    if (!tsrFull_ && !tx_.Empty()) return DUE_NOW;
    int64_t next = DUE_NEVER;
    // A paced character done hands its byte to the line and may bring THRE;
    // the machine may come for it a little late, as the next byte written
    // keeps the pace (WriteThr) and the line flushes when the machine waits.
    if (config_.pace && tsrFull_ && !tsrBlocked_) next = tsrDoneNs_ + PACE_WAKE_SLACK_NS;
    // What a sleeping program can be woken by is the receive interrupt: at
    // the byte that brings the FIFO to its trigger level, or the time-out.
    // A program that polls instead sees each byte as it comes in any case.
    const bool rxInterrupt = (ier_ & IER_RX_DATA) && (mcr_ & MCR_OUT2);
    if (rsrFull_) {
        if (rxInterrupt || !config_.heldBack) {
            const int more = fifoEnabled_ ? std::max(0, triggerLevel_ - rx_.count - 1) : 0;
            next = std::min(next, rsrDoneNs_ + more * charTimeNs_);
        }
    } else if (rxMayCome_ && (!config_.heldBack || rx_.count < Capacity()) && !Loop()) {
        return DUE_NOW;
    } else if (fifoEnabled_ && !rx_.Empty() && !timeoutPending_ && rxInterrupt) {
        next = std::min(next, rxActivityNs_ + TIMEOUT_CHARACTERS * charTimeNs_);
    }
    return next == DUE_NEVER ? next : next / 1000 + 1;
}

int64_t Chip::NextDeadlineNs() const {
    int64_t next = DUE_NEVER;
    if (!tsrFull_ && !tx_.Empty()) return DUE_NOW;
    if (config_.pace && tsrFull_ && !tsrBlocked_) next = std::min(next, tsrDoneNs_);
    if (rsrFull_) {
        next = std::min(next, rsrDoneNs_);
    } else if (rxMayCome_ && (!config_.heldBack || rx_.count < Capacity()) && !Loop()) {
        // The line holds bytes and there is room (or a wire that cannot
        // wait): the next one starts now.
        return DUE_NOW;
    }
    if (fifoEnabled_ && !rx_.Empty() && !timeoutPending_)
        next = std::min(next, rxActivityNs_ + TIMEOUT_CHARACTERS * charTimeNs_);
    return next;
}

void Chip::Sync(int64_t now) {
    if (tsrFull_ || !tx_.Empty()) ServiceTransmitter(now);
    bool news = false;
    if (config_.line) {
        const uint32_t changes = config_.line->Changes();
        news = changes != seenChanges_;
        seenChanges_ = changes;
    }
    if (news) rxMayCome_ = true;
    if (rsrFull_ || rxMayCome_) ServiceReceiver(now);
    if (news || Loop()) ServiceModemInputs();
    ServiceTimeout(now);
}

void Chip::ServiceTransmitter(int64_t now) {
    const bool timed = config_.pace;
    // Each pass finishes at most one character and loads at most one; the
    // bound covers a full FIFO plus the shift register.
    for (int pass = 0; pass <= FIFO_SIZE + 1; ++pass) {
        if (tsrFull_) {
            if (timed && now < tsrDoneNs_) return;
            if (Loop()) {
                // The loopback wire cannot be held back.
                if (rx_.count >= Capacity()) {
                    Overrun(tsr_, 0, now);
                } else {
                    StoreReceived(tsr_, 0, timed ? tsrDoneNs_ : now);
                }
            } else if (!config_.line) {
                // Nothing attached: the bits go nowhere.
            } else if (config_.line->CanSend()) {
                config_.line->Send(tsr_);
            } else {
                // Back-pressure: the character stays in the shift register
                // and THR fills behind it; nothing is lost.
                tsrBlocked_ = true;
                return;
            }
            txWireFreeNs_ = timed && !tsrBlocked_ ? tsrDoneNs_ : now;
            tsrFull_ = false;
            tsrBlocked_ = false;
            NoteActivity();
        }
        if (tx_.Empty()) return;
        const TxEntry next = tx_.Pop();
        tsr_ = next.value;
        tsrFull_ = true;
        const int64_t start = std::max(txWireFreeNs_, next.writtenNs);
        tsrDoneNs_ = start + charTimeNs_;
        if (tx_.Empty()) {
            threPending_ = true;
            if (timed) threSinceNs_ = start;
        }
    }
}

void Chip::ServiceReceiver(int64_t now) {
    if (!config_.line) return;
    // A far end that cannot be held back sends at the line's rate whatever
    // the pacing setting, so overruns depend on the machine's clock.
    const bool timed = config_.pace || !config_.heldBack;
    for (int step = 0; step < RX_STEPS_PER_SYNC; ++step) {
        if (!rsrFull_) {
            if (Loop()) return;
            // Only take what there is room for: the line then holds the rest
            // and pushes its far end back. The wire stays idle meanwhile, so
            // the next character starts once there is room.
            if (config_.heldBack && rx_.count >= Capacity()) {
                rxWireFreeNs_ = std::max(rxWireFreeNs_, now);
                return;
            }
            uint8_t value = 0, errors = 0;
            if (!config_.line->Receive(value, errors)) {
                rxLineIdleNs_ = now;
                rxMayCome_ = false;
                return;
            }
            rsr_ = {value, errors};
            rsrFull_ = true;
            // A character starts when the wire is free and it is there to
            // start: bytes that waited in the host's buffer while the
            // machine slept arrive from when the line got them, not from the
            // last moment the chip saw the line empty.
            const int64_t there = std::max(rxLineIdleNs_, config_.line->InputSinceUs() * 1000);
            rsrDoneNs_ = timed ? std::max(rxWireFreeNs_, there) + charTimeNs_ : now;
        }
        if (rsrDoneNs_ > now) return;
        if (rx_.count >= Capacity()) {
            if (config_.heldBack) return;
            Overrun(rsr_.value, rsr_.errors, rsrDoneNs_);
        } else {
            StoreReceived(rsr_.value, rsr_.errors, rsrDoneNs_);
        }
        rxWireFreeNs_ = rsrDoneNs_;
        rsrFull_ = false;
    }
}

void Chip::ServiceModemInputs() {
    ModemInputs now = inputs_;
    if (Loop()) {
        now.cts = (mcr_ & MCR_RTS) != 0;
        now.dsr = (mcr_ & MCR_DTR) != 0;
        now.ri = (mcr_ & MCR_OUT1) != 0;
        now.dcd = (mcr_ & MCR_OUT2) != 0;
    } else if (config_.line) {
        now = config_.line->Inputs();
    }
    if (now == inputs_) return;
    if (now.cts != inputs_.cts) msrDeltas_ |= MSR_DCTS;
    if (now.dsr != inputs_.dsr) msrDeltas_ |= MSR_DDSR;
    if (now.dcd != inputs_.dcd) msrDeltas_ |= MSR_DDCD;
    if (inputs_.ri && !now.ri) msrDeltas_ |= MSR_TERI;
    Trace(TraceCategory::Uart, "COM%d modem inputs CTS %d DSR %d RI %d DCD %d", config_.comIndex + 1, now.cts,
          now.dsr, now.ri, now.dcd);
    inputs_ = now;
    NoteActivity();
}

void Chip::ServiceTimeout(int64_t now) {
    if (!fifoEnabled_ || rx_.Empty()) {
        timeoutPending_ = false;
        return;
    }
    if (!timeoutPending_ && now - rxActivityNs_ >= TIMEOUT_CHARACTERS * charTimeNs_) {
        timeoutPending_ = true;
        Trace(TraceCategory::Uart, "COM%d character time-out, %d waiting", config_.comIndex + 1, rx_.count);
    }
}

void Chip::StoreReceived(uint8_t value, uint8_t errors, int64_t arrivalNs) {
    const bool wasEmpty = rx_.Empty();
    rx_.Push({value, static_cast<uint8_t>(errors & LSR_CHAR_ERRORS)});
    // An overrun the far side's own receiver saw (a real serial port).
    if (errors & LINE_ERROR_OVERRUN) lsrErrors_ |= LSR_OVERRUN;
    if (wasEmpty) RevealTopErrors();
    rxActivityNs_ = arrivalNs;
    NoteActivity();
}

void Chip::Overrun(uint8_t value, uint8_t errors, int64_t arrivalNs) {
    lsrErrors_ |= LSR_OVERRUN;
    if (!fifoEnabled_) {
        // Without FIFOs the new character overwrites the unread one.
        rx_.Front() = {value, static_cast<uint8_t>(errors & LSR_CHAR_ERRORS)};
        RevealTopErrors();
    }
    // With a full FIFO the new character is lost.
    rxActivityNs_ = arrivalNs;
    Trace(TraceCategory::Uart, "COM%d overrun", config_.comIndex + 1);
    NoteActivity();
}

void Chip::RevealTopErrors() {
    // A character's parity, framing and break bits show in LSR when it
    // reaches the top of the FIFO, that is, when it is the next one read.
    if (!rx_.Empty()) lsrErrors_ |= rx_.Front().errors;
}

void Chip::UpdateIrq() {
    const bool out = (mcr_ & MCR_OUT2) && CurrentIir() != IIR_NONE;
    if (out == irqOutput_) return;
    irqOutput_ = out;
    if (TraceOn(TraceCategory::Uart))
        Trace(TraceCategory::Uart, "COM%d interrupt %s (IIR %02X)", config_.comIndex + 1,
              out ? "raised" : "dropped", CurrentIir());
    if (irqChanged_) irqChanged_(config_.irq);
}

void Chip::NotePoll(uint8_t reg, uint8_t value) {
    if (reg != pollReg_ || value != pollValue_ || pollCount_ == 0) {
        pollReg_ = reg;
        pollValue_ = value;
        pollCount_ = 1;
        return;
    }
    if (++pollCount_ % POLL_YIELD == 0) MachineClock().OnIdle();
}

} // namespace pc::uart
