// The sending side's default hooks: the files of a wildcard mask, the file
// opened for reading, the 8 KB window blocks are read through, and the file
// CRC a receiver may ask for.

#include <algorithm>
#include <cstring>

#include "comm/alloc.h"
#include "comm/driver.h"
#include "comm/path.h"
#include "comm/status.h"
#include "comm/utilities.h"
#include "runtime/io.h"
#include "transfer/file_access.h"
#include "transfer/protocol.h"
#include "transfer/transfer_status.h"

namespace transfer {

using comm::CommStatus;

namespace {

// What the window's unused tail is filled with once the file ends in it.
constexpr uint8_t END_OF_FILE_FILL = 0x1A;
constexpr int32_t WHOLE_FILE = 0x7FFFFFFF;
constexpr uint16_t CRC_BUFFER_SIZE = 8192;

void Report(TransferState& t, uint16_t code) {
    comm::DriverTable.ReportError(*t.Port, code);
}

}  // namespace

bool NextFileFromMask(TransferState& t, base::Text& name) {
    CommStatus = comm::ST_OK;
    if (t.FileMask.Empty()) {
        Report(t, comm::Reported(ST_NO_MASK));
        CommStatus = ST_NO_MASK;
        return false;
    }
    pc::dos::Error e;
    if (t.FindFirstPending) {
        e = pc::dos::FindFirst(t.FileMask.View(), SEND_SEARCH_ATTRIBUTES, t.Search);
        // The virtual DOS answers "file not found" rather than "no more
        // files" for a mask without wildcards; either way nothing matches.
        if (e == pc::dos::Error::NoMoreFiles || e == pc::dos::Error::FileNotFound) {
            Report(t, comm::Reported(ST_NO_FILES));
            name = base::Text();
            return false;
        }
        t.FindFirstPending = false;
    } else {
        e = pc::dos::FindNext(t.Search);
    }
    if (e != pc::dos::Error::None) {
        name = base::Text();
        if (e == pc::dos::Error::PathNotFound) {
            Report(t, comm::Reported(ST_MASK_PATH_NOT_FOUND));
        } else if (e != pc::dos::Error::NoMoreFiles) {
            // Not silently the end of the batch: the port's error handler
            // hears of a directory that could not be read.
            Report(t, static_cast<uint16_t>(e));
        }
        return false;
    }
    name = comm::AddBackslash(comm::DirectoryPart(t.FileMask));
    name.Append(std::string_view(t.Search.name));
    name = base::Copy(name, 1, TRANSFER_NAME_MAX);
    return true;
}

void OpenFileForSend(TransferState& t) {
    CommStatus = comm::ST_OK;
    if (t.FileOpen) return;
    if (t.FileName.Empty()) {
        Report(t, ST_FILE_NOT_FOUND);
        return;
    }
    const int error = files::OpenForReading(t.File, t.FileName, t.SavedFileMode);
    if (error != 0) {
        Report(t, static_cast<uint16_t>(error));
        return;
    }
    {
        runtime::IoCheckOff unchecked;
        t.FileSize = runtime::FileSize(t.File);
        const int sizeError = runtime::IOResult();
        if (sizeError != 0) {
            files::CloseQuietly(t.File);
            Report(t, static_cast<uint16_t>(sizeError));
            return;
        }
    }
    t.BytesRemaining = t.FileSize;
    CallStatusHook(t, false, false);
    t.FileTime = files::FileDateTime(t.FileName);
    t.BufferStart = 0;
    t.BufferEnd = 0;
    t.LastPosition = 0;
    t.EofInWindow = false;
    t.FileOpen = true;
}

bool ReadFileBlock(TransferState& t, uint8_t* block, uint16_t& length) {
    CommStatus = comm::ST_OK;
    length = std::min(length, FILE_BUFFER_SIZE);
    const int32_t position = t.FilePosition;
    // Forward past the window, or back behind the last block (the receiver
    // asked to go back): the window is loaded afresh from the position.
    if (position > t.BufferEnd || position < t.LastPosition) t.BufferEnd = position;
    if (position + length > t.BufferEnd) {
        // Keep what the window holds from the position on, but never the
        // filler behind the end of the file: those bytes are not data.
        const int32_t validEnd = t.EofInWindow ? std::min(t.DataEnd, t.BufferEnd) : t.BufferEnd;
        const int32_t kept = std::max<int32_t>(validEnd - position, 0);
        if (kept > 0) std::memmove(t.FileBuffer, t.FileBuffer + (position - t.BufferStart), kept);
        const auto wanted = static_cast<uint16_t>(FILE_BUFFER_SIZE - kept);
        uint16_t got = 0;
        {
            runtime::IoCheckOff unchecked;
            runtime::Seek(t.File, position + kept);
            runtime::BlockRead(t.File, t.FileBuffer + kept, wanted, &got);
            const int error = runtime::IOResult();
            if (error != 0) {
                Report(t, static_cast<uint16_t>(error));
                length = 0;
                return true;
            }
        }
        t.BufferStart = position;
        t.BufferEnd = position + FILE_BUFFER_SIZE;
        t.EofInWindow = got < wanted;
        if (t.EofInWindow) {
            t.DataEnd = position + kept + got;
            std::memset(t.FileBuffer + kept + got, END_OF_FILE_FILL, wanted - got);
        }
    }
    std::memcpy(block, t.FileBuffer + (position - t.BufferStart), length);
    t.LastPosition = position;
    if (t.EofInWindow && position + length >= t.DataEnd) {
        // A position past the end (a receiver asking for more than there
        // is) delivers nothing rather than a negative length.
        length = static_cast<uint16_t>(std::max<int32_t>(t.DataEnd - position, 0));
        return true;
    }
    return false;
}

void CloseSendFile(TransferState& t) {
    if (!t.FileOpen) return;
    files::CloseQuietly(t.File);
    t.FileOpen = false;
}

uint32_t FileCrc32(TransferState& t, const base::Text& name, int32_t limit) {
    CommStatus = comm::ST_OK;
    if (limit <= 0) limit = WHOLE_FILE;
    uint8_t* buffer = nullptr;
    if (!comm::AllocChecked(buffer, CRC_BUFFER_SIZE)) {
        Report(t, comm::Reported(ST_NO_MEMORY));
        return 0;
    }
    runtime::FileRec file;
    uint8_t savedMode = 0;
    const int error = files::OpenForReading(file, name, savedMode);
    if (error != 0) {
        comm::ReleaseChecked(buffer, CRC_BUFFER_SIZE);
        Report(t, comm::Reported(static_cast<uint16_t>(error)));
        return 0;
    }
    const uint32_t* table = comm::Utilities.Crc32Table;
    uint32_t crc = 0xFFFFFFFF;
    int32_t left = limit;
    while (left > 0) {
        uint16_t got = 0;
        {
            runtime::IoCheckOff unchecked;
            runtime::BlockRead(file, buffer, CRC_BUFFER_SIZE, &got);
            if (runtime::IOResult() != 0) break;
        }
        const int32_t take = std::min<int32_t>(got, left);
        for (int32_t i = 0; i < take; ++i)
            crc = table[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
        left -= take;
        if (got < CRC_BUFFER_SIZE) break;
    }
    files::CloseQuietly(file);
    comm::ReleaseChecked(buffer, CRC_BUFFER_SIZE);
    return crc;
}

}  // namespace transfer
