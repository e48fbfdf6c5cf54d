// EXEC of host programs and of the command interpreter: arguments,
// environment, standard handles forced onto files, return codes, what DOS
// does with memory and handles around the child, and the errors.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/exec.h"
#include "pc/dos/memory.h"
#include "pc/serial/line.h"
#include "tests/pc/dos/exec_fixture.h"
#include "tests/pc/dos/test_print.h"
#include "tests/support/support.h"

namespace {

using namespace pc::dos;
using dos_exec_testing::CallExec;
using dos_exec_testing::Redirect;
using testing_support::TempDir;

// Fixture for running children through CallExec: a temporary folder for their files, and views of
// the DOS memory chain to compare before and after a run.
class DosExec : public testing_support::SimulatedMachine {
protected:
    TempDir dir;
    std::string Comspec() { return GetEnv("COMSPEC"); }
    // A host path under C: (the root) as DOS writes it.
    static std::string DosPath(std::string host) {
        // Turns /tmp/x/GO.BAT into C:\tmp\x\GO.BAT. The path must be absolute, as its leading
        // slash becomes the backslash after the drive.
        std::replace(host.begin(), host.end(), '/', '\\');
        return "C:" + host;
    }
    std::vector<MemoryBlock> Chain() {
        std::vector<MemoryBlock> blocks;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(ReadMemoryChain(blocks));
        return blocks;
    }
    // The chain once an allocation has walked it, joining the blocks that
    // frees left side by side.
    std::vector<MemoryBlock> SettledChain() {
        uint16_t segment = 0, largest = 0;
        // The request for FFFFh paragraphs is meant to fail; it is made for the walk through the
        // chain, so its result is ignored.
        AllocateMemory(0xFFFF, segment, largest);
        return Chain();
    }
};

// The count includes the descriptor that reads the folder itself. That adds the same amount to
// each call, so two counts can be compared but one alone is too high.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

bool SameChain(const std::vector<MemoryBlock>& a, const std::vector<MemoryBlock>& b) {
    // Both ends of both ranges are passed, so chains of different lengths compare as unequal and
    // neither is read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MemoryBlock& x, const MemoryBlock& y) {
        return x.mcb == y.mcb && x.signature == y.signature && x.owner == y.owner &&
               x.paragraphs == y.paragraphs;
    });
}

TEST_F(DosExec, AHostProgramGetsTheTailAsArgumentsAndItsOutputGoesWhereHandleOneIsForced) {
    {
        // Handle 1 is put back when this block closes, so the output file is read and the handle
        // checked only after the redirection has ended.
        Redirect out(STDOUT, dir.File("OUT.TXT"), false);
        ASSERT_TRUE(out.Ok());
        // The first word of the tail is printf's format, which printf reuses for each argument
        // left over. The brackets thus show where one argument ends: the quotes keep "two  three"
        // together with both blanks, while the three blanks before four only separate.
        ASSERT_EQ(CallExec("/usr/bin/printf", R"( [%s] one "two  three"   four)"), Error::None);
    }
    EXPECT_EQ(dir.Read("OUT.TXT"), "[one][two  three][four]");
    EXPECT_EQ(ChildReturnCode(), 0x0000);
    // Handle 1 is the program's own again.
    EXPECT_EQ(HostDescriptor(STDOUT), STDOUT_FILENO);
}

TEST_F(DosExec, TheInterpreterRunsShDashCWithTheEnvironmentBlockInHostForm) {
    {
        Redirect out(STDOUT, dir.File("OUT.TXT"), false);
        Redirect err(STDERR, dir.File("ERR.TXT"), false);
        ASSERT_TRUE(out.Ok() && err.Ok());
        // The PATH covers two conversions: its empty entry is dropped, and C:\BIN finds the host's
        // /bin although the case differs, giving /usr/bin:/bin. PROMPT reaches the shell as PS1.
        const std::vector<std::string> env = {"GREETING=hello there", "PATH=C:\\usr\\bin;;C:\\BIN",
                                              "TMP=C:\\tmp", "PROMPT=$p$g"};
        ASSERT_EQ(CallExec(Comspec(),
                           R"( /c echo "$GREETING"; echo "$PATH $TMP"; printf %s "$PS1" >&2; exit 3)", env),
                  Error::None);
    }
    EXPECT_EQ(dir.Read("OUT.TXT"), "hello there\n/usr/bin:/bin /tmp\n");
    // PS1 is printed as plain text, so ${PWD} is still unexpanded; the shell fills it in when it
    // shows a prompt.
    EXPECT_EQ(dir.Read("ERR.TXT"), "${PWD}>");
    EXPECT_EQ(ChildReturnCode(), 0x0003);
    EXPECT_EQ(ChildReturnCode(), 0x0000) << "read once";
}

TEST_F(DosExec, StandardInputForcedFromAFileAndAppendedOutput) {
    dir.Write("IN.TXT", "shout\n");
    dir.Write("LOG.TXT", "before\n");
    uint16_t log = 0;
    uint32_t end = 0;
    ASSERT_EQ(Open(dir.File("LOG.TXT"), ACCESS_READ_WRITE, log), Error::None);
    // The child writes through the same file position as this handle, so moving it to the end
    // first is what puts the output after "before" and not over it.
    ASSERT_EQ(Seek(log, 0, SEEK_FROM_END, end), Error::None);
    {
        Redirect in(STDIN, dir.File("IN.TXT"), true);
        ASSERT_TRUE(in.Ok());
        uint16_t saved = 0;
        // Done by hand because Redirect creates its output file, which would empty the log. The
        // order matters: handle 1 is saved before it is overwritten and is put back before the
        // saved copy is closed.
        ASSERT_EQ(Duplicate(STDOUT, saved), Error::None);
        ASSERT_EQ(ForceDuplicate(log, STDOUT), Error::None);
        ASSERT_EQ(CallExec(Comspec(), "/C tr a-z A-Z"), Error::None);
        ASSERT_EQ(ForceDuplicate(saved, STDOUT), Error::None);
        Close(saved);
    }
    Close(log);
    EXPECT_EQ(dir.Read("LOG.TXT"), "before\nSHOUT\n");
}

TEST_F(DosExec, ABatchFileNamedByItsDosPathRunsAsAScript) {
    dir.Write("GO.BAT", "echo batch \"$1\"\n");
    Redirect out(STDOUT, dir.File("OUT.TXT"), false);
    // The shell cannot use C: and backslashes, so the batch file's name has to be turned into a
    // host path before the script can run; the word after it arrives as $1.
    ASSERT_EQ(CallExec(Comspec(), "/C " + DosPath(dir.File("GO.BAT")) + " arg"), Error::None);
    EXPECT_EQ(dir.Read("OUT.TXT"), "batch arg\n");
}

TEST_F(DosExec, ReturnCodeAndTerminationType) {
    struct Row {
        const char* command;
        uint16_t code;
    };
    // The high byte tells how the child ended and the low byte holds its exit code or the signal
    // number. Exit 300 is 12Ch and leaves 2Ch; SIGKILL is 9 and gives 0209h. The ulimit keeps
    // SIGQUIT from leaving a core file.
    const Row rows[] = {
        {"exit 0", 0x0000},
        {"exit 7", 0x0007},
        {"exit 300", 0x002C},               // DOS keeps the low byte
        {"kill -INT $$", 0x0100 | SIGINT},  // broken off, as Ctrl-C does
        {"ulimit -c 0; kill -QUIT $$", 0x0100 | SIGQUIT},
        {"kill -KILL $$", 0x0200 | SIGKILL},  // ended abnormally
    };
    for (const Row& row : rows) {
        ASSERT_EQ(CallExec(Comspec(), std::string("/C ") + row.command), Error::None) << row.command;
        // Reading the code also clears it, so it is fetched once per row.
        EXPECT_EQ(ChildReturnCode(), row.code) << row.command;
    }
    // The command may follow the switch without a blank, as DOS takes it.
    ASSERT_EQ(CallExec(Comspec(), "/cexit 8"), Error::None);
    EXPECT_EQ(ChildReturnCode(), 0x0008);
}

// In the shell $PPID is the process that started it, here the test itself, so the child sends both
// signals to its own parent. Exit code 4 then shows that the parent survived to collect it, and
// the handler comparison that SIGINT was put back.
TEST_F(DosExec, TheProgramIgnoresInterruptsOnlyWhileTheChildRuns) {
    struct sigaction before {};
    // With a null new action sigaction only reports the current one, so this check changes
    // nothing.
    sigaction(SIGINT, nullptr, &before);
    // Without the program ignoring them, these end the test process.
    ASSERT_EQ(CallExec(Comspec(), "/C kill -INT $PPID; kill -QUIT $PPID; exit 4"), Error::None);
    EXPECT_EQ(ChildReturnCode(), 0x0004);
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(DosExec, TheCallerGetsWhatTheLineHeldBeforeTheChildRuns) {
    // The machine stands still while a child runs, so bytes the port handed
    // its line just before (the shell's greeting) must not wait in the
    // line's buffer until the child ends.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // One end of the socket pair serves as the line behind COM1; the other stays with the test and
    // plays the remote caller. Both were opened close-on-exec, so the child does not hold them
    // open.
    settings.com[0] = "fd:" + std::to_string(pair[0]);
    Reboot();
    pc::Line* line = pc::ComLine(0);
    ASSERT_NE(line, nullptr);
    const std::string greeting = "SysOp has left the building...";
    for (char c : greeting)
        line->Send(static_cast<uint8_t>(c));

    // Atomic because the caller thread reads it while the main thread clears it.
    std::atomic<bool> childRunning{true};
    std::string received;
    bool arrivedWhileChildRan = false;
    std::thread caller([&] {
        char buf[64];
        pollfd p{pair[1], POLLIN, 0};
        // Each wait is limited to five seconds, so bytes that stay away make the test fail and not
        // hang.
        while (received.size() < greeting.size() && poll(&p, 1, 5000) > 0) {
            const ssize_t n = read(pair[1], buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<std::size_t>(n));
        }
        // Looked at as soon as the greeting is complete: if the bytes come only once the child has
        // ended and the flag is cleared, this is false although the text is right.
        arrivedWhileChildRan = received == greeting && childRunning.load();
    });
    // One second of sleep keeps the machine standing still long enough for the thread to collect
    // the greeting during the run.
    const Error e = CallExec("/bin/sleep", " 1");
    childRunning = false;
    // The thread writes received and arrivedWhileChildRan without a lock, so they may be read only
    // after the join.
    caller.join();
    close(pair[1]);
    ASSERT_EQ(e, Error::None);
    EXPECT_TRUE(arrivedWhileChildRan) << "received \"" << received << "\"";
}

TEST_F(DosExec, NothingButTheStandardHandlesReachesTheChild) {
    int leak[2];
    ASSERT_EQ(pipe(leak), 0);  // inheritable, as a descriptor a host hands over is
    dir.Write("A.TXT", "a");
    uint16_t file = 0;
    ASSERT_EQ(Open(dir.File("A.TXT"), ACCESS_READ, file), Error::None);
    const int fileFd = HostDescriptor(file);
    // The shell looks for each descriptor number in its own /proc/self/fd and exits with 1 at the
    // first it finds, so code 0 means that none of the three was passed on.
    const std::string probe = "/C for fd in " + std::to_string(leak[0]) + " " + std::to_string(leak[1]) +
                              " " + std::to_string(fileFd) +
                              "; do [ -e /proc/self/fd/$fd ] && exit 1; done; exit 0";
    ASSERT_EQ(CallExec(Comspec(), probe), Error::None);
    EXPECT_EQ(ChildReturnCode(), 0x0000);
    close(leak[0]);
    close(leak[1]);
    Close(file);
}

TEST_F(DosExec, Errors) {
    dir.Write("DATA.TXT", "not a program");
    // Without an execute bit the file exists but cannot be run, which must give AccessDenied and
    // not FileNotFound.
    chmod(dir.File("DATA.TXT").c_str(), 0644);
    struct Row {
        std::string program;
        Error error;
    };
    // A missing file and a missing folder on the way to it are told apart, as DOS does. A folder
    // named as the program counts as access denied.
    const Row rows[] = {
        {dir.File("NOPE.EXE"), Error::FileNotFound}, {dir.File("NODIR/PROG"), Error::PathNotFound},
        {dir.Path(), Error::AccessDenied},           {dir.File("DATA.TXT"), Error::AccessDenied},
        {"Q:\\PROG.EXE", Error::InvalidDrive},
    };
    // Settled before and after, so that free blocks which are merely not joined yet do not look
    // like lost memory.
    const std::vector<MemoryBlock> before = SettledChain();
    for (const Row& row : rows) {
        EXPECT_EQ(CallExec(row.program, ""), row.error) << row.program;
        EXPECT_TRUE(SameChain(SettledChain(), before)) << row.program << ": memory given back";
    }

    // An environment without its end.
    uint16_t env = 0, largest = 0;
    // Two paragraphs are 32 bytes, and the loop fills them all with letters, so the block lacks
    // the two zero bytes that end an environment.
    ASSERT_EQ(AllocateMemory(2, env, largest), Error::None);
    for (uint16_t i = 0; i < 32; ++i)
        pc::WriteByte(env, i, 'A');
    const uint16_t psp = CurrentPsp();
    const uint16_t own = pc::ReadWord(psp, PSP_ENVIRONMENT);
    // CallExec passes environment segment 0 here, which stands for the program's own, so the bad
    // block has to be reached through the PSP. The right segment is put back after the call.
    pc::WriteWord(psp, PSP_ENVIRONMENT, env);
    EXPECT_EQ(CallExec("/bin/echo", ""), Error::InvalidEnvironment);
    pc::WriteWord(psp, PSP_ENVIRONMENT, own);
}

TEST_F(DosExec, AnInteractiveShellNeedsATerminalUnlessItsInputIsRedirected) {
    // A script on standard input is no terminal to guard.
    dir.Write("SCRIPT", "echo from the script\nexit 6\n");
    {
        Redirect in(STDIN, dir.File("SCRIPT"), true);
        Redirect out(STDOUT, dir.File("OUT.TXT"), false);
        ASSERT_EQ(CallExec(Comspec(), ""), Error::None);
    }
    EXPECT_EQ(dir.Read("OUT.TXT"), "from the script\n");
    EXPECT_EQ(ChildReturnCode(), 0x0006);

    // The redirected case above has already been checked by now, so skipping here gives up only
    // the refusals, which cannot occur when a real terminal is present.
    if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal here";
    EXPECT_EQ(CallExec(Comspec(), ""), Error::AccessDenied);
    EXPECT_EQ(CallExec(Comspec(), "  /E:1024 "), Error::AccessDenied) << "switches alone are no command";
}

// The interpreter with no command is the sysop's own shell; bash is handed
// the prompt again after its start-up files, which would set their own.
TEST_F(DosExec, TheSysopsShellIsTheEnvironmentsShellAndKeepsItsPrompt) {
    // Descriptor 3 carries this script, so its first line closes it before the sysop's commands
    // run. The prompt is set after ~/.bashrc to win over one set there, and '\'' is how a single
    // quote is written inside a single-quoted shell string.
    const std::string bashScript = "exec 3<&-\n"
                                   "if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\n"
                                   "PS1='It'\\''s ${PWD}>'\n";
    const struct {
        const char* name;
        std::vector<std::string> environment;
        std::string tail;
        std::string hostPath;
        std::vector<std::string> arguments;
        std::string script;
    } rows[] = {
        {"bash with a prompt", {"SHELL=/bin/bash", "PROMPT=It's $p$g"}, "", "/bin/bash",
         {"bash", "--rcfile", "/dev/fd/3"}, bashScript},
        {"bash with none", {"SHELL=/bin/bash"}, "", "/bin/bash", {"bash"}, ""},
        {"another shell takes the prompt from its environment", {"SHELL=/bin/dash", "PROMPT=$p$g"}, "",
         "/bin/dash", {"dash"}, ""},
        {"a SHELL that is no program", {"SHELL=/no/such/shell"}, "", "/bin/sh", {"sh"}, ""},
        {"a relative SHELL", {"SHELL=bash"}, "", "/bin/sh", {"sh"}, ""},
        {"a command is the interpreter's", {"SHELL=/bin/bash"}, "/C echo hi", "/bin/sh", {"sh", "-c", "echo hi"},
         ""},
    };
    for (const auto& row : rows) {
        ChildProgram seen;
        SetChildStandIn([&](const ChildProgram& child) -> uint16_t {
            seen = child;
            return 0;
        });
        ASSERT_EQ(CallExec(Comspec(), row.tail, row.environment), Error::None) << row.name;
        EXPECT_EQ(seen.hostPath, row.hostPath) << row.name;
        EXPECT_EQ(seen.arguments, row.arguments) << row.name;
        EXPECT_EQ(seen.startupScript, row.script) << row.name;
    }
}

TEST_F(DosExec, TheChildGetsAPspEnvironmentAndHandlesOfItsOwnAndDosTakesThemBack) {
    dir.Write("SHARED.TXT", "0123456789");
    uint16_t shared = 0, secret = 0;
    ASSERT_EQ(Open(dir.File("SHARED.TXT"), ACCESS_READ, shared), Error::None);
    // The same file as the handle above, so the no-inherit flag is the only reason the child may
    // be refused this one.
    ASSERT_EQ(Open(dir.File("SHARED.TXT"), ACCESS_READ | OPEN_NO_INHERIT, secret), Error::None);
    const uint16_t parent = CurrentPsp();
    // Chain and descriptor count are taken after the two files are open, as both handles are still
    // open at the final comparison.
    const std::vector<MemoryBlock> before = SettledChain();
    const std::size_t descriptors = OpenDescriptors();

    bool ran = false;
    // Called from inside EXEC while the child's PSP is current, so the DOS calls in this body act
    // as the child's own.
    SetChildStandIn([&](const ChildProgram& child) -> uint16_t {
        ran = true;
        const uint16_t psp = CurrentPsp();
        EXPECT_EQ(child.psp, psp);
        EXPECT_NE(psp, parent);
        EXPECT_EQ(pc::ReadWord(psp, PSP_PARENT), parent);
        EXPECT_EQ(child.hostPath, "/bin/echo");
        EXPECT_EQ(child.arguments, (std::vector<std::string>{"/bin/echo", "ONE.TXT", "two"}));
        // Its tail and the FCBs the program parsed.
        std::string tail;
        // The tail in the PSP is a count byte followed by the characters, so text starts one byte
        // after PSP_TAIL.
        for (uint16_t i = 0; i < pc::ReadByte(psp, PSP_TAIL); ++i)
            tail += static_cast<char>(pc::ReadByte(psp, static_cast<uint16_t>(PSP_TAIL + 1 + i)));
        EXPECT_EQ(tail, " ONE.TXT two");
        std::string fcb;
        for (uint16_t i = 0; i < 11; ++i)
            fcb += static_cast<char>(pc::ReadByte(psp, static_cast<uint16_t>(PSP_FCB1 + FCB_NAME + i)));
        EXPECT_EQ(fcb, "ONE     TXT");
        // Its environment and its block, both its own.
        const uint16_t env = pc::ReadWord(psp, PSP_ENVIRONMENT);
        // First letter of X=1, the one string the test passed, so the block is not a copy of the
        // parent's environment.
        EXPECT_EQ(pc::ReadByte(env, 0), 'X');
        std::vector<MemoryBlock> blocks;
        EXPECT_TRUE(ReadMemoryChain(blocks));
        int owned = 0;
        for (const MemoryBlock& b : blocks)
            if (b.owner == psp) ++owned;
        // One block for the environment and one for the program itself.
        EXPECT_EQ(owned, 2);
        // Its handles: the parent's, bar the one opened not to be inherited.
        uint16_t done = 0;
        char c = 0;
        // Takes the first character and moves the position that parent and child share, which is
        // why the parent's own read after the run gets 1 and not 0.
        EXPECT_EQ(Read(shared, &c, 1, done), Error::None);
        EXPECT_EQ(c, '0');
        EXPECT_EQ(Read(secret, &c, 1, done), Error::InvalidHandle);
        // What it allocates and opens is its own, and goes when it ends. It
        // was given the largest block, so it makes room first.
        uint16_t extra = 0, largest = 0;
        EXPECT_EQ(AllocateMemory(0x40, extra, largest), Error::InsufficientMemory);
        // Shrinking its block to 100h paragraphs frees the memory above it, so the request that
        // has just failed now succeeds.
        EXPECT_EQ(ResizeMemory(psp, 0x100, largest), Error::None);
        EXPECT_EQ(AllocateMemory(0x40, extra, largest), Error::None);
        uint16_t own = 0;
        // Neither this file nor the memory above is released here: the end of the child has to do
        // it, which the chain and descriptor counts verify afterwards.
        EXPECT_EQ(Open(dir.File("SHARED.TXT"), ACCESS_READ, own), Error::None);
        return 0x0009;
    });
    ASSERT_EQ(CallExec("/bin/echo", " ONE.TXT two", std::vector<std::string>{"X=1"}), Error::None);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ChildReturnCode(), 0x0009);
    EXPECT_EQ(CurrentPsp(), parent);
    EXPECT_TRUE(SameChain(SettledChain(), before));
    // The parent's handle shares its pointer with the child's, and is open still.
    uint16_t done = 0;
    char c = 0;
    ASSERT_EQ(Read(shared, &c, 1, done), Error::None);
    EXPECT_EQ(c, '1');
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the child's own file is closed";
}

TEST_F(DosExec, AResidentChildKeepsWhatItHolds) {
    uint16_t residentPsp = 0;
    SetChildStandIn([&](const ChildProgram& child) -> uint16_t {
        residentPsp = child.psp;
        uint16_t largest = 0;
        EXPECT_EQ(ResizeMemory(child.psp, 0x100, largest), Error::None);
        // A return value with its own high byte chooses the kind of ending; here it gives 0305h, a
        // resident exit with code 5.
        return (EXIT_RESIDENT << 8) | 5;
    });
    ASSERT_EQ(CallExec("/bin/echo", ""), Error::None);
    EXPECT_EQ(ChildReturnCode(), 0x0305);
    bool found = false;
    // A block's memory starts one paragraph after its control block, so mcb + 1 is compared with
    // the PSP. If the block is gone, found stays false.
    for (const MemoryBlock& b : Chain())
        if (b.mcb + 1 == residentPsp) found = b.owner == residentPsp && b.paragraphs == 0x100;
    EXPECT_TRUE(found) << "the resident block stays";
}

TEST_F(DosExec, AProgramThatGivesUpItsMemoryForTheChildGetsItBack) {
    // What a swapper does: keep the first 58h paragraphs and the child's
    // environment after them, give the rest and the environment block back,
    // run the child, grow again.
    const ProgramImage image = GetProgramImage();
    const uint16_t psp = image.psp;
    // Read while the PSP still names the block: it is needed for the free below, after which the
    // field is set to 0 so that it does not point to freed memory.
    const uint16_t ownEnvironment = pc::ReadWord(psp, PSP_ENVIRONMENT);
    const uint16_t childEnvironment = static_cast<uint16_t>(psp + 0x58);
    // The written \0 and the one the compiler adds make the two zeros that end an environment.
    // With the 14 characters that is 16 bytes, exactly the one paragraph that makes 59h out of 58h
    // in the resize.
    const char strings[] = "WHERE=resident\0";
    pc::WriteBlock({childEnvironment, 0}, strings, sizeof strings);
    uint16_t largest = 0;
    ASSERT_EQ(ResizeMemory(psp, 0x59, largest), Error::None);
    ASSERT_EQ(FreeMemory(ownEnvironment), Error::None);
    pc::WriteWord(psp, PSP_ENVIRONMENT, 0);

    uint16_t childPsp = 0;
    SetChildStandIn([&](const ChildProgram& child) -> uint16_t {
        childPsp = child.psp;
        EXPECT_EQ(child.environment, std::vector<std::string>{"WHERE=resident"});
        return 0x0001;
    });
    // The segment is passed explicitly because the program no longer has an environment that a 0
    // could stand for.
    ASSERT_EQ(CallExec("/bin/echo", "", std::nullopt, childEnvironment), Error::None);
    EXPECT_GT(childPsp, psp);
    EXPECT_LT(childPsp, image.endSegment) << "the child was loaded where the program's image was";
    EXPECT_EQ(ChildReturnCode(), 0x0001);

    // Works only if the child's memory has been given back, since the block must grow over the
    // place where the child was loaded.
    ASSERT_EQ(ResizeMemory(psp, PROGRAM_PARAGRAPHS, largest), Error::None);
    const std::vector<MemoryBlock> chain = SettledChain();
    ASSERT_GE(chain.size(), 3u);
    // After settling, the program is the last block but one and the free rest follows it up to the
    // top of memory: control block, plus one, plus its length gives MEMORY_TOP_SEGMENT.
    EXPECT_EQ(chain[chain.size() - 2].mcb + 1, psp);
    EXPECT_EQ(chain[chain.size() - 2].paragraphs, PROGRAM_PARAGRAPHS);
    EXPECT_EQ(chain.back().owner, MCB_FREE);
    EXPECT_EQ(chain.back().mcb + 1 + chain.back().paragraphs, MEMORY_TOP_SEGMENT);
}

TEST_F(DosExec, TooLittleFreeMemoryForTheChild) {
    const std::vector<MemoryBlock> before = Chain();
    uint16_t segment = 0, largest = 0;
    // Another request that cannot be met; this one is made for largest, which reports the size of
    // the biggest free block.
    AllocateMemory(0xFFFF, segment, largest);
    uint16_t hog = 0;
    // The hog's block must be followed by a control block of one paragraph, so the free memory
    // left is one paragraph short of EXEC_MINIMUM_PARAGRAPHS, even before CallExec takes 20h for
    // its parameters.
    ASSERT_EQ(AllocateMemory(static_cast<uint16_t>(largest - EXEC_MINIMUM_PARAGRAPHS), hog, largest),
              Error::None);
    EXPECT_EQ(CallExec("/bin/true", ""), Error::InsufficientMemory);
    ASSERT_EQ(FreeMemory(hog), Error::None);
    EXPECT_EQ(CallExec("/bin/true", ""), Error::None);
    EXPECT_TRUE(SameChain(SettledChain(), before));
}

TEST_F(DosExec, RemoteTestOfHandles) {
    dir.Write("F.TXT", "x");
    uint16_t file = 0, nul = 0, information = 0;
    ASSERT_EQ(Open(dir.File("F.TXT"), ACCESS_READ, file), Error::None);
    ASSERT_EQ(IoctlIsRemoteHandle(file, information), Error::None);
    EXPECT_EQ(information, 2) << "drive C:, local";
    ASSERT_EQ(IoctlIsRemoteHandle(STDOUT, information), Error::None);
    // Both bits are masked but only one is expected, so the check also fails if standard output is
    // reported as remote.
    EXPECT_EQ(information & (IOCTL_DEVICE | IOCTL_REMOTE), IOCTL_DEVICE);
    ASSERT_EQ(Open("NUL", ACCESS_WRITE, nul), Error::None);
    ASSERT_EQ(IoctlIsRemoteHandle(nul, information), Error::None);
    EXPECT_EQ(information & IOCTL_DEVICE, IOCTL_DEVICE);
    EXPECT_EQ(IoctlIsRemoteHandle(17, information), Error::InvalidHandle);
}

TEST_F(DosExec, ParseFileNameFillsTheFcbFieldsAsDosParsesThem) {
    struct Row {
        const char* text;
        uint8_t control;
        // What the call returns: 0 for a plain name, 1 when it holds wildcards, FFh for a drive
        // that does not exist.
        uint8_t result;
        std::size_t consumed;
        // Drive number for the FCB: 0 is the default drive and C is 3, unlike the counting from 0
        // in the settings.
        uint8_t drive;
        const char* name;  // name and extension, 11 characters
    };
    // In the third row four separators, c:, b*, the dot and c?x make 12 characters consumed, and
    // the star fills the name with question marks up to 8. Control bit 0 skips leading separators;
    // 0Eh keeps the drive, name and extension already in the FCB where the text gives none.
    const Row rows[] = {
        {"foo.txt rest", 0x01, 0x00, 7, 0, "FOO     TXT"},
        {"  c:Readme", 0x01, 0x00, 10, 3, "README     "},
        {";,= c:b*.c?x", 0x01, 0x01, 12, 3, "B???????C?X"},
        {";foo", 0x00, 0x00, 0, 0, "           "},  // separators stay without bit 0
        {"TOOLONGNAME.EXTRA x", 0x01, 0x00, 17, 0, "TOOLONGNEXT"},
        {"Q:FILE", 0x01, 0xFF, 6, 17, "FILE       "},  // a drive that is not there
        {"\\DIR\\FILE", 0x01, 0x00, 0, 0, "           "},
        {"", 0x01, 0x00, 0, 0, "           "},
        {"NAME.", 0x01, 0x00, 5, 0, "NAME       "},
        {"x.y", 0x0E, 0x00, 3, 0xAA, "X       Y  "},  // kept fields are replaced when given
        {"", 0x0E, 0x00, 0, 0xAA, "KEPTNAMEEXT"},     // and kept when not
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "text \"" << row.text << "\" control " << int{row.control});
        const pc::FarPtr fcb{0x9000, 0};
        // The FCB is filled with recognisable values before each parse, so a field that was kept
        // can be told from one that was blanked or set to zero.
        pc::WriteByte(fcb, 0xAA);
        const char kept[] = "KEPTNAMEEXT";
        for (uint16_t i = 0; i < 11; ++i)
            pc::WriteByte(0x9000, static_cast<uint16_t>(1 + i), static_cast<uint8_t>(kept[i]));
        // A count that no row expects, so a parse that leaves it unset is noticed.
        std::size_t consumed = 99;
        EXPECT_EQ(ParseFileName(row.text, row.control, fcb, consumed), row.result);
        EXPECT_EQ(consumed, row.consumed);
        EXPECT_EQ(pc::ReadByte(fcb), row.drive);
        std::string name;
        for (uint16_t i = 0; i < 11; ++i)
            name += static_cast<char>(pc::ReadByte(0x9000, static_cast<uint16_t>(1 + i)));
        EXPECT_EQ(name, row.name);
    }
}

TEST(DosPrompt, TranslatesIntoAShellPrompt) {
    struct Row {
        const char* prompt;
        const char* ps1;
    };
    // Codes work in either case. Text that the shell would interpret is escaped, so a backslash
    // doubles and a backquote gets a backslash, while $p and $t become shell expressions that are
    // worked out anew at each prompt.
    const Row rows[] = {
        {"$p$g", "${PWD}>"},
        {"Type \"EXIT\" to return$_$P$G", "Type \"EXIT\" to return\n${PWD}>"},
        {"$l$b$q$$ $e[1m$h", "<|=\\$ \x1b[1m\b"},
        {"$t", "$(date +%H:%M:%S)"},
        {"C:\\> `x`", "C:\\\\> \\`x\\`"},
        {"$x$", ""},  // unknown codes vanish, and so does a last lone $
    };
    for (const Row& row : rows)
        EXPECT_EQ(PromptToShell(row.prompt), row.ps1) << "PROMPT=" << row.prompt;
}

}  // namespace
