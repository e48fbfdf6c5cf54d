#pragma once
// The program's end: the exit chain, the exit code and the run-time fault
// state. Every way out (the normal end, Halt, a run-time fault, a fatal host
// signal) runs the chain, so each module's clean-up happens exactly once.

#include <cstdint>

#include "pc/memory.h"

namespace runtime {

// One routine reference. A module that links itself in keeps the value it
// found and puts it back first thing when it runs, so the chain goes on.
using ExitRoutine = void (*)();
extern ExitRoutine ExitProc;

// The code the process ends with; a run-time fault sets it to the fault number.
extern int ExitCode;
// Set (not null) when a run-time fault ended the program: the faulting code
// address relative to the program image, as segment (high half) and offset
// (low half).
extern pc::FarPtr ErrorAddr;

// Runs the exit chain until it is empty, flushes, reports a fault still set
// ("Runtime error N at SSSS:OOOO."), takes the machine down and ends the
// process with ExitCode (its low 8 bits, as DOS passes it on).
[[noreturn]] void Halt(int code = 0);
// Records the fault number and the caller's location, then halts.
[[noreturn]] void RunError(uint8_t code);
// The same with an explicit location (the fault trap's path).
[[noreturn]] void RunErrorAt(uint8_t code, pc::FarPtr location);

// Turns a host code address into the program-relative segment:offset form.
pc::FarPtr CodeLocation(const void* address);

// Installs the run-time fault trap: host signals (division by zero, bad
// memory access, stack overflow, floating-point faults, termination requests)
// are caught on an alternate stack and end the program through RunErrorAt, and
// memory exhaustion in operator new becomes fault 203. The program entry
// calls this once; tests that check a fault do so in a child process.
void InstallFaultTrap();

}  // namespace runtime
