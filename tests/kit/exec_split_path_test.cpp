// SplitPath: flags, canonical full paths and name errors, the directories it
// leaves as they were, and the critical-error handler while it runs.

#include <filesystem>

#include "tests/kit/exec_fixture.h"

namespace {

using namespace exec_testing;
using base::Text;
using namespace kit;

// Checks SplitPath, which returns flag bits or a negated name error, together with LastSplit,
// which holds the parts and full path of the latest call. The fixture puts a small tree on D: so
// that existing, missing, read-only and directory names can be told apart. One test moves the
// process's working directory and another replaces the DOS directory search; both put things back
// before they end, since later calls depend on them.
class ExecSplitPath : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        Folder("BIN");
        Folder("BIN\\SUB");
        File("BIN\\FOO.COM", "x");
        // Mode 0444 takes away write permission on the host, which must come back as
        // SPLIT_READ_ONLY.
        File("RO.TXT", "x", 0444);
    }
};

// A found file's DOS attributes are part of the result, shifted left by SPLIT_ATTRIBUTE_SHIFT.
constexpr uint16_t ARCHIVE = pc::dos::ATTR_ARCHIVE << SPLIT_ATTRIBUTE_SHIFT;
constexpr uint16_t GIVEN = SPLIT_DRIVE | SPLIT_DIRECTORY | SPLIT_NAME | SPLIT_EXTENSION;

TEST_F(ExecSplitPath, FlagsAndCanonicalFullPaths) {
    const struct {
        std::string spec;
        // Matters only where the last part names a directory. After a trailing backslash or dots
        // no name is left, so those rows give a directory part even with true.
        bool directoriesAsNames;
        // No extension is tried: D:\BIN\FOO does not count as existing although FOO.COM lies
        // beside it.
        int result;
        // Upper case, backslashes, and names cut to eight and three characters: LONGFILENAME.TEXT
        // becomes LONGFILE.TEX. Three dots climb two levels, so D:\BIN\SUB\... is D:\. Empty after
        // an error.
        const char* fullPath;
    } rows[] = {
        {"D:\\BIN\\FOO.COM", true, GIVEN | SPLIT_EXISTS | ARCHIVE, "D:\\BIN\\FOO.COM"},
        {" \td:/bin/foo.com", true, GIVEN | SPLIT_EXISTS | ARCHIVE, "D:\\BIN\\FOO.COM"},
        {"D:BIN\\FOO.COM", true, GIVEN | SPLIT_EXISTS | ARCHIVE, "D:\\BIN\\FOO.COM"},
        {"D:\\BIN\\SUB\\..\\FOO.COM", true, GIVEN | SPLIT_EXISTS | ARCHIVE, "D:\\BIN\\FOO.COM"},
        {"D:\\BIN\\NOPE.COM", true, GIVEN, "D:\\BIN\\NOPE.COM"},
        {"D:\\BIN\\FOO", true, GIVEN & ~SPLIT_EXTENSION, "D:\\BIN\\FOO"},
        {"D:\\BIN\\LONGFILENAME.TEXT", true, GIVEN, "D:\\BIN\\LONGFILE.TEX"},
        {"D:\\RO.TXT", true, GIVEN | SPLIT_EXISTS | ARCHIVE | SPLIT_READ_ONLY, "D:\\RO.TXT"},
        // A directory: a name, or turned into the directory part.
        {"D:\\BIN", true, SPLIT_DRIVE | SPLIT_DIRECTORY | SPLIT_NAME | SPLIT_IS_DIRECTORY, "D:\\BIN"},
        {"D:\\BIN", false, SPLIT_DRIVE | SPLIT_DIRECTORY | SPLIT_IS_DIRECTORY, "D:\\BIN\\"},
        {"D:\\BIN\\", false, SPLIT_DRIVE | SPLIT_DIRECTORY | SPLIT_IS_DIRECTORY, "D:\\BIN\\"},
        {"D:\\BIN\\SUB\\.", true, SPLIT_DRIVE | SPLIT_DIRECTORY | SPLIT_IS_DIRECTORY, "D:\\BIN\\SUB\\"},
        {"D:\\BIN\\SUB\\..", true, SPLIT_DRIVE | SPLIT_DIRECTORY | SPLIT_IS_DIRECTORY, "D:\\BIN\\"},
        {"D:\\BIN\\SUB\\...", true, SPLIT_DRIVE | SPLIT_DIRECTORY | SPLIT_IS_DIRECTORY, "D:\\"},
        {"D:", true, SPLIT_DRIVE | SPLIT_IS_DIRECTORY, "D:\\"},
        {"D:\\", true, SPLIT_DRIVE | SPLIT_DIRECTORY | SPLIT_IS_DIRECTORY, "D:\\"},
        // Wildcards: no search.
        {"D:\\BIN\\*.COM", true, GIVEN | SPLIT_WILDCARDS, "D:\\BIN\\*.COM"},
        {"D:\\BIN\\F?O.COM", true, GIVEN | SPLIT_WILDCARDS, "D:\\BIN\\F?O.COM"},
        // Name errors.
        {"Q:FOO", true, -NAME_DRIVE_UNREADABLE, ""},
        {"D:\\NOWHERE\\FOO.COM", true, -NAME_DIRECTORY_NOT_FOUND, ""},
        {"D:\\BIN\\..X", true, -NAME_BAD, ""},
        {"D:\\BIN\\A.B.C", true, -NAME_BAD, ""},
        {"1:FOO", true, -NAME_BAD_DRIVE_LETTER, ""},
        {"D:\\" + std::string(66, 'A') + "\\F", true, -NAME_PATH_TOO_LONG, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SplitPath(Text(row.spec), row.directoriesAsNames), row.result)
            << row.spec << " directoriesAsNames=" << row.directoriesAsNames;
        EXPECT_EQ(LastSplit().fullPath, row.fullPath) << row.spec;
    }
}

TEST_F(ExecSplitPath, ThePartsOfTheLastSplit) {
    // Each part keeps its punctuation, so the four joined give D:\BIN\FOO.COM again.
    ASSERT_GE(SplitPath("d:\\bin\\sub\\..\\foo.com", true), 0);
    EXPECT_EQ(LastSplit().drive, "D:");
    EXPECT_EQ(LastSplit().directory, "\\BIN\\");
    EXPECT_EQ(LastSplit().name, "FOO");
    EXPECT_EQ(LastSplit().extension, ".COM");
    // Fails right after a good split, so that a name left over from it would be noticed.
    ASSERT_LT(SplitPath("D:\\NOWHERE\\X", true), 0);
    EXPECT_EQ(LastSplit().name, "") << "an error leaves nothing behind";
}

TEST_F(ExecSplitPath, TheWorkingDirectoryStaysEvenBesideAFolderOfTheSameNameInOtherCase) {
    // The host tells "Node" from "node"; DOS shows both as NODE.
    Folder("Node");
    Folder("node");
    const std::filesystem::path hostDirectory = std::filesystem::current_path();
    // Going back by the DOS name NODE could end in the wrong one of the two folders.
    std::filesystem::current_path(Host("node"));
    ASSERT_EQ(pc::dos::CurrentDrive(), DRIVE_D);
    std::string before, after;
    ASSERT_EQ(pc::dos::CurrentDirectory(0, before), pc::dos::Error::None);
    // Covers success, a climb through the parent, a failing directory, bare directories and
    // another drive, as each may take a different way out of SplitPath.
    for (const char* spec : {"D:\\BIN\\FOO.COM", "..\\BIN\\FOO.COM", "D:\\NOWHERE\\X", "\\", ".\\", "C:\\"}) {
        SplitPath(spec, false);
        // The host path is compared as well, because the DOS directory reads NODE in either
        // folder.
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(Host("node"))) << spec;
        ASSERT_EQ(pc::dos::CurrentDirectory(0, after), pc::dos::Error::None);
        EXPECT_EQ(after, before) << spec;
    }
    // No SPLIT_DRIVE, since the spec names none, yet the full path below has the drive filled in.
    EXPECT_EQ(SplitPath("..\\BIN\\FOO.COM", true), (GIVEN & ~SPLIT_DRIVE) | SPLIT_EXISTS | ARCHIVE)
        << "relative to D:'s own";
    EXPECT_EQ(LastSplit().fullPath, "D:\\BIN\\FOO.COM");
    EXPECT_EQ(SplitPath(".", false), SPLIT_DIRECTORY | SPLIT_IS_DIRECTORY);
    EXPECT_EQ(LastSplit().fullPath, "D:\\NODE\\");
    std::filesystem::current_path(hostDirectory);
}

// A directory search that meets a critical error on the way, as an unready
// drive would raise it.
uint8_t g_answer = 0xEE;
// Stands in for the find-first call. Interrupt 0x24 is the DOS critical-error vector, and the
// handler's answer comes back in AL. The FileNotFound returned afterwards would by itself mean
// just a missing file, so NAME_CRITICAL_ERROR can only come from what the handler recorded.
pc::dos::Error SearchWithCriticalError(std::string_view, uint16_t, pc::dos::FindData&) {
    pc::Regs r;
    r.ax = 0x0000;
    pc::Interrupt(0x24, r);
    g_answer = r.AL();
    return pc::dos::Error::FileNotFound;
}

TEST_F(ExecSplitPath, ACriticalErrorIsIgnoredRecordedAndTheHandlerPutBack) {
    const pc::FarPtr before = pc::GetVector(0x24);
    ExecDosCalls calls;
    calls.findFirst = SearchWithCriticalError;
    SetExecDosCalls(calls);
    EXPECT_EQ(SplitPath("D:\\BIN\\FOO.COM", true), -NAME_CRITICAL_ERROR);
    // The variable starts as 0xEE, so 0 also proves that the search ran and got an answer.
    EXPECT_EQ(g_answer, 0) << "the handler answers ignore";
    EXPECT_EQ(pc::GetVector(0x24), before);
    EXPECT_EQ(LastSplit().fullPath, "");

    // Default-constructed calls replace the failing search; the same path must now succeed.
    SetExecDosCalls(ExecDosCalls{});
    EXPECT_EQ(SplitPath("D:\\BIN\\FOO.COM", true), GIVEN | SPLIT_EXISTS | ARCHIVE)
        << "recorded for one call only";
    EXPECT_EQ(pc::GetVector(0x24), before);
}

}  // namespace
