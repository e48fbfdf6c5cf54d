#include "runtime/files.h"

#include <algorithm>
#include <cstring>

#include "pc/dos/dos.h"
#include "runtime/io.h"

namespace runtime {

uint8_t FileMode = 2;

namespace {

namespace dos = pc::dos;

constexpr int IO_READ_PAST_END = 100;
constexpr int IO_DISK_WRITE = 101;
constexpr int IO_NOT_ASSIGNED = 102;
constexpr int IO_NOT_OPEN = 103;
// A record size of 0 asks for nothing DOS can do.
constexpr int IO_BAD_ACCESS = static_cast<int>(dos::Error::InvalidAccessCode);

// DOS reads at most 64 KiB - 1 in one call; whole blocks move in pieces.
constexpr std::size_t TRANSFER_PIECE = 0x8000;
// A file is read ahead this much at a time: one system call for a few
// hundred records of the usual sizes.
constexpr std::size_t READ_AHEAD = 0x8000;

bool Assigned(const FileRec& f) {
    return f.Mode >= fmClosed && f.Mode <= fmInOut;
}

// Stores the failure and lets I/O checking act on it.
void Fail(int code) {
    InOutRes = code;
    CheckIo();
}

void Fail(dos::Error e) {
    Fail(static_cast<int>(e));
}

// The common start of an operation on an open file: nothing happens while
// an error is pending.
bool Ready(FileRec& f) {
    if (InOutRes != 0) return false;
    if (f.Mode != fmInOut) {
        Fail(IO_NOT_OPEN);
        return false;
    }
    return true;
}

// Moves the DOS file pointer to `position` unless it stands there already.
bool HostAt(FileRec& f, uint32_t position) {
    FileWindow& w = f.Window;
    if (w.HostPosition == position) return true;
    uint32_t ignored = 0;
    // As the 32-bit DOS file pointer takes it.
    const dos::Error e = dos::Seek(f.Handle, static_cast<int32_t>(position), dos::SEEK_FROM_START, ignored);
    if (e != dos::Error::None) {
        Fail(e);
        return false;
    }
    w.HostPosition = position;
    return true;
}

// Moves up to `count` bytes between the handle and `in` (a read) or `out` (a
// write), in pieces DOS can take, until a piece comes short: the end of the
// file, a full disk, or a device with no more at hand. False after a DOS
// error.
bool Transfer(FileRec& f, uint8_t* in, const uint8_t* out, std::size_t count, std::size_t& done) {
    done = 0;
    while (done < count) {
        const auto piece = static_cast<uint16_t>(std::min(count - done, TRANSFER_PIECE));
        uint16_t n = 0;
        const dos::Error e =
            in ? dos::Read(f.Handle, in + done, piece, n) : dos::Write(f.Handle, out + done, piece, n);
        done += n;
        if (e != dos::Error::None) {
            Fail(e);
            return false;
        }
        if (n < piece) break;
    }
    return true;
}

// Reads up to `count` bytes from the file at `position` into `p`.
bool HostRead(FileRec& f, uint32_t position, uint8_t* p, std::size_t count, std::size_t& got) {
    got = 0;
    if (!HostAt(f, position)) return false;
    const bool ok = Transfer(f, p, nullptr, count, got);
    f.Window.HostPosition += static_cast<uint32_t>(got);
    return ok;
}

// Copies what the buffer holds at the position, up to `count` bytes.
std::size_t TakeBuffered(FileWindow& w, uint8_t* p, std::size_t count) {
    if (w.Position < w.BufferStart || w.Position >= w.BufferStart + w.BufferLength) return 0;
    const std::size_t offset = w.Position - w.BufferStart;
    const std::size_t n = std::min(count, w.BufferLength - offset);
    std::memcpy(p, w.Buffer.data() + offset, n);
    w.Position += static_cast<uint32_t>(n);
    return n;
}

// Reads up to `count` bytes at the position, never past the size the record
// knows: from the buffer, and from the host a buffer at a time, or straight
// into `p` when the rest fills a buffer anyway.
bool ReadAt(FileRec& f, uint8_t* p, std::size_t count, std::size_t& done) {
    FileWindow& w = f.Window;
    const std::size_t left = w.Size > w.Position ? w.Size - w.Position : 0;
    count = std::min(count, left);
    done = TakeBuffered(w, p, count);
    if (done == count) return true;
    std::size_t got = 0;
    if (count - done >= READ_AHEAD) {
        const bool ok = HostRead(f, w.Position, p + done, count - done, got);
        w.Position += static_cast<uint32_t>(got);
        done += got;
        return ok;
    }
    if (w.Buffer.empty()) w.Buffer.resize(READ_AHEAD);
    w.BufferStart = w.Position;
    w.BufferLength = 0;
    const bool ok = HostRead(f, w.Position, w.Buffer.data(), std::min(READ_AHEAD, left - done), got);
    w.BufferLength = static_cast<uint32_t>(got);
    done += TakeBuffered(w, p + done, count - done);
    return ok;
}

bool WriteAt(FileRec& f, const uint8_t* p, std::size_t count, std::size_t& done) {
    FileWindow& w = f.Window;
    done = 0;
    // What the buffer holds may be written over; it is read again if needed.
    w.BufferLength = 0;
    if (!HostAt(f, w.Position)) return false;
    const bool ok = Transfer(f, nullptr, p, count, done);
    w.HostPosition += static_cast<uint32_t>(done);
    w.Position += static_cast<uint32_t>(done);
    w.Size = std::max(w.Size, w.Position);
    return ok;
}

// Closes first when open; false when the record cannot be opened at all.
bool Reopenable(FileRec& f, uint16_t recordSize) {
    if (InOutRes != 0) return false;
    if (!Assigned(f)) {
        Fail(IO_NOT_ASSIGNED);
        return false;
    }
    if (f.Mode == fmInOut) {
        Close(f);
        if (InOutRes != 0) return false;
    }
    if (recordSize == 0) {
        Fail(IO_BAD_ACCESS);
        return false;
    }
    return true;
}

// Enters the new handle with what the record keeps of its file: a device, or
// a file's size (the DOS file pointer then stands at its end).
void Opened(FileRec& f, uint16_t handle, uint16_t recordSize) {
    f.Handle = handle;
    f.RecSize = recordSize;
    f.Mode = fmInOut;
    FileWindow& w = f.Window;
    w = FileWindow{};
    uint16_t information = 0;
    dos::Error e = dos::IoctlIsRemoteHandle(handle, information);
    w.Device = e == dos::Error::None && (information & dos::IOCTL_DEVICE) != 0;
    if (e == dos::Error::None && !w.Device) e = dos::Seek(handle, 0, dos::SEEK_FROM_END, w.Size);
    w.HostPosition = w.Size;
    if (e == dos::Error::None) return;
    dos::Close(handle);
    f.Mode = fmClosed;
    Fail(e);
}

}  // namespace

void Assign(FileRec& f, std::string_view name) {
    f = FileRec{};
    f.Mode = fmClosed;
    const std::size_t n = std::min(name.size(), FILE_NAME_SIZE - 1);
    std::memcpy(f.Name, name.data(), n);
    f.Name[n] = '\0';
}

void Reset(FileRec& f, uint16_t recordSize) {
    if (!Reopenable(f, recordSize)) return;
    uint16_t h = 0;
    const dos::Error e = dos::Open(f.Name, FileMode, h);
    if (e != dos::Error::None) return Fail(e);
    Opened(f, h, recordSize);
}

void Rewrite(FileRec& f, uint16_t recordSize) {
    if (!Reopenable(f, recordSize)) return;
    uint16_t h = 0;
    dos::Error e = dos::Create(f.Name, 0, h);
    if (e != dos::Error::None) return Fail(e);
    // DOS creates in compatibility mode; a sharing mode asked for in
    // FileMode takes effect by opening the new file again with it.
    if ((FileMode & 0x70) != dos::SHARE_COMPATIBILITY) {
        dos::Close(h);
        e = dos::Open(f.Name, static_cast<uint8_t>((FileMode & 0xF8) | dos::ACCESS_READ_WRITE), h);
        if (e != dos::Error::None) return Fail(e);
    }
    Opened(f, h, recordSize);
}

void Close(FileRec& f) {
    if (!Ready(f)) return;
    if (f.Handle > dos::STDERR) {
        const dos::Error e = dos::Close(f.Handle);
        if (e != dos::Error::None) return Fail(e);
    }
    f.Mode = fmClosed;
    f.Window = FileWindow{};
}

void Seek(FileRec& f, int32_t record) {
    if (!Ready(f) || f.Window.Device) return;
    // As the 32-bit DOS file pointer takes it; the host moves at the next
    // transfer.
    f.Window.Position = static_cast<uint32_t>(record) * f.RecSize;
}

int32_t FileSize(FileRec& f) {
    if (!Ready(f)) return 0;
    return static_cast<int32_t>(f.Window.Size / f.RecSize);
}

int32_t FilePos(FileRec& f) {
    if (!Ready(f)) return 0;
    return static_cast<int32_t>(f.Window.Position / f.RecSize);
}

bool Eof(FileRec& f) {
    if (!Ready(f)) return true;
    // In records, so a part record at the end is not one to read.
    return f.Window.Position / f.RecSize >= f.Window.Size / f.RecSize;
}

void BlockRead(FileRec& f, void* buffer, uint16_t count, uint16_t* result) {
    if (result) *result = 0;
    if (!Ready(f)) return;
    const std::size_t wanted = static_cast<std::size_t>(count) * f.RecSize;
    std::size_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    const bool ok = f.Window.Device ? Transfer(f, p, nullptr, wanted, done) : ReadAt(f, p, wanted, done);
    if (!ok) return;
    if (result) {
        *result = static_cast<uint16_t>(done / f.RecSize);
    } else if (done < wanted) {
        Fail(IO_READ_PAST_END);
    }
}

void BlockWrite(FileRec& f, const void* buffer, uint16_t count, uint16_t* result) {
    if (result) *result = 0;
    if (!Ready(f)) return;
    const std::size_t wanted = static_cast<std::size_t>(count) * f.RecSize;
    std::size_t done = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    const bool ok = f.Window.Device ? Transfer(f, nullptr, p, wanted, done) : WriteAt(f, p, wanted, done);
    if (!ok) return;
    if (result) {
        *result = static_cast<uint16_t>(done / f.RecSize);
    } else if (done < wanted) {
        Fail(IO_DISK_WRITE);
    }
}

void Read(FileRec& f, void* record) {
    BlockRead(f, record, 1);
}

void Write(FileRec& f, const void* record) {
    BlockWrite(f, record, 1);
}

void Truncate(FileRec& f) {
    if (!Ready(f)) return;
    FileWindow& w = f.Window;
    if (!w.Device && !HostAt(f, w.Position)) return;
    uint16_t ignored = 0;
    const dos::Error e = dos::Write(f.Handle, nullptr, 0, ignored);
    if (e != dos::Error::None) return Fail(e);
    if (w.Device) return;
    w.Size = w.Position;
    w.BufferLength = std::min(w.BufferLength, w.Size > w.BufferStart ? w.Size - w.BufferStart : 0);
}

void Erase(FileRec& f) {
    if (InOutRes != 0) return;
    if (!Assigned(f)) return Fail(IO_NOT_ASSIGNED);
    const dos::Error e = dos::Delete(f.Name);
    if (e != dos::Error::None) Fail(e);
}

}  // namespace runtime
