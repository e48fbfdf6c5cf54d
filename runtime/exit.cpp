#include "runtime/exit.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pc/core/machine.h"
#include "pc/terminal/terminal.h"
#include "pc/core/settings.h"

namespace runtime {

ExitRoutine ExitProc = nullptr;
int ExitCode = 0;
pc::FarPtr ErrorAddr{};

namespace {

// A routine that keeps linking itself back in would run the chain forever;
// no real program has anywhere near this many modules.
constexpr int MAX_EXIT_ROUTINES = 1024;
// Real seconds a chain started by a host signal may take. The chain then runs
// in a signal handler, possibly on top of interrupted library code that holds
// a lock; a chain that hangs there is cut off rather than left hanging the
// node. Well above what the write-back of the host files and a port drain
// need.
constexpr unsigned SIGNAL_CHAIN_LIMIT_SECONDS = 30;

struct ExitState {
    bool chainRunning = false;
    bool finishing = false;  // chain done: flushing, machine going down
    bool exiting = false;    // inside the process exit itself
    bool fromSignal = false; // the end began in a host signal handler
    int routinesRun = 0;
};
ExitState g_exit;

// Everything below may run in a signal handler, so the fault line is built by
// hand and written with write(2).
std::size_t FormatRuntimeError(char* buffer, int code, pc::FarPtr location) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::size_t n = 0;
    for (char c : std::string_view("Runtime error "))
        buffer[n++] = c;
    unsigned value = code < 0 ? 0u - static_cast<unsigned>(code) : static_cast<unsigned>(code);
    if (code < 0) buffer[n++] = '-';
    char digits[12];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        buffer[n++] = digits[--count];
    for (char c : std::string_view(" at "))
        buffer[n++] = c;
    for (int shift = 12; shift >= 0; shift -= 4)
        buffer[n++] = HEX[(location.segment >> shift) & 0xF];
    buffer[n++] = ':';
    for (int shift = 12; shift >= 0; shift -= 4)
        buffer[n++] = HEX[(location.offset >> shift) & 0xF];
    buffer[n++] = '.';
    buffer[n++] = '\n';
    return n;
}

// The fault line goes to standard output, where the DOS run time put it,
// unless standard output is the caller's line: then it goes to standard error
// so the caller's byte stream is left alone.
int FaultLineDescriptor() {
    for (const std::string& line : pc::MachineSettings().com)
        if (line.starts_with("stdio")) return STDERR_FILENO;
    return STDOUT_FILENO;
}

void WriteRuntimeError(int code, pc::FarPtr location) {
    char line[64];
    const std::size_t length = FormatRuntimeError(line, code, location);
    const int fd = FaultLineDescriptor();
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, line + done, length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void EndProcess() {
    const int status = ExitCode & 0xFF;
    // std::exit runs the host's own clean-up (static destructors, atexit);
    // from a signal handler, or a second time, only _exit is safe.
    if (g_exit.fromSignal || g_exit.exiting) _exit(status);
    g_exit.exiting = true;
    std::exit(status);
}

[[noreturn]] void Finish() {
    // A Halt from the machine's own shutdown: the code is set, just end.
    if (g_exit.finishing) EndProcess();
    g_exit.finishing = true;
    std::fflush(nullptr);
    // The machine goes down before the fault line is written: the terminal
    // is back in its normal mode and off the alternate screen by then, so the
    // line stays visible after the program has gone.
    pc::Shutdown();
    if (!ErrorAddr.IsNull()) WriteRuntimeError(ExitCode, ErrorAddr);
    EndProcess();
}

// Runs what is left of the chain. Re-entered when an exit routine calls Halt
// or RunError: the inner call carries on with the routines not yet run, and
// the outer one never resumes, so each routine runs at most once.
[[noreturn]] void Terminate() {
    if (g_exit.finishing) Finish();
    g_exit.chainRunning = true;
    while (ExitProc != nullptr && g_exit.routinesRun < MAX_EXIT_ROUTINES) {
        const ExitRoutine routine = ExitProc;
        ExitProc = nullptr;
        ++g_exit.routinesRun;
        routine();
    }
    Finish();
}

[[noreturn]] void EndAtOnce(int code, pc::FarPtr location) {
    g_exit.fromSignal = true;
    ExitCode = code;
    // No time for the machine's shutdown, but the sysop's terminal must not
    // be left in raw mode on the alternate screen.
    pc::terminal::RestoreHostTerminal();
    if (!location.IsNull()) WriteRuntimeError(code, location);
    _exit(code & 0xFF);
}

// The chain a host signal started has overrun its time.
void OnChainOverrun(int) {
    EndAtOnce(ExitCode, ErrorAddr);
}

void LimitChainTime() {
    struct sigaction action {};
    action.sa_handler = OnChainOverrun;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarm(SIGNAL_CHAIN_LIMIT_SECONDS);
}

} // namespace

void Halt(int code) {
    ErrorAddr = {};
    ExitCode = code;
    Terminate();
}

void RunError(uint8_t code) {
    RunErrorAt(code, CodeLocation(__builtin_return_address(0)));
}

void RunErrorAt(uint8_t code, pc::FarPtr location) {
    // A null location would read as "no fault" to every exit routine.
    ErrorAddr = location.IsNull() ? pc::FarPtr{0xFFFF, 0xFFFF} : location;
    ExitCode = code;
    Terminate();
}

bool ExitChainRunning() {
    return g_exit.chainRunning;
}

void EndFromSignal(int code, pc::FarPtr location) {
    // The state is already coming apart: a fault in an exit routine or while
    // the machine goes down, or a chain that overran its time.
    if (g_exit.chainRunning || g_exit.finishing || g_exit.fromSignal) EndAtOnce(code, location);
    g_exit.fromSignal = true;
    LimitChainTime();
    if (location.IsNull()) Halt(code);
    RunErrorAt(static_cast<uint8_t>(code), location);
}

} // namespace runtime
