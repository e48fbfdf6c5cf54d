#pragma once
// The program's end: the exit chain, the exit code and the run-time fault
// state. Every way out (the normal end, Halt, a run-time fault, a fatal host
// signal) runs the chain, so each module's clean-up happens exactly once.

#include <cstdint>

#include "pc/core/memory.h"

namespace runtime {

// One routine reference. A module that links itself in keeps the value it
// found and puts it back first thing when it runs, so the chain goes on:
//
//     static runtime::ExitRoutine g_previousExit;
//     void PortExit() { runtime::ExitProc = g_previousExit; ... }
//     void InitPorts() { g_previousExit = runtime::ExitProc; runtime::ExitProc = PortExit; }
//
// The chain therefore runs in the reverse order of linking. The run time
// takes each routine off the chain before calling it, so a routine that
// forgets to put the previous value back ends the chain early but never runs
// twice.
using ExitRoutine = void (*)();
extern ExitRoutine ExitProc;

// The code the process ends with; a run-time fault sets it to the fault
// number. An exit routine may change it (the fault report sets 0 once it has
// told the caller).
extern int ExitCode;
// Set (not null) when a run-time fault ended the program: the faulting code
// address relative to the program image, as segment (high half) and offset
// (low half). An exit routine that has reported the fault clears it; a fault
// still set after the chain is printed as "Runtime error N at SSSS:OOOO.".
extern pc::FarPtr ErrorAddr;

// Ends the program with `code`: clears ErrorAddr (a deliberate end is no
// fault), sets ExitCode, runs the exit chain until it is empty, flushes the
// host's standard streams, takes the machine down, prints a fault still set
// and ends the process with ExitCode's low 8 bits, as DOS passes it on.
//
// Called from inside an exit routine it does not start over: it changes the
// exit code and carries on with the rest of the chain.
[[noreturn]] void Halt(int code = 0);
// Records the fault number and the caller's location, then ends the program
// as Halt does (without clearing the location).
[[noreturn]] void RunError(uint8_t code);
// The same with an explicit location (the fault trap's path, and helpers that
// report on behalf of their own caller).
[[noreturn]] void RunErrorAt(uint8_t code, pc::FarPtr location);

// True from the start of the exit chain until the process ends.
bool ExitChainRunning();

// Turns a host code address into the program-relative segment:offset form:
// the address minus the start of the program image (for a position-independent
// program that is the address addr2line takes); an address inside a shared
// library is given relative to that library. Never null: an address that maps
// to 0000:0000 or cannot be placed is given as FFFF:FFFF.
pc::FarPtr CodeLocation(const void* address);

// Installs the run-time fault trap: host signals (division by zero, bad
// memory access, stack overflow, floating-point faults, termination requests)
// are caught on an alternate stack and end the program through the exit
// chain, and memory exhaustion in operator new becomes fault 203. The program
// entry calls this once; tests that check a fault do so in a child process.
void InstallFaultTrap();

// The fault trap's way out: ends the program from a host signal handler.
// With a fault number and location it is RunErrorAt, with a null location a
// Halt (a termination request); the process then ends with _exit, and a chain
// that does not finish within a bounded time is cut off. A fault that arrives
// while the chain already runs ends the process at once with its number.
[[noreturn]] void EndFromSignal(int code, pc::FarPtr location);

} // namespace runtime
