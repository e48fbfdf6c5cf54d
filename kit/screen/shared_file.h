#pragma once
// Files opened with explicit DOS sharing modes. SetShareMode sets the run
// time's process-wide open mode that every record-file and block-file open
// uses; the shared text-file device puts its own open, read, write and close
// routines into a run-time text-file record, so buffered text I/O (reading
// lines and characters, end-of-file tests, writing) runs on DOS handles
// opened with the current sharing mode.

#include <cstdint>
#include <string_view>

#include "pc/dos/dos.h"
#include "runtime/textfile.h"

namespace kit {

// The process-wide open mode: read/write access plus the sharing code.
constexpr uint8_t SHARE_MODE_DENY_NONE = 0x42;
constexpr uint8_t SHARE_MODE_DENY_WRITE = 0x22;
constexpr uint8_t SHARE_MODE_DENY_READ = 0x32;
constexpr uint8_t SHARE_MODE_EXCLUSIVE = 0x12;

// Deny none, deny write, deny read or exclusive, as the two flags say.
void SetShareMode(bool othersMayRead, bool othersMayWrite);

// Sets the sharing mode, then prepares the record for the device: no handle,
// closed, the record's own 128-byte buffer, the device's open routine, the
// name (at most 79 characters). The run time's Reset, Rewrite and Append open
// it later.
void AssignShared(runtime::TextRec& file, std::string_view name, bool othersMayRead, bool othersMayWrite);
// The same binding under the name the display-file code uses.
inline void SharedTextFile(runtime::TextRec& file, std::string_view name, bool othersMayRead,
                           bool othersMayWrite) {
    AssignShared(file, name, othersMayRead, othersMayWrite);
}

// 1 closed, 2 input, 3 output, 4 input/output; 0 for a record never prepared.
constexpr uint8_t TFS_NEVER_PREPARED = 0;
constexpr uint8_t TFS_CLOSED = 1;
constexpr uint8_t TFS_INPUT = 2;
constexpr uint8_t TFS_OUTPUT = 3;
constexpr uint8_t TFS_IN_OUT = 4;
uint8_t TextFileState(const runtime::TextRec& file);

// The device's routines, each giving 0 or a DOS error code (101, the run
// time's disk write error, when DOS stops taking bytes without an error).
int SharedOpen(runtime::TextRec& file);
int SharedRead(runtime::TextRec& file);
int SharedWrite(runtime::TextRec& file);
int SharedClose(runtime::TextRec& file);

// The DOS write the device's write routine calls. Tests put in one that
// stores fewer bytes than asked, as a full disk does; null restores DOS's.
using DosWriteCall = pc::dos::Error (*)(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
void SetSharedWriteCall(DosWriteCall call);

}  // namespace kit
