#pragma once
// A line is where a serial port (a UART or the resident FOSSIL) meets the
// world: a TCP connection (telnet or raw), an inherited descriptor, standard
// I/O, a pty, a real serial tty, a child program, or an in-process loopback
// whose far end a test drives. The device side sees bytes with back-pressure
// and the modem-status lines; the host side is pumped at service points.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/core/settings.h"

namespace pc {

// Line-error bits delivered with a received byte, in line-status-register
// positions.
constexpr uint8_t LINE_ERROR_OVERRUN = 0x02;
constexpr uint8_t LINE_ERROR_PARITY = 0x04;
constexpr uint8_t LINE_ERROR_FRAMING = 0x08;
constexpr uint8_t LINE_ERROR_BREAK = 0x10;

// Parity of SetLineFormat: the line-control register's bits 5-3 (enable,
// even, stick) shifted down, so a port may pass that field as it is; any value
// with bit 0 clear is no parity.
constexpr uint8_t LINE_PARITY_NONE = 0;
constexpr uint8_t LINE_PARITY_ODD = 1;
constexpr uint8_t LINE_PARITY_EVEN = 3;
constexpr uint8_t LINE_PARITY_MARK = 5;
constexpr uint8_t LINE_PARITY_SPACE = 7;

// Modem-status inputs as the port sees them.
struct ModemInputs {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dcd = false;
    friend bool operator==(const ModemInputs&, const ModemInputs&) = default;
};

class Line {
public:
    virtual ~Line() = default;

    // True when the line takes one more byte now. A far end that reads
    // slowly keeps this false (back-pressure: the port's transmitter then
    // holds its byte, nothing is lost).
    virtual bool CanSend() = 0;
    virtual void Send(uint8_t byte) = 0;
    // Bytes one after another while the line takes them, as Send a byte
    // after each CanSend; the count taken. Lines that can do it in one go
    // (a host line's buffer) do.
    virtual std::size_t SendBlock(const uint8_t* bytes, std::size_t count);
    // The port purged its output (a transmit-FIFO reset, a FOSSIL's purge):
    // what the line still holds of it because the host would not take it
    // (a far end that is behind) goes too, so a purge reaches everything not
    // yet on its way to the far end. What the host takes at once was on the
    // wire already and goes; what it already took cannot be called back; a
    // telnet link keeps its own negotiation.
    virtual void DiscardUnsent() {}
    // The next byte from the far end, with line-error bits (0 for none).
    virtual bool Receive(uint8_t& byte, uint8_t& errors) = 0;
    // A byte the port took but that never really arrived goes back in front
    // of the rest (a held-back far end's bytes in a FIFO the port switched
    // off or on). Lines that cannot take it back lose it.
    virtual void PutBack(uint8_t byte, uint8_t errors) { (void)byte, (void)errors; }
    // The port's program says its stream is binary for now (a file transfer
    // goes over it) or text again. A line that changes the door's text on
    // its way (,utf8) passes every byte as it is while the stream is binary.
    virtual void SetBinary(bool binary) { (void)binary; }

    virtual ModemInputs Inputs() = 0;
    // DTR and RTS from the port. DTR going from on to off hangs up a
    // connection.
    virtual void SetDtr(bool on) = 0;
    virtual void SetRts(bool on) = 0;
    virtual void SetBreak(bool on) { (void)on; }
    // The port's programmed line format, for lines that carry it (a real
    // serial tty) or pace by it.
    virtual void SetLineFormat(uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
        (void)baud, (void)parity, (void)dataBits, (void)stopBits;
    }

    // Host side: move waiting bytes between the host resource and the line's
    // buffers. Cheap when nothing is ready; the machine calls it when the
    // line is due (NextDueUs), at idle calls and when it looks at the host.
    virtual void Pump() {}
    // When the line next needs its Pump on its own (pc::DUE_NEVER when only
    // the host's descriptors or an idle call bring news).
    virtual int64_t NextDueUs();
    virtual void AddPollFds(std::vector<pollfd>& fds) { (void)fds; }
    // The machine's wait ended; `fds` holds what each descriptor reported.
    virtual void WaitEnded(const std::vector<pollfd>& fds) { (void)fds; }
    // The machine is about to stand still (a child program runs in the
    // foreground): what the port handed over goes to the host now, within a
    // bounded wait, because nothing moves it until the machine runs again.
    virtual void HandOver() {}
    // Closes the host resource (the machine is going down).
    virtual void Close() {}
    // One line for the local screen and messages, e.g. "listen 0.0.0.0:2323".
    virtual std::string Describe() const = 0;

    // Moves whenever something the port should look at happened on the far
    // side: bytes came for it, room opened to send, a modem input changed.
    // A port compares it with what it saw last instead of asking the line at
    // every register access.
    uint32_t Changes() const { return changes_; }
    // When the bytes the line holds for the port began to come (the
    // machine's time when it got them into an empty buffer): a paced port
    // times their arrival from then, not from the last moment it looked.
    int64_t InputSinceUs() const { return inputSinceUs_; }

protected:
    // News for the port: the count moves and the machine steps at its next
    // service point, so the port takes it in.
    void NoteChange();
    // Bytes for the port came; `wasEmpty` when the line held none before.
    void NoteInput(bool wasEmpty);

private:
    uint32_t changes_ = 0;
    int64_t inputSinceUs_ = 0;
};

// The line of COM port index (0-7) built from the settings at boot, or null.
Line* ComLine(int index);
// Replaces the line of a COM port (tests install loopback lines here before
// the port's device is built); the registry owns it.
void SetComLine(int index, std::unique_ptr<Line> line);
// Whether the resident FOSSIL serves COM port index's line (0-7): with
// PC_FOSSIL on it serves every one and no UART is built there, since a line
// has one reader. Decided from the settings alone, so it holds whatever the
// order in which the devices are built.
bool FossilServesComLine(const Settings& settings, int index);
// SetBinary on the line of COM port index (0-7), when it has one: the
// toolkit's call around a file transfer, whichever of the port's UART or
// the FOSSIL serves it.
void SetComLineBinary(int index, bool binary);
// Every COM port's line hands the host what it holds (Line::HandOver).
void HandOverComLines();

}  // namespace pc
