// The receiving side's default hooks: the incoming file created (or refused,
// or renamed when one of that name exists), blocks gathered in the 8 KB window
// and written when it fills or the receiver goes back, and the rest written at
// close. This system only sends; the hooks are here so that a receiver built
// on the layer finds them.

#include <algorithm>
#include <cstring>

#include "comm/driver.h"
#include "comm/path.h"
#include "comm/status.h"
#include "transfer/file_access.h"
#include "transfer/protocol.h"
#include "transfer/transfer_status.h"

namespace transfer {

using comm::CommStatus;

namespace {

constexpr uint8_t NEW_NAME_MARK = '$';
constexpr int DOS_FILE_NOT_FOUND = static_cast<int>(pc::dos::Error::FileNotFound);

void Report(TransferState& t, uint16_t code) {
    comm::DriverTable.ReportError(*t.Port, code);
}

// The first character of the name part (after the directory) becomes "$".
void MarkNewName(base::Text& name) {
    const std::size_t part = name.Length() - comm::FileNamePart(name).Length() + 1;
    if (part <= name.Length()) name.Set(part, NEW_NAME_MARK);
}

}  // namespace

void CreateReceiveFile(TransferState& t) {
    CommStatus = comm::ST_OK;
    int error = 0;
    const bool exists = files::ExistingFileSize(t.FileName, error) >= 0;
    if (!exists && error != DOS_FILE_NOT_FOUND) {
        Report(t, static_cast<uint16_t>(error));
        return;
    }
    if (exists && t.ExistingFilePolicy == EXISTING_REFUSE) {
        // Refused means refused: the file that may not be replaced is left
        // alone.
        Report(t, comm::Reported(ST_FILE_EXISTS));
        return;
    }
    if (exists && t.ExistingFilePolicy == EXISTING_RENAME) {
        MarkNewName(t.FileName);
        Report(t, comm::Reported(ST_FILE_NEW_NAME));
    }
    CallStatusHook(t, false, false);
    CommStatus = comm::ST_OK;
    error = files::CreateForWriting(t.File, t.FileName);
    if (error != 0) {
        Report(t, static_cast<uint16_t>(error));
        return;
    }
    t.BufferStart = 0;
    t.LastPosition = 0;
    t.FilePosition = 0;
    t.BufferEnd = FILE_BUFFER_SIZE;
    t.FileOpen = true;
}

bool WriteFileBlock(TransferState& t, const uint8_t* block, uint16_t length) {
    CommStatus = comm::ST_OK;
    if (!t.FileOpen) {
        Report(t, ST_FILE_NOT_OPEN);
        return true;
    }
    if (length > FILE_BUFFER_SIZE) {
        Report(t, comm::Reported(comm::ST_BAD_ARGUMENT));
        return true;
    }
    const int32_t position = t.FilePosition;
    if (position < t.LastPosition) {
        // The receiver went back. What lies before the position is good and
        // goes to disk; the window then carries on from the position.
        if (position > t.BufferStart) {
            if (files::WriteWindow(t, position)) return true;
        } else {
            t.BufferStart = position;
            t.BufferEnd = position + FILE_BUFFER_SIZE;
        }
    }
    if (position + length > t.BufferEnd) {
        // Only bytes that were written into the window are data: a gap up
        // to a position further on is not.
        if (files::WriteWindow(t, std::min(position, t.LastPosition))) return true;
        t.BufferStart = position;
        t.BufferEnd = position + FILE_BUFFER_SIZE;
    }
    std::memcpy(t.FileBuffer + (position - t.BufferStart), block, length);
    t.LastPosition = position + length;
    return false;
}

void CloseReceiveFile(TransferState& t) {
    CommStatus = comm::ST_OK;
    if (!t.FileOpen) return;
    files::WriteWindow(t, t.FilePosition);
    files::CloseQuietly(t.File);
    t.FileOpen = false;
}

}  // namespace transfer
