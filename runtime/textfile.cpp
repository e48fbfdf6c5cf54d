/*
 * Moves text between callers and a device through the record's buffer. Assign prepares the record;
 * Open sets the mode and calls the open routine, which installs the transfer and close routines.
 * Reads then go through Peek, which refills a used-up buffer, and writes through Put, which
 * empties a full one. Failures are stored in InOutRes by Fail, and while one is pending the open,
 * read, write and close operations do nothing until IOResult clears it. Output to a file must end
 * with Close or Flush, or the bytes still waiting never reach it.
 */
#include "runtime/textfile.h"

#include <algorithm>
#include <cstring>

#include "pc/dos/dos.h"
#include "runtime/io.h"

namespace runtime {

namespace {

namespace dos = pc::dos;

constexpr int IO_DISK_WRITE = 101;
constexpr int IO_NOT_ASSIGNED = 102;
constexpr int IO_NOT_OPEN = 103;
constexpr int IO_NOT_INPUT = 104;
constexpr int IO_NOT_OUTPUT = 105;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

// With checking off this returns, so a caller must still leave its operation after calling it.
void Fail(int code) {
    InOutRes = code;
    CheckIo();
}

bool IsOpen(const TextRec& f) {
    return f.Mode == fmInput || f.Mode == fmOutput || f.Mode == fmInOut;
}

bool ReadyForInput(TextRec& f) {
    // An error still pending keeps its number: the operation is skipped without storing another
    // code over it.
    if (InOutRes != 0) return false;
    if (f.Mode == fmInput) return true;
    Fail(f.Mode == fmOutput ? IO_NOT_INPUT : IO_NOT_OPEN);
    return false;
}

bool ReadyForOutput(TextRec& f) {
    if (InOutRes != 0) return false;
    if (f.Mode == fmOutput) return true;
    Fail(f.Mode == fmInput ? IO_NOT_OUTPUT : IO_NOT_OPEN);
    return false;
}

// The next byte without taking it; -1 past the last byte or on a failed
// transfer (which is then pending).
int Peek(TextRec& f) {
    if (f.BufPos >= f.BufEnd) {
        // Emptied before the transfer, so a device routine that delivers nothing leaves an empty
        // buffer, not the old bytes.
        f.BufPos = f.BufEnd = 0;
        const int r = f.InOutFunc ? f.InOutFunc(f) : IO_NOT_INPUT;
        if (r != 0) {
            Fail(r);
            return -1;
        }
        // A transfer that succeeds with no bytes means the end. Nothing records this, so the next
        // Peek asks the device again.
        if (f.BufPos >= f.BufEnd) return -1;
    }
    return f.BufPtr[f.BufPos];
}

// Callers never move BufPos past a Ctrl-Z, so once reached it keeps ending the text, even with
// more bytes behind it in the buffer.
bool AtEndOfText(int c) {
    return c < 0 || c == CTRL_Z;
}

void Open(TextRec& f, uint16_t mode) {
    if (InOutRes != 0) return;
    if (IsOpen(f)) {
        Close(f);
        // Close reports only through InOutRes; if its last write or the close itself failed, the
        // file is not reopened.
        if (InOutRes != 0) return;
    } else if (f.Mode != fmClosed) {
        return Fail(IO_NOT_ASSIGNED);
    }
    // Set before the call because the open routine chooses its access and its transfer routine by
    // Mode.
    f.Mode = mode;
    f.BufPos = f.BufEnd = 0;
    const int r = f.OpenFunc ? f.OpenFunc(f) : IO_NOT_ASSIGNED;
    if (r != 0) {
        // Back to closed, so another open can be tried without a new Assign.
        f.Mode = fmClosed;
        return Fail(r);
    }
    // Appending is writing once the file is positioned.
    if (f.Mode == fmInOut) f.Mode = fmOutput;
}

// Puts bytes into the buffer, handing it to the device whenever it fills.
bool Put(TextRec& f, std::string_view s) {
    for (const char c : s) {
        // The buffer is emptied only when a further byte needs room: with 128 bytes, the 128th
        // just fills it and the 129th causes the transfer.
        if (f.BufPos >= f.BufSize) {
            int r = f.InOutFunc ? f.InOutFunc(f) : IO_NOT_OUTPUT;
            // A device that took nothing cannot take the rest either.
            if (r == 0 && f.BufPos >= f.BufSize) r = IO_DISK_WRITE;
            if (r != 0) {
                Fail(r);
                return false;
            }
        }
        f.BufPtr[f.BufPos++] = static_cast<uint8_t>(c);
    }
    return true;
}

void WriteStatement(TextRec& f, std::string_view s, bool lineEnd) {
    if (!ReadyForOutput(f)) return;
    if (!Put(f, s)) return;
    if (lineEnd && !Put(f, "\r\n")) return;
    // Runs once, after both the text and its line end are in the buffer, so a short WriteLn
    // reaches the standard output as one transfer.
    if (f.FlushFunc) {
        const int r = f.FlushFunc(f);
        if (r != 0) Fail(r);
    }
}

int ToCode(dos::Error e) {
    return static_cast<int>(e);
}

// The Ctrl-Z a DOS editor leaves at the end of a text sits in the file's
// last block; appending after it would hide the new lines from readers.
int CutAtCtrlZ(uint16_t handle) {
    uint32_t size = 0, position = 0;
    dos::Error e = dos::Seek(handle, 0, dos::SEEK_FROM_END, size);
    if (e != dos::Error::None) return ToCode(e);
    if (size == 0) return 0;
    // In a 300-byte file the block starts at 172. A Ctrl-Z found at index 28 of the block makes
    // the new end 172 + 28 = 200.
    const uint32_t start = size > TEXT_BUFFER_SIZE ? size - TEXT_BUFFER_SIZE : 0;
    uint8_t block[TEXT_BUFFER_SIZE];
    uint16_t got = 0;
    e = dos::Seek(handle, static_cast<int32_t>(start), dos::SEEK_FROM_START, position);
    if (e == dos::Error::None) e = dos::Read(handle, block, static_cast<uint16_t>(size - start), got);
    if (e != dos::Error::None) return ToCode(e);
    // The first Ctrl-Z in the block counts, so whatever follows it is dropped too.
    const uint8_t* z = std::find(block, block + got, CTRL_Z);
    const uint32_t end = z == block + got ? size : start + static_cast<uint32_t>(z - block);
    e = dos::Seek(handle, static_cast<int32_t>(end), dos::SEEK_FROM_START, position);
    uint16_t ignored = 0;
    // A DOS write of zero bytes sets the file's length to the current position, so the seek to the
    // new end must come first. The position stays there for the appended text.
    if (e == dos::Error::None && end < size) e = dos::Write(handle, nullptr, 0, ignored);
    return ToCode(e);
}

} // namespace

// The record is overwritten without a look at its old state, so an open file must be closed first,
// or its handle and waiting bytes are lost.
void Assign(TextRec& f, std::string_view name) {
    f.Handle = NO_HANDLE;
    f.Mode = fmClosed;
    f.BufSize = TEXT_BUFFER_SIZE;
    f.BufPos = f.BufEnd = 0;
    f.BufPtr = f.Buffer;
    f.OpenFunc = FileOpen;
    // Left empty here; the open routine fills them in to suit the mode.
    f.InOutFunc = f.FlushFunc = f.CloseFunc = nullptr;
    f.OpenMode = 0;
    std::memset(f.UserData, 0, sizeof f.UserData);
    const std::size_t n = std::min(name.size(), FILE_NAME_SIZE - 1);
    std::memcpy(f.Name, name.data(), n);
    f.Name[n] = '\0';
}

void Reset(TextRec& f) {
    Open(f, fmInput);
}
void Rewrite(TextRec& f) {
    Open(f, fmOutput);
}
void Append(TextRec& f) {
    Open(f, fmInOut);
}

void Close(TextRec& f) {
    // With an error pending the file stays open, so IOResult has to be asked before Close can act.
    if (InOutRes != 0) return;
    if (!IsOpen(f)) return Fail(IO_NOT_OPEN);
    int r = 0;
    // Only in output does BufPos count waiting bytes; in input it counts bytes already taken.
    if (f.Mode == fmOutput && f.BufPos > 0) r = f.InOutFunc ? f.InOutFunc(f) : IO_NOT_OUTPUT;
    // The handle goes back even when the last write failed; that failure is
    // the one reported.
    const int closed = f.CloseFunc ? f.CloseFunc(f) : 0;
    // When the close routine fails, the record still counts as open and Close can be called again.
    if (closed == 0) f.Mode = fmClosed;
    if (r != 0 || closed != 0) Fail(r != 0 ? r : closed);
}

void Flush(TextRec& f) {
    if (!ReadyForOutput(f) || f.BufPos == 0) return;
    const int r = f.InOutFunc ? f.InOutFunc(f) : IO_NOT_OUTPUT;
    if (r != 0) Fail(r);
}

void Read(TextRec& f, char& c) {
    // Set before the checks, so a failed read also yields Ctrl-Z and a loop waiting for it ends.
    c = static_cast<char>(CTRL_Z);
    if (!ReadyForInput(f)) return;
    const int next = Peek(f);
    if (AtEndOfText(next)) return;
    c = static_cast<char>(next);
    ++f.BufPos;
}

// Stops in front of the line end without taking it, so further calls give empty text until ReadLn
// moves on. A line of 300 characters gives 255, and a second call the other 45.
void Read(TextRec& f, base::Text& line) {
    line = base::Text();
    if (!ReadyForInput(f)) return;
    while (line.Length() < base::Text::MAX_LENGTH) {
        const int c = Peek(f);
        if (AtEndOfText(c) || c == CR || c == LF) return;
        line.Append(static_cast<uint8_t>(c));
        ++f.BufPos;
    }
}

void ReadLn(TextRec& f) {
    if (!ReadyForInput(f)) return;
    for (;;) {
        const int c = Peek(f);
        if (AtEndOfText(c)) return;
        ++f.BufPos;
        if (c == LF) return;
        if (c == CR) {
            // Peek may refill the buffer here, so a CR and LF split between two transfers still
            // count as one line end.
            if (Peek(f) == LF) ++f.BufPos;
            return;
        }
    }
}

void ReadLn(TextRec& f, base::Text& line) {
    Read(f, line);
    // Takes the line end and also drops what did not fit into the 255 characters.
    ReadLn(f);
}

// May have to fill the buffer to find out, so on the standard input it can wait for typing.
bool Eof(TextRec& f) {
    if (!ReadyForInput(f)) return true;
    return AtEndOfText(Peek(f));
}

bool Eoln(TextRec& f) {
    if (!ReadyForInput(f)) return true;
    const int c = Peek(f);
    return AtEndOfText(c) || c == CR || c == LF;
}

void Write(TextRec& f, std::string_view s) {
    WriteStatement(f, s, false);
}
void Write(TextRec& f, const char* s) {
    WriteStatement(f, s, false);
}
void Write(TextRec& f, const std::string& s) {
    WriteStatement(f, s, false);
}
void Write(TextRec& f, const base::Text& s) {
    WriteStatement(f, s.View(), false);
}
void Write(TextRec& f, char c) {
    WriteStatement(f, std::string_view(&c, 1), false);
}
void WriteLn(TextRec& f) {
    WriteStatement(f, {}, true);
}
void WriteLn(TextRec& f, std::string_view s) {
    WriteStatement(f, s, true);
}
void WriteLn(TextRec& f, const char* s) {
    WriteStatement(f, s, true);
}
void WriteLn(TextRec& f, const std::string& s) {
    WriteStatement(f, s, true);
}
void WriteLn(TextRec& f, const base::Text& s) {
    WriteStatement(f, s.View(), true);
}

int FileOpen(TextRec& f) {
    const bool standard = f.Name[0] == '\0';
    uint16_t h = 0;
    dos::Error e = dos::Error::None;
    switch (f.Mode) {
    case fmInput:
        f.OpenMode = dos::ACCESS_READ;
        if (standard)
            h = dos::STDIN;
        else
            e = dos::Open(f.Name, dos::ACCESS_READ, h);
        f.InOutFunc = FileRead;
        f.FlushFunc = nullptr;
        break;
    case fmOutput:
        f.OpenMode = dos::ACCESS_READ_WRITE;
        if (standard)
            h = dos::STDOUT;
        else
            e = dos::Create(f.Name, 0, h);
        f.InOutFunc = FileWrite;
        // The standard output shows each write at once; a file is written
        // when the buffer fills or the file is closed.
        f.FlushFunc = standard ? FileWrite : nullptr;
        break;
    case fmInOut:
        f.OpenMode = dos::ACCESS_READ_WRITE;
        if (standard) {
            h = dos::STDOUT;
        } else {
            e = dos::Open(f.Name, dos::ACCESS_READ_WRITE, h);
            if (e == dos::Error::None) {
                const int r = CutAtCtrlZ(h);
                if (r != 0) {
                    // The handle is not in the record yet, so Close could not give it back later.
                    dos::Close(h);
                    return r;
                }
            }
        }
        f.InOutFunc = FileWrite;
        f.FlushFunc = standard ? FileWrite : nullptr;
        f.Mode = fmOutput;
        break;
    default: return IO_NOT_ASSIGNED;
    }
    // Handle and CloseFunc are set only after success.
    if (e != dos::Error::None) return ToCode(e);
    f.Handle = h;
    f.CloseFunc = FileClose;
    return 0;
}

int FileRead(TextRec& f) {
    uint16_t got = 0;
    const dos::Error e = dos::Read(f.Handle, f.BufPtr, f.BufSize, got);
    if (e != dos::Error::None) return ToCode(e);
    f.BufPos = 0;
    f.BufEnd = got;
    return 0;
}

int FileWrite(TextRec& f) {
    // Must not reach DOS with a count of zero, which would cut the file at its current position.
    if (f.BufPos == 0) return 0;
    uint16_t put = 0;
    const dos::Error e = dos::Write(f.Handle, f.BufPtr, f.BufPos, put);
    if (e != dos::Error::None) return ToCode(e);
    // If 128 bytes wait and 100 are taken, the last 28 move to the front and BufPos becomes 28.
    if (put < f.BufPos) {
        // A full disk took only part: keep the rest in order at the front of
        // the buffer and report the failure.
        std::memmove(f.BufPtr, f.BufPtr + put, f.BufPos - put);
        f.BufPos = static_cast<uint16_t>(f.BufPos - put);
        return IO_DISK_WRITE;
    }
    f.BufPos = 0;
    return 0;
}

int FileClose(TextRec& f) {
    // The standard handles stay open for the rest of the program.
    if (f.Handle > dos::STDERR) {
        const dos::Error e = dos::Close(f.Handle);
        if (e != dos::Error::None) return ToCode(e);
    }
    f.Mode = fmClosed;
    return 0;
}

} // namespace runtime
