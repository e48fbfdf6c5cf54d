// EXEC (4B00h) and the child's return code (4Dh). The child is a host
// process; what DOS would do around it happens in memory as it would there:
// the child gets an environment block and a PSP in the largest free block,
// inherits the parent's handles, and at its end everything it held is given
// back and it leaves a return code.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "pc/core/machine.h"
#include "pc/core/trace.h"
#include "pc/dos/exec.h"
#include "pc/dos/internal.h"
#include "pc/dos/memory.h"
#include "pc/serial/line.h"
#include "pc/terminal/terminal.h"

namespace pc::dos {

namespace {

constexpr int STANDARD_HANDLES = 3;
// Where the child's standard descriptors wait while the spawn is set up,
// clear of the three they become.
constexpr int SPARE_DESCRIPTOR_FLOOR = 10;
// Where an interactive bash finds its start-up commands.
constexpr int STARTUP_SCRIPT_DESCRIPTOR = 3;
constexpr const char* STARTUP_SCRIPT_PATH = "/dev/fd/3";

struct ExecModule {
    ChildStandIn standIn;
};
ExecModule g_exec;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ShellQuoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string ValueIn(const std::vector<std::string>& strings, std::string_view name) {
    for (const std::string& entry : strings) {
        const auto eq = entry.find('=');
        if (eq != std::string::npos && EqualNoCase(std::string_view(entry).substr(0, eq), name))
            return entry.substr(eq + 1);
    }
    return {};
}

// The command interpreter is whatever COMSPEC names, in the child's
// environment or the program's.
bool IsInterpreter(const std::string& hostPath, const std::vector<std::string>& childStrings) {
    for (const std::string& comspec : {ValueIn(childStrings, "COMSPEC"), GetEnv("COMSPEC")}) {
        if (comspec.empty()) continue;
        Error e;
        const auto host = HostPath(std::string(TrimLeft(comspec)), e);
        if (host && SameFile(*host, hostPath)) return true;
    }
    return false;
}

// The strings of an environment block, up to the empty one. False when the
// block has no end within what DOS allows (or within its memory block).
bool ReadEnvironment(uint16_t segment, std::vector<std::string>& strings) {
    strings.clear();
    if (segment == 0) return true;
    std::size_t limit = ENVIRONMENT_MAX_BYTES;
    if (const auto paragraphs = BlockParagraphs(segment))
        limit = std::min<std::size_t>(limit, static_cast<std::size_t>(*paragraphs) * 16);
    std::size_t at = 0;
    std::string current;
    while (at < limit) {
        const char c = static_cast<char>(ReadByte(segment, static_cast<uint16_t>(at++)));
        if (c != '\0') {
            current += c;
            continue;
        }
        if (current.empty()) return true;
        strings.push_back(current);
        current.clear();
    }
    return false;
}

// The first word of a command, when it is a DOS path to a file, becomes that
// file's host path, so "C:\BIN\GO.BAT X" runs; a batch file that is not
// executable runs as a script of the shell.
std::string HostCommand(std::string_view command, const std::string& shellPath) {
    command = TrimLeft(command);
    std::size_t end = 0;
    while (end < command.size() && !IsBlank(command[end]))
        ++end;
    const std::string first(command.substr(0, end));
    const bool dosPath =
        first.find('\\') != std::string::npos ||
        (first.size() >= 2 && std::isalpha(static_cast<unsigned char>(first[0])) && first[1] == ':');
    if (!dosPath) return std::string(command);
    Error e;
    const auto host = HostPath(first, e);
    struct stat st {};
    if (!host || stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string(command);
    std::string out = ShellQuoted(*host);
    const bool batch =
        first.size() >= 4 && EqualNoCase(std::string_view(first).substr(first.size() - 4), ".BAT");
    if (batch && access(host->c_str(), X_OK) != 0) out = ShellQuoted(shellPath) + " " + out;
    return out + std::string(command.substr(end));
}

// The interpreter's tail: switches, then "/C command"; no command at all is
// an interactive shell.
void InterpreterArguments(ChildProgram& child, std::string_view tail) {
    std::string_view rest = TrimLeft(tail);
    std::string command;
    bool hasCommand = false;
    while (!rest.empty() && rest.front() == '/') {
        // "/C" takes the rest of the line, from right after it ("/CDIR").
        if (rest.size() >= 2 && std::toupper(static_cast<unsigned char>(rest[1])) == 'C') {
            command = std::string(TrimLeft(rest.substr(2)));
            hasCommand = true;
            rest = {};
            break;
        }
        std::size_t end = 1;
        while (end < rest.size() && !IsBlank(rest[end]) && rest[end] != '/')
            ++end;
        rest = TrimLeft(rest.substr(end));
    }
    if (!hasCommand && !rest.empty()) {
        command = std::string(rest);
        hasCommand = true;
    }
    child.arguments = {BaseName(child.hostPath)};
    child.interactive = !hasCommand;
    if (hasCommand) {
        child.arguments.push_back("-c");
        child.arguments.push_back(HostCommand(command, child.hostPath));
    }
}

Error ErrorOfSpawn(int err) {
    switch (err) {
    case ENOENT: return Error::FileNotFound;
    case ENOTDIR: return Error::PathNotFound;
    case ENOEXEC: return Error::InvalidFormat;
    case ENOMEM:
    case EAGAIN: return Error::InsufficientMemory;
    case E2BIG: return Error::InvalidEnvironment;
    default: return Error::AccessDenied;
    }
}

bool StdioCaller() {
    for (const std::string& line : MachineSettings().com)
        if (line.rfind("stdio", 0) == 0) return true;
    return false;
}

// The host descriptors of the child's standard input, output and error: what
// handles 0-2 of the parent name. A handle still on the program's own
// standard stream means the console, which is the sysop's terminal while it
// is drawn on; without one, the stream itself, unless the caller is on the
// standard streams: the console is then nowhere.
struct StandardDescriptors {
    std::array<int, STANDARD_HANDLES> fd{-1, -1, -1};
    std::array<bool, STANDARD_HANDLES> console{};
    std::vector<int> opened;  // ours to close
    ~StandardDescriptors() {
        for (const int f : opened)
            close(f);
    }
};

Error ChooseDescriptors(StandardDescriptors& d) {
    const DosState& s = State();
    const bool stdioCaller = StdioCaller();
    int terminalFd = -1;
    int nullFd = -1;
    for (uint16_t h = 0; h < STANDARD_HANDLES; ++h) {
        const uint8_t entry = HandleEntry(h);
        d.console[h] = entry != JFT_FREE && s.openFiles[entry].hostOwned;
        if (entry != JFT_FREE && !d.console[h]) {
            d.fd[h] = s.openFiles[entry].fd;
            continue;
        }
        if (d.console[h] && terminal::Active() && terminalFd < 0) {
            terminalFd = terminal::OpenHostTerminal(stdioCaller);
            if (terminalFd >= 0) d.opened.push_back(terminalFd);
        }
        if (d.console[h] && terminalFd >= 0) {
            d.fd[h] = terminalFd;
        } else if (d.console[h] && !stdioCaller) {
            d.fd[h] = s.openFiles[entry].fd;
        } else {
            if (nullFd < 0) {
                nullFd = open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
                if (nullFd < 0) return Fail(ErrorOfErrno(errno), "exec", "/dev/null");
                d.opened.push_back(nullFd);
            }
            d.fd[h] = nullFd;
        }
    }
    return Error::None;
}

class IgnoredSignals {
public:
    IgnoredSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &interrupt_);
        sigaction(SIGQUIT, &ignore, &quit_);
    }
    ~IgnoredSignals() {
        sigaction(SIGINT, &interrupt_, nullptr);
        sigaction(SIGQUIT, &quit_, nullptr);
    }
    IgnoredSignals(const IgnoredSignals&) = delete;
    IgnoredSignals& operator=(const IgnoredSignals&) = delete;

private:
    struct sigaction interrupt_ {};
    struct sigaction quit_ {};
};

uint16_t ReturnCodeOf(int status) {
    if (WIFEXITED(status)) return static_cast<uint16_t>((EXIT_NORMAL << 8) | (WEXITSTATUS(status) & 0xFF));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const uint8_t type = sig == SIGINT || sig == SIGQUIT ? EXIT_CTRL_C : EXIT_CRITICAL_ERROR;
    return static_cast<uint16_t>((type << 8) | (sig & 0xFF));
}

// A shell with job control gives the terminal's foreground back when it
// exits; one that was killed leaves it to its own, gone, process group, and
// the program would be stopped the moment it set the terminal's modes.
void TakeBackForeground(const StandardDescriptors& d) {
    for (const int fd : d.fd) {
        if (!isatty(fd)) continue;
        if (tcgetpgrp(fd) == getpgrp()) return;
        struct sigaction ignore {};
        struct sigaction before {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGTTOU, &ignore, &before);
        tcsetpgrp(fd, getpgrp());
        sigaction(SIGTTOU, &before, nullptr);
        return;
    }
}

// Runs the host process and waits for it: the machine has nothing to do
// meanwhile (the program is not running), so the wait is the host's.
Error RunHostProcess(const ChildProgram& child, const StandardDescriptors& d, uint16_t& returnCode) {
    std::array<int, STANDARD_HANDLES> spare{-1, -1, -1};
    const auto closeSpares = [&] {
        for (const int f : spare)
            if (f >= 0) close(f);
    };
    for (int i = 0; i < STANDARD_HANDLES; ++i) {
        spare[i] = fcntl(d.fd[i], F_DUPFD_CLOEXEC, SPARE_DESCRIPTOR_FLOOR);
        // A standard stream the host started us without reads as nothing.
        if (spare[i] < 0 && errno == EBADF) spare[i] = open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (spare[i] < 0) {
            const int err = errno;
            closeSpares();
            return Fail(ErrorOfErrno(err), "exec", child.hostPath);
        }
    }
    // The start-up commands go through a pipe, which holds them whole: they
    // are short, and nothing is left behind on disk.
    int script = -1;
    if (!child.startupScript.empty()) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            const int err = errno;
            closeSpares();
            return Fail(ErrorOfErrno(err), "exec", child.hostPath);
        }
        const bool written = write(ends[1], child.startupScript.data(), child.startupScript.size()) ==
                             static_cast<ssize_t>(child.startupScript.size());
        close(ends[1]);
        script = fcntl(ends[0], F_DUPFD_CLOEXEC, SPARE_DESCRIPTOR_FLOOR);
        close(ends[0]);
        if (!written || script < 0) {
            if (script >= 0) close(script);
            closeSpares();
            return Fail(Error::AccessDenied, "exec", "the shell's start-up commands");
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < STANDARD_HANDLES; ++i)
        posix_spawn_file_actions_adddup2(&actions, spare[i], i);
    if (script >= 0) posix_spawn_file_actions_adddup2(&actions, script, STARTUP_SCRIPT_DESCRIPTOR);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Nothing of the program's reaches the child but its three handles: a
    // caller's socket inherited from the host must not outlive the door in a
    // shell the sysop left running.
    posix_spawn_file_actions_addclosefrom_np(&actions,
                                             script >= 0 ? STARTUP_SCRIPT_DESCRIPTOR + 1 : STANDARD_HANDLES);
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling, whatever the program
    // ignores (SIGINT and SIGQUIT right now) or blocks.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (const std::string& a : child.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : child.environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const bool onTerminal = terminal::Active() && (isatty(d.fd[0]) || isatty(d.fd[1]) || isatty(d.fd[2]));
    std::fflush(nullptr);
    if (onTerminal) terminal::SuspendForChild();
    Error result = Error::None;
    {
        const IgnoredSignals ignored;
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, child.hostPath.c_str(), &actions, &attr, argv.data(), envp.data());
        if (rc != 0) {
            result = Fail(ErrorOfSpawn(rc), "exec", child.hostPath);
        } else {
            Trace(TraceCategory::Dos, "exec %s: child %d", child.hostPath.c_str(), static_cast<int>(pid));
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            returnCode = ReturnCodeOf(status);
        }
    }
    if (onTerminal) {
        TakeBackForeground(d);
        terminal::ResumeAfterChild();
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeSpares();
    if (script >= 0) close(script);
    return result;
}

void WriteBytes(uint16_t segment, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        WriteByte(segment, static_cast<uint16_t>(i), static_cast<uint8_t>(bytes[i]));
}

void CopyFcb(FarPtr from, uint16_t psp, uint16_t offset) {
    if (from.Packed() == 0xFFFFFFFF) return;
    for (uint16_t i = 0; i < FCB_SIZE; ++i)
        WriteByte(psp, static_cast<uint16_t>(offset + i),
                  ReadByte(from.segment, static_cast<uint16_t>(from.offset + i)));
}

// Memory for the child, as DOS loads a program: its environment block, then
// a PSP at the start of the largest free block, both the child's.
Error LoadChild(const std::string& environment, const std::string& name, uint16_t& psp) {
    const uint16_t environmentParagraphs = static_cast<uint16_t>((environment.size() + 15) / 16);
    uint16_t environmentSegment = 0, largest = 0;
    if (AllocateMemory(environmentParagraphs, environmentSegment, largest) != Error::None)
        return Error::InsufficientMemory;
    uint16_t segment = 0;
    AllocateMemory(0xFFFF, segment, largest);
    if (largest < EXEC_MINIMUM_PARAGRAPHS || AllocateMemory(largest, segment, largest) != Error::None) {
        FreeMemory(environmentSegment);
        return Error::InsufficientMemory;
    }
    psp = segment;
    for (const uint16_t block : {environmentSegment, segment})
        WriteWord(static_cast<uint16_t>(block - 1), MCB_OWNER, psp);
    for (uint16_t i = 0; i < MCB_NAME_LENGTH; ++i)
        WriteByte(static_cast<uint16_t>(segment - 1), static_cast<uint16_t>(MCB_NAME + i),
                  i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    WriteBytes(environmentSegment, environment);
    const uint16_t top = static_cast<uint16_t>(segment + *BlockParagraphs(segment));
    BuildPsp(psp, CurrentPsp(), environmentSegment, top);
    return Error::None;
}

// The child's handle table: the parent's handles that are inheritable, each
// one more reference to its open file.
void InheritHandles(uint16_t parent, uint16_t child) {
    const DosState& s = State();
    for (uint16_t h = 0; h < PSP_HANDLE_ENTRIES; ++h) {
        SetCurrentPsp(parent);
        const uint8_t entry = HandleEntry(h);
        if (entry == JFT_FREE || (s.openFiles[entry].mode & OPEN_NO_INHERIT)) continue;
        ReferenceOpenFile(entry);
        SetCurrentPsp(child);
        SetHandleEntry(h, entry);
    }
    SetCurrentPsp(parent);
}

// What DOS does when a program ends: its handles closed, its memory given
// back (unless it stays resident), its parent running again.
void EndChild(uint16_t child, uint16_t parent, uint8_t type) {
    SetCurrentPsp(child);
    if (type != EXIT_RESIDENT) {
        const uint16_t count = HandleCount();
        for (uint16_t h = 0; h < count; ++h)
            Close(h);
        FreeBlocksOf(child);
    }
    SetCurrentPsp(parent);
}

std::string DosEnvironmentBytes(const std::vector<std::string>& strings, const std::string& programDosPath) {
    std::string bytes;
    for (const std::string& s : strings) {
        bytes += s;
        bytes += '\0';
    }
    if (bytes.empty()) bytes += '\0';
    bytes += '\0';
    bytes += '\x01';
    bytes += '\0';
    return bytes + programDosPath + '\0';
}

std::string McbNameOf(const std::string& hostPath) {
    std::string name = BaseName(hostPath);
    const auto dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    return UpperAscii(name.substr(0, MCB_NAME_LENGTH));
}

}  // namespace

void ChooseInteractiveShell(ChildProgram& child) {
    const std::string shell = ValueIn(child.environment, "SHELL");
    struct stat st {};
    if (!shell.empty() && shell[0] == '/' && stat(shell.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(shell.c_str(), X_OK) == 0)
        child.hostPath = shell;
    child.arguments = {BaseName(child.hostPath)};
    const std::string prompt = ValueIn(child.environment, "PS1");
    if (child.arguments[0] != "bash" || ValueIn(child.environment, "PROMPT").empty() || prompt.empty()) return;
    // bash takes the prompt from the environment and then lets
    // /etc/bash.bashrc and ~/.bashrc set their own. Given this start-up
    // file instead of ~/.bashrc, it reads that one itself and then sets the
    // prompt again.
    child.startupScript = "exec 3<&-\n"
                          "if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\n"
                          "PS1=" +
                          ShellQuoted(prompt) + "\n";
    child.arguments.push_back("--rcfile");
    child.arguments.push_back(STARTUP_SCRIPT_PATH);
}

void SetChildStandIn(ChildStandIn standIn) {
    g_exec.standIn = std::move(standIn);
}

Error Exec(std::string_view program, FarPtr parameterBlock) {
    const uint16_t parent = CurrentPsp();
    const FarPtr epb = parameterBlock;
    const uint16_t environmentSegment =
        ReadWord(epb.segment, static_cast<uint16_t>(epb.offset + EPB_ENVIRONMENT));
    const FarPtr tailAt =
        FarPtr::FromPacked(ReadDword(epb.segment, static_cast<uint16_t>(epb.offset + EPB_TAIL)));
    const FarPtr fcb1 =
        FarPtr::FromPacked(ReadDword(epb.segment, static_cast<uint16_t>(epb.offset + EPB_FCB1)));
    const FarPtr fcb2 =
        FarPtr::FromPacked(ReadDword(epb.segment, static_cast<uint16_t>(epb.offset + EPB_FCB2)));

    // The tail as long as its length byte says: a longer one than the PSP
    // holds still reaches a host program whole.
    std::string tail;
    const uint8_t length = ReadByte(tailAt);
    for (uint16_t i = 0; i < length; ++i) {
        const char c =
            static_cast<char>(ReadByte(tailAt.segment, static_cast<uint16_t>(tailAt.offset + 1 + i)));
        if (c == static_cast<char>(TAIL_END)) break;
        tail += c;
    }

    Error e;
    const auto host = HostPath(program, e);
    if (!host) return Fail(e, "exec", program);
    struct stat st {};
    if (stat(host->c_str(), &st) != 0) return Fail(ErrorOfErrno(errno), "exec", *host);
    if (!S_ISREG(st.st_mode)) return Fail(Error::AccessDenied, "exec", *host);

    std::vector<std::string> strings;
    const uint16_t fromSegment =
        environmentSegment != 0 ? environmentSegment : ReadWord(parent, PSP_ENVIRONMENT);
    if (!ReadEnvironment(fromSegment, strings)) return Fail(Error::InvalidEnvironment, "exec", *host);

    ChildProgram child;
    child.hostPath = *host;
    child.interpreter = IsInterpreter(*host, strings);
    if (child.interpreter) {
        InterpreterArguments(child, tail);
    } else {
        if (access(host->c_str(), X_OK) != 0) return Fail(Error::AccessDenied, "exec", *host);
        child.arguments = SplitCommandTail(tail);
        child.arguments.insert(child.arguments.begin(), *host);
    }
    child.environment = HostEnvironment(strings);
    if (child.interpreter && child.interactive) ChooseInteractiveShell(child);

    StandardDescriptors descriptors;
    if (!g_exec.standIn) {
        e = ChooseDescriptors(descriptors);
        if (e != Error::None) return e;
        // An interactive shell belongs on the sysop's terminal; on a stream
        // that is no terminal it might be talking to anyone.
        if (child.interactive && descriptors.console[STDIN] && !isatty(descriptors.fd[STDIN]))
            return Fail(Error::AccessDenied, "exec", "an interactive shell without a terminal");
    }

    uint16_t psp = 0;
    e = LoadChild(DosEnvironmentBytes(strings, DosFormOf(*host)), McbNameOf(*host), psp);
    if (e != Error::None) return Fail(e, "exec", *host);
    SetCommandTail(psp, tail);
    CopyFcb(fcb1, psp, PSP_FCB1);
    CopyFcb(fcb2, psp, PSP_FCB2);
    InheritHandles(parent, psp);
    child.psp = psp;

    uint16_t returnCode = 0;
    // The machine stands still while the child runs: the caller gets what
    // the program sent before it (the shell's greeting) now, not after.
    HandOverComLines();
    SetCurrentPsp(psp);
    if (g_exec.standIn) {
        returnCode = g_exec.standIn(child);
    } else {
        e = RunHostProcess(child, descriptors, returnCode);
    }
    EndChild(psp, parent, e == Error::None ? static_cast<uint8_t>(returnCode >> 8) : EXIT_NORMAL);
    if (e != Error::None) return e;
    State().returnCode = returnCode;
    Trace(TraceCategory::Dos, "exec %s: type %u, code %u", host->c_str(), returnCode >> 8, returnCode & 0xFF);
    return Error::None;
}

uint16_t ChildReturnCode() {
    DosState& s = State();
    const uint16_t code = s.returnCode;
    s.returnCode = 0;
    return code;
}

void ResetExec() {
    g_exec.standIn = nullptr;
}

}  // namespace pc::dos
