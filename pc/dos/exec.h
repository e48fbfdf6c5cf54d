#pragma once
// The pieces of EXEC (4B00h, declared in pc/dos/dos.h) that are worth reaching on
// their own: how a child program is described, the stand-in for the host
// process that tests put in its place, and the translations between the DOS
// view and the host's (environment, PROMPT, command tail).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dos {

// A child as EXEC runs it, once its program, arguments and environment are
// known.
struct ChildProgram {
    std::string hostPath;                  // the file that runs
    std::vector<std::string> arguments;    // the first is the program's name
    std::vector<std::string> environment;  // host form, NAME=value
    bool interpreter = false;              // the command interpreter (the host shell)
    bool interactive = false;              // ... with no command: a shell for the sysop
    uint16_t psp = 0;                      // the child's PSP, current while it runs
    // Commands an interactive bash runs at its start after the sysop's own
    // ~/.bashrc (the prompt it is to show), handed over on descriptor 3;
    // empty for every other child.
    std::string startupScript;
};

// A stand-in for the host process, for tests of what lies around EXEC (a
// child that allocates memory, one that stays resident): called where the
// host process would run, with the child's PSP current, it gives the return
// code (termination type in the high byte). EXIT_RESIDENT keeps what the
// child holds; any other type frees it. Empty: host processes run. Every
// boot clears it.
using ChildStandIn = std::function<uint16_t(const ChildProgram&)>;
void SetChildStandIn(ChildStandIn standIn);

// The least conventional memory a child is loaded into, in paragraphs
// (beside its environment); less free memory fails EXEC with
// InsufficientMemory, as it would for any real program.
constexpr uint16_t EXEC_MINIMUM_PARAGRAPHS = 0x0800;

// The host environment a child gets from DOS strings: PATH back to ":" and
// host folders, COMSPEC, TMP and TEMP to host paths, and PROMPT also as PS1.
std::vector<std::string> HostEnvironment(const std::vector<std::string>& dosStrings);
// A DOS PROMPT as a POSIX shell's PS1: $p the current directory, $g ">",
// $l "<", $b "|", $q "=", $$ "$", $_ a new line, $e ESC, $h backspace, $t
// the time, $d the date, $n the drive, $v the DOS version; the rest of $x is
// dropped, as DOS drops it. Everything else shows as it is.
std::string PromptToShell(std::string_view prompt);
// The shell the sysop gets when the interpreter runs with no command: the
// environment's SHELL when that names an executable file, else the
// interpreter itself. A bash whose prompt was set is started so that the
// prompt survives the sysop's and the system's start-up files, which set
// their own.
void ChooseInteractiveShell(ChildProgram& child);

// A command tail as the arguments of a host program: split at blanks and
// tabs, double quotes group (and go).
std::vector<std::string> SplitCommandTail(std::string_view tail);

}  // namespace pc::dos
