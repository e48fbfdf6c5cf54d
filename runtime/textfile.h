#pragma once
// Text files: buffered reading and writing of lines over four device
// routines kept in the record (open, in-out, flush, close), so a device can
// replace them. The default routines work on DOS handles; an empty name is
// the standard input (reading) or standard output (writing). Ctrl-Z (1Ah)
// ends the text of a file, as DOS editors leave it.
//
// Failures go to InOutRes as for typed files (runtime/files.h), with 103
// file not open, 104 not open for input and 105 not open for output.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "runtime/files.h"

namespace runtime {

struct TextRec;
// A device routine: 0, or the DOS or I/O error number of the failure.
using TextFunc = int (*)(TextRec& f);

constexpr uint16_t TEXT_BUFFER_SIZE = 128;
constexpr uint8_t CTRL_Z = 0x1A;

struct TextRec {
    uint16_t Handle = NO_HANDLE;
    uint16_t Mode = 0; // fmClosed, fmInput, fmOutput, fmInOut; 0 = never assigned
    uint16_t BufSize = 0;
    // Reading: the next byte to take. Writing: the bytes waiting.
    uint16_t BufPos = 0;
    // Reading: the valid bytes after the last transfer.
    uint16_t BufEnd = 0;
    uint8_t* BufPtr = nullptr;
    // Open: called with Mode fmInput, fmOutput or fmInOut (append, which the
    // routine turns into fmOutput). InOut: fills the buffer for input,
    // empties it for output. Flush: run after every write operation (null:
    // nothing). Close: gives the handle back.
    TextFunc OpenFunc = nullptr;
    TextFunc InOutFunc = nullptr;
    TextFunc FlushFunc = nullptr;
    TextFunc CloseFunc = nullptr;
    uint16_t OpenMode = 0; // the DOS open mode the open routine used
    uint8_t UserData[USER_DATA_SIZE] = {};
    char Name[FILE_NAME_SIZE] = {};
    uint8_t Buffer[TEXT_BUFFER_SIZE] = {};

    TextRec() = default;
    // BufPtr points into the record itself.
    TextRec(const TextRec&) = delete;
    TextRec& operator=(const TextRec&) = delete;
};

// Prepares the record for the name (cut to 79 characters): closed, the
// record's own 128-byte buffer, the default open routine.
void Assign(TextRec& f, std::string_view name);
// Open for reading, for writing (created or truncated), or for appending
// (an existing file, written after its text: a Ctrl-Z at its end is
// removed). An open record is closed first.
void Reset(TextRec& f);
void Rewrite(TextRec& f);
void Append(TextRec& f);
// Writes what waits and closes.
void Close(TextRec& f);
// Hands what waits to the device.
void Flush(TextRec& f);

// One character; at the end of the text Ctrl-Z, without moving on.
void Read(TextRec& f, char& c);
// The rest of the line (at most 255 characters), without its end.
void Read(TextRec& f, base::Text& line);
// Skips past the end of the current line (CR LF, CR or LF).
void ReadLn(TextRec& f);
void ReadLn(TextRec& f, base::Text& line);
// At the end of the text: past the last byte or at a Ctrl-Z. True also while
// an error is pending or the file is not open for input, so loops end.
bool Eof(TextRec& f);
// At the end of a line or of the text.
bool Eoln(TextRec& f);

void Write(TextRec& f, std::string_view s);
void Write(TextRec& f, const char* s);
void Write(TextRec& f, const std::string& s);
void Write(TextRec& f, const base::Text& s);
void Write(TextRec& f, char c);
void WriteLn(TextRec& f);
void WriteLn(TextRec& f, std::string_view s);
void WriteLn(TextRec& f, const char* s);
void WriteLn(TextRec& f, const std::string& s);
void WriteLn(TextRec& f, const base::Text& s);

// The default routines on DOS handles, for devices that build on them.
int FileOpen(TextRec& f);
int FileRead(TextRec& f);
int FileWrite(TextRec& f);
int FileClose(TextRec& f);

} // namespace runtime
