#include "transfer/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/status.h"
#include "comm/utilities.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "runtime/io.h"
#include "transfer/transfer_status.h"

namespace transfer::files {

int OpenForReading(runtime::FileRec& file, const base::Text& name, uint8_t& savedMode) {
    runtime::IoCheckOff unchecked;
    savedMode = runtime::FileMode;
    runtime::FileMode = comm::ReadFileMode();
    runtime::Assign(file, name.View());
    runtime::Reset(file, 1);
    runtime::FileMode = savedMode;
    return runtime::IOResult();
}

int OpenForWriting(runtime::FileRec& file, const base::Text& name, int32_t position) {
    runtime::IoCheckOff unchecked;
    const uint8_t savedMode = runtime::FileMode;
    runtime::FileMode = pc::dos::ACCESS_READ_WRITE | pc::dos::SHARE_DENY_WRITE;
    runtime::Assign(file, name.View());
    runtime::Reset(file, 1);
    runtime::FileMode = savedMode;
    runtime::Seek(file, position);
    return runtime::IOResult();
}

int CreateForWriting(runtime::FileRec& file, const base::Text& name) {
    runtime::IoCheckOff unchecked;
    runtime::Assign(file, name.View());
    runtime::Rewrite(file, 1);
    return runtime::IOResult();
}

void CloseQuietly(runtime::FileRec& file) {
    runtime::IoCheckOff unchecked;
    runtime::Close(file);
    (void)runtime::IOResult();
}

// The run time's file record has no date call, so the directory entry gives
// the date.
uint32_t FileDateTime(const base::Text& name) {
    pc::dos::FindData found;
    if (pc::dos::FindFirst(name.View(), SEND_SEARCH_ATTRIBUTES, found) != pc::dos::Error::None) return 0;
    return (static_cast<uint32_t>(found.date) << 16) | found.time;
}

// DOS has no service for this in the virtual PC, so the host file behind
// the DOS name is stamped directly; DOS times are local times, as the virtual
// DOS reads them.
bool SetFileDateTime(const base::Text& name, uint32_t packed) {
    pc::dos::Error error = pc::dos::Error::None;
    const auto host = pc::dos::HostPath(name.View(), error);
    if (!host) return false;
    const uint16_t date = static_cast<uint16_t>(packed >> 16);
    const uint16_t time = static_cast<uint16_t>(packed);
    std::tm local{};
    local.tm_year = 80 + (date >> 9);
    local.tm_mon = ((date >> 5) & 0x0F) - 1;
    local.tm_mday = date & 0x1F;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = (time & 0x1F) * 2;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    if (when == static_cast<std::time_t>(-1)) return false;
    const timespec times[2] = {{when, 0}, {when, 0}};
    return utimensat(AT_FDCWD, host->c_str(), times, 0) == 0;
}

int32_t ExistingFileSize(const base::Text& name, int& error) {
    runtime::FileRec file;
    uint8_t savedMode = 0;
    error = OpenForReading(file, name, savedMode);
    if (error != 0) return -1;
    runtime::IoCheckOff unchecked;
    const int32_t size = runtime::FileSize(file);
    error = runtime::IOResult();
    CloseQuietly(file);
    return error == 0 ? size : -1;
}

namespace {

// The RTS level that holds the remote off under the port's hardware flow
// control; false when RTS takes no part in it.
bool RtsHoldLevel(const comm::SerialPort& port, bool& hold) {
    if ((port.HwRxMask & comm::MC_RTS) == 0) return false;
    hold = (port.HwRxAssert & comm::MC_RTS) == 0;
    return true;
}

}  // namespace

bool WriteWindow(TransferState& t, int32_t upTo) {
    const int32_t count = upTo - t.BufferStart;
    if (count <= 0) return false;
    comm::SerialPort& port = *t.Port;
    bool hold = false;
    bool restore = false;
    bool previousRts = false;
    if ((t.Options & PROTO_RTS_HOLD_ON_WRITE) != 0 && RtsHoldLevel(port, hold)) {
        pc::InterruptGuard guard;
        bool dtr = false;
        comm::DriverTable.GetModemLines(port, dtr, previousRts);
        if (previousRts != hold) {
            comm::SetRtsLine(port, hold);
            restore = true;
        }
    }
    uint16_t written = 0;
    int error = 0;
    {
        runtime::IoCheckOff unchecked;
        // Always from the window's start: a rewind may have written part of
        // the window already and moved the DOS file pointer.
        runtime::Seek(t.File, t.BufferStart);
        runtime::BlockWrite(t.File, t.FileBuffer, static_cast<uint16_t>(count), &written);
        error = runtime::IOResult();
    }
    if (restore) {
        pc::InterruptGuard guard;
        comm::SetRtsLine(port, previousRts);
    }
    if (error != 0) {
        comm::DriverTable.ReportError(port, static_cast<uint16_t>(error));
        return true;
    }
    if (written < count) {
        comm::DriverTable.ReportError(port, ST_SHORT_WRITE);
        return true;
    }
    return false;
}

}  // namespace transfer::files
