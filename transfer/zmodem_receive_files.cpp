// The receive-side file hooks the Z-modem object installs: the file
// management options of an incoming ZFILE (resume, newer, append, replace,
// skip), and the close that stamps the file with the time the sender gave.
// This system's sender never calls them; they are here for a receiver built
// on the object.

#include "comm/driver.h"
#include "comm/status.h"
#include "transfer/file_access.h"
#include "transfer/transfer_status.h"
#include "transfer/zmodem.h"

namespace transfer {

using comm::CommStatus;

namespace {

constexpr int DOS_FILE_NOT_FOUND = static_cast<int>(pc::dos::Error::FileNotFound);

// File management options (the low three bits).
constexpr uint8_t ZMNEWL = 1;  // transfer if newer or longer
constexpr uint8_t ZMCRC = 2;   // transfer if different (here: if newer)
constexpr uint8_t ZMAPND = 3;  // append
constexpr uint8_t ZMCLOB = 4;  // replace
constexpr uint8_t ZMDIFF = 6;  // transfer if time or size differ
constexpr uint8_t ZMPROT = 7;  // never replace

void Report(TransferState& t, uint16_t code) {
    comm::DriverTable.ReportError(*t.Port, code);
}

// Whether the option turns an existing file away.
bool SkipsExisting(uint8_t option, bool newer, bool larger, bool sameTime, bool sameSize) {
    switch (option) {
    case ZMNEWL: return !newer && !larger;
    case ZMCRC:
    case ZMNEW: return !newer;
    case ZMAPND:
    case ZMCLOB: return false;
    case ZMDIFF: return sameTime && sameSize;
    case ZMPROT: return true;
    default: return false;
    }
}

}  // namespace

void ZmCreateReceiveFile(TransferState& t) {
    CommStatus = comm::ST_OK;
    ZmodemState& z = *ZmodemOf(t);
    const uint8_t option = z.FileManagement & ZM_MANAGEMENT_MASK;
    const bool skipIfAbsent = (z.FileManagement & ZMSKNOSS) != 0;
    if (z.Resume) z.ReceivedConversion |= ZCRESUM;

    int error = 0;
    const int32_t existingSize = files::ExistingFileSize(t.FileName, error);
    const bool exists = existingSize >= 0;
    if (!exists && error != DOS_FILE_NOT_FOUND) {
        Report(t, static_cast<uint16_t>(error));
        return;
    }
    const uint32_t existingTime = exists ? DosTimeToUnix(files::FileDateTime(t.FileName)) : 0;

    int32_t start = 0;
    if (exists && t.FileSize > existingSize && z.ReceivedConversion == ZCRESUM) {
        start = existingSize;
        t.InitialOffset = existingSize;
        t.FilePosition = existingSize;
    } else {
        t.InitialOffset = 0;
        if (!exists && skipIfAbsent) {
            Report(t, comm::Reported(ST_SKIP_ABSENT));
            return;
        }
        if (exists && SkipsExisting(option, t.FileTime > existingTime, t.FileSize > existingSize,
                                    t.FileTime == existingTime, t.FileSize == existingSize)) {
            Report(t, comm::Reported(ST_SKIP_BY_OPTION));
            return;
        }
        // Appending writes behind what is there; the receiver's positions
        // still count from 0.
        if (exists && option == ZMAPND) start = existingSize;
        t.FilePosition = start;
    }
    error = start == 0 ? files::CreateForWriting(t.File, t.FileName)
                       : files::OpenForWriting(t.File, t.FileName, start);
    if (error != 0) {
        Report(t, static_cast<uint16_t>(error));
        return;
    }
    t.BufferStart = start;
    t.BufferEnd = start + FILE_BUFFER_SIZE;
    t.LastPosition = start;
    t.FileOpen = true;
}

void ZmCloseReceiveFile(TransferState& t) {
    CommStatus = comm::ST_OK;
    if (!t.FileOpen) return;
    files::WriteWindow(t, t.FilePosition);
    files::CloseQuietly(t.File);
    t.FileOpen = false;
    if (t.FileTime != 0) files::SetFileDateTime(t.FileName, UnixToDosTime(t.FileTime));
}

}  // namespace transfer
