#pragma once
// The modem layer: drives a Hayes-compatible modem on an open port. It builds
// AT commands from the command table, sends them after a pause and paced one
// byte at a time, reads the answer (command echo, verbal response or numeric
// result code), classifies it through the response and code tables, takes
// the connect speed from it, and hangs up by dropping DTR or by the escape
// sequence and the H command.
//
// Status: CommStatus as everywhere in the serial layer. A CONNECT or RING
// leaves 9941 or 9942, which callers take as success; the failure answers
// are reported (19943, 19944, 19945, 19947, 19950); an answer nobody knows
// gives 19940 through the error hook and leaves 9940.

#include <cstdint>
#include <span>

#include "base/text.h"
#include "comm/port.h"

namespace comm {

// --- Tables -----------------------------------------------------------------

// Command flags.
constexpr uint8_t MCF_PREFIX = 0x01;        // put Prefix in front
constexpr uint8_t MCF_END = 0x02;           // end with CommandEnd
constexpr uint8_t MCF_LONG_TIMEOUT = 0x04;  // answer may take LongTimeout (answer, dial)
constexpr uint8_t MCF_NO_EFFECT = 0x08;     // carried in the table, acted on by nothing

struct ModemCommand {
    uint16_t Number;
    const char* Text;
    uint8_t Flags;
};

struct ModemResponse {
    const char* Text;
    uint8_t Class;
};

struct ModemCode {
    uint16_t Code;
    uint16_t SpeedBits;
    uint8_t Class;
};

// Response classes.
constexpr uint8_t MRC_OK = 0;
constexpr uint8_t MRC_CONNECT = 1;
constexpr uint8_t MRC_RING = 2;
constexpr uint8_t MRC_NO_CARRIER = 3;
constexpr uint8_t MRC_ERROR = 4;
constexpr uint8_t MRC_NO_DIALTONE = 6;
constexpr uint8_t MRC_BUSY = 7;
constexpr uint8_t MRC_NO_ANSWER = 8;
constexpr uint8_t MRC_VOICE = 9;
constexpr uint8_t MRC_UNKNOWN = 99;

// Speed bits of the code table.
constexpr uint16_t MSB_RELIABLE = 0x0001;  // error-corrected link
constexpr uint16_t MSB_SPEED_MASK = 0x03FE;

// Command numbers the layer itself uses.
constexpr uint16_t MODEM_CMD_HANG_UP = 7;
constexpr uint16_t MODEM_CMD_ESCAPE = 21;

// "hayes commands", "hayes responses" and "hayes codes", in table order.
extern const std::span<const ModemCommand> HAYES_COMMANDS;
extern const std::span<const ModemResponse> HAYES_RESPONSES;
extern const std::span<const ModemCode> HAYES_CODES;

// The speed that speed bits select; 0 for none.
int32_t SpeedFromBits(uint16_t speedBits);

// --- Configuration constants --------------------------------------------------

constexpr uint16_t MODEM_SHORT_TIMEOUT = 182;  // 10 s: ordinary commands
constexpr uint16_t MODEM_LONG_TIMEOUT = 1092;  // 60 s: answer and dial
constexpr uint16_t MODEM_COMMAND_DELAY = 2;    // ticks before each command
constexpr uint16_t MODEM_PACE_MS = 10;         // between command bytes
constexpr int32_t MODEM_DTR_DROP_TICKS = 8;    // DTR held low to hang up
constexpr int32_t MODEM_GUARD_TICKS = 27;      // silence around the escape, about 1.5 s
constexpr uint8_t MODEM_RESPONSE_END = 0x0D;
constexpr uint8_t MODEM_LINE_END = 0x0A;
constexpr uint8_t MODEM_SPEED_END = '/';
constexpr uint8_t MODEM_COMMAND_END = 0x0D;
constexpr const char* MODEM_PREFIX = "AT";
constexpr std::size_t MODEM_PREFIX_MAX = 10;
// A verbal answer is classified on its first 30 bytes.
constexpr std::size_t MODEM_VERBAL_MAX = 30;

// --- The modem record -------------------------------------------------------

struct ModemRecord {
    SerialPort* Port = nullptr;
    // The command being built, and the last line read from the modem.
    base::Text Cmd;
    bool Verbal = false;
    bool WaitForResponse = true;
    uint8_t ResponseEnd = MODEM_RESPONSE_END;
    uint8_t LineEnd = MODEM_LINE_END;
    uint8_t SpeedEnd = MODEM_SPEED_END;
    uint16_t ShortTimeout = MODEM_SHORT_TIMEOUT;
    uint16_t LongTimeout = MODEM_LONG_TIMEOUT;
    uint16_t CommandDelay = MODEM_COMMAND_DELAY;
    base::Text Prefix;  // at most MODEM_PREFIX_MAX bytes; "AT" from ModemInit
    uint8_t CommandEnd = MODEM_COMMAND_END;
    uint16_t CommandFlags = 0;
    base::Text LastResponse;
    int16_t LastCode = -1;
    // Marks an error-corrected link in a verbal CONNECT; empty, so never
    // found, unless a caller sets one.
    base::Text ReliableMarker;
    bool Reliable = false;
    std::span<const ModemCommand> Commands;
    std::span<const ModemResponse> Responses;
    std::span<const ModemCode> Codes;
    int32_t ConnectSpeed = 0;
};

// --- Operations -------------------------------------------------------------

// A record for the modem on `port`; on failure the reference is none and 8
// is reported.
void ModemInit(ModemRecord*& modem, SerialPort& port);
// Releases the record and sets the reference to none; none is ignored.
void ModemDone(ModemRecord*& modem);

// Command `number` of the table with `arg` in decimal after it (none when
// arg is negative), sent and, unless WaitForResponse is off, answered.
void SendModemCommand(ModemRecord& modem, uint16_t number, int16_t arg);
// Discards waiting input, sends `text` and reads the answer.
void SendAndWait(ModemRecord& modem, const base::Text& text);
// The pause before a command, then the bytes, paced.
void SendCommandText(ModemRecord& modem, const base::Text& text);

// One answer, past any command echo lines: a verbal one in `text`, or a
// numeric one in `code` (-1 when not numeric).
void ReadModemResponse(ModemRecord& modem, base::Text& text, int16_t& code, uint16_t ticks);
// Reads and classifies one answer and sets CommStatus to its status.
void GetModemResponse(ModemRecord& modem, uint16_t ticks);
// The class of a verbal answer: the longest response text it contains.
uint8_t ClassifyVerbal(const ModemRecord& modem, const base::Text& text);
// The speed after "CONNECT", up to ResponseEnd or SpeedEnd; 0 when none.
int32_t ParseConnectSpeed(const ModemRecord& modem, const base::Text& text);
// The status a response class stands for; an unknown class reports 19940.
uint16_t ClassToStatus(ModemRecord& modem, uint8_t responseClass);

// Hangs up, by dropping DTR or by the escape and the H command (with arg).
void ModemHangUp(ModemRecord& modem, int16_t arg, bool byDtr);
// Back to command state: guard time, "+++", guard time, the answer.
void ModemEscape(ModemRecord& modem);

// The first entry with that number, or null.
const ModemCommand* FindModemCommand(const ModemRecord& modem, uint16_t number);

}  // namespace comm
