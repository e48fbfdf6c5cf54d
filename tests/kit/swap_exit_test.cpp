// The ways a swap ends the program, each in a child process: the memory
// cannot be put back after a resident child (exit code 255, the medium
// released first), and the child replacing the program (its exit code).

#include <cstdio>
#include <filesystem>

#include "runtime/exit.h"
#include "tests/kit/exec_fixture.h"

namespace {

using namespace exec_testing;
using base::Text;
using namespace kit;

// What the exit chain finds of the medium.
uint16_t g_emsPagesBefore = 0;
std::string g_swapFolder;
runtime::ExitRoutine g_previousExit = nullptr;
void ReportMedium() {
    runtime::ExitProc = g_previousExit;
    const bool released = EmsFreePages() == g_emsPagesBefore && std::filesystem::is_empty(g_swapFolder);
    std::fprintf(stderr, "medium %s\n", released ? "released" : "kept");
}

class SwapExitDeathTest : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        Folder("SWAP");
        PutEnv(Text("TMP=" + Dos("SWAP")));
        File("DATA.COM", "not a program", 0644);
    }
    void WatchMedium() {
        g_emsPagesBefore = EmsFreePages();
        g_swapFolder = Host("SWAP");
        g_previousExit = runtime::ExitProc;
        runtime::ExitProc = ReportMedium;
    }
};

// Where the program's block beyond its own was: a resident child's block at
// or over it makes the rebuild fail, while the own block still grows back.
uint16_t g_extraMcb = 0;

// Keeps a block of its own from `start` (an MCB) on, covering `paragraphs`,
// and gives everything else back.
uint16_t ResidentFrom(const pc::dos::ChildProgram& child, uint16_t start, uint16_t paragraphs) {
    uint16_t largest = 0, block = 0;
    const uint16_t environment = pc::ReadWord(child.psp, pc::dos::PSP_ENVIRONMENT);
    EXPECT_EQ(pc::dos::ResizeMemory(child.psp, static_cast<uint16_t>(start - child.psp), largest),
              pc::dos::Error::None);
    EXPECT_EQ(pc::dos::AllocateMemory(paragraphs, block, largest), pc::dos::Error::None);
    EXPECT_EQ(block, start + 1);
    pc::dos::FreeMemory(child.psp);
    pc::dos::FreeMemory(environment);
    return pc::dos::EXIT_RESIDENT << 8;
}

TEST_F(SwapExitDeathTest, AChildLeftResidentWhereTheProgramWasEndsItWith255) {
    const struct {
        const char* what;
        uint8_t method;
        uint16_t gap;  // free paragraphs between the own block and the other one
        pc::dos::ChildStandIn child;
    } rows[] = {
        {"resident in the program's own block", SWAP_METHOD_EMS, 0,
         [](const pc::dos::ChildProgram& child) -> uint16_t {
             uint16_t largest = 0;
             pc::dos::ResizeMemory(child.psp, 0x1000, largest);
             return pc::dos::EXIT_RESIDENT << 8;
         }},
        {"resident right where the other block was", SWAP_METHOD_FILE, 0,
         [](const pc::dos::ChildProgram& child) { return ResidentFrom(child, g_extraMcb, 0x10); }},
        {"resident over the other block's header", SWAP_METHOD_XMS, 0x40,
         [](const pc::dos::ChildProgram& child) {
             return ResidentFrom(child, static_cast<uint16_t>(g_extraMcb - 0x10), 0x30);
         }},
    };
    for (const auto& row : rows) {
        EXPECT_EXIT(
            {
                const uint16_t gap = row.gap ? OwnedBlock(row.gap, 6) : 0;
                g_extraMcb = static_cast<uint16_t>(OwnedBlock(0x20, 7) - 1);
                if (gap) pc::dos::FreeMemory(gap);
                WatchMedium();
                pc::dos::SetChildStandIn(row.child);
                DoExec("", "/C DIR", OnlyMedium(row.method), NEEDED_ALWAYS_SWAP, false);
                std::fprintf(stderr, "returned\n");
            },
            testing::ExitedWithCode(255), "medium released")
            << row.what;
    }
}

TEST_F(SwapExitDeathTest, TheReplaceModeEndsWithTheChildsExitCode) {
    OwnedBlock(0x20, 1);
    const uint16_t psp = Psp();
    EXPECT_EXIT(
        {
            WatchMedium();
            DoExec("", "/C exit 7", SWAP_REPLACE, 0, false);
        },
        testing::ExitedWithCode(7), "^$")
        << "a host command; the program's exit chain does not run";
    EXPECT_EXIT(
        {
            pc::dos::SetChildStandIn([psp](const pc::dos::ChildProgram&) -> uint16_t {
                // The program has given up all but its resident part and
                // the environment the child inherits.
                int owned = 0;
                for (const pc::dos::MemoryBlock& b : Chain())
                    if (b.owner == psp) ++owned;
                std::fprintf(stderr, "own block %04X, %d owned\n",
                             pc::ReadWord(static_cast<uint16_t>(psp - 1), pc::dos::MCB_SIZE), owned);
                return 0x0009;
            });
            DoExec("", "/C DIR", SWAP_REPLACE, 0, false);
        },
        testing::ExitedWithCode(9), "own block 0058, 2 owned")
        << "the resident part and the environment the child inherits";
    EXPECT_EXIT(DoExec(Text(Dos("DATA.COM")), "", SWAP_REPLACE, 0, false), testing::ExitedWithCode(5), "")
        << "the EXEC's error code when DOS refuses it";
}

}  // namespace
