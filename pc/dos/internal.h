#pragma once

#include "base/ascii.h"
// Shared state and helpers of the DOS module's files (paths, handles and
// sharing, find, environment and directories, date and time). Nothing outside
// pc/dos*.cpp includes this.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/dos.h"

namespace pc::dos {

// The job file table lives in the current PSP (PSP:34h points at it, PSP:32h
// counts it): one byte per handle, the index of an open-file entry or
// JFT_FREE, 20 of them in the PSP itself.
constexpr std::size_t JOB_FILE_TABLE_SIZE = 20;
constexpr uint8_t JFT_FREE = 0xFF;
// Handles 3 and 4 belong to the AUX and PRN devices in DOS; files start at 5.
constexpr uint16_t FIRST_FILE_HANDLE = 5;

constexpr int DRIVE_COUNT = 26;
constexpr uint8_t DRIVE_C = 2;

// One open file, shared by every handle duplicated from the same open (they
// share the file pointer, as DOS handles of one system file table entry do).
struct OpenFile {
    bool used = false;
    int fd = -1;            // the host descriptor the data moves through
    int lockFd = -1;        // the descriptor the sharing locks hang on (-1: none)
    bool hostOwned = false; // a standard descriptor: never closed by us
    uint8_t mode = 0;       // the DOS open mode byte
    uint16_t references = 0;
    std::string hostPath;
};

struct DosState {
    bool ready = false;
    std::array<std::string, DRIVE_COUNT> driveFolders; // empty: no such drive
    // The current directory of each drive other than the current one, as a
    // path below the drive's folder ("" = root). The current drive's is the
    // host's working directory.
    std::array<std::string, DRIVE_COUNT> driveDirectories;
    std::vector<OpenFile> openFiles;
    std::vector<std::string> environment;
    uint16_t currentPsp = 0;
    uint16_t programPsp = 0;  // the program's own, built at boot
    uint16_t returnCode = 0;  // 4Dh: termination type and exit code
};

// The module state, set up with the default drive map on first use so the
// services work before the machine boots.
DosState& State();

// Traces an error result and hands it back, so a failing path reads
// `return Fail(Error::X, "open %s", name)`.
Error Fail(Error error, const char* what, std::string_view subject);

// Paths.
std::string HostFolderOfDrive(uint8_t drive); // 0 = A; empty when unmapped
// The drive (0 = A) whose folder holds the host path, longest folder first;
// -1 when none does. `below` gets the rest of the path without a leading "/".
int DriveOfHostPath(const std::string& hostPath, std::string* below);
// A host path in DOS form: drive letter and backslashes where a drive holds
// it, else the native path as it is.
std::string DosFormOf(const std::string& hostPath);
std::string HostWorkingDirectory();
// Resolves every component but the last, which comes back unresolved in
// `lastName`; `folder` is the host folder that holds it.
Error ResolveFolder(std::string_view dosPath, std::string& folder, std::string& lastName);
// The name in `folder` that `name` matches: the exact name when it exists,
// else the first match without regard to case, else empty.
std::string MatchInFolder(const std::string& folder, std::string_view name);
using base::EqualNoCase;
using base::UpperAscii;

// DOS attributes of a host file.
uint8_t AttributesOf(const std::string& name, const struct stat& st);
bool IsReadOnly(const struct stat& st);
// Packed DOS date and time of a host modification time.
void PackedDateTime(time_t mtime, uint16_t& date, uint16_t& time);
Error ErrorOfErrno(int err);

// Sharing: takes the announcement locks of an open on `lockFd` after checking
// them against every other open of the file. `gated` is true when lockFd is
// open for writing (it can hold the exclusive gate).
Error TakeShare(int lockFd, bool gated, uint8_t mode);
// True when some open other than lockFd's denies others write access.
bool OthersDenyWrite(int lockFd);

// Environment.
void BuildEnvironment();

// Handles of the current PSP's table. An entry that names no open file (free,
// out of range, or garbage a program wrote) reads as JFT_FREE.
uint16_t HandleCount();
uint8_t HandleEntry(uint16_t handle);
void SetHandleEntry(uint16_t handle, uint8_t entry);
// A new reference to an open-file entry (a handle inherited or duplicated)
// and the end of one (the file closes with its last).
void ReferenceOpenFile(uint8_t entry);
void ReleaseOpenFile(uint8_t entry);

// EXEC's state back to its start (no stand-in).
void ResetExec();

// Memory: the chain, the program's PSP and environment, the list of lists.
// Needs the environment and the standard handles' open-file entries.
void BuildMemory();
void SetCurrentPsp(uint16_t psp);
// Writes a PSP at `psp` for a block that ends before `top`, with the given
// parent and environment segment, an empty tail and every handle free.
void BuildPsp(uint16_t psp, uint16_t parent, uint16_t environment, uint16_t top);
// Frees every block `owner` holds (a program that ended).
void FreeBlocksOf(uint16_t owner);
// Writes the command tail (cut at TAIL_MAX_LENGTH) and the FCBs parsed from it.
void SetCommandTail(uint16_t psp, std::string_view tail);
// The blocks's size from its MCB when `segment` starts a block of the
// chain, else nothing.
std::optional<uint16_t> BlockParagraphs(uint16_t segment);

} // namespace pc::dos
