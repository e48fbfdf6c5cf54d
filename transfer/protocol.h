#pragma once
// The protocol layer: everything about a file transfer that does not depend on
// the protocol. A TransferState holds the current file, its counters and
// timers, the replaceable hooks (status display, log, idle, next file, and the
// six file hooks), the window through which the file is read or written, and
// the figures the transfer window shows.
//
// The Z-modem sender owns one record and drives it; a display reads it
// through the accessors. The layer touches the port only to report errors,
// to read its baud rate and to ask how much output is still queued.
//
// Hooks and strings handed in stay the caller's; the file buffer belongs to
// the record and goes with it.

#include <cstdint>

#include "base/text.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "pc/dos/dos.h"
#include "runtime/files.h"

namespace transfer {

// Longest file name and file mask kept, as DOS paths are.
constexpr std::size_t TRANSFER_NAME_MAX = 79;
constexpr uint16_t FILE_BUFFER_SIZE = 8192;

// Defaults, in BIOS ticks (18.2 a second) where they are times.
constexpr uint16_t DEFAULT_HANDSHAKE_WAIT_TICKS = 182;
constexpr uint16_t DEFAULT_RETRY_LIMIT = 10;
constexpr uint16_t DEFAULT_BLOCK_SIZE = 128;
constexpr uint16_t DEFAULT_REPLY_TIMEOUT_TICKS = 1092;
constexpr uint16_t DEFAULT_STATUS_INTERVAL_TICKS = 91;

// Options word.
constexpr uint16_t PROTO_SEND_FULL_PATH = 0x0001;     // ZFILE names the file with its directory
constexpr uint16_t PROTO_RTS_HOLD_ON_WRITE = 0x0004;  // receive side: RTS holds the remote off during writes
constexpr uint16_t PROTO_LARGE_BLOCKS = 0x8000;       // Z-modem: 8 KB blocks

// Log hook events.
constexpr uint8_t LOG_FILE_START = 4;    // a file is about to be sent
constexpr uint8_t LOG_FILE_SENT = 5;     // sent (or skipped after its end)
constexpr uint8_t LOG_BATCH_FAILED = 6;  // the batch failed after a file of it was started
constexpr uint8_t LOG_FILE_SKIPPED = 7;  // the receiver declined it

// What the receive side does when the incoming file exists.
constexpr uint8_t EXISTING_REFUSE = 0;
constexpr uint8_t EXISTING_RENAME = 1;
// Any other value replaces it.

// Attributes a mask search finds: read-only, hidden, system, archive;
// directories and volume labels never.
constexpr uint8_t SEND_SEARCH_ATTRIBUTES = 0x27;

struct TransferState;

using StatusHookRoutine = void (*)(TransferState& t, bool starting, bool ending);
using LogHookRoutine = void (*)(TransferState& t, uint8_t event);
using IdleHookRoutine = void (*)(TransferState& t);
// Gives the next file of the batch in `name`; false when there are no more.
using NextFileRoutine = bool (*)(TransferState& t, base::Text& name);
// Prepare and finish hooks, for either direction.
using FileRoutine = void (*)(TransferState& t);
// Fills `block` with up to `length` bytes from the file position; `length`
// comes back as what was delivered, and the result is true at the end of the
// file.
using ReadBlockRoutine = bool (*)(TransferState& t, uint8_t* block, uint16_t& length);
// Writes a block at the file position; true when it failed.
using WriteBlockRoutine = bool (*)(TransferState& t, const uint8_t* block, uint16_t length);

// The defaults of the hooks that do nothing.
void NoStatus(TransferState& t, bool starting, bool ending);
void NoLog(TransferState& t, uint8_t event);
void NoIdle(TransferState& t);

struct TransferState {
    comm::SerialPort* Port = nullptr;
    int32_t FileSize = 0;
    // DOS packed date (high word) and time of a file being sent; seconds
    // since 1970 for a file being received.
    uint32_t FileTime = 0;
    StatusHookRoutine StatusHook = &NoStatus;
    uint32_t RunningCrc = 0;  // the framing's CRC register
    uint16_t HandshakeWait = DEFAULT_HANDSHAKE_WAIT_TICKS;
    uint16_t RetryLimit = DEFAULT_RETRY_LIMIT;
    uint16_t BlockSize = DEFAULT_BLOCK_SIZE;
    uint16_t Options = 0;
    uint16_t ReplyTimeout = DEFAULT_REPLY_TIMEOUT_TICKS;
    int32_t InitialOffset = 0;  // where sending of the current file began
    base::Text FileName;        // full path of the current file
    NextFileRoutine NextFileHook = nullptr;
    pc::dos::FindData Search;
    base::Text FileMask;
    bool FindFirstPending = true;
    LogHookRoutine LogHook = &NoLog;
    IdleHookRoutine IdleHook = &NoIdle;
    int32_t BytesRemaining = 0;
    int32_t BytesTransferred = 0;  // handed to the port for the current file
    uint16_t PhaseErrors = 0;
    uint16_t TotalErrors = 0;
    comm::TickTimer ElapsedTimer;
    int32_t ElapsedTicks = 0;
    uint8_t StatusNesting = 0;
    uint16_t CharsPerSecond = 0;
    uint16_t BlockOverhead = 0;
    uint16_t TurnaroundMs = 0;
    comm::TickTimer StatusTimer;
    bool StatusRefresh = false;
    uint16_t StatusInterval = DEFAULT_STATUS_INTERVAL_TICKS;
    FileRoutine PrepareReadHook = nullptr;
    ReadBlockRoutine ReadBlockHook = nullptr;
    FileRoutine FinishReadHook = nullptr;
    FileRoutine PrepareWriteHook = nullptr;
    WriteBlockRoutine WriteBlockHook = nullptr;
    FileRoutine FinishWriteHook = nullptr;
    runtime::FileRec File;
    uint8_t* FileBuffer = nullptr;  // FILE_BUFFER_SIZE bytes
    int32_t BufferStart = 0;        // file offsets of the window
    int32_t BufferEnd = 0;
    int32_t LastPosition = 0;  // position of the previous read or write
    int32_t FilePosition = 0;  // where the next block is read or written
    int32_t DataEnd = 0;       // where the file ends, when that lies in the window
    bool EofInWindow = false;
    uint8_t ExistingFilePolicy = EXISTING_REFUSE;
    bool FileOpen = false;
    uint8_t SavedFileMode = 0;
    // The protocol object built on this record (the Z-modem object), for its
    // own hooks.
    void* Owner = nullptr;
    // For hooks that need state of their own; the layer never touches it.
    void* HookData = nullptr;
};

// --- Construction -----------------------------------------------------------

// Builds a record for the port; CommStatus 0 on success. On failure 8 is
// reported on the port, nothing stays allocated and `t` is null.
void ProtocolInit(TransferState*& t, comm::SerialPort& port, uint16_t options);
// Closes a file still open, releases the buffer and the record, nulls `t`.
void ProtocolDone(TransferState*& t);

void SetStatusHook(TransferState& t, StatusHookRoutine hook);
// Cut to 79 characters.
void SetFileMask(TransferState& t, const base::Text& mask);

// --- What a display reads ---------------------------------------------------

// The current file's name without its directory.
base::Text GetFileName(const TransferState& t);
int32_t GetFileSize(const TransferState& t);
// Bytes actually on the line: the count handed to the port less what still
// waits in its transmit ring (framing estimated out).
int32_t GetBytesTransferred(const TransferState& t);
int32_t GetBytesRemaining(const TransferState& t);
int32_t GetElapsedTicks(const TransferState& t);
uint16_t GetTotalErrors(const TransferState& t);
int32_t GetInitialOffset(const TransferState& t);
// Seconds that `bytes` take at the line's speed with this block framing.
int32_t EstimateTransferTime(const TransferState& t, int32_t bytes);

// --- The status display -----------------------------------------------------

// Calls the status hook with the header codes hidden from it and CommStatus
// kept whatever the hook does.
void CallStatusHook(TransferState& t, bool starting, bool ending);
// Only the outermost pair opens and closes the display.
void ShowFirstStatus(TransferState& t);
void ShowLastStatus(TransferState& t);
// Clears the counters of a batch (size and remaining only while no display
// is open).
void ResetFileCounters(TransferState& t);

// --- Default hooks ----------------------------------------------------------

// The next file matching the mask (DOS wildcards), with the mask's directory
// in front.
bool NextFileFromMask(TransferState& t, base::Text& name);
// Opens the file named by FileName for reading, deny none.
void OpenFileForSend(TransferState& t);
bool ReadFileBlock(TransferState& t, uint8_t* block, uint16_t& length);
// Closing errors are ignored.
void CloseSendFile(TransferState& t);
// Receive side.
void CreateReceiveFile(TransferState& t);
bool WriteFileBlock(TransferState& t, const uint8_t* block, uint16_t length);
void CloseReceiveFile(TransferState& t);

// --- File CRC and file times ------------------------------------------------

// The reflected CRC-32 register (not complemented) over the first `limit`
// bytes of the file (0: all of it). Meaningless when CommStatus is not 0
// afterwards.
uint32_t FileCrc32(TransferState& t, const base::Text& name, int32_t limit);

// The time zone's offset from UTC in hours: file times are taken as UTC.
constexpr int16_t TIME_ZONE_OFFSET_HOURS = 0;
// DOS packed date (high word) and time to seconds since 1970; 0 for a date
// the calendar does not hold.
uint32_t DosTimeToUnix(uint32_t packed);
// Seconds since 1970 to a DOS packed date and time, held to the dates both
// can express (1 January 1980 to 31 December 2078).
uint32_t UnixToDosTime(uint32_t seconds);

// Start-up of the module.
void InitProtocolLayer();

}  // namespace transfer
