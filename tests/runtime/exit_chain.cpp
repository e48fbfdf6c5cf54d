// The exit chain: order, the previous-value rule, Halt inside an exit
// routine, the exit code and the "Runtime error" line. Every case ends a
// process, so each runs in a child.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pc/boot.h"
#include "pc/core/machine.h"
#include "runtime/exit.h"
#include "runtime/io.h"
#include "tests/runtime/exit_child.h"

namespace {

using exit_testing::ExpectLocationIn;
using exit_testing::Mark;
using exit_testing::ParseRuntimeError;
using exit_testing::RunInChild;

// Three modules linking themselves the way every module does.
runtime::ExitRoutine g_previousA, g_previousB, g_previousC;

// Name, exit code and a space (built in steps: GCC 12 warns wrongly on a
// literal plus a temporary string).
std::string Seen(const char* name) {
    std::string text = name;
    text += std::to_string(runtime::ExitCode);
    text += ' ';
    return text;
}

void ExitA() {
    runtime::ExitProc = g_previousA;
    Mark(Seen("A"));
}
void ExitB() {
    runtime::ExitProc = g_previousB;
    Mark(Seen("B"));
}
void ExitC() {
    runtime::ExitProc = g_previousC;
    Mark(Seen("C"));
}

void LinkA() {
    g_previousA = runtime::ExitProc;
    runtime::ExitProc = ExitA;
}
void LinkB() {
    g_previousB = runtime::ExitProc;
    runtime::ExitProc = ExitB;
}
void LinkC() {
    g_previousC = runtime::ExitProc;
    runtime::ExitProc = ExitC;
}

TEST(ExitChain, RunsInReverseOrderOfLinkingWithTheExitCode) {
    const auto r = RunInChild([] {
        LinkA();
        LinkB();
        LinkC();
        runtime::Halt(5);
    });
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.out, "C5 B5 A5 ");
}

// A routine that halts again (the carrier gone while the fault report is
// written) changes the code; the routines after it still run, and nothing
// runs twice.
void ExitBHalts() {
    runtime::ExitProc = g_previousB;
    Mark("B ");
    runtime::Halt(7);
}

TEST(ExitChain, HaltInsideARoutineChangesTheCodeAndTheChainGoesOn) {
    const auto r = RunInChild([] {
        LinkA();
        g_previousB = runtime::ExitProc;
        runtime::ExitProc = ExitBHalts;
        LinkC();
        runtime::Halt(3);
    });
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.out, "C3 B A7 ");
}

void ExitRelinks() {
    runtime::ExitProc = ExitRelinks;
    Mark("x");
}

TEST(ExitChain, ARoutineThatKeepsLinkingItselfIsCutOff) {
    const auto r = RunInChild([] {
        runtime::ExitProc = ExitRelinks;
        runtime::Halt(4);
    });
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_FALSE(r.out.empty());
    EXPECT_LT(r.out.size(), 100000u);
}

TEST(ExitChain, ProcessEndsWithTheLowEightBitsOfTheCode) {
    struct Row {
        int code;
        int status;
    };
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{255, 255}, Row{256, 0}, Row{300, 44}, Row{-1, 255}}) {
        SCOPED_TRACE("Halt(" + std::to_string(row.code) + ")");
        const auto r = RunInChild([&] { runtime::Halt(row.code); });
        EXPECT_EQ(r.exitCode, row.status);
        EXPECT_EQ(r.out, "");
    }
}

// What an exit routine does with a fault decides what the process shows.
void LeaveFault() {
    Mark(Seen("seen ") + "\n");
}
void ReportFault() {
    // As the toolkit's fault report does once the caller has been told.
    Mark(Seen("reported ") + "\n");
    runtime::ErrorAddr = {};
    runtime::ExitCode = 0;
}
void HaltDuringReport() {
    runtime::Halt(99);
}

TEST(ExitChain, FaultLineAppearsOnlyWhenTheFaultIsStillSetAfterTheChain) {
    struct Row {
        const char* name;
        runtime::ExitRoutine routine;
        int status;
        const char* before; // what the routine wrote before any fault line
        bool faultLine;
    };
    const Row rows[] = {
        {"left set", LeaveFault, 201, "seen 201 \n", true},
        {"reported and cleared", ReportFault, 0, "reported 201 \n", false},
        {"halted from the report", HaltDuringReport, 99, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = RunInChild([&] {
            runtime::ExitProc = row.routine;
            runtime::RunError(201);
        });
        EXPECT_EQ(r.exitCode, row.status);
        EXPECT_EQ(r.out.substr(0, std::string(row.before).size()), row.before);
        int code = -1;
        uint32_t location = 0;
        EXPECT_EQ(ParseRuntimeError(r.out, code, location), row.faultLine) << r.out;
        if (row.faultLine) {
            EXPECT_EQ(code, 201);
        }
    }
}

[[gnu::noinline]] void CallRunError() {
    Mark("");
    runtime::RunError(201);
}

TEST(ExitChain, RunErrorPlacesTheFaultAtItsCaller) {
    const auto r = RunInChild(CallRunError);
    EXPECT_EQ(r.exitCode, 201);
    ExpectLocationIn(r.out, reinterpret_cast<const void*>(&CallRunError), 201);
}

// The check is not the last call, or the compiler would jump to it and the
// fault would be placed at this function's own caller.
[[gnu::noinline]] void FailIo() {
    runtime::InOutRes = 103;
    runtime::CheckIo();
    Mark("not ended\n");
}

TEST(ExitChain, UnhandledIoErrorIsAFaultAtTheFailedOperation) {
    const auto r = RunInChild(FailIo);
    EXPECT_EQ(r.exitCode, 103);
    ExpectLocationIn(r.out, reinterpret_cast<const void*>(&FailIo), 103);
}

// The machine goes down after the chain and the host's buffered output has
// been flushed, and the fault line comes last, once the terminal is back.
class MarkingDevice final : public pc::Device {
public:
    void Shutdown() override { Mark("shutdown\n"); }
};
MarkingDevice g_markingDevice;

void ExitWritesBuffered() {
    std::printf("buffered\n");
}

TEST(ExitChain, ChainThenFlushThenMachineShutdownThenFaultLine) {
    const auto r = RunInChild([] {
        pc::Settings settings;
        settings.screen = pc::ScreenMode::Off;
        pc::Boot(settings);
        pc::AttachDevice(&g_markingDevice);
        runtime::ExitProc = ExitWritesBuffered;
        runtime::RunError(204);
    });
    EXPECT_EQ(r.exitCode, 204);
    const std::string before = "buffered\nshutdown\n";
    EXPECT_EQ(r.out.substr(0, before.size()), before);
    int code = -1;
    uint32_t location = 0;
    EXPECT_TRUE(ParseRuntimeError(r.out.substr(before.size()), code, location)) << r.out;
    EXPECT_EQ(r.out.find('\n', before.size()), r.out.size() - 1) << "one line after the shutdown";
}

} // namespace
