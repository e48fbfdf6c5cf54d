// The fault trap: real host faults in a child, each mapped to its fault
// number and placed in the code that caused it, with the exit chain run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/exit.h"
#include "tests/runtime/exit_child.h"
#include "tests/support/support.h"

namespace {

using exit_testing::ExpectLocationIn;
using exit_testing::Mark;
using exit_testing::ParseRuntimeError;
using exit_testing::RunInChild;

// The address sanitizer's allocator reports exhaustion itself and never
// calls the new handler.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool OWN_ALLOCATOR = false;
#else
constexpr bool OWN_ALLOCATOR = true;
#endif

// What the chain saw: the exit code and whether a fault was set.
void MarkChain() {
    std::string text = "chain ";
    text += std::to_string(runtime::ExitCode);
    text += runtime::ErrorAddr.IsNull() ? " clean\n" : " fault\n";
    Mark(text);
}

// Values the compiler cannot see through, so the faults happen at run time.
volatile int g_zero = 0;
volatile double g_zeroReal = 0.0;
volatile double g_huge = 1e308;
volatile int* volatile g_nullPointer = nullptr;
volatile std::size_t g_impossibleSize = std::size_t{1} << 62;
volatile int g_sink = 0;
volatile double g_realSink = 0.0;
// Set up by the row that needs it before the fault.
volatile char* volatile g_target = nullptr;

// The faults below are the point: the undefined-behaviour sanitizer, which
// would stop the program at each before the processor faults, stays out.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void DivideIntegers() {
    g_sink = 10 / g_zero;
}
[[gnu::noinline, gnu::no_sanitize("undefined")]] void DivideReals() {
    g_realSink = 1.0 / g_zeroReal;
}
[[gnu::noinline, gnu::no_sanitize("undefined")]] void OverflowReal() {
    g_realSink = g_huge * 10.0;
}
[[gnu::noinline, gnu::no_sanitize("undefined")]] void InvalidReal() {
    g_realSink = g_zeroReal / g_zeroReal;
}
[[gnu::noinline, gnu::no_sanitize("undefined")]] void WriteThroughNull() {
    *g_nullPointer = 1;
}
[[gnu::noinline, gnu::no_sanitize("undefined")]] void ReadTarget() {
    g_sink = *g_target;
}

volatile int g_depthLimit = 1 << 30;
[[gnu::noinline]] int Recurse(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth >= g_depthLimit) return 0;
    return Recurse(depth + 1) + frame[0];
}
void OverflowStack() {
    g_sink = Recurse(0);
}

[[gnu::noinline]] void AllocateTooMuch() {
    char* p = static_cast<char*>(::operator new(g_impossibleSize));
    p[0] = 1;
    g_sink = p[0];
    ::operator delete(p);
}

void ProtectPage() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    g_target = static_cast<volatile char*>(page);
}

// A mapping longer than its file: touching the part past the end is SIGBUS.
void MapPastEndOfFile() {
    static testing_support::TempDir dir;
    const int fd = open(dir.File("empty").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    g_target = static_cast<volatile char*>(page);
}

TEST(FaultTrap, HostFaultsBecomeFaultNumbersAtTheFaultingCode) {
    struct Row {
        const char* name;
        void (*prepare)();
        void (*fault)();
        const void* faultingCode;
        int code;
    };
    const Row rows[] = {
        {"integer division by zero", nullptr, DivideIntegers, reinterpret_cast<const void*>(&DivideIntegers),
         200},
        {"real division by zero", nullptr, DivideReals, reinterpret_cast<const void*>(&DivideReals), 200},
        {"real overflow", nullptr, OverflowReal, reinterpret_cast<const void*>(&OverflowReal), 205},
        {"invalid real operation", nullptr, InvalidReal, reinterpret_cast<const void*>(&InvalidReal), 207},
        {"write through null", nullptr, WriteThroughNull, reinterpret_cast<const void*>(&WriteThroughNull),
         204},
        {"read of a protected page", ProtectPage, ReadTarget, reinterpret_cast<const void*>(&ReadTarget),
         204},
        {"read past a mapped file", MapPastEndOfFile, ReadTarget, reinterpret_cast<const void*>(&ReadTarget),
         204},
        {"stack overflow", nullptr, OverflowStack, reinterpret_cast<const void*>(&Recurse), 202},
        {"memory exhausted", nullptr, AllocateTooMuch, reinterpret_cast<const void*>(&AllocateTooMuch), 203},
    };
    for (const Row& row : rows) {
        if (row.code == 203 && !OWN_ALLOCATOR) continue;
        SCOPED_TRACE(row.name);
        const auto r = RunInChild([&] {
            if (row.prepare != nullptr) row.prepare();
            runtime::InstallFaultTrap();
            runtime::ExitProc = MarkChain;
            row.fault();
        });
        EXPECT_EQ(r.exitCode, row.code) << "signal " << r.signal << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "chain " + std::to_string(row.code) + " fault\n");
        ExpectLocationIn(r.out, row.faultingCode, row.code);
    }
}

TEST(FaultTrap, TerminationRequestsRunTheChainWithoutAFault) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const auto r = RunInChild([&] {
            runtime::InstallFaultTrap();
            runtime::ExitProc = MarkChain;
            raise(signal);
            Mark("not ended\n");
        });
        EXPECT_EQ(r.exitCode, 128 + signal);
        EXPECT_EQ(r.out, "chain " + std::to_string(128 + signal) + " clean\n");
    }
}

// The host's second request (SIGHUP then SIGTERM as a line drops) must not
// cut the write-back of the host files short.
runtime::ExitRoutine g_beforeInterrupted;
void ExitInterrupted() {
    runtime::ExitProc = g_beforeInterrupted;
    raise(SIGTERM);
    Mark("routine finished\n");
}

TEST(FaultTrap, TerminationRequestWhileTheChainRunsIsIgnored) {
    const auto r = RunInChild([] {
        runtime::InstallFaultTrap();
        runtime::ExitProc = MarkChain;
        g_beforeInterrupted = runtime::ExitProc;
        runtime::ExitProc = ExitInterrupted;
        runtime::Halt(0);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "routine finished\nchain 0 clean\n");
}

// A fault inside an exit routine ends the process at once with its number:
// no loop, and the routines after it do not run on broken state.
runtime::ExitRoutine g_beforeFaulting;
void ExitFaults() {
    runtime::ExitProc = g_beforeFaulting;
    Mark("faulting\n");
    WriteThroughNull();
}

TEST(FaultTrap, FaultWhileTheChainRunsEndsAtOnce) {
    struct Row {
        const char* name;
        void (*end)();
    };
    const Row rows[] = {
        {"chain of a normal end", [] { runtime::Halt(0); }},
        {"chain of an earlier fault", DivideIntegers},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = RunInChild([&] {
            runtime::InstallFaultTrap();
            runtime::ExitProc = MarkChain;
            g_beforeFaulting = runtime::ExitProc;
            runtime::ExitProc = ExitFaults;
            row.end();
        });
        EXPECT_EQ(r.exitCode, 204) << "signal " << r.signal;
        EXPECT_EQ(r.out.find("chain"), std::string::npos) << r.out;
        ExpectLocationIn(r.out, reinterpret_cast<const void*>(&WriteThroughNull), 204);
    }
}

// Real exhaustion under an address-space limit: the chain still gets the
// memory it needs for its report.
void ExitAllocates() {
    std::string report(256 * 1024, 'x');
    Mark("allocated " + std::to_string(report.size()) + "\n");
}

char* volatile g_block = nullptr;

long AddressSpaceBytes() {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
    return pages * sysconf(_SC_PAGESIZE);
}

TEST(FaultTrap, ExitChainCanAllocateAfterMemoryRanOut) {
    if (!OWN_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator handles exhaustion itself";
    const auto r = RunInChild([] {
        runtime::InstallFaultTrap();
        runtime::ExitProc = ExitAllocates;
        const long used = AddressSpaceBytes();
        if (used == 0) return;
        const rlimit limit{static_cast<rlim_t>(used) + 64 * 1024 * 1024, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        // Small blocks, so hardly any room is left when the last one fails.
        for (int i = 0; i < 1000000; ++i)
            g_block = new char[16 * 1024];
    });
    EXPECT_EQ(r.exitCode, 203) << r.out << r.err;
    EXPECT_NE(r.out.find("allocated 262144\n"), std::string::npos) << r.out;
    int code = -1;
    uint32_t location = 0;
    EXPECT_TRUE(ParseRuntimeError(r.out, code, location)) << r.out;
}

} // namespace
