#include "kit/screen/shared_file.h"

#include <cstring>

#include "runtime/files.h"

namespace kit {

namespace {

namespace dos = pc::dos;

// The sharing bits of the open mode byte; access is in the low three bits.
constexpr uint8_t SHARING_BITS = 0xF8;
constexpr uint16_t ATTR_NORMAL = 0;
constexpr int IO_DISK_WRITE = 101;

struct SharedFileState {
    DosWriteCall write = dos::Write;
};
SharedFileState g_sharedFile;

int ToCode(dos::Error e) {
    return static_cast<int>(static_cast<uint16_t>(e) & 0xFF);
}

int NoFlush(runtime::TextRec&) {
    return 0;
}

// Creates (or truncates) the file with a normal attribute and opens it
// again with the sharing asked for, since the create itself opens in
// compatibility mode.
dos::Error CreateAndOpen(const char* name, uint8_t mode, uint16_t& handle) {
    uint16_t created = 0;
    dos::Error e = dos::Create(name, ATTR_NORMAL, created);
    if (e != dos::Error::None) return e;
    e = dos::Close(created);
    if (e != dos::Error::None) return e;
    return dos::Open(name, mode, handle);
}

int FailOpen(runtime::TextRec& file, dos::Error e) {
    file.Mode = runtime::fmClosed;
    file.Handle = runtime::NO_HANDLE;
    return ToCode(e);
}

}  // namespace

void SetShareMode(bool othersMayRead, bool othersMayWrite) {
    uint8_t mode = SHARE_MODE_EXCLUSIVE;
    if (othersMayRead && othersMayWrite)
        mode = SHARE_MODE_DENY_NONE;
    else if (othersMayRead)
        mode = SHARE_MODE_DENY_WRITE;
    else if (othersMayWrite)
        mode = SHARE_MODE_DENY_READ;
    runtime::FileMode = mode;
}

void AssignShared(runtime::TextRec& file, std::string_view name, bool othersMayRead, bool othersMayWrite) {
    SetShareMode(othersMayRead, othersMayWrite);
    runtime::Assign(file, name);
    file.OpenFunc = SharedOpen;
}

uint8_t TextFileState(const runtime::TextRec& file) {
    switch (file.Mode) {
    case runtime::fmClosed: return TFS_CLOSED;
    case runtime::fmInput: return TFS_INPUT;
    case runtime::fmOutput: return TFS_OUTPUT;
    case runtime::fmInOut: return TFS_IN_OUT;
    default: return TFS_NEVER_PREPARED;
    }
}

int SharedOpen(runtime::TextRec& file) {
    const uint8_t sharing = runtime::FileMode & SHARING_BITS;
    uint16_t handle = runtime::NO_HANDLE;
    dos::Error e = dos::Error::None;
    switch (file.Mode) {
    case runtime::fmInput:
        file.OpenMode = sharing | dos::ACCESS_READ;
        e = dos::Open(file.Name, static_cast<uint8_t>(file.OpenMode), handle);
        if (e != dos::Error::None) return FailOpen(file, e);
        file.InOutFunc = SharedRead;
        file.FlushFunc = NoFlush;
        break;
    case runtime::fmOutput:
        file.OpenMode = sharing | dos::ACCESS_WRITE;
        e = CreateAndOpen(file.Name, static_cast<uint8_t>(file.OpenMode), handle);
        if (e != dos::Error::None) return FailOpen(file, e);
        file.InOutFunc = SharedWrite;
        file.FlushFunc = SharedWrite;
        break;
    case runtime::fmInOut: {
        file.OpenMode = sharing | dos::ACCESS_READ_WRITE;
        e = dos::Open(file.Name, static_cast<uint8_t>(file.OpenMode), handle);
        // Only a file that is not there is created: any other refusal (a
        // sharing conflict, a read-only file) must never truncate it.
        if (e == dos::Error::FileNotFound)
            e = CreateAndOpen(file.Name, static_cast<uint8_t>(file.OpenMode), handle);
        if (e != dos::Error::None) return FailOpen(file, e);
        uint32_t end = 0;
        e = dos::Seek(handle, 0, dos::SEEK_FROM_END, end);
        if (e != dos::Error::None) {
            dos::Close(handle);
            return FailOpen(file, e);
        }
        file.BufPos = 0;
        file.BufEnd = 0;
        file.InOutFunc = SharedWrite;
        file.FlushFunc = SharedWrite;
        file.Mode = runtime::fmOutput;
        break;
    }
    default: return FailOpen(file, dos::Error::InvalidAccessCode);
    }
    file.Handle = handle;
    file.CloseFunc = SharedClose;
    return 0;
}

int SharedRead(runtime::TextRec& file) {
    uint16_t got = 0;
    const dos::Error e = dos::Read(file.Handle, file.BufPtr, file.BufSize, got);
    if (e != dos::Error::None) return ToCode(e);
    file.BufEnd = got;
    file.BufPos = 0;
    return 0;
}

int SharedWrite(runtime::TextRec& file) {
    // DOS may store fewer bytes than asked without an error. The rest is
    // offered again while DOS keeps taking some; once it takes none (a full
    // disk), the unwritten bytes stay at the front of the buffer in their
    // order and the write fails, so nothing is lost or reordered.
    uint16_t written = 0;
    int result = 0;
    while (written < file.BufPos) {
        uint16_t done = 0;
        const uint16_t count = static_cast<uint16_t>(file.BufPos - written);
        const dos::Error e = g_sharedFile.write(file.Handle, file.BufPtr + written, count, done);
        if (e != dos::Error::None) {
            result = ToCode(e);
            break;
        }
        if (done == 0) {
            result = IO_DISK_WRITE;
            break;
        }
        written = static_cast<uint16_t>(written + (done < count ? done : count));
    }
    if (written > 0) {
        std::memmove(file.BufPtr, file.BufPtr + written, file.BufPos - written);
        file.BufPos = static_cast<uint16_t>(file.BufPos - written);
    }
    return result;
}

int SharedClose(runtime::TextRec& file) {
    const dos::Error e = dos::Close(file.Handle);
    if (e != dos::Error::None) return ToCode(e);
    file.Mode = runtime::fmClosed;
    return 0;
}

void SetSharedWriteCall(DosWriteCall call) {
    g_sharedFile.write = call ? call : dos::Write;
}

}  // namespace kit
