// The modem record, sending commands and hanging up.

#include "comm/modem.h"

#include <string>

#include "comm/alloc.h"
#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/status.h"
#include "comm/timers.h"
#include "pc/core/trace.h"

namespace comm {

namespace {

constexpr uint8_t CR = 0x0D;

base::Text Decimal(int32_t value) {
    return base::Text(std::to_string(value));
}

}  // namespace

void ModemInit(ModemRecord*& modem, SerialPort& port) {
    CommStatus = ST_OK;
    modem = NewChecked<ModemRecord>();
    if (modem == nullptr) {
        DriverTable.ReportError(port, ST_NO_MEMORY);
        return;
    }
    modem->Port = &port;
    modem->Prefix = MODEM_PREFIX;
    modem->Commands = HAYES_COMMANDS;
    modem->Responses = HAYES_RESPONSES;
    modem->Codes = HAYES_CODES;
}

void ModemDone(ModemRecord*& modem) {
    DisposeChecked(modem);
}

void SendModemCommand(ModemRecord& modem, uint16_t number, int16_t arg) {
    CommStatus = ST_OK;
    const ModemCommand* command = FindModemCommand(modem, number);
    if (command == nullptr) {
        DriverTable.ReportError(*modem.Port, Reported(ST_BAD_MODEM_COMMAND));
        return;
    }
    modem.Cmd = base::Text();
    if (command->Flags & MCF_PREFIX) modem.Cmd.Append(modem.Prefix);
    modem.Cmd.Append(command->Text);
    if (arg >= 0) modem.Cmd.Append(Decimal(arg));
    modem.CommandFlags = command->Flags;
    SendAndWait(modem, base::Text(modem.Cmd));
}

// A command that did not go out whole (aborted, or the ring refused a byte)
// gets no answer worth waiting for, and its status must reach the caller
// rather than be replaced by that of a wait for nothing.
void SendAndWait(ModemRecord& modem, const base::Text& text) {
    SerialPort& port = *modem.Port;
    RxDiscard(port);
    SendCommandText(modem, text);
    if (CommStatus == ST_OK && modem.WaitForResponse)
        GetModemResponse(modem,
                         (modem.CommandFlags & MCF_LONG_TIMEOUT) ? modem.LongTimeout : modem.ShortTimeout);
    modem.CommandFlags = 0;
}

void SendCommandText(ModemRecord& modem, const base::Text& text) {
    SerialPort& port = *modem.Port;
    CommStatus = ST_OK;
    if (modem.CommandDelay != 0) {
        TickTimer timer;
        SetTimer(timer, modem.CommandDelay);
        while (!WaitEnded(port, timer)) {
        }
        if (StatusIs(CommStatus, ST_USER_ABORT)) {
            DriverTable.ReportError(port, Reported(ST_USER_ABORT));
            return;
        }
        CommStatus = ST_OK;
    }
    if (pc::TraceOn(pc::TraceCategory::Modem))
        pc::Trace(pc::TraceCategory::Modem, "send \"%s\"", text.Str().c_str());
    base::Text out = text;
    if ((modem.CommandFlags & MCF_END) && !out.Contains(CR) && out.Length() < base::Text::MAX_LENGTH)
        out.Append(modem.CommandEnd);
    // Stops at a byte the port refuses: the rest would make a different
    // command (a dial string without one of its digits).
    for (std::size_t i = 1; i <= out.Length(); ++i) {
        DelayMs(MODEM_PACE_MS);
        DriverTable.TxPut(port, out.At(i));
        if (CommStatus != ST_OK) return;
    }
}

void ModemHangUp(ModemRecord& modem, int16_t arg, bool byDtr) {
    SerialPort& port = *modem.Port;
    CommStatus = ST_OK;
    if (byDtr) {
        SetDtrLine(port, false);
        DelayTicks(MODEM_DTR_DROP_TICKS);
        SetDtrLine(port, true);
    } else {
        ModemEscape(modem);
        if (!StatusIs(CommStatus, ST_USER_ABORT)) SendModemCommand(modem, MODEM_CMD_HANG_UP, arg);
    }
    modem.ConnectSpeed = 0;
}

// The modem takes "+++" for the escape only with a guard time of silence on
// either side; its answer comes after the second one. A user abort ends the
// sequence where it happens.
void ModemEscape(ModemRecord& modem) {
    SerialPort& port = *modem.Port;
    const bool savedWait = modem.WaitForResponse;
    modem.WaitForResponse = false;
    const ModemCommand* command = FindModemCommand(modem, MODEM_CMD_ESCAPE);
    if (command == nullptr) {
        DriverTable.ReportError(port, Reported(ST_BAD_MODEM_COMMAND));
        modem.WaitForResponse = savedWait;
        return;
    }
    modem.Cmd = command->Text;
    modem.CommandFlags = command->Flags;
    const base::Text escape = modem.Cmd;
    DelayTicks(MODEM_GUARD_TICKS);
    SendAndWait(modem, escape);
    if (!StatusIs(CommStatus, ST_USER_ABORT)) {
        DelayTicks(MODEM_GUARD_TICKS);
        WaitForString(port, escape, modem.CommandDelay);
        if (!StatusIs(CommStatus, ST_USER_ABORT)) GetModemResponse(modem, modem.CommandDelay);
    }
    modem.WaitForResponse = savedWait;
}

}  // namespace comm
