#pragma once
// Port-level operations: waits with time-out and user abort, string readers,
// string and block writers, draining, and one-line wrappers for the modem
// lines, carrier, buffer counts, flushing and port options. Everything is
// built from driver-table calls, so it works with whichever driver opened the
// port; where the drivers differ (whether RxPeek can look at any depth) the
// port's CanPeek flag decides.
//
// Failures follow the layer's rule: each operation that can fail clears
// CommStatus on entry, a wait stores the plain ST_TIMEOUT or ST_USER_ABORT
// while it waits, and the routine owning the wait reports it through the
// driver's ReportError (12923, 12926) before returning.
//
// Every polling loop here idles the machine once per pass (through the timer
// read in WaitEnded), so the port fills and drains while the caller waits.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/text.h"
#include "comm/port.h"
#include "comm/timers.h"

namespace comm {

// A set of the 256 byte values: value c is bit (c mod 8) of byte (c div 8).
// An empty set means no delimiters.
struct DelimiterSet {
    std::array<uint8_t, 32> Bits{};

    DelimiterSet() = default;
    DelimiterSet(std::initializer_list<uint8_t> values);
    bool Has(uint8_t c) const { return (Bits[c >> 3] >> (c & 7)) & 1; }
    void Add(uint8_t c) { Bits[c >> 3] = static_cast<uint8_t>(Bits[c >> 3] | (1u << (c & 7))); }
    bool Empty() const;
};

// The set with each ASCII letter added in its other case, so delimiters
// match letters of either case.
DelimiterSet FoldSetCase(const DelimiterSet& set);

// --- Waits ------------------------------------------------------------------

// True when the timer has run out (CommStatus ST_TIMEOUT) or the port's
// abort check asks to stop (ST_USER_ABORT); the codes are stored plain.
bool WaitEnded(SerialPort& port, const TickTimer& timer);
// One byte within `ticks`; ch is FFh when none came.
void GetCharTimeout(SerialPort& port, uint8_t& ch, uint16_t ticks);
// The n-th unread byte (n = 1 is the oldest) within `ticks`, left unread.
void PeekCharTimeout(SerialPort& port, uint8_t& ch, uint16_t n, uint16_t ticks);

// --- String readers ---------------------------------------------------------

// Whether a whole string is buffered: maxLen bytes (when maxLen is above 0),
// a byte of the set, or 255 bytes (a read then ends on ST_STRING_OVERRUN).
// Needs CanPeek; without it reports 18910 and answers false.
bool DelimiterPending(SerialPort& port, uint8_t maxLen, const DelimiterSet& delimiters);
// Reads a string from what is buffered now: up to and including a byte of
// the set, or maxLen bytes (0: no limit but the 255 of a string).
void ReadDelimitedNow(SerialPort& port, base::Text& str, uint8_t maxLen, const DelimiterSet& delimiters);
// The same, waiting up to `ticks` for the string to arrive.
void ReadDelimited(SerialPort& port, base::Text& str, uint8_t maxLen, const DelimiterSet& delimiters,
                   uint16_t ticks);
// Reads and discards input until `str` has come in, within `ticks`.
void WaitForString(SerialPort& port, const base::Text& str, uint16_t ticks);

// --- Writers ----------------------------------------------------------------

// The bytes of `str` through TxPut. Any length: callers that write
// Text pass its View().
void TxPutString(SerialPort& port, std::string_view str);
// `len` bytes through TxPut; `written` is how many went.
void PutBlock(SerialPort& port, const uint8_t* buf, uint16_t len, uint16_t& written);
// `len` bytes copied straight into the output ring in one go (a port without
// CanPeek has no ring of its own and goes through PutBlock).
void TxPutBlock(SerialPort& port, const uint8_t* buf, uint16_t len, uint16_t& written);
// As many of `len` bytes as the output takes now, in order, and the count
// taken: never waits and reports nothing for the rest (a writer that must
// send everything waits and tries again). A ring goes in one copy, a FOSSIL
// port in block writes.
uint16_t TxPutSome(SerialPort& port, const uint8_t* buf, uint16_t len);
// Waits up to `ticks` for the output ring to empty.
void TxDrain(SerialPort& port, uint16_t ticks);
// Waits up to `ticks` in all for the output ring and then the transmitter
// itself to empty: a UART's FIFO and shift register, a FOSSIL's own buffer
// (which no ring of this driver's holds), and on the virtual PC a paced
// line's bytes still on their way.
void TxDrainToLine(SerialPort& port, uint16_t ticks);

// --- Wrappers ---------------------------------------------------------------

void RxDiscard(SerialPort& port);
void TxDiscard(SerialPort& port);
uint16_t RxPending(SerialPort& port);
uint16_t TxPending(SerialPort& port);
uint16_t TxRoom(SerialPort& port);
void EnableHardwareFlow(SerialPort& port, uint16_t stopLevel, uint16_t startLevel, uint16_t options);
// Each changes one line and keeps the other as last written.
void SetDtrLine(SerialPort& port, bool on);
void SetRtsLine(SerialPort& port, bool on);
// The modem status as the driver has it; afterwards only the bits of
// keepMask stay set in the port's ModemStatus (clearing the change bits).
uint8_t ModemStatusMasked(SerialPort& port, uint8_t keepMask);
bool CarrierDetect(SerialPort& port);
// The transmitter has sent its last bit.
bool TransmitterEmpty(SerialPort& port);
// A null routine puts back the default that never aborts.
void SetAbortCheck(SerialPort& port, AbortRoutine func);
// The option setters never touch the driver's own bit (OPT_DRIVER_PRIVATE).
void SetPortOption(SerialPort& port, uint16_t bits);
void ClearPortOption(SerialPort& port, uint16_t bits);
bool PortOptionSet(const SerialPort& port, uint16_t bits);

// Start-up of the module; it keeps no state, so there is nothing to reset.
void InitPortLayer();

}  // namespace comm
