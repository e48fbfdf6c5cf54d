#pragma once
// One virtual 8250-family UART bridged to a host line. Register accesses
// change the chip's state at once; bytes move between the line and the FIFOs
// at every register access and when the machine steps the chip at one of its
// deadlines or for news from its line, on the machine's clock.

#include <array>
#include <cstdint>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/settings.h"
#include "pc/serial/line.h"
#include "pc/serial/uart_registers.h"

namespace pc::uart {

struct ChipConfig {
    int comIndex = 0; // 0-7, for traces
    uint16_t base = 0;
    uint8_t irq = 4;
    UartModel model = UartModel::U16550A;
    // One character time per byte in both directions.
    bool pace = false;
    // False for a far end that keeps sending whether the chip has room or not
    // (a real serial wire): the receiver then takes a byte every character
    // time and overruns when full. True lines are only read while there is
    // room, so the far end is pushed back instead of losing data.
    bool heldBack = true;
    Line* line = nullptr;
};

class Chip final : public PortDevice, public Device {
public:
    // `irqChanged` is told whenever the chip's gated interrupt output changes.
    using IrqChanged = void (*)(uint8_t irq);
    Chip(const ChipConfig& config, IrqChanged irqChanged);
    ~Chip() override;
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    uint8_t PortIn(uint16_t port) override;
    void PortOut(uint16_t port, uint8_t value) override;
    // A string of THR writes that go straight to the line is handed to it
    // in one go; anything else is written a byte at a time.
    void PortOutBlock(uint16_t port, const uint8_t* bytes, std::size_t count) override;
    void Pump() override;
    // The next moment the chip changes by itself (a paced character done,
    // the character time-out, the next byte of a wire), or at once when its
    // line has news: the machine steps then, and an idle one wakes then.
    int64_t NextDueUs() override;
    // A paced transmitter lets a sleeping machine come a little late, and
    // the receiver wakes it only for what raises an interrupt.
    int64_t WakeUs() override;

    // The interrupt output after OUT2's gate: what the IRQ line sees.
    bool IrqOutput() const { return irqOutput_; }
    uint8_t Irq() const { return config_.irq; }
    void SetIrq(uint8_t irq) { config_.irq = irq; }
    void SetHeldBack(bool heldBack) {
        config_.heldBack = heldBack;
        dueNs_ = DUE_NOW;
    }
    uint16_t Base() const { return config_.base; }

private:
    struct RxEntry {
        uint8_t value = 0;
        uint8_t errors = 0; // LSR_CHAR_ERRORS bits of this character
    };
    struct TxEntry {
        uint8_t value = 0;
        int64_t writtenNs = 0;
    };
    // A ring of up to FIFO_SIZE entries; without FIFOs the chip uses one.
    template <typename T> struct Fifo {
        std::array<T, FIFO_SIZE> slots{};
        int head = 0;
        int count = 0;
        bool Empty() const { return count == 0; }
        T& Front() { return slots[head]; }
        T& Back() { return slots[(head + count - 1) % FIFO_SIZE]; }
        const T& At(int i) const { return slots[(head + i) % FIFO_SIZE]; }
        void Push(const T& v) { slots[(head + count++) % FIFO_SIZE] = v; }
        T Pop() {
            T v = slots[head];
            head = (head + 1) % FIFO_SIZE;
            --count;
            return v;
        }
        void Clear() { head = count = 0; }
    };

    static int64_t NowNs();
    bool FifoMode() const { return fifoEnabled_; }
    int Capacity() const { return fifoEnabled_ ? FIFO_SIZE : 1; }
    bool Loop() const { return (mcr_ & MCR_LOOP) != 0; }
    uint16_t Divisor() const { return static_cast<uint16_t>(dll_ | (dlm_ << 8)); }
    int TriggerLevel() const;

    // Moves the chip forward to `now`: transmitter, receiver, modem inputs,
    // time-out. The interrupt output is evaluated once, after the register
    // access or pump that called it: a condition that comes and goes inside
    // one access (a byte arriving just as RBR is read) makes no pulse.
    void Sync(int64_t now);
    // After an access: what it set going moves on (THR to the shift
    // register, the next byte into room made), the interrupt output is
    // evaluated, and the machine learns the chip's next deadline.
    void Settle(int64_t now);
    // Whether an access must bring the chip forward first: nothing moves by
    // itself before the chip's next deadline unless the line has news or
    // the chip is wired to itself.
    bool SyncDue(int64_t now) const {
        return now >= dueNs_ || (config_.line && config_.line->Changes() != seenChanges_) || Loop();
    }
    // Whether a byte written to THR now goes straight to the line: an
    // unpaced transmitter, empty, on a line that takes it, with nothing
    // else due in the chip.
    // What a byte (or a string of them) that went straight to the line
    // leaves in the chip.
    void SentAtOnce(int64_t now);
    bool SendAtOnce(int64_t now) const {
        return !config_.pace && tx_.Empty() && !tsrFull_ && config_.line && !SyncDue(now) && config_.line->CanSend();
    }
    void ServiceTransmitter(int64_t now);
    void ServiceReceiver(int64_t now);
    void ServiceModemInputs();
    void ServiceTimeout(int64_t now);

    void StoreReceived(uint8_t value, uint8_t errors, int64_t arrivalNs);
    void Overrun(uint8_t value, uint8_t errors, int64_t arrivalNs);
    void RevealTopErrors();
    uint8_t ReadRbr(int64_t now);
    uint8_t ReadIir();
    uint8_t ReadLsr();
    uint8_t ReadMsr();
    uint8_t CurrentIir() const;
    void WriteThr(uint8_t value, int64_t now);
    void WriteIer(uint8_t value);
    void WriteFcr(uint8_t value);
    void WriteLcr(uint8_t value);
    void WriteMcr(uint8_t value);
    void ClearRx();
    // Hands what the receiver holds back to the line, in order.
    void GiveBackReceived();
    void ClearTx();
    void PushLineOutputs();
    void PushLineFormat();
    void UpdateIrq();
    void NotePoll(uint8_t reg, uint8_t value);
    // The next deadline in machine nanoseconds (DUE_NOW, DUE_NEVER too).
    int64_t NextDeadlineNs() const;

    ChipConfig config_;
    IrqChanged irqChanged_;

    // Registers.
    uint8_t ier_ = 0;
    uint8_t lcr_;
    uint8_t mcr_;
    uint8_t scr_ = 0;
    uint8_t dll_;
    uint8_t dlm_ = 0;
    bool fifoEnabled_ = false;
    uint8_t trigger_ = 0; // FCR bits 7-6
    int triggerLevel_ = 1; // the bytes they stand for

    // Status kept between reads.
    uint8_t lsrErrors_ = 0; // LSR_ERRORS and LSR_FIFO_ERROR, sticky until LSR is read
    uint8_t msrDeltas_ = 0;
    ModemInputs inputs_{};
    bool threPending_ = false;
    bool timeoutPending_ = false;
    bool irqOutput_ = false;

    // Receiver: the shift register (one character on the wire) and the FIFO.
    Fifo<RxEntry> rx_;
    uint8_t rbrLast_ = 0;
    bool rsrFull_ = false;
    RxEntry rsr_{};
    int64_t rsrDoneNs_ = 0;
    int64_t rxWireFreeNs_ = 0; // the previous character finished arriving
    int64_t rxLineIdleNs_ = 0; // the line last had nothing to give
    int64_t rxActivityNs_ = 0; // a character last went into or out of the FIFO

    // Transmitter: the FIFO (THR) and the shift register.
    Fifo<TxEntry> tx_;
    bool tsrFull_ = false;
    uint8_t tsr_ = 0;
    int64_t tsrDoneNs_ = 0;
    bool tsrBlocked_ = false; // the line refused the finished character
    // Paced: when a streaming character took the last byte from THR (the
    // moment THRE came), or DUE_NEVER when no stream left it empty.
    int64_t threSinceNs_ = DUE_NEVER;
    int64_t txWireFreeNs_ = 0;

    // What the line was last told.
    bool lineDtr_ = false;
    bool lineRts_ = false;
    bool lineBreak_ = false;
    uint16_t lineDivisor_ = 0;
    uint8_t lineFormat_ = 0xFF;

    // Polling: consecutive LSR/MSR reads that found nothing new.
    uint8_t pollReg_ = 0xFF;
    uint8_t pollValue_ = 0;
    uint32_t pollCount_ = 0;

    // Nanoseconds a character takes at the programmed rate and format.
    int64_t charTimeNs_ = 0;
    // The chip's next deadline as last worked out: before it an access needs
    // no Sync unless the line has news.
    int64_t dueNs_ = DUE_NOW;
    // The line's change count as last seen, and whether it may hold bytes
    // for the receiver (it told us so, and no read found it empty since).
    uint32_t seenChanges_ = 0;
    bool rxMayCome_ = true;
};

} // namespace pc::uart
