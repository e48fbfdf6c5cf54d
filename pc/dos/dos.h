#pragma once
// DOS services as typed calls named after the DOS functions, returning DOS
// error codes, over the host's files. Paths are DOS paths (drive letters, "\"
// or "/", names matched without regard to case) or native absolute host
// paths; sharing modes are enforced between processes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/memory.h"
#include "pc/core/settings.h"

namespace pc::dos {

enum class Error : uint16_t {
    None = 0,
    InvalidFunction = 1,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    MemoryBlocksDestroyed = 7,
    InsufficientMemory = 8,
    InvalidBlock = 9,
    InvalidEnvironment = 10,
    InvalidFormat = 11,
    InvalidAccessCode = 12,
    InvalidData = 13,
    InvalidDrive = 15,
    RemoveCurrentDirectory = 16,
    NotSameDevice = 17,
    NoMoreFiles = 18,
    WriteProtected = 19,
    GeneralFailure = 31,
    SharingViolation = 32,
    LockViolation = 33,
    SeekError = 25,
    DiskFull = 39,
    FileExists = 80,
};

// Open mode byte (AL of function 3Dh): access in bits 0-2, sharing in 4-6.
constexpr uint8_t ACCESS_READ = 0x00;
constexpr uint8_t ACCESS_WRITE = 0x01;
constexpr uint8_t ACCESS_READ_WRITE = 0x02;
constexpr uint8_t SHARE_COMPATIBILITY = 0x00;
constexpr uint8_t SHARE_DENY_ALL = 0x10;
constexpr uint8_t SHARE_DENY_WRITE = 0x20;
constexpr uint8_t SHARE_DENY_READ = 0x30;
constexpr uint8_t SHARE_DENY_NONE = 0x40;
constexpr uint8_t OPEN_NO_INHERIT = 0x80;

// File attributes.
constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;

// Seek origins (AL of function 42h).
constexpr uint8_t SEEK_FROM_START = 0;
constexpr uint8_t SEEK_FROM_CURRENT = 1;
constexpr uint8_t SEEK_FROM_END = 2;

// Standard handles, open from the start.
constexpr uint16_t STDIN = 0;
constexpr uint16_t STDOUT = 1;
constexpr uint16_t STDERR = 2;

void Install(const Settings& settings);

// 3Dh open an existing file. Files get the lowest free handle from 5 in a
// table of 20; 0-2 are the standard handles (the host's standard input,
// output and error), 3 and 4 stay reserved for AUX and PRN.
Error Open(std::string_view path, uint8_t mode, uint16_t& handle);
// 3Ch create or truncate, opened for reading and writing in compatibility mode.
Error Create(std::string_view path, uint16_t attributes, uint16_t& handle);
// 5Bh: as Create, but an existing file gives FileExists.
Error CreateNew(std::string_view path, uint16_t attributes, uint16_t& handle);
// 5Ah: a new file with a name made up by DOS in `directory`; `path` gets the
// directory followed by that name.
Error CreateUnique(std::string_view directory, uint16_t attributes, std::string& path, uint16_t& handle);
// 3Fh, 40h. A write of 0 bytes sets the file's size to the current position.
Error Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
Error Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
// 42h.
Error Seek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t& position);
// 3Eh.
Error Close(uint16_t handle);
// 45h: a second handle on the same open file (sharing its file pointer).
Error Duplicate(uint16_t handle, uint16_t& duplicate);
// 46h: makes `target` name the open file of `handle`, closing what it named.
Error ForceDuplicate(uint16_t handle, uint16_t target);
// The host descriptor behind a handle (-1 for none), for EXEC's redirection.
int HostDescriptor(uint16_t handle);
// 41h.
Error Delete(std::string_view path);
// 4300h. Read-only is a host file without write permission, hidden a name
// that starts with a dot, archive every plain file.
Error GetAttributes(std::string_view path, uint16_t& attributes);
// 4409h: whether a drive (0 = default, 1 = A) is remote.
Error IoctlIsRemoteDrive(uint8_t drive, bool& remote);
// 440Ah: the device information word of a handle (DX). A file gives its
// drive (0 = A) in bits 0-5 and IOCTL_REMOTE when it lies on a network file
// system; a device gives IOCTL_DEVICE.
constexpr uint16_t IOCTL_DEVICE = 0x0080;
constexpr uint16_t IOCTL_REMOTE = 0x8000;
Error IoctlIsRemoteHandle(uint16_t handle, uint16_t& information);

// 4Eh/4Fh. The search state lives in the record (the DTA's reserved part).
struct FindData {
    uint8_t attribute = 0;
    uint16_t time = 0; // DOS packed time
    uint16_t date = 0; // DOS packed date
    uint32_t size = 0;
    std::string name; // as the host spells it
    // Search state.
    std::string hostDirectory;
    std::string pattern;
    uint16_t searchAttributes = 0;
    std::size_t next = 0;
    std::vector<std::string> entries;
};
// Normal files are always found; hidden, system and directory entries only
// when asked for; never a volume label. A pattern that matches nothing gives
// FileNotFound without wildcards and NoMoreFiles with them.
Error FindFirst(std::string_view pattern, uint16_t attributes, FindData& data);
Error FindNext(FindData& data);
// DOS wildcard matching: "*" and "?" apply to the name and the extension
// apart (split at the last dot), so "*.*" matches everything and "*" only
// names without an extension.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// The environment as the program sees it, in DOS form: PATH with ";" and DOS
// paths, COMSPEC naming the host shell when the host sets none.
const std::vector<std::string>& Environment();
// The value of NAME in that environment (names compared without case).
std::string GetEnv(std::string_view name);

// 19h: current drive, 0 = A.
uint8_t CurrentDrive();
// 0Eh.
Error SetCurrentDrive(uint8_t drive);
// 47h: the current directory of a drive (0 = default, 1 = A), without drive
// or leading backslash, upper case as DOS shows it.
Error CurrentDirectory(uint8_t drive, std::string& directory);
// 3Bh.
Error ChangeDirectory(std::string_view path);

struct Version {
    uint8_t major;
    uint8_t minor;
};
// 30h.
Version GetVersion();

// 2Ah, 2Ch. The time is the BIOS tick count converted as DOS does, so it moves
// in steps of about 5.5 hundredths. Both are idle calls.
struct Date {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t dayOfWeek; // 0 = Sunday
};
struct Time {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
};
Date GetDate();
Time GetTime();

// 4Ch: ends the process with the exit code after the machine is taken down.
[[noreturn]] void Terminate(uint8_t code);

// --- Memory ----------------------------------------------------------------
// Conventional memory is a chain of memory control blocks (pc/dos/memory.h
// has their fields and the layout at boot). Segments here are those of the
// blocks themselves, one paragraph after their MCB.

// 48h: a block of `paragraphs` owned by the current PSP, first fit. On
// InsufficientMemory `largest` gets the largest free block;
// MemoryBlocksDestroyed when the chain is damaged.
Error AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
// 49h. InvalidBlock when `segment` starts no block of the chain.
Error FreeMemory(uint16_t segment);
// 4Ah: grows into free blocks that follow or gives the rest back as a free
// block. On InsufficientMemory the block is unchanged and `largest` gets the
// most it can have.
Error ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
// 52h: the list of lists (ES:BX); the word before it holds the segment of
// the first MCB.
FarPtr ListOfLists();
// 62h: the PSP of the running program (the child's while one runs).
uint16_t CurrentPsp();

// --- Programs ----------------------------------------------------------------

// 4B00h: loads and runs a program, back when it has ended. The program is a
// host program: `program` is its DOS (or native) path, the parameter block
// (pc/dos/memory.h, EPB_*) gives the environment segment (0: the current
// program's), the command tail and the two FCBs. The command interpreter that
// COMSPEC names runs as the host shell: a tail of "/C command" runs
// `sh -c command`, an empty tail an interactive shell on the sysop's terminal
// with PROMPT translated. The child's standard input, output and error are
// what handles 0-2 of the current PSP name, so a program redirects them by
// forcing handles; only those three reach it. A handle still on the
// program's own standard stream is the console: the sysop's terminal while
// the screen is drawn there (the terminal is handed over and taken back),
// nowhere when the caller is on the standard streams and there is no
// terminal, else the stream itself. While it runs the program
// ignores SIGINT and SIGQUIT and the sysop's terminal, if the child uses it,
// is the child's. Errors: those of the path (FileNotFound, PathNotFound,
// InvalidDrive), AccessDenied (no program, not executable, or an interactive
// shell with no terminal for it), InvalidFormat, InsufficientMemory (no room
// for the child's environment and PSP), InvalidEnvironment (a block without
// its end).
Error Exec(std::string_view program, FarPtr parameterBlock);
// 4Dh: the last child's termination type (AH: EXIT_NORMAL ...) and exit
// code (AL). A host child killed by SIGINT or SIGQUIT ends as EXIT_CTRL_C,
// by another signal as EXIT_CRITICAL_ERROR, with the signal's number as its
// code. Read once: after that it gives 0, as DOS does.
constexpr uint8_t EXIT_NORMAL = 0;
constexpr uint8_t EXIT_CTRL_C = 1;
constexpr uint8_t EXIT_CRITICAL_ERROR = 2;
constexpr uint8_t EXIT_RESIDENT = 3;
uint16_t ChildReturnCode();

// 29h: parses a file name at the start of `text` into the drive, name and
// extension fields of the FCB at `fcb` (12 bytes), as DOS does for the
// FCBs of a PSP. `control` is AL (PARSE_*). Returns AL: 0 no wildcards,
// 1 wildcards, FFh a drive that does not exist; `consumed` gets the number of
// characters parsed (SI moved on).
constexpr uint8_t PARSE_SKIP_SEPARATORS = 0x01;
constexpr uint8_t PARSE_KEEP_DRIVE = 0x02;
constexpr uint8_t PARSE_KEEP_NAME = 0x04;
constexpr uint8_t PARSE_KEEP_EXTENSION = 0x08;
constexpr uint8_t PARSE_WILDCARDS = 0x01;
constexpr uint8_t PARSE_BAD_DRIVE = 0xFF;
uint8_t ParseFileName(std::string_view text, uint8_t control, FarPtr fcb, std::size_t& consumed);

// The host path a DOS path names (the last component need not exist), or the
// DOS error that resolving it gives.
std::optional<std::string> HostPath(std::string_view dosPath, Error& error);

} // namespace pc::dos
