// From a program name to a file: extensions in their order, host programs
// without one, PATH, the command interpreter, the swap directory and the
// DOS 2 swap file names.

#include <sys/stat.h>

#include <filesystem>

#include "tests/kit/exec_fixture.h"

namespace {

using namespace exec_testing;
using base::Text;
using namespace kit;

class ExecResolve : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        for (const char* folder : {"BIN", "BIN\\TOOLS", "BIN\\DIR.COM", "PATH1", "PATH2", "SHELL"})
            Folder(folder);
        for (const char* file :
             {"BIN\\FOO.COM", "BIN\\FOO.EXE", "BIN\\BAR.EXE", "BIN\\BAR.BAT", "BIN\\BAZ.BAT", "BIN\\TOOL",
              "BIN\\DATA.TXT", "BIN\\DIR.EXE", "PATH1\\ONLY.EXE", "PATH2\\ONLY.COM", "PATH2\\SECOND.BAT",
              "SHELL\\COMMAND.COM"})
            File(file, "#!/bin/sh\n", 0755);
    }
};

TEST_F(ExecResolve, ExtensionsInTheirOrderThenTheHostsBareName) {
    PutEnv("PATH=Q:\\NODRIVE;;D:\\NOPE;D:\\PATH1;D:\\PATH2\\");
    const struct {
        const char* name;
        int type;
        const char* resolved;
    } rows[] = {
        {"D:\\BIN\\FOO", PROGRAM_FILE, "D:\\BIN\\FOO.COM"},  // .COM before .EXE
        {"D:\\BIN\\BAR", PROGRAM_FILE, "D:\\BIN\\BAR.EXE"},  // .EXE before .BAT
        {"D:\\BIN\\BAZ", PROGRAM_BATCH, "D:\\BIN\\BAZ.BAT"},
        {"d:\\bin\\baz.bat", PROGRAM_BATCH, "D:\\BIN\\BAZ.BAT"},
        {"D:\\BIN\\FOO.EXE", PROGRAM_FILE, "D:\\BIN\\FOO.EXE"},
        {"D:\\BIN\\DATA.TXT", PROGRAM_FILE, "D:\\BIN\\DATA.TXT"},  // any other extension is a program
        {"D:\\BIN\\TOOL", PROGRAM_FILE, "D:\\BIN\\TOOL"},          // a host program: no extension
        {"D:\\BIN\\DIR", PROGRAM_FILE, "D:\\BIN\\DIR.EXE"},        // DIR.COM is a directory
        {"D:\\BIN\\TOOLS", PROGRAM_NOT_FOUND, "D:\\BIN\\TOOLS"},   // a directory is no program
        {"D:\\BIN\\MISSING", PROGRAM_NOT_FOUND, "D:\\BIN\\MISSING"},
        {"D:\\BIN\\MISSING.COM", PROGRAM_NOT_FOUND, "D:\\BIN\\MISSING.COM"},
        // Along PATH: elements that name nothing are passed over, the first
        // directory that has one wins.
        {"ONLY", PROGRAM_FILE, "D:\\PATH1\\ONLY.EXE"},
        {"only.com", PROGRAM_FILE, "D:\\PATH2\\ONLY.COM"},
        {"SECOND", PROGRAM_BATCH, "D:\\PATH2\\SECOND.BAT"},
        // Given a drive or a directory, never along PATH.
        {"\\BIN\\ONLY", PROGRAM_NOT_FOUND, "\\BIN\\ONLY"},
        {"D:ONLY", PROGRAM_NOT_FOUND, "D:ONLY"},
        {"D:\\ONLY", PROGRAM_NOT_FOUND, "D:\\ONLY"},
        // Name errors.
        {"D:\\BIN\\*.COM", -NAME_BAD, "D:\\BIN\\*.COM"},
        {"D:\\BIN\\", -NAME_BAD, "D:\\BIN\\"},
        {"Q:FOO", -NAME_DRIVE_UNREADABLE, "Q:FOO"},
        {"D:\\NOPE\\FOO", -NAME_DIRECTORY_NOT_FOUND, "D:\\NOPE\\FOO"},
        {"1:FOO", -NAME_BAD_DRIVE_LETTER, "1:FOO"},
    };
    for (const auto& row : rows) {
        Text name(row.name);
        EXPECT_EQ(ResolveProgram(name), row.type) << row.name;
        EXPECT_EQ(name, row.resolved) << row.name;
    }
}

TEST_F(ExecResolve, AnEmptyNameIsTheInterpreterWhenThereIsOne) {
    Text name;
    EXPECT_EQ(ResolveProgram(name), -NAME_NO_INTERPRETER) << "none resolved yet";
    ASSERT_FALSE(InterpreterPath().Empty());
    EXPECT_EQ(ResolveProgram(name), PROGRAM_INTERPRETER);
    EXPECT_EQ(name, "");
}

TEST_F(ExecResolve, TheHostShellThatComspecNamesIsTheInterpreter) {
    const Text& interpreter = InterpreterPath();
    pc::dos::Error e;
    const auto host = pc::dos::HostPath(interpreter.View(), e);
    ASSERT_TRUE(host.has_value()) << interpreter.Str();
    struct stat a {
    }, b{};
    ASSERT_EQ(stat(host->c_str(), &a), 0);
    ASSERT_EQ(stat("/bin/sh", &b), 0);
    EXPECT_TRUE(a.st_ino == b.st_ino && a.st_dev == b.st_dev) << interpreter.Str();
}

TEST_F(ExecResolve, TheInterpreterFromComspecElseCommandComAlongPath) {
    const struct {
        const char* comspec;  // nullptr: none at all
        const char* path;
        const char* interpreter;
    } rows[] = {
        {"  D:\\SHELL\\COMMAND.COM", "", "D:\\SHELL\\COMMAND.COM"},
        {"D:\\SHELL\\COMMAND", "", "D:\\SHELL\\COMMAND.COM"},
        {"D:\\NOPE.COM", "D:\\PATH1;D:\\SHELL", "D:\\SHELL\\COMMAND.COM"},  // missing: COMMAND.COM along PATH
        {nullptr, "D:\\SHELL", "D:\\SHELL\\COMMAND.COM"},
        {"Q:\\COMMAND.COM", "D:\\SHELL", ""},  // a drive that is not there
        {"D:\\NOPE.COM", "D:\\PATH1", ""},
    };
    for (const auto& row : rows) {
        InitExec();
        PutEnv(row.comspec ? Text("COMSPEC=").Append(row.comspec) : Text("COMSPEC="));
        PutEnv(Text("PATH=").Append(row.path));
        EXPECT_EQ(InterpreterPath(), row.interpreter)
            << (row.comspec ? row.comspec : "(none)") << " " << row.path;
    }
}

TEST_F(ExecResolve, FindSwapDirectoryTakesTheFirstWritableDirectory) {
    Folder("TMPA");
    Folder("TMPB");
    Folder("LOCKED");
    chmod(Host("LOCKED").c_str(), 0555);
    File("PLAIN.TXT", "x");
    // The current directory is D:'s root, for the fallback to ".\".
    const std::filesystem::path hostDirectory = std::filesystem::current_path();
    ASSERT_EQ(pc::dos::SetCurrentDrive(DRIVE_D), pc::dos::Error::None);
    const struct {
        const char* tmp;
        const char* temp;
        const char* directory;
    } rows[] = {
        {"D:\\TMPA", "D:\\TMPB", "D:\\TMPA\\"},
        {"d:\\tmpa\\", "", "D:\\TMPA\\"},
        {"D:\\NOPE", "D:\\TMPB", "D:\\TMPB\\"},
        {"D:\\LOCKED", "D:\\TMPB", "D:\\TMPB\\"},
        {"D:\\PLAIN.TXT", "D:\\TMPB", "D:\\TMPB\\"},
        {"", "", "D:\\"},  // the current directory
        {"Q:\\", "D:\\LOCKED", "D:\\"},
    };
    for (const auto& row : rows) {
        PutEnv(Text("TMP=").Append(row.tmp));
        PutEnv(Text("TEMP=").Append(row.temp));
        Text directory;
        EXPECT_TRUE(FindSwapDirectory(directory)) << row.tmp << " " << row.temp;
        EXPECT_EQ(directory, row.directory) << row.tmp << " " << row.temp;
    }
    chmod(Host("LOCKED").c_str(), 0755);
    std::filesystem::current_path(hostDirectory);
}

TEST_F(ExecResolve, Dos2SwapFileNames) {
    const struct {
        const char* name;
        bool next;
        const char* after;
    } rows[] = {
        {"ZARNEX.SWP", true, "ZARNEX.SWQ"},
        {"D:\\TMP\\ZARNEX.SWY", true, "D:\\TMP\\ZARNEX.SWZ"},
        {"D:\\TMP\\ZARNEX.SWZ", true, "D:\\TMP\\ZARNEX.SXZ"},  // past Z the letter before it
        {"ZARNEX.SZZ", true, "ZARNEX.TZZ"},
        {"ZARNEX.ZZZ", true, "ZARNEY.ZZZ"},                   // over the dot
        {"D:\\ZZ\\ZZZZZZ.ZZZ", false, "D:\\ZZ\\ZZZZZZ.ZZZ"},  // never into the directory
    };
    for (const auto& row : rows) {
        Text name(row.name);
        EXPECT_EQ(NextSwapFileName(name), row.next) << row.name;
        EXPECT_EQ(name, row.after) << row.name;
    }
}

}  // namespace
