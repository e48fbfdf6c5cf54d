#pragma once
// Running a child program while the program stays loaded: a program name
// turned into a file to run (command interpreter, extensions, PATH), the
// private copy of the environment that children receive, "<" and ">"
// redirection taken out of the parameter line, a directory for the swap
// file, and the memory swap (kit/exec/swap.h) around the DOS EXEC call.
//
// DoExec is the one entry point for callers; PutEnv and GetEnvValue serve
// the environment copy. Every failure is a result code; nothing is shown.

#include <cstdint>
#include <functional>

#include "base/text.h"
#include "pc/core/memory.h"

namespace kit {

using base::Text;

// --- Swap options (DoExec's swapOptions) -------------------------------------

constexpr uint16_t SWAP_EMS = 0x0001;
constexpr uint16_t SWAP_XMS = 0x0002;
constexpr uint16_t SWAP_FILE = 0x0004;
constexpr uint16_t SWAP_XMS_FIRST = 0x0010;
constexpr uint16_t SWAP_FILE_HIDDEN = 0x0040;
constexpr uint16_t SWAP_NEVER_PREEXTEND = 0x0100;
constexpr uint16_t SWAP_NO_PREEXTEND_ON_NETWORK = 0x0200;
// Set by DoExec itself: DOS makes up the swap file's name; the child
// inherits the program's own environment block, which must then stay.
constexpr uint16_t SWAP_FILE_UNIQUE = 0x0080;
constexpr uint16_t SWAP_KEEP_ENVIRONMENT = 0x4000;
// No swap options at all: the child replaces the program, which ends with
// the child's exit code.
constexpr uint16_t SWAP_REPLACE = 0x0000;
// What the toolkit's own commands use: EMS, else XMS, else a file, not
// pre-extended on a network drive.
constexpr uint16_t SWAP_TOOLKIT_OPTIONS = SWAP_EMS | SWAP_XMS | SWAP_FILE | SWAP_NO_PREEXTEND_ON_NETWORK;
// A `needed` no free block can satisfy: always swap.
constexpr uint16_t NEEDED_ALWAYS_SWAP = 0xFFFF;

// --- DoExec results -------------------------------------------------------------
// 0000h-03FFh after a run: the child's termination type (0 normal, 1 Ctrl-C,
// 2 critical error, 3 resident) in the high byte, its exit code in the low.

constexpr uint16_t EXEC_NO_SWAP_MEDIUM = 0x0101;
constexpr uint16_t EXEC_SWAP_LAYOUT = 0x0102;
constexpr uint16_t EXEC_NOT_FOUND = 0x0200;    // OR a name error (NAME_*)
constexpr uint16_t EXEC_DOS_REFUSED = 0x0300;  // OR the DOS error
constexpr uint16_t EXEC_NO_ENVIRONMENT_MEMORY = 0x0400;
constexpr uint16_t EXEC_SWAP_BAD_METHOD = 0x0500;
constexpr uint16_t EXEC_SWAP_CHAIN_DAMAGED = 0x0501;
constexpr uint16_t EXEC_SWAP_MEDIUM_FAILED = 0x0502;
constexpr uint16_t EXEC_REDIRECTION = 0x0600;  // alone: malformed; OR the DOS error of the open

// --- Name errors (negated results of SplitPath and ResolveProgram) -------------

constexpr int NAME_DRIVE_UNREADABLE = 1;
constexpr int NAME_DIRECTORY_NOT_FOUND = 2;
constexpr int NAME_BAD = 3;  // wildcard, no name, bad dots
constexpr int NAME_BAD_DRIVE_LETTER = 4;
constexpr int NAME_PATH_TOO_LONG = 5;
constexpr int NAME_CRITICAL_ERROR = 6;
constexpr int NAME_NO_INTERPRETER = 7;

// --- SplitPath -------------------------------------------------------------------

constexpr uint16_t SPLIT_WILDCARDS = 0x0001;
constexpr uint16_t SPLIT_EXTENSION = 0x0002;
constexpr uint16_t SPLIT_NAME = 0x0004;
constexpr uint16_t SPLIT_DIRECTORY = 0x0008;
constexpr uint16_t SPLIT_DRIVE = 0x0010;
constexpr uint16_t SPLIT_EXISTS = 0x0020;
// The found entry's attribute byte in bits 8-14.
constexpr int SPLIT_ATTRIBUTE_SHIFT = 8;
constexpr uint16_t SPLIT_ATTRIBUTES = 0x7F00;
constexpr uint16_t SPLIT_READ_ONLY = 0x0100;
constexpr uint16_t SPLIT_IS_DIRECTORY = 0x1000;

// What the last SplitPath found; on an error everything is empty.
struct SplitResults {
    Text drive;      // "C:"
    Text directory;  // canonical, from the root, ending in "\": "\BIN\"
    Text name;       // at most 8 characters, upper case
    Text extension;  // "." and at most 3 characters, or empty
    Text fullPath;   // drive + directory + name + extension
};

// Splits a file specification into drive, canonical directory, name and
// extension and tests whether it exists. The flags above, or a negative name
// error. A found directory is turned into the directory part unless
// directoriesAsNames is set. Interrupt 24h answers "ignore" while it runs;
// a critical error on the way gives -NAME_CRITICAL_ERROR.
int SplitPath(const Text& spec, bool directoriesAsNames);
const SplitResults& LastSplit();

// --- Resolution ---------------------------------------------------------------------

constexpr int PROGRAM_NOT_FOUND = 0;
constexpr int PROGRAM_FILE = 1;
constexpr int PROGRAM_BATCH = 2;
constexpr int PROGRAM_INTERPRETER = 3;

// Turns `name` into the full path of the file to run and says what it is, or
// PROGRAM_NOT_FOUND, or a negative name error. Without an extension .COM,
// .EXE and .BAT are tried in that order, and then the name as it stands: the
// host's programs (COMSPEC's /bin/sh, what PATH holds) have no extension, and
// such a file resolves as a program. A name with neither drive nor directory
// that is not found is looked for along PATH.
int ResolveProgram(Text& name);

// The command interpreter's full path (COMSPEC, else COMMAND.COM along PATH),
// resolved on first use; empty when there is none.
const Text& InterpreterPath();

// The directory for a swap file: TMP, TEMP, the current directory, the root,
// the first that is an existing directory and not read-only, as its
// canonical path ending in "\". False when none is.
bool FindSwapDirectory(Text& directory);

// The next name to try for a swap file on DOS 2, which cannot make one up:
// the last letter of the file name goes up by one; a "Z" passes the step to
// the letter before it (the "." is skipped). False when every letter is "Z".
bool NextSwapFileName(Text& path);
constexpr char SWAP_FILE_NAME[] = "ZARNEX.SWP";

// --- Environment copy -------------------------------------------------------------

// NAME=value: sets NAME (upper-cased) in the environment children get; an
// empty value removes it. Text without "=" is ignored. The copy is made from
// the DOS environment on first use.
void PutEnv(const Text& assignment);
// The value of NAME in the copy, else in the DOS environment; empty when
// there is none (values longer than a text are cut; children get them whole).
Text GetEnvValue(const Text& name);

// --- Redirection ---------------------------------------------------------------------

// The standard handles a child gets from files: empty names stay as they are.
struct Redirection {
    Text input;
    Text output;
    Text error;
    bool appendOutput = false;
    bool appendError = false;
};

// Takes one redirection off the parameter line: the later of the first "<"
// and the first ">" starts it; "<" is standard input, ">" standard output,
// ">&" standard error, a second ">" right after the operator appends; the
// file name is the rest of the line. The parameters are cut just before the
// operator. 0, or EXEC_REDIRECTION for an operator without a name.
uint16_t ParseRedirection(Text& parameters, Redirection& redirection);

// --- Exec -------------------------------------------------------------------------------

// Runs `program` (empty: the command interpreter) with `parameters`. Swaps
// the program's memory out by `swapOptions` unless DOS has a free block of
// more than `needed` paragraphs; passes the environment copy when
// newEnvironment is set and the copy exists. The result codes are above.
uint16_t DoExec(const Text& program, const Text& parameters, uint16_t swapOptions, uint16_t needed,
                bool newEnvironment);

// Called just before the child would run, with the program's type, the final
// swap options, the program's path and its parameters; a non-zero answer is
// DoExec's result and nothing runs. Empty by default.
using PreExecHook =
    std::function<uint16_t(int type, uint16_t options, const Text& program, const Text& parameters)>;
void SetPreExecHook(PreExecHook hook);

// A vector the program's run time took over at start: DoExec gives it its
// previous value back while a child runs and takes it over again after.
// Takes the vector over now, remembering the value it had.
void TakeOverVector(uint8_t number, pc::FarPtr handler);

// The module's state back to its start: no interpreter resolved, no
// environment copy, no hook, no vectors taken over, the machine's own DOS
// calls. The start-up list calls it once; tests call it after each boot.
void InitExec();

}  // namespace kit
