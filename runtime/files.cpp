#include "runtime/files.h"

#include <algorithm>
#include <cstring>

#include "pc/dos.h"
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

bool Position(FileRec& f, uint32_t& bytes) {
    const dos::Error e = dos::Seek(f.Handle, 0, dos::SEEK_FROM_CURRENT, bytes);
    if (e != dos::Error::None) Fail(e);
    return e == dos::Error::None;
}

bool Size(FileRec& f, uint32_t& bytes) {
    uint32_t here = 0, ignored = 0;
    if (!Position(f, here)) return false;
    dos::Error e = dos::Seek(f.Handle, 0, dos::SEEK_FROM_END, bytes);
    if (e == dos::Error::None)
        e = dos::Seek(f.Handle, static_cast<int32_t>(here), dos::SEEK_FROM_START, ignored);
    if (e != dos::Error::None) Fail(e);
    return e == dos::Error::None;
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

void Opened(FileRec& f, uint16_t handle, uint16_t recordSize) {
    f.Handle = handle;
    f.RecSize = recordSize;
    f.Mode = fmInOut;
}

} // namespace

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
}

void Seek(FileRec& f, int32_t record) {
    if (!Ready(f)) return;
    // As the 32-bit DOS file pointer takes it.
    const uint32_t bytes = static_cast<uint32_t>(record) * f.RecSize;
    uint32_t ignored = 0;
    const dos::Error e = dos::Seek(f.Handle, static_cast<int32_t>(bytes), dos::SEEK_FROM_START, ignored);
    if (e != dos::Error::None) Fail(e);
}

int32_t FileSize(FileRec& f) {
    uint32_t bytes = 0;
    if (!Ready(f) || !Size(f, bytes)) return 0;
    return static_cast<int32_t>(bytes / f.RecSize);
}

int32_t FilePos(FileRec& f) {
    uint32_t bytes = 0;
    if (!Ready(f) || !Position(f, bytes)) return 0;
    return static_cast<int32_t>(bytes / f.RecSize);
}

bool Eof(FileRec& f) {
    uint32_t here = 0, size = 0;
    if (!Ready(f) || !Position(f, here) || !Size(f, size)) return true;
    return here >= size;
}

void BlockRead(FileRec& f, void* buffer, uint16_t count, uint16_t* result) {
    if (result) *result = 0;
    if (!Ready(f)) return;
    const std::size_t wanted = static_cast<std::size_t>(count) * f.RecSize;
    std::size_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < wanted) {
        const auto piece = static_cast<uint16_t>(std::min(wanted - done, TRANSFER_PIECE));
        uint16_t got = 0;
        const dos::Error e = dos::Read(f.Handle, p + done, piece, got);
        if (e != dos::Error::None) return Fail(e);
        done += got;
        if (got < piece) break;
    }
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
    while (done < wanted) {
        const auto piece = static_cast<uint16_t>(std::min(wanted - done, TRANSFER_PIECE));
        uint16_t put = 0;
        const dos::Error e = dos::Write(f.Handle, p + done, piece, put);
        if (e != dos::Error::None) return Fail(e);
        done += put;
        if (put < piece) break; // the disk is full
    }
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
    uint16_t ignored = 0;
    const dos::Error e = dos::Write(f.Handle, nullptr, 0, ignored);
    if (e != dos::Error::None) Fail(e);
}

void Erase(FileRec& f) {
    if (InOutRes != 0) return;
    if (!Assigned(f)) return Fail(IO_NOT_ASSIGNED);
    const dos::Error e = dos::Delete(f.Name);
    if (e != dos::Error::None) Fail(e);
}

} // namespace runtime
