// DoExec: what runs for each kind of program, the swap decision and the
// options it ends with, the pre-exec hook, the vectors around the child,
// and every result code short of the swap's own (swap_*_test.cpp).

#include <sys/stat.h>

#include <filesystem>

#include "tests/kit/exec_fixture.h"

namespace {

using namespace exec_testing;
using base::Text;
using namespace kit;

class ExecDoExec : public ExecMachine {
protected:
    // The base SetUp comes first: it maps D: and starts the module, which the files and the PutEnv
    // below depend on. FOO exists as .COM and .EXE so that a bare FOO shows which one wins, and
    // DATA.COM lacks the execute bit so that starting it is refused.
    void SetUp() override {
        ExecMachine::SetUp();
        Folder("BIN");
        Folder("SWAP");
        File("BIN\\FOO.COM", "#!/bin/sh\n", 0755);
        File("BIN\\FOO.EXE", "#!/bin/sh\n", 0755);
        File("BIN\\DATA.COM", "not a program", 0644);
        // This is host shell text: it writes its first two parameters, joined by "|", to GO.OUT
        // beside itself. It needs no execute bit because the interpreter reads it.
        File("BIN\\GO.BAT", "printf '%s|%s' \"$1\" \"$2\" > \"$(dirname \"$0\")/GO.OUT\"\n", 0644);
        // Sends swap files to D:\SWAP, the folder that later tests search for leftovers.
        PutEnv(Text("TMP=" + Dos("SWAP")));
    }

    struct Child {
        bool ran = false;
        std::string hostPath;
        std::string tail;
        bool interpreter = false;
    };
    Child child;
    void CaptureChild(uint16_t returnCode = 0) {
        pc::dos::SetChildStandIn([this, returnCode](const pc::dos::ChildProgram& c) -> uint16_t {
            child.ran = true;
            child.hostPath = c.hostPath;
            child.interpreter = c.interpreter;
            // The tail is a length byte followed by the characters: for "A B" the byte is 3 and
            // the text is read from PSP_TAIL + 1 to PSP_TAIL + 3. A length byte is at most 255, so
            // the 8-bit counter always reaches it.
            for (uint8_t i = 0; i < pc::ReadByte(c.psp, pc::dos::PSP_TAIL); ++i)
                child.tail +=
                    static_cast<char>(pc::ReadByte(c.psp, static_cast<uint16_t>(pc::dos::PSP_TAIL + 1 + i)));
            return returnCode;
        });
    }
    // The usual call: a swap is forced, and the child gets no new environment.
    static uint16_t Run(const std::string& program, const std::string& parameters) {
        return DoExec(Text(program), Text(parameters), SWAP_TOOLKIT_OPTIONS, NEEDED_ALWAYS_SWAP, false);
    }
};

TEST_F(ExecDoExec, WhatRunsForEachKindOfProgram) {
    // The rows that name FOO.EXE and GO without a folder are found only through this PATH.
    PutEnv(Text("PATH=" + Dos("BIN")));
    const std::string interpreter = InterpreterPath().Str();
    const struct {
        std::string program;
        std::string parameters;
        bool interpreter;
        std::string hostFile;  // under D:, or empty for the interpreter
        std::string tail;
    } rows[] = {
        {"", "/C DIR", true, "", "/C DIR"},
        {"", "", true, "", ""},
        {Dos("BIN\\FOO"), "A B", false, "BIN/FOO.COM", "A B"},
        {"FOO.EXE", "", false, "BIN/FOO.EXE", ""},
        {Dos("BIN\\GO.BAT"), "x y", true, "", "/c D:\\BIN\\GO.BAT x y"},
        {"GO", "x", true, "", "/c D:\\BIN\\GO.BAT x"},
    };
    for (const auto& row : rows) {
        // Without the reset, the tail of one row would be joined to that of the row before.
        child = Child{};
        CaptureChild(0x0005);
        EXPECT_EQ(Run(row.program, row.parameters), 0x0005) << row.program;
        EXPECT_TRUE(child.ran) << row.program;
        EXPECT_EQ(child.interpreter, row.interpreter) << row.program;
        if (!row.hostFile.empty()) {
            EXPECT_EQ(child.hostPath, dir.File(row.hostFile)) << row.program;
        }
        EXPECT_EQ(child.tail, row.tail) << row.program;
    }
}

TEST_F(ExecDoExec, HostCommandsAndABatchFileRunForReal) {
    EXPECT_EQ(Run("", "/C exit 3"), 0x0003);
    EXPECT_EQ(Run("", "/C kill -KILL $$"), 0x0200 | 9) << "ended by a signal";
    ASSERT_EQ(Run(Dos("BIN\\GO.BAT"), "first second"), 0x0000);
    EXPECT_EQ(dir.Read("BIN/GO.OUT"), "first|second");
}

TEST_F(ExecDoExec, ResultCodesBeforeAnythingRuns) {
    CaptureChild();
    const struct {
        std::string program;
        uint16_t result;
    } rows[] = {
        {Dos("BIN\\MISSING"), EXEC_NOT_FOUND},
        {"Q:\\FOO", EXEC_NOT_FOUND | NAME_DRIVE_UNREADABLE},
        {Dos("NODIR\\FOO"), EXEC_NOT_FOUND | NAME_DIRECTORY_NOT_FOUND},
        {Dos("BIN\\*.COM"), EXEC_NOT_FOUND | NAME_BAD},
        {"1:FOO", EXEC_NOT_FOUND | NAME_BAD_DRIVE_LETTER},
        {Dos(std::string(70, 'A') + "\\FOO"), EXEC_NOT_FOUND | NAME_PATH_TOO_LONG},
    };
    // Each result joins EXEC_NOT_FOUND with the reason from the name's resolution; BIN\MISSING has
    // a good drive and folder, so it gets no further reason. The long name comes to 77 characters:
    // "D:\", 70 letters and "\FOO".
    for (const auto& row : rows)
        EXPECT_EQ(Run(row.program, ""), row.result) << row.program;
    EXPECT_FALSE(child.ran);

    // No interpreter: neither an empty program nor a batch file can run.
    InitExec();
    // Q: is the drive that the table above reports as unreadable, so COMSPEC names nothing that
    // can be found. GO.BAT itself still exists, which leaves the interpreter as the only cause of
    // the second failure.
    PutEnv("COMSPEC=Q:\\COMMAND.COM");
    CaptureChild();
    EXPECT_EQ(Run("", "/C DIR"), EXEC_NOT_FOUND | NAME_NO_INTERPRETER);
    EXPECT_EQ(Run(Dos("BIN\\GO.BAT"), ""), EXEC_NOT_FOUND | NAME_NO_INTERPRETER);
    EXPECT_FALSE(child.ran);
}

TEST_F(ExecDoExec, DosRefusingTheExecGives0300hAndTheError) {
    const uint16_t pages = EmsFreePages();
    // Taken before the call so that the failed start can be shown to leave no trace: the same
    // memory chain, and the same bytes in each block the program owns.
    const ProgramMemory before = TakeProgramMemory(Psp());
    EXPECT_EQ(Run(Dos("BIN\\DATA.COM"), ""), EXEC_DOS_REFUSED | 5) << "access denied: not executable";
    EXPECT_EQ(EmsFreePages(), pages);
    const ProgramMemory after = TakeProgramMemory(Psp());
    EXPECT_TRUE(SameChain(after.chain, before.chain));
    EXPECT_EQ(after.blocks, before.blocks);
}

TEST_F(ExecDoExec, NoMemoryForTheEnvironmentBlock) {
    PutEnv("ANY=1");
    uint16_t hog = 0, largest = 0;
    // No free block can be 0xFFFF paragraphs long, so this call fails and reports the largest size
    // there is. The next call takes exactly that block.
    pc::dos::AllocateMemory(0xFFFF, hog, largest);
    ASSERT_EQ(pc::dos::AllocateMemory(largest, hog, largest), pc::dos::Error::None);
    CaptureChild();
    // The last argument asks for a new environment, and that block is what no longer fits. The
    // same call succeeds below once the hog is freed.
    EXPECT_EQ(DoExec("", "/C DIR", SWAP_TOOLKIT_OPTIONS, NEEDED_ALWAYS_SWAP, true),
              EXEC_NO_ENVIRONMENT_MEMORY);
    EXPECT_FALSE(child.ran);
    ASSERT_EQ(pc::dos::FreeMemory(hog), pc::dos::Error::None);
    EXPECT_EQ(DoExec("", "/C DIR", SWAP_TOOLKIT_OPTIONS, NEEDED_ALWAYS_SWAP, true), 0x0000);
    EXPECT_TRUE(child.ran);
}

TEST_F(ExecDoExec, NoSwapMediumAndALayoutThatCannotSwap) {
    // No EMS and no XMS, so a swap can go only to a file. The restart also drops the module's
    // settings, which is why TMP is set again.
    RebootWith(0, 0);
    PutEnv(Text("TMP=" + Dos("SWAP")));
    CaptureChild();
    EXPECT_EQ(Run("", "/C DIR"), 0x0000) << "a file is left";
    // The options leave out SWAP_FILE, so not one of the permitted media exists.
    EXPECT_EQ(DoExec("", "/C DIR", SWAP_EMS | SWAP_XMS, NEEDED_ALWAYS_SWAP, false), EXEC_NO_SWAP_MEDIUM);

    RebootWith(4096, 8192);
    // Puts the swapper's code 0x20 paragraphs, or 512 bytes, above the start of the PSP, a place
    // where the layout cannot be built.
    SetSwapperCode({static_cast<uint16_t>(Psp() + 0x20), 0});
    child = Child{};
    CaptureChild();
    EXPECT_EQ(Run("", "/C DIR"), EXEC_SWAP_LAYOUT);
    EXPECT_EQ(DoExec("", "/C DIR", SWAP_TOOLKIT_OPTIONS, 0x0100, false), EXEC_SWAP_LAYOUT)
        << "the resident area is built even without a swap";
    EXPECT_FALSE(child.ran);
}

TEST_F(ExecDoExec, TheSwapDecisionAndTheOptionsItEndsWith) {
    // A swap adds SWAP_FILE_UNIQUE whatever the medium, and SWAP_KEEP_ENVIRONMENT as well when no
    // new environment is asked for. EMS is taken before XMS unless SWAP_XMS_FIRST is given.
    // Without a swap the options stay as passed.
    const struct {
        uint16_t options;
        uint16_t needed;
        bool newEnvironment;
        uint16_t finalOptions;
        uint8_t method;
    } rows[] = {
        {SWAP_TOOLKIT_OPTIONS, NEEDED_ALWAYS_SWAP, false,
         SWAP_TOOLKIT_OPTIONS | SWAP_FILE_UNIQUE | SWAP_KEEP_ENVIRONMENT, SWAP_METHOD_EMS},
        {SWAP_TOOLKIT_OPTIONS, NEEDED_ALWAYS_SWAP, true, SWAP_TOOLKIT_OPTIONS | SWAP_FILE_UNIQUE,
         SWAP_METHOD_EMS},
        {SWAP_TOOLKIT_OPTIONS | SWAP_XMS_FIRST, NEEDED_ALWAYS_SWAP, true,
         SWAP_TOOLKIT_OPTIONS | SWAP_XMS_FIRST | SWAP_FILE_UNIQUE, SWAP_METHOD_XMS},
        {SWAP_FILE, NEEDED_ALWAYS_SWAP, true, SWAP_FILE | SWAP_FILE_UNIQUE, SWAP_METHOD_FILE},
        // Room enough beside the program: no swap at all.
        {SWAP_TOOLKIT_OPTIONS, 0x0100, true, SWAP_TOOLKIT_OPTIONS, SWAP_METHOD_NONE},
    };
    PutEnv("ANY=1");
    for (const auto& row : rows) {
        uint16_t seenOptions = 0;
        // No program type is expected to be -1, so a hook that was never called shows up in the
        // check below.
        int seenType = -1;
        Text seenProgram, seenParameters;
        SetPreExecHook(
            [&](int type, uint16_t options, const Text& program, const Text& parameters) -> uint16_t {
                seenType = type;
                seenOptions = options;
                seenProgram = program;
                seenParameters = parameters;
                EXPECT_EQ(PreparedSwap().method, row.method) << "prepared before the hook";
                // Any answer but zero stops the exec and becomes DoExec's result, so 0x7777 also
                // proves that the hook's answer was the one returned.
                return 0x7777;
            });
        const uint16_t pages = EmsFreePages();
        const uint16_t kb = XmsFreeKb();
        EXPECT_EQ(DoExec(Text(Dos("BIN\\FOO")), "ARG >NUL", row.options, row.needed, row.newEnvironment),
                  0x7777);
        EXPECT_EQ(seenType, PROGRAM_FILE);
        EXPECT_EQ(seenOptions, row.finalOptions) << "options " << row.options;
        EXPECT_EQ(seenProgram.Str(), Dos("BIN\\FOO.COM"));
        EXPECT_EQ(seenParameters, "ARG ") << "redirection already taken off";
        // Nothing ran: the medium is back, no swap file is left.
        EXPECT_EQ(EmsFreePages(), pages) << "options " << row.options;
        EXPECT_EQ(XmsFreeKb(), kb) << "options " << row.options;
        EXPECT_TRUE(std::filesystem::is_empty(Host("SWAP"))) << "options " << row.options;
    }
}

// The hook's zero is not itself the result: the 0x0002 comes from the child.
TEST_F(ExecDoExec, AHookThatAnswersZeroLetsTheChildRun) {
    CaptureChild(0x0002);
    SetPreExecHook([](int, uint16_t, const Text&, const Text&) -> uint16_t { return 0; });
    EXPECT_EQ(Run("", "/C DIR"), 0x0002);
    EXPECT_TRUE(child.ran);
}

// Takes the place of the DOS version call, so that DoExec believes it runs on 2.11.
pc::dos::Version Dos211() {
    return {2, 11};
}

TEST_F(ExecDoExec, OnDos2TheSwapFileNameIsMadeUniqueByItsLastLetter) {
    ExecDosCalls calls;
    calls.getVersion = Dos211;
    SetExecDosCalls(calls);
    // With .SWP and .SWQ taken, the last letter moves on from P over Q to R, and the swap file
    // becomes ZARNEX.SWR.
    File("SWAP\\ZARNEX.SWP", "in use");
    File("SWAP\\ZARNEX.SWQ", "in use");
    Text name;
    uint16_t options = 0;
    // The file exists only between the preparation and DoExec's return, so its name and presence
    // are looked at inside the hook. The answer 1 then stops the exec.
    SetPreExecHook([&](int, uint16_t o, const Text&, const Text&) -> uint16_t {
        name = PreparedSwap().fileName;
        options = o;
        EXPECT_TRUE(testing_support::FileExists(Host("SWAP\\ZARNEX.SWR")));
        return 1;
    });
    EXPECT_EQ(DoExec("", "/C DIR", SWAP_FILE, NEEDED_ALWAYS_SWAP, false), 0x0001);
    EXPECT_EQ(name.Str(), Dos("SWAP\\ZARNEX.SWR"));
    EXPECT_FALSE(options & SWAP_FILE_UNIQUE);
    EXPECT_FALSE(testing_support::FileExists(Host("SWAP\\ZARNEX.SWR"))) << "deleted when nothing ran";
    // The search for a free name must not write over a file that is already there.
    EXPECT_EQ(dir.Read("SWAP/ZARNEX.SWP"), "in use");
}

TEST_F(ExecDoExec, TheRunTimesVectorsArePutBackAroundTheChild) {
    // Read before the takeover, as this is the value the child must find again.
    const pc::FarPtr original = pc::GetVector(0x1B);
    const pc::FarPtr runtimeHandler = pc::RegisterHandler([](pc::Regs&) {}, "test-runtime-int1b");
    TakeOverVector(0x1B, runtimeHandler);
    // Read after the takeover, so these are the values in force just before each DoExec.
    const pc::FarPtr int0 = pc::GetVector(0x00);
    const pc::FarPtr int24 = pc::GetVector(0x24);
    const uint16_t psp = Psp();
    pc::FarPtr during1B, during0, during24;
    pc::dos::SetChildStandIn([&](const pc::dos::ChildProgram&) -> uint16_t {
        during1B = pc::GetVector(0x1B);
        during0 = pc::GetVector(0x00);
        during24 = pc::GetVector(0x24);
        return 0;
    });
    // One run with a swap and one with room enough for none: the vectors have to be handled alike
    // in both.
    for (const uint16_t needed : {NEEDED_ALWAYS_SWAP, uint16_t{0x0100}}) {
        ASSERT_EQ(DoExec("", "/C DIR", SWAP_TOOLKIT_OPTIONS, needed, false), 0x0000);
        EXPECT_EQ(during1B, original) << "needed " << needed;
        // While the child runs, interrupt 0 points into the resident code in the program's own PSP
        // segment, not at the handler that was set before.
        EXPECT_EQ(during0, (pc::FarPtr{psp, RA_RESIDENT_CODE + RESIDENT_IRET_OFFSET})) << "needed " << needed;
        EXPECT_EQ(during24, int24) << "needed " << needed;
        EXPECT_EQ(pc::GetVector(0x1B), runtimeHandler) << "taken over again";
        EXPECT_EQ(pc::GetVector(0x00), int0);
    }
}

}  // namespace
