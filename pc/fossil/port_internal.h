#pragma once
// One port of the resident FOSSIL: its input and output buffers over a line,
// the flow control between them, and the status it answers. It knows nothing
// of registers or time: the interrupt 14h functions call it, and the machine
// pumps it at every service point.

#include <array>
#include <cstdint>

#include "pc/fossil/fossil.h"
#include "pc/serial/line.h"

namespace pc::fossil {

// A fixed ring; full and empty by its count.
template <typename T, uint16_t N> class Ring {
public:
    uint16_t Count() const { return count_; }
    uint16_t Free() const { return static_cast<uint16_t>(N - count_); }
    bool Empty() const { return count_ == 0; }
    bool Full() const { return count_ == N; }
    const T& Front() const { return slots_[head_]; }
    void Push(const T& v) {
        slots_[(head_ + count_) % N] = v;
        ++count_;
    }
    T Pop() {
        const T v = slots_[head_];
        head_ = static_cast<uint16_t>((head_ + 1) % N);
        --count_;
        return v;
    }
    void Clear() { head_ = count_ = 0; }

private:
    std::array<T, N> slots_{};
    uint16_t head_ = 0;
    uint16_t count_ = 0;
};

class Port {
public:
    // `pace`: bytes go out and come in at most one a character time of the
    // port's line rate, as over a real serial line. A byte that came in
    // arrives a character time after the one before it, or after the line
    // got it if the wire was idle then: bytes that waited in the host while
    // the machine slept are not held back further.
    Port(int index, Line* line, bool pace = false);

    int Index() const { return index_; }
    bool Initialised() const { return initialised_; }

    // 04h: the port starts moving bytes, with DTR and RTS raised.
    void Init();
    // 05h: the port stops moving bytes; the lines and buffers stay as they are.
    void Deinit();

    // AH of a status answer. `clearErrors`: the error bits collected since
    // the last status call are reported once (03h); other answers show them
    // without using them up.
    uint8_t LineStatus(bool clearErrors) {
        uint8_t status = errors_;
        if (!input_.Empty()) status |= STATUS_DATA_READY;
        if (!output_.Full()) status |= STATUS_ROOM;
        if (output_.Empty()) status |= STATUS_OUTPUT_EMPTY;
        if (clearErrors) errors_ = 0;
        return status;
    }
    // AL of a status answer. Programs ask for it around every byte; the
    // line's inputs only change with news from it.
    uint8_t ModemStatus() {
        if (modemSeen_ != line_->Changes() || !modemKnown_) ReadModemInputs();
        return modemStatus_;
    }

    bool Put(uint8_t byte);
    // Bytes one after another while Put takes them; the count taken. What
    // goes straight to the line goes in one go.
    std::size_t PutBlock(const uint8_t* bytes, std::size_t count);
    // The oldest received byte and the line errors it came with.
    bool Take(uint8_t& byte, uint8_t& errors);
    bool Peek(uint8_t& byte) const;
    bool HasInput() const { return !input_.Empty(); }
    bool HasRoom() const { return !output_.Full(); }
    void PurgeInput();
    // Also drops what the line holds unsent.
    void PurgeOutput();

    void SetDtr(bool on);
    // 0Fh: FLOW_* bits. Turning a kind off lets go of whatever it held.
    void SetFlow(uint8_t flow);
    uint8_t Flow() const { return flow_; }
    // 00h: the rate and format of the line byte.
    void SetLine(uint8_t lineByte);
    uint8_t LineByte() const { return lineByte_; }

    uint16_t InputFree() const { return input_.Free(); }
    uint16_t OutputFree() const { return output_.Free(); }
    uint16_t InputCount() const { return input_.Count(); }
    uint16_t OutputCount() const { return output_.Count(); }

    // Machine side: take what the line has room for, apply receive flow
    // control, hand over what output may go.
    void Pump();
    // When the port next needs its Pump (machine microseconds, DUE_NOW,
    // DUE_NEVER): at once when the line has news or holds bytes there is
    // room for now.
    int64_t NextDueUs() const;
    // When an idle machine must be awake for the port (its pace lets it come
    // a little late).
    int64_t WakeUs() const;
    // The machine goes down: give the line what it takes now of the output.
    void Flush();

private:
    struct InByte {
        uint8_t value = 0;
        uint8_t errors = 0;
    };

    void ReadModemInputs();
    void Receive();
    void UpdateReceiveFlow();
    void Transmit();
    bool OutputHeld();
    // As OutputHeld, without its trace.
    bool OutputStopped() const;
    void PushRts();

    int index_;
    Line* line_;
    bool pace_;
    // Paced: nanoseconds of one character at the line rate, and when the
    // transmitter's wire is free for the next one.
    int64_t charNs_ = 0;
    int64_t txFreeNs_ = 0;
    int64_t outputSinceNs_ = 0;  // the output buffer last went from empty to not
    // Paced input: the byte on its way from the line, when it has arrived,
    // when the receiving wire is free for the next, and when the line was
    // last found empty.
    InByte rxByte_;
    bool rxOnTheWire_ = false;
    int64_t rxDoneNs_ = 0;
    int64_t rxFreeNs_ = 0;
    int64_t rxLineIdleNs_ = 0;

    bool initialised_ = false;
    Ring<InByte, INPUT_BUFFER_SIZE> input_;
    Ring<uint8_t, OUTPUT_BUFFER_SIZE> output_;
    uint8_t lineByte_ = START_LINE_BYTE;
    uint8_t flow_ = 0;
    // Error bits of bytes received since the last status call.
    uint8_t errors_ = 0;
    bool rtsUp_ = false;          // RTS as the port wants it, flow control aside
    bool rtsHeld_ = false;        // receive flow control holds RTS low
    bool lineRts_ = false;        // what the line was last told
    bool xoffSent_ = false;       // this side sent XOFF and no XON since
    bool heldByXoff_ = false;     // the far end sent XOFF and no XON since
    bool ctsHeldTraced_ = false;  // for the trace: output waits for CTS
    // The line's change count as last seen, and whether it may hold input
    // (it told us, and no read found it empty since).
    uint32_t seenChanges_ = 0;
    bool lineMayHaveInput_ = true;
    // The modem status as last worked out, and the line's change count then.
    uint8_t modemStatus_ = 0;
    uint32_t modemSeen_ = 0;
    bool modemKnown_ = false;
};

}  // namespace pc::fossil
