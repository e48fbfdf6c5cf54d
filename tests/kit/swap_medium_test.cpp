// What goes into the swap medium and how big it is: the media in their
// order, sizes in EMS pages and XMS kilobytes, the swap file pre-extended or
// not, and the medium's contents read back while the child runs.

#include <sys/stat.h>

#include <filesystem>

#include "tests/kit/exec_fixture.h"

namespace {

using namespace exec_testing;
using base::Text;
using namespace kit;

constexpr uint8_t MEDIA[] = {SWAP_METHOD_EMS, SWAP_METHOD_XMS, SWAP_METHOD_FILE};

class SwapMedium : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        Folder("SWAP");
        PutEnv(Text("TMP=" + Dos("SWAP")));
    }
    // The MCB lies one paragraph below the PSP, and its size field does not count the MCB itself.
    static uint16_t OwnSize() { return pc::ReadWord(static_cast<uint16_t>(Psp() - 1), pc::dos::MCB_SIZE); }
    // Copies what a swap must save of the own block, which is everything past the first
    // SWAP_KEEP_PARAGRAPHS paragraphs; those stay in memory. Take the copy before DoExec, while
    // the block still has its full size.
    static std::vector<uint8_t> OwnPart() {
        return Bytes(Linear(Psp()) + SWAP_KEEP_PARAGRAPHS * 16, (OwnSize() - SWAP_KEEP_PARAGRAPHS) * 16u);
    }
    // Copies a block from its MCB on, hence the extra paragraph: a block of 10h paragraphs gives
    // 11h * 16 = 272 bytes.
    static std::vector<uint8_t> WithHeader(uint16_t segment) {
        const uint16_t mcb = static_cast<uint16_t>(segment - 1);
        return Bytes(Linear(mcb), (pc::ReadWord(mcb, pc::dos::MCB_SIZE) + 1u) * 16);
    }
    // Runs a stand-in child that reads the medium as the resident area
    // describes it.
    std::vector<uint8_t> MediumWhileTheChildRuns(uint8_t method, uint32_t bytes, SwapParameters& seen) {
        const uint16_t psp = Psp();
        std::vector<uint8_t> medium;
        pc::dos::SetChildStandIn([&](const pc::dos::ChildProgram& child) -> uint16_t {
            seen = ReadSwapParameters({psp, RA_SWAP_PARAMETERS});
            medium = ReadMedium(seen, static_cast<uint16_t>(child.psp + 0x100), bytes);
            return 0;
        });
        EXPECT_EQ(DoExec("", "/C DIR", OnlyMedium(method), NEEDED_ALWAYS_SWAP, false), 0x0000)
            << MethodName(method);
        pc::dos::SetChildStandIn(nullptr);
        return medium;
    }
};

TEST_F(SwapMedium, MediaInTheirOrder) {
    const struct {
        uint32_t emsKb;
        uint32_t xmsKb;
        uint16_t options;
        // An int, because PREPARE_NO_MEDIUM is a possible result beside the method numbers.
        int method;
    } rows[] = {
        {4096, 8192, SWAP_EMS | SWAP_XMS | SWAP_FILE, SWAP_METHOD_EMS},
        {4096, 8192, SWAP_EMS | SWAP_XMS | SWAP_FILE | SWAP_XMS_FIRST, SWAP_METHOD_XMS},
        {4096, 8192, SWAP_XMS | SWAP_FILE, SWAP_METHOD_XMS},
        {4096, 8192, SWAP_FILE, SWAP_METHOD_FILE},
        {0, 8192, SWAP_EMS | SWAP_XMS | SWAP_FILE, SWAP_METHOD_XMS},
        {64, 8192, SWAP_EMS | SWAP_XMS | SWAP_FILE, SWAP_METHOD_XMS},  // too few pages
        {4096, 0, SWAP_XMS | SWAP_FILE | SWAP_XMS_FIRST, SWAP_METHOD_FILE},
        {4096, 64, SWAP_EMS | SWAP_XMS | SWAP_XMS_FIRST, SWAP_METHOD_EMS},  // too few kilobytes
        {0, 0, SWAP_EMS | SWAP_XMS, PREPARE_NO_MEDIUM},
    };
    for (const auto& row : rows) {
        RebootWith(row.emsKb, row.xmsKb);
        // SWAP_FILE_UNIQUE only makes the name a folder to create the file in; it does not allow
        // the file medium by itself, as the last row shows by ending without one.
        EXPECT_EQ(PrepareSwap(row.options | SWAP_FILE_UNIQUE, Text(Dos("SWAP"))), row.method)
            << "EMS " << row.emsKb << " XMS " << row.xmsKb << " options " << row.options;
        ReleasePreparedSwap();
    }
}

TEST_F(SwapMedium, SizesInEmsPagesAndXmsKilobytes) {
    const struct {
        uint8_t method;
        // A page is 16 KB, or 400h paragraphs, and a kilobyte is 40h, so the rows sit on each side
        // of a limit: 400h paragraphs fill one page and 401h need a second. With another block,
        // 200h + 1FEh + 2 = 400h still fits one page.
        uint16_t ownPart;     // paragraphs past the resident part
        uint16_t extraBlock;  // 0: none
        uint32_t total;
        uint16_t units;
    } rows[] = {
        {SWAP_METHOD_EMS, 0x400, 0, 0x400, 1},     {SWAP_METHOD_EMS, 0x401, 0, 0x401, 2},
        {SWAP_METHOD_EMS, 0x200, 0x1FE, 0x400, 1},  // a block costs its size, its MCB and its descriptor
        {SWAP_METHOD_EMS, 0x200, 0x1FF, 0x401, 2}, {SWAP_METHOD_XMS, 0x40, 0, 0x40, 1},
        {SWAP_METHOD_XMS, 0x41, 0, 0x41, 2},       {SWAP_METHOD_XMS, 0x20, 0x1E, 0x40, 1},
    };
    for (const auto& row : rows) {
        RebootWith(4096, 8192);
        uint16_t largest = 0;
        // Makes the part to be saved exactly ownPart paragraphs long, whatever size the program
        // started with.
        ASSERT_EQ(pc::dos::ResizeMemory(Psp(), SWAP_KEEP_PARAGRAPHS + row.ownPart, largest),
                  pc::dos::Error::None);
        if (row.extraBlock) OwnedBlock(row.extraBlock, 0);
        // Counted after the blocks are set up and just before preparing, so that the difference
        // below is the swap's own use.
        const uint16_t pages = EmsFreePages();
        // Keeping the environment leaves its block out of the total, which would otherwise exceed
        // the row's figure.
        ASSERT_EQ(PrepareSwap(OnlyMedium(row.method) | SWAP_KEEP_ENVIRONMENT, ""), row.method);
        EXPECT_EQ(PreparedSwapParagraphs(), row.total) << MethodName(row.method) << " " << row.total;
        if (row.method == SWAP_METHOD_EMS) {
            EXPECT_EQ(pages - EmsFreePages(), row.units) << "pages for " << row.total;
        } else {
            EXPECT_EQ(XmsHandleKb(PreparedSwap().handle), row.units) << "kilobytes for " << row.total;
        }
        ReleasePreparedSwap();
        EXPECT_EQ(EmsFreePages(), pages);
    }
}

bool g_remote = false;
// Asks DOS first and then adds the remote bit if the row wants it. The bit is never cleared, so a
// local row depends on DOS calling the drive local.
pc::dos::Error RemoteAnswer(uint16_t handle, uint16_t& information) {
    const pc::dos::Error e = pc::dos::IoctlIsRemoteHandle(handle, information);
    if (g_remote) information |= pc::dos::IOCTL_REMOTE;
    return e;
}

// DOS reports a full disk as a successful write with fewer bytes done than asked for. The caller
// can tell it only from the count, not from the error code.
pc::dos::Error DiskFull(uint16_t, const void*, uint16_t, uint16_t& done) {
    done = 0;
    return pc::dos::Error::None;
}

TEST_F(SwapMedium, TheSwapFileIsPreExtendedUnlessTheOptionsSayNot) {
    const struct {
        uint16_t options;
        bool remote;
        bool extended;
    } rows[] = {
        {SWAP_FILE, false, true},
        {SWAP_FILE, true, true},
        {SWAP_FILE | SWAP_NO_PREEXTEND_ON_NETWORK, false, true},
        {SWAP_FILE | SWAP_NO_PREEXTEND_ON_NETWORK, true, false},
        {SWAP_FILE | SWAP_NEVER_PREEXTEND, false, false},
        {SWAP_FILE | SWAP_FILE_UNIQUE, false, true},
        {SWAP_FILE | SWAP_FILE_UNIQUE | SWAP_NO_PREEXTEND_ON_NETWORK, true, false},
    };
    ExecDosCalls calls;
    calls.ioctlIsRemoteHandle = RemoteAnswer;
    SetExecDosCalls(calls);
    for (const auto& row : rows) {
        g_remote = row.remote;
        const bool unique = row.options & SWAP_FILE_UNIQUE;
        // With SWAP_FILE_UNIQUE the name is a folder and the file's own name is made up; without
        // it the name is the file itself.
        const Text name(unique ? Dos("SWAP") : Dos("SWAP\\ZARNEX.SWP"));
        ASSERT_EQ(PrepareSwap(row.options, name), SWAP_METHOD_FILE) << row.options;
        const std::string file = PreparedSwap().fileName.Str();
        // A made-up name cannot be foretold, so only its folder, up to and including the last
        // backslash, is compared.
        EXPECT_EQ(unique ? file.substr(0, file.rfind('\\') + 1) : file,
                  unique ? Dos("SWAP\\") : Dos("SWAP\\ZARNEX.SWP"));
        struct stat st {};
        // Dropping three characters removes the drive, colon and backslash, which leaves the path
        // Host expects. The size has to be read before the release deletes the file.
        ASSERT_EQ(stat(Host(file.substr(3)).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_size, row.extended ? PreparedSwapParagraphs() * 16 : 0)
            << "options " << row.options << " remote " << row.remote;
        ReleasePreparedSwap();
        EXPECT_TRUE(std::filesystem::is_empty(Host("SWAP"))) << "deleted";
    }

    // A disk too full for the file: no file medium, and no file left.
    calls.write = DiskFull;
    SetExecDosCalls(calls);
    g_remote = false;
    EXPECT_EQ(PrepareSwap(SWAP_FILE | SWAP_FILE_UNIQUE, Text(Dos("SWAP"))), PREPARE_NO_MEDIUM);
    EXPECT_TRUE(std::filesystem::is_empty(Host("SWAP")));
}

TEST_F(SwapMedium, OnlyTheOwnBlockIsItsSizeLessTheResidentPartAndNoDescriptor) {
    for (const uint8_t method : MEDIA) {
        RebootWith(4096, 8192);
        PutEnv(Text("TMP=" + Dos("SWAP")));
        const std::vector<uint8_t> own = OwnPart();
        SwapParameters seen;
        // Asks for 256 bytes more than the own part to see what lies behind it. A file stops at
        // its end and returns fewer bytes, while EMS and XMS return the full count.
        const std::vector<uint8_t> medium =
            MediumWhileTheChildRuns(method, static_cast<uint32_t>(own.size()) + 256, seen);
        EXPECT_EQ(seen.method, method);
        EXPECT_EQ(seen.extraBlocks, 0) << MethodName(method);
        // Stops a short medium here, before std::equal would read past its end.
        ASSERT_GE(medium.size(), own.size()) << MethodName(method);
        EXPECT_TRUE(std::equal(own.begin(), own.end(), medium.begin())) << MethodName(method);
        // Nothing after it: the file ends there, the pages and kilobytes
        // allocated beyond it stay as the driver gave them.
        if (method == SWAP_METHOD_FILE) {
            EXPECT_EQ(medium.size(), own.size());
        } else {
            EXPECT_TRUE(std::all_of(medium.begin() + static_cast<std::ptrdiff_t>(own.size()), medium.end(),
                                    [](uint8_t b) { return b == 0; }))
                << MethodName(method);
        }
    }
}

TEST_F(SwapMedium, OtherBlocksFollowInChainOrderEachWithItsDescriptorAndHeader) {
    for (const uint8_t method : MEDIA) {
        RebootWith(4096, 8192);
        PutEnv(Text("TMP=" + Dos("SWAP")));
        // C is allocated after A but lies before it in the chain.
        const uint16_t filler = OwnedBlock(0x30, 9);
        const uint16_t a = OwnedBlock(0x10, 1);
        ASSERT_EQ(pc::dos::FreeMemory(filler), pc::dos::Error::None);
        const uint16_t c = OwnedBlock(0x20, 2);
        ASSERT_LT(c, a);
        std::vector<uint8_t> expected = OwnPart();
        // The second number is how many blocks still follow: 1 for C, 0 for A, the last.
        for (const auto& [segment, following] : {std::pair{c, 1}, std::pair{a, 0}}) {
            const uint16_t size = pc::ReadWord(static_cast<uint16_t>(segment - 1), pc::dos::MCB_SIZE);
            // Offset 0 and size + 1 paragraphs mean that the block is saved whole, from its MCB
            // on. With its one-paragraph descriptor C takes 22h paragraphs (544 bytes) and A takes
            // 12h (288 bytes).
            const std::vector<uint8_t> d =
                DescriptorBytes(static_cast<uint16_t>(segment - 1), size, 0, static_cast<uint16_t>(size + 1),
                                static_cast<uint16_t>(following));
            const std::vector<uint8_t> block = WithHeader(segment);
            expected.insert(expected.end(), d.begin(), d.end());
            expected.insert(expected.end(), block.begin(), block.end());
        }
        SwapParameters seen;
        const std::vector<uint8_t> medium =
            MediumWhileTheChildRuns(method, static_cast<uint32_t>(expected.size()), seen);
        EXPECT_EQ(seen.extraBlocks, 2) << MethodName(method);
        // The parameters name blocks by their MCB, one paragraph below the segment that DOS hands
        // out.
        EXPECT_EQ(seen.firstBlock, c - 1) << MethodName(method);
        ASSERT_EQ(medium.size(), expected.size()) << MethodName(method);
        const auto mismatch = std::mismatch(expected.begin(), expected.end(), medium.begin());
        EXPECT_EQ(mismatch.first, expected.end())
            << MethodName(method) << ": first difference at byte " << (mismatch.first - expected.begin());
    }
}

}  // namespace
