// A child run with the program's memory swapped out: what the resident area
// holds while it runs, the memory given up, and everything (memory, chain,
// handles, vectors) exactly as it was afterwards, with the medium released;
// and the failures before the EXEC, which leave the program intact.

#include <filesystem>

#include "tests/kit/exec_fixture.h"

namespace {

using namespace exec_testing;
using base::Text;
using namespace kit;

constexpr uint8_t MEDIA[] = {SWAP_METHOD_EMS, SWAP_METHOD_XMS, SWAP_METHOD_FILE};

// Holds the before-and-after comparisons: ExpectIntact for the program's memory, ExpectReleased
// for the swap media. A test pairs them with TakeProgramMemory and a Media object made just before
// the call.
class SwapRestore : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        Start();
    }
    // Separate from SetUp because a test that reboots in a loop needs the same folders, files and
    // environment again.
    void Start() {
        Folder("SWAP");
        Folder("BIN");
        File("BIN\\PROG.COM", "#!/bin/sh\n", 0755);
        File("DATA.TXT", "0123456789");
        PutEnv(Text("TMP=" + Dos("SWAP")));
        PutEnv("CHILD=yes");
    }
    void Restart() {
        RebootWith(4096, 8192);
        Start();
    }
    // The member initializers read the counters when an object is made, so where a test declares
    // its Media decides what it compares with.
    struct Media {
        uint16_t emsPages = EmsFreePages();
        uint16_t xmsKb = XmsFreeKb();
    };
    void ExpectReleased(const Media& before, const char* what) {
        EXPECT_EQ(EmsFreePages(), before.emsPages) << what;
        EXPECT_EQ(XmsFreeKb(), before.xmsKb) << what;
        EXPECT_TRUE(std::filesystem::is_empty(Host("SWAP"))) << what;
    }
    // Compares the chain first, then each block byte by byte, then the vectors. The ASSERT on the
    // block count protects the indexing below, but it leaves only this helper, not the calling
    // test.
    void ExpectIntact(const ProgramMemory& before, const char* what) {
        const ProgramMemory after = TakeProgramMemory(Psp());
        EXPECT_TRUE(SameChain(after.chain, before.chain)) << what;
        ASSERT_EQ(after.blocks.size(), before.blocks.size()) << what;
        for (std::size_t i = 0; i < before.blocks.size(); ++i) {
            const auto m =
                std::mismatch(before.blocks[i].begin(), before.blocks[i].end(), after.blocks[i].begin());
            EXPECT_EQ(m.first, before.blocks[i].end())
                << what << ": block " << i << " differs at byte " << (m.first - before.blocks[i].begin());
        }
        EXPECT_EQ(after.vectors, before.vectors) << what;
    }
};

TEST_F(SwapRestore, EverythingIsAsItWasAfterTheChildWithEachMedium) {
    for (const uint8_t method : MEDIA) {
        Restart();
        const uint16_t psp = Psp();
        OwnedBlock(0x40, 3);
        OwnedBlock(0x123, 4);
        // Files on handles 5 to 11: the duplicates' place and beyond it.
        uint16_t data = 0;
        for (int i = 0; i < 7; ++i)
            ASSERT_EQ(pc::dos::Open(Dos("DATA.TXT"), pc::dos::ACCESS_READ, data), pc::dos::Error::None);
        ASSERT_EQ(data, 11);
        char c = 0;
        uint16_t done = 0;
        // Moves the file position to 1. The read after the child must then give '1', the second
        // byte of DATA.TXT, which shows that the same open file came back and was not opened anew.
        ASSERT_EQ(pc::dos::Read(data, &c, 1, done), pc::dos::Error::None);
        const Media media;
        const ProgramMemory before = TakeProgramMemory(psp);
        ASSERT_EQ(before.blocks.size(), 4u) << "environment, own block, A and B";

        // The starting values are the opposite of what is expected, so a field the child never
        // fills in fails its check. The child only records; the comparisons come after DoExec has
        // returned.
        struct {
            bool ran = false;
            uint16_t ownSize = 0;
            std::vector<uint16_t> owned;
            uint16_t environmentPointer = 0xFFFF;
            std::vector<std::string> childEnvironment;
            bool dataHandleSeen = true;
            bool programHandlesHidden = false;
        } during;
        pc::dos::SetChildStandIn([&](const pc::dos::ChildProgram& child) -> uint16_t {
            during.ran = true;
            for (const pc::dos::MemoryBlock& block : Chain())
                if (block.owner == psp) during.owned.push_back(block.mcb);
            during.ownSize = pc::ReadWord(static_cast<uint16_t>(psp - 1), pc::dos::MCB_SIZE);
            during.environmentPointer = pc::ReadWord(psp, pc::dos::PSP_ENVIRONMENT);
            during.childEnvironment = EnvironmentStrings(pc::ReadWord(child.psp, pc::dos::PSP_ENVIRONMENT));
            // The child does not have the program's file.
            uint16_t d = 0;
            char ch = 0;
            // The child is the running process here, so DOS looks the number up in the child's own
            // handle table and should find nothing there.
            during.dataHandleSeen = pc::dos::Read(data, &ch, 1, d) != pc::dos::Error::InvalidHandle;
            during.programHandlesHidden = true;
            // Looks at the program's PSP, not the child's: entries 5 to 19 of its 20 must be
            // marked free while the child runs.
            for (uint16_t h = 5; h < 20; ++h)
                if (pc::ReadByte(psp, static_cast<uint16_t>(pc::dos::PSP_HANDLES + h)) !=
                    pc::dos::HANDLE_FREE)
                    during.programHandlesHidden = false;
            // The program's memory is the child's to use now, all of it: no
            // old header survives there by chance.
            const uint16_t childSize = pc::ReadWord(static_cast<uint16_t>(child.psp - 1), pc::dos::MCB_SIZE);
            std::memset(pc::LinearPointer(Linear(child.psp) + pc::dos::PSP_PARAGRAPHS * 16), 0xE5,
                        (childSize - pc::dos::PSP_PARAGRAPHS) * 16u);
            // The high byte is the kind of ending, 0 for a normal one, and the low byte is the
            // exit code. DoExec must pass the word on unchanged.
            return 0x0007;
        });
        EXPECT_EQ(DoExec(Text(Dos("BIN\\PROG.COM")), "", OnlyMedium(method), NEEDED_ALWAYS_SWAP, true),
                  0x0007)
            << MethodName(method);
        ASSERT_TRUE(during.ran);

        // While it ran: only the resident part was left, with the child's
        // environment moved into it.
        EXPECT_EQ(during.owned, std::vector<uint16_t>{static_cast<uint16_t>(psp - 1)}) << MethodName(method);
        // The child's environment lies directly behind the kept paragraphs, which makes the block
        // larger than SWAP_KEEP_PARAGRAPHS. The upper limit allows it less than 100h paragraphs,
        // or 4 KB.
        EXPECT_GT(during.ownSize, SWAP_KEEP_PARAGRAPHS);
        EXPECT_LT(during.ownSize, SWAP_KEEP_PARAGRAPHS + 0x100);
        EXPECT_EQ(during.environmentPointer, 0) << "the environment block was given up";
        EXPECT_NE(std::find(during.childEnvironment.begin(), during.childEnvironment.end(), "CHILD=yes"),
                  during.childEnvironment.end());
        EXPECT_FALSE(during.dataHandleSeen);
        EXPECT_TRUE(during.programHandlesHidden);

        // After it: all of it back, to the byte; the file handle is the
        // program's again, where it was.
        ExpectIntact(before, MethodName(method));
        ExpectReleased(media, MethodName(method));
        ASSERT_EQ(pc::dos::Read(data, &c, 1, done), pc::dos::Error::None);
        EXPECT_EQ(c, '1') << MethodName(method);
        for (uint16_t h = 5; h <= data; ++h)
            pc::dos::Close(h);
    }
}

TEST_F(SwapRestore, TheResidentAreaWhileTheChildRuns) {
    const uint16_t psp = Psp();
    OwnedBlock(0x21, 5);
    const pc::dos::ProgramImage image = pc::dos::GetProgramImage();
    // This and the values below are read before the call, because the swap changes or gives up the
    // places they come from.
    const pc::FarPtr int0 = pc::GetVector(0x00);
    const std::vector<uint8_t> handles = Bytes(Linear(psp) + pc::dos::PSP_HANDLES, 20);
    // Six bytes: the word with the number of handles and the far pointer to the table.
    const std::vector<uint8_t> handleFields = Bytes(Linear(psp) + pc::dos::PSP_HANDLE_COUNT, 6);
    // The code is a resident routine of 438 bytes followed by four restore routines of 168 bytes
    // each, 1110 bytes together. The file's routine is the fourth and starts at 438 + 3 * 168 =
    // 942.
    const std::vector<uint8_t> code = Bytes(SwapperCode().Linear(), 438 + 4 * 168);
    const uint16_t ownSize = pc::ReadWord(static_cast<uint16_t>(psp - 1), pc::dos::MCB_SIZE);
    // The PSP's environment field is 0 while the child runs, so the MCB must be worked out now.
    const uint16_t environmentMcb = static_cast<uint16_t>(pc::ReadWord(psp, pc::dos::PSP_ENVIRONMENT) - 1);

    // The checks sit inside the child; without this flag the test would pass if the child never
    // ran.
    bool ran = false;
    pc::dos::SetChildStandIn([&](const pc::dos::ChildProgram& child) -> uint16_t {
        ran = true;
        const auto word = [&](uint16_t offset) { return pc::ReadWord(psp, offset); };
        EXPECT_EQ(word(RA_PROGRAM_STACK), image.stackSegment);
        EXPECT_EQ(word(RA_PROGRAM_STACK + 2), image.stackPointer);
        EXPECT_EQ(word(RA_RESIDENT_SP), RA_STACK_TOP);
        // FCBs parsed from the parameters, an empty tail of its own, and the
        // parameter block pointing at the real tail.
        EXPECT_EQ(Bytes(Linear(psp) + RA_FCB1 + 1, 11), Bytes(Linear(child.psp) + pc::dos::PSP_FCB1 + 1, 11));
        const std::string fcb1(reinterpret_cast<const char*>(pc::LinearPointer(Linear(psp) + RA_FCB1 + 1)),
                               11);
        const std::string fcb2(reinterpret_cast<const char*>(pc::LinearPointer(Linear(psp) + RA_FCB2 + 1)),
                               11);
        EXPECT_EQ(fcb1, "ONE     TXT");
        EXPECT_EQ(fcb2, "TWO     DAT");
        EXPECT_EQ(pc::ReadByte(psp, RA_EMPTY_TAIL), 0);
        EXPECT_EQ(pc::ReadByte(psp, RA_EMPTY_TAIL + 1), 0x0D);
        EXPECT_EQ(word(RA_EXEC_BLOCK + pc::dos::EPB_ENVIRONMENT), psp + SWAP_KEEP_PARAGRAPHS)
            << "the environment moved to 580h";
        // The outer parentheses are needed: the preprocessor would take the comma inside the
        // braces as a separator of macro arguments.
        EXPECT_EQ(pc::ReadDword(psp, RA_EXEC_BLOCK + pc::dos::EPB_TAIL), (pc::FarPtr{psp, RA_TAIL}.Packed()));
        EXPECT_EQ(pc::ReadDword(psp, RA_EXEC_BLOCK + pc::dos::EPB_FCB1), (pc::FarPtr{psp, RA_FCB1}.Packed()));
        EXPECT_EQ(pc::ReadDword(psp, RA_EXEC_BLOCK + pc::dos::EPB_FCB2), (pc::FarPtr{psp, RA_FCB2}.Packed()));
        // The redirection is cut out of the tail, but the blank before it stays. That makes 17
        // characters, so the length byte is 17 and the carriage return lies at offset 18.
        const std::string tail = " ONE.TXT TWO.DAT ";
        EXPECT_EQ(pc::ReadByte(psp, RA_TAIL), tail.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pc::LinearPointer(Linear(psp) + RA_TAIL + 1)),
                              tail.size()),
                  tail);
        EXPECT_EQ(pc::ReadByte(psp, static_cast<uint16_t>(RA_TAIL + 1 + tail.size())), 0x0D);
        EXPECT_EQ(ReadText(psp, RA_PROGRAM_PATH), Dos("BIN\\PROG.COM"));
        EXPECT_EQ(pc::FarPtr::FromPacked(pc::ReadDword(psp, RA_PREVIOUS_INT0)), int0);
        // The handle table as it was, and the standard output's duplicate.
        EXPECT_EQ(Bytes(Linear(psp) + RA_HANDLE_COPY, 20), handles);
        EXPECT_EQ(Bytes(Linear(psp) + RA_HANDLE_COUNT, 6), handleFields);
        // One word for each of the three standard handles; only the middle one, the output, was
        // redirected.
        EXPECT_EQ(word(RA_STD_DUPLICATES), NOT_REDIRECTED);
        EXPECT_NE(word(RA_STD_DUPLICATES + 2), NOT_REDIRECTED);
        EXPECT_EQ(word(RA_STD_DUPLICATES + 4), NOT_REDIRECTED);
        // The swap parameters, the own block's descriptor, the routines.
        const SwapParameters p = ReadSwapParameters({psp, RA_SWAP_PARAMETERS});
        EXPECT_EQ(p.method, SWAP_METHOD_FILE);
        EXPECT_EQ(p.ownBlock, psp - 1);
        EXPECT_EQ(p.environmentBlock, environmentMcb);
        EXPECT_EQ(p.protectedBlock, 0);
        EXPECT_EQ(p.extraBlocks, 3)
            << "the program's environment, the extra block, the child's new environment";
        // The program's environment lies lowest in the chain, so it heads the list of extra
        // blocks.
        EXPECT_EQ(p.firstBlock, environmentMcb);
        // No file name was given, so the swap file is created in the folder that TMP names.
        EXPECT_EQ(p.fileName.Str().substr(0, Dos("SWAP\\").size()), Dos("SWAP\\"));
        const BlockDescriptor own = ReadDescriptor({psp, RA_DESCRIPTOR});
        EXPECT_EQ(own.mcb, psp - 1);
        EXPECT_EQ(own.paragraphs, ownSize);
        // Offsets count from the MCB, one paragraph below the PSP: with 58h paragraphs kept, the
        // first saved byte is at (58h + 1) * 16 = 590h.
        EXPECT_EQ(own.offset, 0x590);
        EXPECT_EQ(own.saved, ownSize - SWAP_KEEP_PARAGRAPHS);
        EXPECT_EQ(own.following, 3);
        EXPECT_EQ(Bytes(Linear(psp) + RA_RESIDENT_CODE, 438),
                  std::vector<uint8_t>(code.begin(), code.begin() + 438));
        // Only the routine for the medium in use is copied into the resident area, not all four.
        EXPECT_EQ(Bytes(Linear(psp) + RA_RESTORE_CODE, 168),
                  std::vector<uint8_t>(code.begin() + 438 + 3 * 168, code.end()))
            << "the file's restore routine";
        EXPECT_EQ(word(RA_REBUILD_ADDRESS), RA_RESIDENT_CODE + RESIDENT_REBUILD_OFFSET);
        EXPECT_EQ(word(RA_EXEC_AX), 0);
        return 0;
    });
    ASSERT_EQ(DoExec(Text(Dos("BIN\\PROG.COM")), Text(" ONE.TXT TWO.DAT >" + Dos("OUT.TXT")), SWAP_FILE,
                     NEEDED_ALWAYS_SWAP, true),
              0x0000);
    EXPECT_TRUE(ran);
}

TEST_F(SwapRestore, AHandleTableOfTheProgramsOwnIsPutBack) {
    // A program with more handles than the PSP holds (DOS 3.3's 67h): its
    // table lies elsewhere; the child gets the first five in the PSP.
    const uint16_t psp = Psp();
    // Two paragraphs are 32 bytes, enough for 30 one-byte entries. The first 20 are copied from
    // the PSP so that open files stay open, and the last ten are marked free.
    const uint16_t table = OwnedBlock(2, 0);
    for (uint16_t i = 0; i < 30; ++i)
        pc::WriteByte(table, i,
                      i < 20 ? pc::ReadByte(psp, static_cast<uint16_t>(pc::dos::PSP_HANDLES + i)) : 0xFF);
    pc::WriteWord(psp, pc::dos::PSP_HANDLE_COUNT, 30);
    pc::WriteDword(psp, pc::dos::PSP_HANDLE_TABLE, pc::FarPtr{table, 0}.Packed());
    // Taken after the PSP points to the new table, so that ExpectIntact demands the count of 30
    // and the outside pointer back.
    const ProgramMemory before = TakeProgramMemory(psp);
    uint16_t countDuring = 0;
    pc::FarPtr tableDuring;
    pc::dos::SetChildStandIn([&](const pc::dos::ChildProgram&) -> uint16_t {
        countDuring = pc::ReadWord(psp, pc::dos::PSP_HANDLE_COUNT);
        tableDuring = pc::FarPtr::FromPacked(pc::ReadDword(psp, pc::dos::PSP_HANDLE_TABLE));
        return 0;
    });
    ASSERT_EQ(DoExec("", "/C DIR", SWAP_EMS, NEEDED_ALWAYS_SWAP, false), 0x0000);
    // The table's block is swapped out like the program's other blocks, so meanwhile the PSP has
    // to describe its own 20 entries.
    EXPECT_EQ(countDuring, 20);
    EXPECT_EQ(tableDuring, (pc::FarPtr{psp, pc::dos::PSP_HANDLES}));
    ExpectIntact(before, "own table");
    EXPECT_EQ(pc::ReadWord(psp, pc::dos::PSP_HANDLE_COUNT), 30);
}

// --- Failures before the EXEC -----------------------------------------------------

pc::dos::Error FailingWrite(uint16_t, const void*, uint16_t, uint16_t& done) {
    done = 0;
    return pc::dos::Error::AccessDenied;
}

TEST_F(SwapRestore, FailuresBeforeTheExecLeaveTheProgramIntact) {
    // Between two blocks of the program a free one; a damaged link there is
    // found while saving.
    OwnedBlock(0x10, 1);
    const uint16_t gap = OwnedBlock(0x10, 2);
    OwnedBlock(0x10, 3);
    ASSERT_EQ(pc::dos::FreeMemory(gap), pc::dos::Error::None);
    const uint16_t gapMcb = static_cast<uint16_t>(gap - 1);
    const struct {
        const char* what;
        uint8_t method;
        // At this point the medium is already prepared, which is why the actions can use
        // PreparedSwap().handle. The damage thus passes the checks made while preparing and is met
        // only when the memory is saved.
        std::function<void()> inject;  // run by the pre-exec hook
        uint16_t result;
    } rows[] = {
        {"damaged chain, EMS", SWAP_METHOD_EMS, [&] { pc::WriteByte(gapMcb, 0, 'X'); },
         EXEC_SWAP_CHAIN_DAMAGED},
        {"damaged chain, file", SWAP_METHOD_FILE, [&] { pc::WriteByte(gapMcb, 0, 'X'); },
         EXEC_SWAP_CHAIN_DAMAGED},
        {"EMS handle gone", SWAP_METHOD_EMS,
         [] {
             // Frees the pages behind the swapper's back: its handle number stays recorded but is
             // no longer valid when the saving starts.
             pc::Regs r;
             r.SetAH(pc::ems::EMS_FREE);
             r.dx = PreparedSwap().handle;
             pc::Interrupt(pc::ems::INT_EMS, r);
         },
         EXEC_SWAP_MEDIUM_FAILED},
        {"XMS handle gone", SWAP_METHOD_XMS,
         [] {
             pc::Regs r;
             r.SetAH(pc::xms::XMS_FREE);
             r.dx = PreparedSwap().handle;
             // XMS is reached by a far call to the driver's entry point, not by an interrupt as
             // EMS is.
             pc::CallFar(XmsEntry(), r);
         },
         EXEC_SWAP_MEDIUM_FAILED},
        {"file write fails", SWAP_METHOD_FILE,
         [] {
             ExecDosCalls calls;
             calls.write = FailingWrite;
             SetExecDosCalls(calls);
         },
         EXEC_SWAP_MEDIUM_FAILED},
    };
    for (const auto& row : rows) {
        const Media media;
        const ProgramMemory before = TakeProgramMemory(Psp());
        bool ran = false;
        pc::dos::SetChildStandIn([&](const pc::dos::ChildProgram&) -> uint16_t {
            ran = true;
            return 0;
        });
        // Returning 0 lets DoExec go on to the swap, where the injected fault takes effect.
        SetPreExecHook([&](int, uint16_t, const Text&, const Text&) -> uint16_t {
            row.inject();
            return 0;
        });
        EXPECT_EQ(DoExec("", "/C DIR", OnlyMedium(row.method), NEEDED_ALWAYS_SWAP, false), row.result)
            << row.what;
        EXPECT_FALSE(ran) << row.what;
        // The link is mended before ExpectIntact, which walks the chain and would otherwise report
        // the test's own damage. MCB_MORE is right because another block follows the gap.
        pc::WriteByte(gapMcb, 0, pc::dos::MCB_MORE);
        SetExecDosCalls(ExecDosCalls{});
        // The hook refers to this row's locals and must be gone before the next one.
        SetPreExecHook(nullptr);
        ExpectIntact(before, row.what);
        ExpectReleased(media, row.what);
    }

    // Damaged before the swap is even prepared: no medium is taken.
    const Media media;
    pc::WriteByte(gapMcb, 0, 'X');
    // The same result code as for damage found during saving, but here the walk made while
    // preparing meets it first.
    EXPECT_EQ(DoExec("", "/C DIR", SWAP_EMS, NEEDED_ALWAYS_SWAP, false), EXEC_SWAP_CHAIN_DAMAGED);
    pc::WriteByte(gapMcb, 0, pc::dos::MCB_MORE);
    ExpectReleased(media, "damaged while preparing");
}

TEST_F(SwapRestore, SwapAndExecRefusesAMethodItDoesNotKnowOrHasNoMediumFor) {
    const ProgramMemory before = TakeProgramMemory(Psp());
    // Methods 3 and 8 are unknown. EMS is a known one, but no PrepareSwap came before, so there is
    // no medium to use.
    for (const uint8_t method : {uint8_t{3}, uint8_t{8}, SWAP_METHOD_EMS}) {
        EXPECT_EQ(SwapAndExec(method, Text(Dos("BIN\\PROG.COM")), "", ChildEnvironment{}, Redirection{}),
                  EXEC_SWAP_BAD_METHOD)
            << int{method};
    }
    ExpectIntact(before, "bad method");
    // Places the swapper's code in the last paragraph of the resident part, 57h above the PSP when
    // 58h are kept, where the resident area would overwrite it. SWAP_METHOD_NONE needs no medium,
    // so the layout alone decides the result.
    SetSwapperCode({static_cast<uint16_t>(Psp() + SWAP_KEEP_PARAGRAPHS - 1), 0});
    EXPECT_EQ(
        SwapAndExec(SWAP_METHOD_NONE, Text(Dos("BIN\\PROG.COM")), "", ChildEnvironment{}, Redirection{}),
        EXEC_SWAP_LAYOUT);
    EXPECT_EQ(PrepareSwap(SWAP_EMS, ""), PREPARE_LAYOUT);
    // One paragraph higher the code no longer overlaps the resident part, and the same PrepareSwap
    // call succeeds.
    SetSwapperCode({static_cast<uint16_t>(Psp() + SWAP_KEEP_PARAGRAPHS), 0});
    EXPECT_EQ(PrepareSwap(SWAP_EMS, ""), SWAP_METHOD_EMS) << "right above the resident part is far enough";
    ReleasePreparedSwap();
    ExpectIntact(before, "layout");
}

}  // namespace
