#include "kit/output/output.h"

#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/timers.h"
#include "kit/console/keys.h"
#include "kit/core/kit_state.h"
#include "kit/output/colour_codes.h"
#include "kit/output/macros.h"
#include "kit/screen/ansi.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/console.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "runtime/exit.h"

namespace kit {

namespace {

constexpr char ESC = '\x1b';
constexpr uint8_t BEL = 7;
constexpr uint8_t PIPE = '|';
constexpr uint8_t AT = '@';
constexpr uint8_t PIPE_BACKGROUND_BASE = 40;
constexpr int EXIT_CARRIER_LOST = 99;
constexpr const char* CARRIER_LOST_MESSAGE = "No carrier..., Exiting with error level 99.";

Text EscapeSequence(const char* rest) {
    Text out;
    out += ESC;
    out += rest;
    return out;
}

// The caller's port when the door has one to talk to: none in local mode,
// and none before the start-up opened it or after the exit released it.
comm::SerialPort* CallerPort() {
    return KitState.LocalMode ? nullptr : KitState.Port;
}

bool CarrierLost() {
    comm::SerialPort* port = CallerPort();
    return KitState.CarrierCheck && port != nullptr && !comm::CarrierDetect(*port);
}

[[noreturn]] void EndForLostCarrier() {
    ConsoleWriteLine(CARRIER_LOST_MESSAGE);
    runtime::Halt(EXIT_CARRIER_LOST);
}

void RemoveBells(Text& text) {
    if (!text.Contains(BEL)) return;
    Text kept;
    for (std::size_t i = 1; i <= text.Length(); ++i)
        if (text.At(i) != BEL) kept += static_cast<char>(text.At(i));
    text = kept;
}

// Waits, as SendByte does, while the port has no room.
void WaitForRoom() {
    if (CarrierLost()) EndForLostCarrier();
    GiveUpTimeSlice();
}

// The bytes in order, as SendByte would send them one after another: what
// the port has room for goes in one go.
void SendToCaller(const Text& out) {
    comm::SerialPort* port = CallerPort();
    if (port == nullptr) return;
    const uint8_t* bytes = out.Data();
    uint16_t left = static_cast<uint16_t>(out.Length());
    while (left > 0) {
        const uint16_t taken = comm::TxPutSome(*port, bytes, left);
        bytes += taken;
        left = static_cast<uint16_t>(left - taken);
        if (left > 0) WaitForRoom();
    }
}

void Write(const Text& text, bool lineEnd) {
    CheckCarrier();
    // A text that no step below would change goes as it is, without its
    // copy: the local half is then the emulator alone.
    if (!lineEnd && PassesUnchanged(text)) {
        AnsiWrite(text);
        SendToCaller(text);
        return;
    }
    Text out = text;
    // The order matters: a macro's value is searched for @X codes but not
    // for pipe codes, and no pipe code can make a macro.
    if (KitState.PipeCodesOn && out.Contains(PIPE)) TranslatePipeCodes(out);
    if (KitState.MacrosOn && out.Contains(AT)) ExpandMacros(out);
    if (KitState.AtXCodesOn && out.Contains(AT)) TranslateAtXCodes(out);
    if (lineEnd) out += "\r\n";
    WriteLocal(out);
    SendToCaller(out);
}

}  // namespace

void CheckCarrier() {
    if (CarrierLost()) EndForLostCarrier();
}

bool PassesUnchanged(const Text& text) {
    return !((KitState.PipeCodesOn && text.Contains(PIPE)) ||
             ((KitState.MacrosOn || KitState.AtXCodesOn) && text.Contains(AT)) ||
             (KitState.QuietMode && text.Contains(BEL)));
}

void WriteText(const Text& text) {
    Write(text, false);
}

void WriteLine(const Text& text) {
    Write(text, true);
}

void NewLine() {
    WriteText("\r\n");
}

void ClearScreen() {
    WriteText(EscapeSequence("[2J"));
}

void MoveCursor(uint8_t column, uint8_t row) {
    Text sequence = EscapeSequence("[");
    sequence += IntToText(row, 0);
    sequence += ';';
    sequence += IntToText(column, 0);
    sequence += 'H';
    WriteText(sequence);
}

void AnsiSaveCursor() {
    WriteText(EscapeSequence("[s"));
}

void AnsiRestoreCursor() {
    WriteText(EscapeSequence("[u"));
}

void SetColour(uint8_t foreground, uint8_t background) {
    if (!KitState.AnsiCaller) return;
    Text codes;
    codes += static_cast<char>(PIPE);
    codes += TwoDigits(foreground);
    codes += static_cast<char>(PIPE);
    codes += TwoDigits(static_cast<uint16_t>(background + PIPE_BACKGROUND_BASE));
    // The colour is made of pipe codes, so it must work even while the
    // caller of SetColour has them switched off.
    const bool pipeCodes = KitState.PipeCodesOn;
    KitState.PipeCodesOn = true;
    WriteText(codes);
    KitState.PipeCodesOn = pipeCodes;
}

void SendByte(uint8_t byte) {
    comm::SerialPort* port = CallerPort();
    if (port == nullptr) return;
    // The interrupt routine makes room as the line takes bytes. A caller who
    // hangs up stops the line for good, so the wait ends as the carrier test
    // ends every write; with the carrier test off it waits as long as it takes.
    while (!comm::DriverTable.OutputReady(*port))
        WaitForRoom();
    comm::DriverTable.TxPut(*port, byte);
}

void DrainCallerOutput(uint16_t ticks) {
    comm::SerialPort* port = CallerPort();
    if (port == nullptr || !comm::CarrierDetect(*port) || comm::TransmitterEmpty(*port)) return;
    comm::TxDrainToLine(*port, ticks);
}

void WriteLocal(Text& text) {
    if (KitState.QuietMode) RemoveBells(text);
    AnsiWrite(text);
}

void DiscardInput() {
    {
        // The keyboard interrupt moves the same pointers.
        pc::InterruptGuard guard;
        pc::WriteWord(pc::bda::SEGMENT, pc::bda::KEYBOARD_HEAD,
                      pc::ReadWord(pc::bda::SEGMENT, pc::bda::KEYBOARD_TAIL));
    }
    if (comm::SerialPort* port = CallerPort()) comm::RxDiscard(*port);
}

void DiscardOutput() {
    if (comm::SerialPort* port = CallerPort()) comm::TxDiscard(*port);
}

void DiscardAll() {
    DiscardOutput();
    DiscardInput();
}

void ConsoleWrite(const Text& text) {
    Text out = text;
    // Quiet mode silences every bell, the local reports' too.
    if (KitState.QuietMode) RemoveBells(out);
    pc::console::Write(out.View());
}

void ConsoleWriteLine(const Text& text) {
    Text out = text;
    if (KitState.QuietMode) RemoveBells(out);
    pc::console::WriteLine(out.View());
}

}  // namespace kit
