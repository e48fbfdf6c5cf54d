// Redirection: what is taken off the parameter line, and what the child's
// standard handles then name, with host commands and a stand-in child.

#include <filesystem>

#include "tests/kit/exec_fixture.h"

namespace {

using namespace exec_testing;
using base::Text;
using namespace kit;

TEST(ExecRedirectionParse, OneRedirectionTakenOffTheLine) {
    const struct {
        const char* line;
        // A missing file name gives the bare EXEC_REDIRECTION code, and the line then comes back
        // whole, as "X >>   " does.
        uint16_t result;
        // The operator and all that follows it are cut off, but the blank in front stays: "/C DIR
        // >> LOG" leaves "/C DIR ". In the file name outer blanks are dropped and inner ones kept,
        // so " out dir.txt  " becomes "out dir.txt".
        const char* rest;
        const char* input;
        const char* output;
        // Chosen by ">&"; a further ">" directly after it asks for appending.
        const char* error;
        bool appendOutput;
        bool appendError;
    } rows[] = {
        {">OUT.TXT", 0, "", "", "OUT.TXT", "", false, false},
        {"/C DIR >> LOG", 0, "/C DIR ", "", "LOG", "", true, false},
        {"X >&ERR.TXT", 0, "X ", "", "", "ERR.TXT", false, false},
        {"X >&>ERR.TXT", 0, "X ", "", "", "ERR.TXT", false, true},
        {"SORT <IN.TXT", 0, "SORT ", "IN.TXT", "", "", false, false},
        // Only the later operator counts; the other stays on the line.
        {"<IN.TXT >OUT.TXT", 0, "<IN.TXT ", "", "OUT.TXT", "", false, false},
        {">OUT.TXT <IN.TXT", 0, ">OUT.TXT ", "IN.TXT", "", "", false, false},
        {"X > out dir.txt  ", 0, "X ", "", "out dir.txt", "", false, false},
        {"NOTHING TO SEE", 0, "NOTHING TO SEE", "", "", "", false, false},
        {">", EXEC_REDIRECTION, ">", "", "", "", false, false},
        {"X >>   ", EXEC_REDIRECTION, "X >>   ", "", "", "", false, false},
        {"X <", EXEC_REDIRECTION, "X <", "", "", "", false, false},
    };
    for (const auto& row : rows) {
        Text line(row.line);
        Redirection r;
        EXPECT_EQ(ParseRedirection(line, r), row.result) << row.line;
        EXPECT_EQ(line, row.rest) << row.line;
        EXPECT_EQ(r.input, row.input) << row.line;
        EXPECT_EQ(r.output, row.output) << row.line;
        EXPECT_EQ(r.error, row.error) << row.line;
        EXPECT_EQ(r.appendOutput, row.appendOutput) << row.line;
        EXPECT_EQ(r.appendError, row.appendError) << row.line;
    }
}

class ExecRedirection : public ExecMachine {
protected:
    uint16_t Run(const std::string& parameters) {
        return DoExec("", Text(parameters), SWAP_TOOLKIT_OPTIONS, NEEDED_ALWAYS_SWAP, false);
    }
};

TEST_F(ExecRedirection, HostCommandsWithTheirOutputErrorsAndInputInFiles) {
    ASSERT_EQ(Run("/C echo hello >" + Dos("OUT.TXT")), 0x0000);
    EXPECT_EQ(dir.Read("OUT.TXT"), "hello\n");
    ASSERT_EQ(Run("/C echo again >" + Dos("OUT.TXT")), 0x0000);
    EXPECT_EQ(dir.Read("OUT.TXT"), "again\n") << "created afresh";

    ASSERT_EQ(Run("/C echo one >>" + Dos("LOG")), 0x0000);
    // A blank between operator and name must not end up in the name, or this line would go to a
    // second file.
    ASSERT_EQ(Run("/C echo two >> " + Dos("LOG")), 0x0000);
    EXPECT_EQ(dir.Read("LOG"), "one\ntwo\n") << "created, then appended to";

    // The 1 is cat's own exit status handed through DoExec, not a failure to start it.
    EXPECT_EQ(Run("/C cat /zarnex-no-such-file >&" + Dos("ERR.TXT")), 0x0001);
    // Only the file name is looked for, since the wording of cat's message differs between hosts.
    EXPECT_NE(dir.Read("ERR.TXT").find("zarnex-no-such-file"), std::string::npos);

    dir.Write("IN.TXT", "shout\n");
    EXPECT_EQ(Run("/C read line && test \"$line\" = shout <" + Dos("IN.TXT")), 0x0000);
    // The same file compared with another word has to give 1, which shows that the 0 above came
    // from the text read and not from a comparison that was skipped.
    EXPECT_EQ(Run("/C read line && test \"$line\" = other <" + Dos("IN.TXT")), 0x0001);
    // The program's own handles are its own again.
    EXPECT_EQ(pc::dos::HostDescriptor(pc::dos::STDIN), 0);
    EXPECT_EQ(pc::dos::HostDescriptor(pc::dos::STDOUT), 1);
    EXPECT_EQ(pc::dos::HostDescriptor(pc::dos::STDERR), 2);
}

TEST_F(ExecRedirection, WithBothOperatorsOnlyTheOutputIsRedirected) {
    File("PROG.COM", "#!/bin/sh\n", 0755);
    dir.Write("IN.TXT", "input");
    std::string tail, read;
    pc::dos::SetChildStandIn([&](const pc::dos::ChildProgram& child) -> uint16_t {
        // The byte at PSP_TAIL is the length of the command tail; its characters start one byte
        // later.
        for (uint8_t i = 0; i < pc::ReadByte(child.psp, pc::dos::PSP_TAIL); ++i)
            tail +=
                static_cast<char>(pc::ReadByte(child.psp, static_cast<uint16_t>(pc::dos::PSP_TAIL + 1 + i)));
        uint16_t done = 0;
        // Written through the DOS handle, so the text lands in OUT.TXT only if STDOUT is still
        // redirected while the child runs.
        pc::dos::Write(pc::dos::STDOUT, "from the child", 14, done);
        return 0;
    });
    ASSERT_EQ(DoExec(Text(Dos("PROG.COM")), Text("<" + Dos("IN.TXT") + " >" + Dos("OUT.TXT")),
                     SWAP_TOOLKIT_OPTIONS, NEEDED_ALWAYS_SWAP, false),
              0x0000);
    EXPECT_EQ(tail, "<" + Dos("IN.TXT") + " ") << "the input part and its blank stay";
    EXPECT_EQ(dir.Read("OUT.TXT"), "from the child");
}

// Counts the entries of /proc/self/fd. The iterator's own descriptor is among them in every call,
// so only the difference between two counts means anything.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST_F(ExecRedirection, TheProgramsOwnRedirectedOutputIsNotHeldOpenAfterTheChild) {
    // The program has its standard output on a file of its own.
    uint16_t file = 0, console = 0;
    // This second handle to the console is the only way back once STDOUT names the file.
    ASSERT_EQ(pc::dos::Duplicate(pc::dos::STDOUT, console), pc::dos::Error::None);
    // Counted after the console was duplicated and before the file is created, so the file is the
    // one thing that must be gone again at the end.
    const std::size_t withoutFile = OpenDescriptors();
    ASSERT_EQ(pc::dos::Create(Dos("MINE.TXT"), 0, file), pc::dos::Error::None);
    ASSERT_EQ(pc::dos::ForceDuplicate(file, pc::dos::STDOUT), pc::dos::Error::None);
    // From here on STDOUT alone keeps MINE.TXT open.
    ASSERT_EQ(pc::dos::Close(file), pc::dos::Error::None);
    ASSERT_EQ(Run("/C echo child >" + Dos("OUT.TXT")), 0x0000);
    EXPECT_EQ(dir.Read("OUT.TXT"), "child\n");
    uint16_t done = 0;
    // Shows that STDOUT names MINE.TXT again, with the child's text gone to OUT.TXT only.
    ASSERT_EQ(pc::dos::Write(pc::dos::STDOUT, "mine", 4, done), pc::dos::Error::None);
    EXPECT_EQ(dir.Read("MINE.TXT"), "mine");
    // Putting the console back closes the file: nothing else holds it.
    ASSERT_EQ(pc::dos::ForceDuplicate(console, pc::dos::STDOUT), pc::dos::Error::None);
    // A copy of the program's output left open by DoExec would make this count one too high.
    EXPECT_EQ(OpenDescriptors(), withoutFile);
}

TEST_F(ExecRedirection, FailuresLeaveHandlesMemoryAndMediumAsTheyWere) {
    const uint16_t pages = EmsFreePages();
    // Taken once before the first row, so anything a failing call leaves behind shows up in that
    // row's comparison.
    const ProgramMemory before = TakeProgramMemory(Psp());
    bool ran = false;
    pc::dos::SetChildStandIn([&](const pc::dos::ChildProgram&) -> uint16_t {
        ran = true;
        return 0;
    });
    const struct {
        std::string parameters;
        // The low byte carries the DOS error from opening the file: 2 for file not found, 3 for
        // path not found. The first row fails in parsing, before any open, and has none.
        uint16_t result;
    } rows[] = {
        {"/C true >", EXEC_REDIRECTION},
        {"/C true <" + Dos("MISSING.TXT"), static_cast<uint16_t>(EXEC_REDIRECTION | 2)},
        {"/C true >" + Dos("NODIR\\OUT.TXT"), static_cast<uint16_t>(EXEC_REDIRECTION | 3)},
        {"/C true >&" + Dos("NODIR\\ERR.TXT"), static_cast<uint16_t>(EXEC_REDIRECTION | 3)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Run(row.parameters), row.result) << row.parameters;
        EXPECT_EQ(EmsFreePages(), pages) << row.parameters;
        const ProgramMemory after = TakeProgramMemory(Psp());
        EXPECT_TRUE(SameChain(after.chain, before.chain)) << row.parameters;
        EXPECT_EQ(after.blocks, before.blocks) << row.parameters;
        EXPECT_EQ(after.vectors, before.vectors) << row.parameters;
    }
    // All four failures must be found before the child is started.
    EXPECT_FALSE(ran);
    EXPECT_EQ(pc::dos::HostDescriptor(pc::dos::STDIN), 0);
    EXPECT_EQ(pc::dos::HostDescriptor(pc::dos::STDOUT), 1);
}

}  // namespace
