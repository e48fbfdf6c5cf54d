// The run-time fault trap: host signals and memory exhaustion turned into the
// run time's fault numbers, so the exit chain still runs (the host files are
// written back, the port is released and the terminal restored) however the
// program breaks.
//
// Trapped: SIGFPE (200 division, 205 overflow, 206 underflow, 207 other
// floating point), SIGSEGV and SIGBUS (202 stack overflow, 204 bad pointer),
// operator new running out (203), and the host's termination requests SIGTERM,
// SIGHUP and SIGINT (the chain runs, exit code 128 + signal number).
// SIGPIPE is swallowed so a write to a caller who has gone fails with EPIPE,
// which the line reports as a lost carrier, instead of killing the door
// before it can write the host files back.
//
// Left alone, on purpose:
// - SIGABRT and SIGILL: an abort (a failed assertion, the allocator finding
//   its heap corrupt) or an illegal instruction (a trap the compiler put on
//   undefined behaviour, a jump through a wild code pointer) means the
//   program's own state can no longer be trusted; running the chain would
//   write that state into the host's records. The default action (a core
//   file) is the better report.
// - SIGQUIT: the user's request for a core file.
// - SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ: debugger and resource-limit signals
//   whose default is what their sender asked for.
// - SIGKILL and SIGSTOP cannot be caught.
// - Floating-point underflow and inexact results stay masked: they are the
//   ordinary outcome of real arithmetic, so fault 206 only appears if a
//   program unmasks underflow itself.
#include <execinfo.h>
#include <fenv.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pc/terminal/terminal.h"
#include "runtime/exit.h"

extern "C" const char __executable_start[];
extern "C" const char _etext[];

namespace runtime {

namespace {

// Fault numbers of the run time.
constexpr int FAULT_DIVISION_BY_ZERO = 200;
constexpr int FAULT_STACK_OVERFLOW = 202;
constexpr int FAULT_HEAP_OVERFLOW = 203;
constexpr int FAULT_BAD_POINTER = 204;
constexpr int FAULT_FLOAT_OVERFLOW = 205;
constexpr int FAULT_FLOAT_UNDERFLOW = 206;
constexpr int FAULT_FLOAT_OPERATION = 207;
constexpr int TERMINATION_CODE_BASE = 128;

// The exit chain runs on the alternate stack after a stack overflow, so it
// must hold the whole chain: the fault report through the output pipeline,
// the write-back of the host files, the port release. Pages are only backed
// once touched.
constexpr std::size_t ALT_STACK_BYTES = 2 * 1024 * 1024;
// Linux keeps a gap of 256 pages below the stack's lowest possible address;
// a frame that jumps over the last page can land anywhere in it.
constexpr uintptr_t STACK_GUARD_BYTES = 1024 * 1024 + 64 * 1024;
// Stack overflow accesses land near the stack pointer (a push, a call, a
// probe of a new frame), whatever the stack's limit is.
constexpr uintptr_t STACK_POINTER_WINDOW = 64 * 1024;
// Given back when operator new runs dry, so the exit chain can still
// allocate what its report and write-back need.
constexpr std::size_t MEMORY_CUSHION_BYTES = 1024 * 1024;
// Frames looked at to find the program's own call of operator new.
constexpr int HEAP_FAULT_FRAMES = 32;

struct TrapState {
    bool installed = false;
    void* altStack = nullptr;
    // The main stack: its top and the lowest address it may grow down to
    // (0 when the limit is unlimited).
    uintptr_t stackTop = 0;
    uintptr_t stackLimit = 0;
    void* cushion = nullptr;
    // A fault is being handled: termination requests wait for its chain.
    volatile sig_atomic_t handling = 0;
    // The handler is placing the fault; a fault in there ends at once.
    volatile sig_atomic_t locating = 0;
};
TrapState g_trap;

void FindMainStack() {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::strstr(line, "[stack]") == nullptr) continue;
        unsigned long low = 0, high = 0;
        if (std::sscanf(line, "%lx-%lx", &low, &high) == 2) g_trap.stackTop = high;
        break;
    }
    std::fclose(maps);
    rlimit limit{};
    if (g_trap.stackTop != 0 && getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < g_trap.stackTop)
        g_trap.stackLimit = g_trap.stackTop - limit.rlim_cur;
}

uintptr_t ContextPc(const ucontext_t* context, const siginfo_t* info) {
    (void)info;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(context->uc_mcontext.pc);
#else
    (void)context;
    // SIGFPE at least names the faulting instruction.
    return info->si_signo == SIGFPE ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
#endif
}

uintptr_t ContextSp(const ucontext_t* context) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(context->uc_mcontext.sp);
#else
    (void)context;
    return 0;
#endif
}

bool IsStackOverflow(uintptr_t address, uintptr_t sp) {
    if (sp != 0 && address + STACK_POINTER_WINDOW >= sp && address <= sp + STACK_POINTER_WINDOW) return true;
    if (g_trap.stackLimit == 0) return false;
    const uintptr_t lowest =
        g_trap.stackLimit > STACK_GUARD_BYTES ? g_trap.stackLimit - STACK_GUARD_BYTES : 0;
    return address >= lowest && address < g_trap.stackTop;
}

int FloatFault(int code) {
    switch (code) {
    case FPE_INTDIV:
    // The 8086's divide error covers a quotient too big for its register as
    // well as a zero divisor; the run time has always reported both as 200.
    case FPE_INTOVF:
    case FPE_FLTDIV: return FAULT_DIVISION_BY_ZERO;
    case FPE_FLTOVF: return FAULT_FLOAT_OVERFLOW;
    case FPE_FLTUND: return FAULT_FLOAT_UNDERFLOW;
    default: return FAULT_FLOAT_OPERATION;
    }
}

void OnFault(int signal, siginfo_t* info, void* raw) {
    const auto* context = static_cast<const ucontext_t*>(raw);
    int code = FAULT_BAD_POINTER;
    if (signal == SIGFPE) {
        code = FloatFault(info->si_code);
    } else if (info->si_code > 0 &&
               IsStackOverflow(reinterpret_cast<uintptr_t>(info->si_addr), ContextSp(context))) {
        code = FAULT_STACK_OVERFLOW;
    }
    // The trap itself broke while placing a fault: nothing more can be done.
    if (g_trap.locating) {
        pc::terminal::RestoreHostTerminal();
        _exit(code & 0xFF);
    }
    g_trap.handling = 1;
    g_trap.locating = 1;
    const pc::FarPtr where = CodeLocation(reinterpret_cast<const void*>(ContextPc(context, info)));
    g_trap.locating = 0;
    EndFromSignal(code, where);
}

void OnTermination(int signal) {
    // The program is already ending (host files being written back): a
    // second request from the host must not cut that short.
    if (ExitChainRunning() || g_trap.handling) return;
    g_trap.handling = 1;
    EndFromSignal(TERMINATION_CODE_BASE + signal, pc::FarPtr{});
}

// Swallowing the signal in a handler rather than ignoring it keeps the
// default for child programs: a handler is reset by exec, an ignored signal
// is inherited.
void OnBrokenPipe(int) {}

bool InProgramCode(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    return at >= reinterpret_cast<uintptr_t>(__executable_start) && at < reinterpret_cast<uintptr_t>(_etext);
}

// The program's own call of operator new: the first return address in the
// program's code past the C++ library's allocation routines. With a C++
// library linked into the program there is no such border, and the location
// is the allocation routine's.
pc::FarPtr HeapFaultLocation() {
    void* frames[HEAP_FAULT_FRAMES];
    const int count = backtrace(frames, HEAP_FAULT_FRAMES);
    bool leftProgram = false;
    for (int i = 1; i < count; ++i) {
        if (!InProgramCode(frames[i]))
            leftProgram = true;
        else if (leftProgram)
            return CodeLocation(frames[i]);
    }
    return count > 2 ? CodeLocation(frames[2]) : pc::FarPtr{0xFFFF, 0xFFFF};
}

void OnMemoryExhausted() {
    std::free(g_trap.cushion);
    g_trap.cushion = nullptr;
    RunErrorAt(FAULT_HEAP_OVERFLOW, HeapFaultLocation());
}

void Catch(int signal, void (*handler)(int, siginfo_t*, void*), int flags) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void Catch(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_ONSTACK | flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

} // namespace

void InstallFaultTrap() {
    if (g_trap.installed) return;
    g_trap.installed = true;

    // The alternate stack with a guard page under it, so a chain that
    // overruns it faults instead of writing over other memory.
    const long page = sysconf(_SC_PAGESIZE);
    void* block = mmap(nullptr, ALT_STACK_BYTES + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (block != MAP_FAILED) {
        mprotect(block, page, PROT_NONE);
        g_trap.altStack = block;
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(block) + page;
        stack.ss_size = ALT_STACK_BYTES;
        sigaltstack(&stack, nullptr);
    }
    FindMainStack();

    // The handler's own needs, taken now while memory and the loader are
    // in order: backtrace loads the unwinder on its first call.
    void* frames[2];
    backtrace(frames, 2);
    g_trap.cushion = std::malloc(MEMORY_CUSHION_BYTES);
    std::set_new_handler(OnMemoryExhausted);

    // SA_NODEFER: a fault inside the chain comes back to the handler, which
    // then ends the process at once with that fault's number, instead of
    // the kernel killing it without an exit code.
    Catch(SIGFPE, OnFault, SA_NODEFER);
    Catch(SIGSEGV, OnFault, SA_NODEFER);
    Catch(SIGBUS, OnFault, SA_NODEFER);
    Catch(SIGTERM, OnTermination, 0);
    Catch(SIGHUP, OnTermination, 0);
    Catch(SIGINT, OnTermination, 0);
    Catch(SIGPIPE, OnBrokenPipe, SA_RESTART);

    // The run time stops on floating-point overflow, invalid operations and
    // division by zero; the host masks them all by default.
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO);
}

} // namespace runtime
