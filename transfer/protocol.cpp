// The protocol record: construction, the hooks' defaults, the figures a
// display reads and the calls that open, refresh and close the display.

#include "transfer/protocol.h"

#include <algorithm>

#include "comm/alloc.h"
#include "comm/driver.h"
#include "comm/path.h"
#include "comm/port_io.h"
#include "comm/status.h"
#include "transfer/transfer_status.h"

namespace transfer {

using comm::CommStatus;

void NoStatus(TransferState&, bool, bool) {}
void NoLog(TransferState&, uint8_t) {}
void NoIdle(TransferState&) {}

void ProtocolInit(TransferState*& t, comm::SerialPort& port, uint16_t options) {
    CommStatus = comm::ST_OK;
    t = comm::NewChecked<TransferState>();
    if (t == nullptr) {
        comm::DriverTable.ReportError(port, ST_NO_MEMORY);
        return;
    }
    // The buffer is the second allocation, so when it fails the record just made has to be
    // released before the error is reported.
    if (!comm::AllocChecked(t->FileBuffer, FILE_BUFFER_SIZE)) {
        comm::DisposeChecked(t);
        comm::DriverTable.ReportError(port, ST_NO_MEMORY);
        return;
    }
    t->Port = &port;
    t->Options = options;
    // The next-file hook and the six file hooks start out null in the record and get their
    // defaults here; the status, log and idle hooks already point at routines that do nothing.
    t->NextFileHook = &NextFileFromMask;
    t->PrepareReadHook = &OpenFileForSend;
    t->ReadBlockHook = &ReadFileBlock;
    t->FinishReadHook = &CloseSendFile;
    t->PrepareWriteHook = &CreateReceiveFile;
    t->WriteBlockHook = &WriteFileBlock;
    t->FinishWriteHook = &CloseReceiveFile;
    // Ten bits on the line per character, so 57600 baud gives 5760. The clamp keeps rates above
    // 655350 baud from wrapping in the 16-bit field.
    t->CharsPerSecond = static_cast<uint16_t>(std::clamp<int32_t>(port.Baud / 10, 0, UINT16_MAX));
    runtime::Assign(t->File, "");
}

void ProtocolDone(TransferState*& t) {
    if (t == nullptr) return;
    // A record dropped in the middle of a file must not leave its handle open.
    if (t->FileOpen) {
        // CommStatus is put back after the close, so the caller still sees the status from before
        // the clean-up.
        const uint16_t status = CommStatus;
        CloseSendFile(*t);
        CommStatus = status;
    }
    // The buffer goes first, because its only pointer lives in the record.
    comm::ReleaseChecked(t->FileBuffer, FILE_BUFFER_SIZE);
    comm::DisposeChecked(t);
}

void SetStatusHook(TransferState& t, StatusHookRoutine hook) {
    // Null selects the routine that does nothing, since CallStatusHook calls through the pointer
    // without testing it.
    t.StatusHook = hook != nullptr ? hook : &NoStatus;
}

void SetFileMask(TransferState& t, const base::Text& mask) {
    t.FileMask = base::Copy(mask, 1, TRANSFER_NAME_MAX);
}

base::Text GetFileName(const TransferState& t) {
    return comm::FileNamePart(t.FileName);
}

int32_t GetFileSize(const TransferState& t) {
    return t.FileSize;
}

int32_t GetBytesTransferred(const TransferState& t) {
    const int32_t queued = comm::TxPending(*t.Port);
    // Less than one block in the queue counts as already sent. With 1024-byte blocks, 10 bytes of
    // overhead and 3000 bytes queued, two whole blocks give 20 bytes of framing, so 2980 is taken
    // off the count. A block size of zero always gets past this test, and the next line then
    // avoids dividing by it.
    if (queued < t.BlockSize) return t.BytesTransferred;
    const int32_t framing = t.BlockSize == 0 ? t.BlockOverhead : (queued / t.BlockSize) * t.BlockOverhead;
    return std::max<int32_t>(t.BytesTransferred - (queued - framing), 0);
}

int32_t GetBytesRemaining(const TransferState& t) {
    return std::max<int32_t>(t.FileSize - GetBytesTransferred(t), 0);
}

int32_t GetElapsedTicks(const TransferState& t) {
    return t.ElapsedTicks;
}

uint16_t GetTotalErrors(const TransferState& t) {
    return t.TotalErrors;
}

int32_t GetInitialOffset(const TransferState& t) {
    return t.InitialOffset;
}

int32_t EstimateTransferTime(const TransferState& t, int32_t bytes) {
    if (bytes == 0) return 0;
    // In 64 bits: a fast line with a long turnaround would overflow 32.
    const int64_t cps = t.CharsPerSecond;
    const int64_t turnaroundChars = cps * t.TurnaroundMs / 1000;
    const int64_t perBlock = t.BlockSize + t.BlockOverhead + turnaroundChars;
    if (perBlock <= 0) return 0;
    // Share of the line time that carries data, in whole percent. At 1000 characters a second,
    // with 128-byte blocks, 32 bytes of overhead and no turnaround, it is 80, the rate is 800, and
    // 8000 bytes take 10 seconds.
    const int64_t efficiency = t.BlockSize * 100 / perBlock;
    const int64_t rate = cps * efficiency / 100;
    // The rate can round down to zero on a very slow line or with tiny blocks; the estimate is
    // then 0 rather than a division by zero.
    return rate > 0 ? static_cast<int32_t>(bytes / rate) : 0;
}

void CallStatusHook(TransferState& t, bool starting, bool ending) {
    const uint16_t status = CommStatus;
    if (status == ST_HEADER_RECEIVED || status == ST_NO_HEADER) CommStatus = comm::ST_OK;
    t.StatusHook(t, starting, ending);
    CommStatus = status;
}

void ShowFirstStatus(TransferState& t) {
    // The count goes up only after the hook returns, and ShowLastStatus lowers it before its call,
    // so the hook sees a nesting of 0 both times.
    if (t.StatusNesting == 0) CallStatusHook(t, true, false);
    ++t.StatusNesting;
}

void ShowLastStatus(TransferState& t) {
    // An unmatched close is ignored; otherwise the 8-bit count would wrap to 255 and the next
    // ShowFirstStatus would not open the display.
    if (t.StatusNesting == 0) return;
    if (--t.StatusNesting == 0) CallStatusHook(t, false, true);
}

void ResetFileCounters(TransferState& t) {
    if (t.StatusNesting == 0) {
        t.FileSize = 0;
        t.BytesRemaining = 0;
    }
    // Cleared even while a display is open. ElapsedTimer and InitialOffset are left as they were.
    t.BytesTransferred = 0;
    t.ElapsedTicks = 0;
    t.PhaseErrors = 0;
    t.TotalErrors = 0;
}

}  // namespace transfer
