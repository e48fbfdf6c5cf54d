#pragma once
// Typed and untyped files of the run time: a file record over a DOS handle,
// read and written in records of a fixed size. Every failure goes to
// InOutRes (runtime/io.h): with I/O checking on it ends the program as a
// run-time fault with its number; with checking off it waits for IOResult,
// and every file operation does nothing while an error is pending.
//
// Fault numbers: the DOS error of a failed call (2 file not found, 3 path
// not found, 4 too many open files, 5 access denied, 6 bad handle, 12 bad
// access code, 32 sharing violation, ...), and the run time's own 100 read
// past the end of a typed file, 101 disk write error, 102 file not assigned,
// 103 file not open.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace runtime {

// The DOS open mode (access in bits 0-2, sharing in bits 4-6) that every
// typed and untyped Reset uses, and whose sharing Rewrite applies. Initially
// 2: read and write, compatibility sharing.
extern uint8_t FileMode;

// Modes of a file record. A record whose mode is none of these was never
// assigned.
constexpr uint16_t fmClosed = 0xD7B0;
constexpr uint16_t fmInput = 0xD7B1;
constexpr uint16_t fmOutput = 0xD7B2;
constexpr uint16_t fmInOut = 0xD7B3;

// The handle of a record that was never opened.
constexpr uint16_t NO_HANDLE = 0xFFFF;
// Names are kept zero-terminated: at most 79 characters.
constexpr std::size_t FILE_NAME_SIZE = 80;
constexpr std::size_t USER_DATA_SIZE = 16;
constexpr uint16_t DEFAULT_RECORD_SIZE = 128;

// What an open record knows of its file, so that the end test, the size and
// the position cost no system call and reads come through a buffer. The size
// is taken at the open and changed only by this record's own writes: like a
// DOS open file, the record reads up to the size it knows, and what another
// process appends meanwhile shows from the next open. A device has no size or
// position, and its transfers go to it directly.
struct FileWindow {
    uint32_t Position = 0;      // bytes: where the next transfer starts
    uint32_t Size = 0;          // bytes in the file, as this open knows it
    uint32_t HostPosition = 0;  // where the DOS handle's file pointer stands
    uint32_t BufferStart = 0;   // the file offset of Buffer's first byte
    uint32_t BufferLength = 0;  // bytes of the file held from BufferStart
    bool Device = false;
    std::vector<uint8_t> Buffer;
};

struct FileRec {
    uint16_t Handle = NO_HANDLE;
    uint16_t Mode = 0;
    uint16_t RecSize = 0;
    uint8_t UserData[USER_DATA_SIZE] = {};
    char Name[FILE_NAME_SIZE] = {};
    FileWindow Window;
};

// Prepares the record for the name (cut to 79 characters); closed.
void Assign(FileRec& f, std::string_view name);
// Opens the existing file with FileMode. An open record is closed first.
void Reset(FileRec& f, uint16_t recordSize = DEFAULT_RECORD_SIZE);
// Creates or truncates the file, for reading and writing with FileMode's
// sharing.
void Rewrite(FileRec& f, uint16_t recordSize = DEFAULT_RECORD_SIZE);
void Close(FileRec& f);
// Positions at a record number (0 = the first).
void Seek(FileRec& f, int32_t record);
// In whole records: a part record at the end of the file is not counted.
int32_t FileSize(FileRec& f);
int32_t FilePos(FileRec& f);
// True when no whole record is left to read (at or past the last whole
// record); also while an error is pending or the file is not open, so a
// reading loop always ends.
bool Eof(FileRec& f);
// `count` records. With `result` the number of whole records moved is
// stored there and a short count is no error; without it a short read is
// fault 100 and a short write fault 101.
void BlockRead(FileRec& f, void* buffer, uint16_t count, uint16_t* result = nullptr);
void BlockWrite(FileRec& f, const void* buffer, uint16_t count, uint16_t* result = nullptr);
// One record of the typed file.
void Read(FileRec& f, void* record);
void Write(FileRec& f, const void* record);
// Cuts the file at the current position.
void Truncate(FileRec& f);
// Deletes the closed file.
void Erase(FileRec& f);

}  // namespace runtime
