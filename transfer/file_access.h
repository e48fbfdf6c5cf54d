#pragma once
// File access shared by the protocol layer's hooks and the Z-modem object's
// receive-side hooks: opening with the run time's file mode put back, quiet
// closes, and the window's writes. Errors come back as DOS or run-time error
// numbers (0 for none); the callers report them.

#include <cstdint>

#include "base/text.h"
#include "runtime/files.h"
#include "transfer/protocol.h"

namespace transfer::files {

// Opens `name` read only and deny none (the file mode of files sent or
// tested), with the run time's file mode saved in `savedMode` and put back.
int OpenForReading(runtime::FileRec& file, const base::Text& name, uint8_t& savedMode);
// Opens an existing file for reading and writing, positioned at `position`.
int OpenForWriting(runtime::FileRec& file, const base::Text& name, int32_t position);
// Creates (or truncates) the file, record size 1.
int CreateForWriting(runtime::FileRec& file, const base::Text& name);
// Closing errors are ignored everywhere.
void CloseQuietly(runtime::FileRec& file);

// The DOS date (high word) and time of a file, 0 when it cannot be had.
uint32_t FileDateTime(const base::Text& name);
// Sets a file's modification time from a DOS packed date and time; false
// when the file cannot be found or changed.
bool SetFileDateTime(const base::Text& name, uint32_t packed);
// The size of an existing file, or -1 with the DOS error in `error`.
int32_t ExistingFileSize(const base::Text& name, int& error);

// Writes the window's bytes from its start up to the file offset `upTo` at
// the window start. Reports a DOS error with its code and a short write with
// 101; true when it failed. With the RTS option the remote is held off for
// the duration.
bool WriteWindow(TransferState& t, int32_t upTo);

}  // namespace transfer::files
