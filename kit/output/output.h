#pragma once
// The output pipeline: every text the toolkit and the door show the caller
// goes through WriteText or WriteLine: carrier test, pipe codes, macros, @X
// codes, the local screen through the ANSI emulator, then the port, each
// byte as soon as it has room. Operations built on the writes send the ANSI sequences for clearing,
// positioning, saving the cursor and setting a colour.

#include <cstdint>

#include "base/text.h"

namespace kit {

using base::Text;

void WriteText(const Text& text);
// True when no step of the pipeline would change the text (no code a
// translator that is on would act on, no BEL in quiet mode): WriteText then
// shows and sends it as it is, and splitting it into smaller writes would
// change nothing the caller or the local screen gets.
bool PassesUnchanged(const Text& text);
void WriteLine(const Text& text);
void NewLine();
void ClearScreen();
void MoveCursor(uint8_t column, uint8_t row);
void AnsiSaveCursor();
void AnsiRestoreCursor();
void SetColour(uint8_t foreground, uint8_t background);
// Waits (releasing the time slice) until the port takes one more byte. A
// caller who hangs up while it waits ends the program as the carrier test
// does (exit code 99); with the carrier test off it waits as long as it
// takes. Without a port to talk to (local mode, before the start-up opened
// it, after the exit released it) the byte goes nowhere.
void SendByte(uint8_t byte);
// Waits, up to `ticks`, until what the caller has been sent has left the
// port's ring and its UART: the port's output stands still once the port is
// let go (at the program's end, around a child program). Nothing without a
// port to talk to or without a carrier.
void DrainCallerOutput(uint16_t ticks);
// The local half of a write: BEL removed in quiet mode, then the emulator.
// The text is changed in place so the port gets the same bytes.
void WriteLocal(Text& text);
void DiscardInput();
void DiscardOutput();
void DiscardAll();

// Local console output only (no codes, no port): the banner, the switch
// help, the fatal reports.
void ConsoleWrite(const Text& text);
void ConsoleWriteLine(const Text& text);

// The carrier test every write starts with: with CarrierCheck on and no
// carrier, "No carrier..., Exiting with error level 99." on the local screen
// and exit code 99. Also the first step of every key wait.
void CheckCarrier();

}  // namespace kit
