// The Z-modem sender: a batch of files, one bounded step at a time. The
// steps start the receiver, take its ZRINIT, offer each file, stream it from
// where the receiver asks, fall back to smaller blocks when it asks to go
// back, and close each file with ZEOF and the batch with ZFIN. Every way out
// passes through the failure and finish states, so the display is closed, the
// receive ring flushed and the port's report marker put back in all cases.

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/alloc.h"
#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/status.h"
#include "comm/utilities.h"
#include "pc/core/trace.h"
#include "transfer/transfer_status.h"
#include "transfer/zmodem.h"

namespace transfer {

using comm::CommStatus;

namespace {

comm::SerialPort& PortOf(ZmodemState& z) {
    return *z.Protocol->Port;
}

void Report(ZmodemState& z, uint16_t code) {
    comm::DriverTable.ReportError(PortOf(z), comm::Reported(code));
}

// The states that read the receiver's headers before they act.
bool ReadsHeaders(uint8_t state) {
    switch (state) {
    case ZS_WAIT_RINIT:
    case ZS_WAIT_DECISION:
    case ZS_SEND_BLOCK:
    case ZS_WAIT_ACK:
    case ZS_WAIT_EOF_ANSWER:
    case ZS_WAIT_FIN: return true;
    default: return false;
    }
}

// The states in which the next step would only wait for the line.
bool WaitsForLine(uint8_t state) {
    return ReadsHeaders(state) || state == ZS_READ_BLOCK || state == ZS_DRAIN || state == ZS_FINISH;
}

// The log hook belongs to the caller; whatever it does, the batch's status
// stays the batch's.
void LogEvent(ZmodemState& z, uint8_t event) {
    const uint16_t status = CommStatus;
    z.Protocol->LogHook(*z.Protocol, event);
    CommStatus = status;
}

// A failing hook's status survives the cancel sequence that follows it.
void CancelKeepingStatus(ZmodemState& z) {
    const uint16_t status = CommStatus;
    ZmCancelTransfer(z);
    CommStatus = status;
}

// The position a receiver asks for, held to the file: nothing before its
// start and nothing past its end.
int32_t AskedPosition(const ZmodemState& z) {
    const uint32_t asked = ZmRxPosition(z);
    return static_cast<int32_t>(std::min<uint32_t>(asked, static_cast<uint32_t>(z.Protocol->FileSize)));
}

void SetFileOfferFlags(ZmodemState& z) {
    z.TxHeader = {};
    z.TxHeader[ZF1] = z.FileManagement;
    if (z.Resume) z.TxHeader[ZF0] = ZCRESUM;
}

// ZFILE and the file-information subpacket; the subpacket is built afresh
// each time, so a repeat has the right CRC.
void SendOffer(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    SetFileOfferFlags(z);
    ZmSendBinaryHeader(z, ZFILE);
    z.EndType = ZCRCW;
    ZmBuildSubpacket(z, z.BlockBuffer, z.BlockLength);
    ZmSendSubpacket(z);
    t.BytesTransferred = 0;
    t.BytesRemaining = 0;
}

void OfferFile(ZmodemState& z) {
    SendOffer(z);
    comm::SetTimer(z.ReplyTimer, z.Protocol->HandshakeWait);
    z.HeaderState = ZH_SEEK_PAD;
}

void Reposition(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    const int32_t position = AskedPosition(z);
    z.ConfirmedPosition = position;
    t.FilePosition = position;
    t.BytesTransferred = position;
    t.BytesRemaining = t.FileSize - position;
    if (t.BlockSize > ZM_MIN_BLOCK_SIZE) t.BlockSize = static_cast<uint16_t>(t.BlockSize / 2);
    z.BlockReduced = true;
    z.GoodBlocks = 0;
    z.AckFirst = true;
    comm::TxDiscard(PortOf(z));
}

// Ticks for `chars` characters to cross the line at the port's speed, and
// one more: a single tick is not enough for the cancel sequence below about
// 4800 baud, and a timer of one tick may run out at the next tick's start.
int32_t TicksForChars(const comm::SerialPort& port, int32_t chars) {
    const int64_t tenthsOfTicks = static_cast<int64_t>(chars) * 10 * 182;
    const int64_t perTick = static_cast<int64_t>(port.Baud) * 10;
    return static_cast<int32_t>(1 + (tenthsOfTicks + perTick - 1) / perTick);
}

// What is still queued when the batch fails is thrown away: the cancel
// sequence gets its time to leave.
int32_t CancelDrainTicks(const comm::SerialPort& port) {
    if (port.Baud <= 0) return ZM_DRAIN_STATUS_TICKS;
    return TicksForChars(port, static_cast<int32_t>(ZM_CANCEL_CANS + ZM_CANCEL_BACKSPACES));
}

int32_t SettleTicks(const comm::SerialPort& port) {
    constexpr int32_t AT_LEAST = 2;
    if (port.Baud <= 0) return AT_LEAST;
    return std::max(AT_LEAST, TicksForChars(port, ZM_SETTLE_CHARS));
}

// --- The states' work -------------------------------------------------------

void Start(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    z.CanCount = 0;
    z.Attention = {};
    const char startReceiver[] = "rz\r";
    std::memcpy(z.Attention.data(), startReceiver, sizeof startReceiver);
    ZmSendAttention(z);
    z.Attention = {};
    z.TxHeader = {};
    ZmSendHexHeader(z, ZRQINIT);
    t.PhaseErrors = 0;
    comm::SetTimer(z.ReplyTimer, t.HandshakeWait);
    z.HeaderState = ZH_SEEK_PAD;
    z.State = ZS_WAIT_RINIT;
}

void NextFile(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    if (!t.NextFileHook(t, t.FileName)) {
        z.State = ZS_END_BATCH;
        return;
    }
    z.FileStarted = true;
    z.EofSent = false;
    t.FileName = comm::UpperCaseString(t.FileName);
    LogEvent(z, LOG_FILE_START);
    t.PrepareReadHook(t);
    if (CommStatus != comm::ST_OK) {
        CancelKeepingStatus(z);
        z.State = ZS_FAILURE;
        return;
    }
    comm::SetTimer(t.ElapsedTimer, 0);
    z.TimingActive = true;
    SetFileOfferFlags(z);
    ZmBuildFileInfo(z);
    t.StatusRefresh = true;
    z.State = ZS_OFFER_FILE;
}

void ReadBlock(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    if (z.BlockReduced && ++z.GoodBlocks >= ZM_BLOCKS_TO_RECOVER) {
        z.BlockReduced = false;
        t.BlockSize = z.BlockCeiling();
    }
    z.BlockLength = t.BlockSize;
    z.EndOfFile = t.ReadBlockHook(t, z.BlockBuffer, z.BlockLength);
    if (CommStatus != comm::ST_OK) {
        CancelKeepingStatus(z);
        z.State = ZS_FAILURE;
        return;
    }
    if (z.ReceiverBufferLength != 0) z.WindowCount += z.BlockLength;
    if (z.EndOfFile) {
        z.EndType = ZCRCE;
    } else if (z.AckFirst || (z.ReceiverBufferLength != 0 && z.WindowCount >= z.ReceiverBufferLength)) {
        z.EndType = ZCRCW;
    } else {
        z.EndType = ZCRCG;
    }
    z.AckFirst = false;
    ZmBuildSubpacket(z, z.BlockBuffer, z.BlockLength);
    z.State = ZS_SEND_BLOCK;
    comm::SetTimer(z.ReplyTimer, t.ReplyTimeout);
    t.PhaseErrors = 0;
}

void Fail(ZmodemState& z) {
    if (z.FileStarted) {
        CloseSendFile(*z.Protocol);
        LogEvent(z, LOG_BATCH_FAILED);
    }
    z.State = ZS_FINISH;
    comm::TxDiscard(PortOf(z));
}

// Whatever the receiver still sends is thrown away once the line has been
// quiet a few character times: its last header's line end, or what it says
// after a cancel, would otherwise be taken as the caller's keys.
void Finish(ZmodemState& z) {
    comm::SerialPort& port = PortOf(z);
    const uint16_t status = CommStatus;
    if (!z.Settling) {
        z.Settling = true;
        comm::SetTimer(z.SettleTimer, SettleTicks(port));
        comm::SetTimer(z.SettleBound, ZM_SETTLE_BOUND_TICKS);
    }
    if (comm::RxPending(port) > 0) {
        comm::RxDiscard(port);
        comm::SetTimer(z.SettleTimer, SettleTicks(port));
    }
    const bool settled = comm::TimerExpired(z.SettleTimer) || comm::TimerExpired(z.SettleBound);
    CommStatus = status;
    if (!settled) return;
    z.Settling = false;
    ShowLastStatus(*z.Protocol);
    PortOf(z).StripReportMarker = false;
    z.State = ZS_DONE;
    if (CommStatus == comm::ST_OK && !z.FileStarted) CommStatus = ST_NO_FILES;
    z.TimingActive = false;
}

// Carries out what the table says the state does with what came in.
void React(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    ZmEvent event;
    if (CommStatus == ST_HEADER_RECEIVED) {
        event = ZmEvent::Header;
    } else if (comm::StatusIs(CommStatus, ST_BAD_HEADER_CRC)) {
        event = ZmEvent::BadCrc;
    } else if (comm::StatusIs(CommStatus, comm::ST_TIMEOUT)) {
        event = ZmEvent::Timeout;
    } else if (CommStatus == ST_NO_HEADER) {
        // Only a receiver known to be there is asked again, and only so
        // often: a line without one gets the waits' own pace.
        const bool quiet =
            z.HeardReceiver && z.QuietNudges < ZM_QUIET_NUDGES && comm::TimerExpired(z.QuietTimer);
        event = !quiet ? ZmEvent::Nothing : z.QuietNudges == 0 ? ZmEvent::Quiet : ZmEvent::StillQuiet;
    } else {
        return;  // a line error on a byte: the parser goes on with the next
    }
    if (event == ZmEvent::Header) {
        // The receiver is there and says so.
        z.Recoveries = 0;
        if (z.RxType == ZACK && z.State == ZS_WAIT_ACK)
            z.ConfirmedPosition = std::max(z.ConfirmedPosition, std::min(AskedPosition(z), t.FilePosition));
    }
    // A receiver that took a ZEOF sent earlier has the file, and says so with
    // ZRINIT even while part of it goes out again (a request to go back came
    // late, or twice): the file is done, as in answer to ZEOF. Refusing that
    // ZRINIT with ZNAK would only bring it back, again and again.
    const bool hasTheFile = event == ZmEvent::Header && z.RxType == ZRINIT && z.EofSent &&
                            (z.State == ZS_SEND_BLOCK || z.State == ZS_WAIT_ACK);
    if (hasTheFile) comm::TxDiscard(PortOf(z));
    const ZmReactionRecord reaction = ZmReaction(hasTheFile ? ZS_WAIT_EOF_ANSWER : z.State, event, z.RxType);
    const uint8_t next = reaction.Next;
    switch (reaction.Action) {
    case ZmAction::None: z.State = next; break;
    case ZmAction::TakeCaps:
        ZmTakeReceiverCaps(z);
        z.State = next;
        break;
    case ZmAction::AnswerChallenge:
        z.TxHeader = z.RxHeader;
        ZmSendHexHeader(z, ZACK);
        break;
    case ZmAction::HexNak: ZmSendHexHeader(z, ZNAK); break;
    case ZmAction::BinaryNak: ZmSendBinaryHeader(z, ZNAK); break;
    case ZmAction::RetryRqinit:
        ++t.PhaseErrors;
        ++t.TotalErrors;
        if (t.PhaseErrors > t.RetryLimit) {
            Report(z, ST_NO_ZRINIT);
            z.State = ZS_FAILURE;
            break;
        }
        z.TxHeader = {};
        ZmSendHexHeader(z, ZRQINIT);
        comm::SetTimer(z.ReplyTimer, t.HandshakeWait);
        break;
    case ZmAction::SendFileCrc: {
        // The request's count limits the CRC to what the receiver holds;
        // 0 asks for the whole file.
        const uint32_t crc = FileCrc32(t, t.FileName, static_cast<int32_t>(ZmRxPosition(z) & 0x7FFFFFFF));
        if (CommStatus != comm::ST_OK) {
            z.State = ZS_FAILURE;
            break;
        }
        ZmSetTxPosition(z, crc);
        ZmSendHexHeader(z, ZCRC);
        break;
    }
    case ZmAction::SkipFile:
        CommStatus = ST_FILE_SKIPPED;
        CallStatusHook(t, false, false);
        CommStatus = comm::ST_OK;
        CloseSendFile(t);
        LogEvent(z, LOG_FILE_SKIPPED);
        z.State = next;
        break;
    case ZmAction::StartAt: {
        const int32_t position = AskedPosition(z);
        z.ConfirmedPosition = position;
        t.FilePosition = position;
        t.BytesTransferred = position;
        t.InitialOffset = position;
        t.BytesRemaining = t.FileSize - position;
        z.State = next;
        break;
    }
    case ZmAction::RetryFile:
        ++t.PhaseErrors;
        ++t.TotalErrors;
        if (t.PhaseErrors > t.RetryLimit) {
            Report(z, comm::ST_TIMEOUT);
            z.State = ZS_FAILURE;
            break;
        }
        OfferFile(z);
        break;
    case ZmAction::SendSubpacket:
        // The whole subpacket or nothing: it is only queued when the ring
        // takes it with the margin to spare, else the step comes again.
        if (z.EscapedLength + ZM_TX_MARGIN > comm::TxRoom(PortOf(z))) break;
        ZmSendSubpacket(z);
        if (z.EndOfFile) {
            z.State = ZS_END_OF_FILE;
            t.PhaseErrors = 0;
        } else if (z.EndType == ZCRCW) {
            z.State = ZS_WAIT_ACK;
            comm::SetTimer(z.ReplyTimer, t.ReplyTimeout);
        } else {
            z.State = ZS_READ_BLOCK;
        }
        t.StatusRefresh = true;
        break;
    case ZmAction::RemoteCancel:
        Report(z, ST_CANCELLED);
        z.State = next;
        break;
    case ZmAction::Reposition:
        ++t.TotalErrors;
        Reposition(z);
        z.State = next;
        break;
    case ZmAction::RepositionAfterEof:
        Reposition(z);
        z.State = next;
        break;
    case ZmAction::CountError:
        ++t.TotalErrors;
        z.State = next;
        break;
    case ZmAction::StreamTimeout:
        Report(z, comm::ST_BUFFER_FULL);
        z.State = next;
        break;
    case ZmAction::FileDone:
        CloseSendFile(t);
        CommStatus = comm::ST_OK;
        LogEvent(z, LOG_FILE_SENT);
        z.State = next;
        break;
    case ZmAction::RetryEof:
        ++t.PhaseErrors;
        ++t.TotalErrors;
        // The status stays the time-out or the CRC error when this fails.
        z.State = t.PhaseErrors > ZM_EOF_RETRY_LIMIT ? ZS_FAILURE : next;
        break;
    case ZmAction::AnswerFin:
        comm::DriverTable.TxPut(PortOf(z), 'O');
        comm::DriverTable.TxPut(PortOf(z), 'O');
        z.State = next;
        break;
    case ZmAction::EndQuietly:
        CommStatus = comm::ST_OK;
        z.State = next;
        break;
    // The repeats leave the reply timer alone: the waits keep their bounds.
    case ZmAction::RepeatRqinit:
        z.TxHeader = {};
        ZmSendHexHeader(z, ZRQINIT);
        break;
    case ZmAction::RepeatOffer: SendOffer(z); break;
    case ZmAction::RepeatEof:
        ZmSetTxPosition(z, static_cast<uint32_t>(t.FilePosition));
        ZmSendBinaryHeader(z, ZEOF);
        z.EofSent = true;
        break;
    case ZmAction::ResumeConfirmed:
        ++t.TotalErrors;
        // Bounded like the end-of-file phase: a receiver that has gone for
        // good does not keep the sender going round.
        if (++z.Recoveries > ZM_EOF_RETRY_LIMIT) {
            CommStatus = comm::ST_TIMEOUT;
            z.State = ZS_FAILURE;
            break;
        }
        t.FilePosition = z.ConfirmedPosition;
        t.BytesTransferred = z.ConfirmedPosition;
        t.BytesRemaining = t.FileSize - z.ConfirmedPosition;
        z.AckFirst = true;
        comm::TxDiscard(PortOf(z));
        z.State = next;
        break;
    case ZmAction::RepeatFin:
        ZmSetTxPosition(z, static_cast<uint32_t>(t.FilePosition));
        ZmSendHexHeader(z, ZFIN);
        break;
    }
    if (event == ZmEvent::Quiet || event == ZmEvent::StillQuiet) {
        ++z.QuietNudges;
        comm::SetTimer(z.QuietTimer, ZM_QUIET_TICKS);
    }
}

const char* StateName(uint8_t state) {
    static constexpr const char* NAMES[] = {
        "start",      "wait-zrinit", "next-file", "offer-file",  "wait-decision", "start-data",
        "read-block", "send-block",  "wait-ack",  "end-of-file", "drain",         "wait-eof-answer",
        "end-batch",  "wait-zfin",   "failure",   "finish",      "done"};
    return state <= ZS_DONE ? NAMES[state] : "?";
}

}  // namespace

// --- Construction -----------------------------------------------------------

void ZmodemInit(ZmodemState*& z, comm::SerialPort& port, uint16_t options) {
    z = nullptr;
    CommStatus = comm::ST_OK;
    TransferState* t = nullptr;
    ProtocolInit(t, port, options);
    if (t == nullptr) return;
    ZmodemState* object = comm::NewChecked<ZmodemState>();
    if (object == nullptr) {
        comm::DriverTable.ReportError(port, ST_NO_MEMORY);
        ProtocolDone(t);
        return;
    }
    object->Protocol = t;
    object->LargeBlocks = (options & PROTO_LARGE_BLOCKS) != 0;
    const uint16_t ceiling = object->BlockCeiling();
    const uint16_t work = object->WorkBufferSize();
    // A subpacket goes into the ring in one piece, so the ring must hold the
    // largest one with the margin.
    if (port.CanPeek && port.OutBufSize < work + ZM_TX_MARGIN) {
        ProtocolDone(t);
        comm::DisposeChecked(object);
        CommStatus = comm::Reported(ST_PORT_BUFFER_SMALL);
        return;
    }
    if (!comm::AllocChecked(object->BlockBuffer, ceiling) || !comm::AllocChecked(object->WorkBuffer, work)) {
        comm::ReleaseChecked(object->BlockBuffer, ceiling);
        comm::ReleaseChecked(object->WorkBuffer, work);
        ProtocolDone(t);
        comm::DisposeChecked(object);
        comm::DriverTable.ReportError(port, ST_NO_MEMORY);
        return;
    }
    t->HandshakeWait = ZM_HANDSHAKE_WAIT_TICKS;
    t->BlockSize = ceiling;
    t->BlockOverhead = ZM_BLOCK_OVERHEAD;
    t->TurnaroundMs = 0;
    t->FilePosition = 0;
    t->FileTime = 0;
    t->PrepareWriteHook = &ZmCreateReceiveFile;
    t->FinishWriteHook = &ZmCloseReceiveFile;
    t->Owner = object;
    z = object;
}

void ZmodemDone(ZmodemState*& z) {
    if (z == nullptr) return;
    comm::ReleaseChecked(z->BlockBuffer, z->BlockCeiling());
    comm::ReleaseChecked(z->WorkBuffer, z->WorkBufferSize());
    ProtocolDone(z->Protocol);
    comm::DisposeChecked(z);
}

ZmodemState* ZmodemOf(TransferState& t) {
    return static_cast<ZmodemState*>(t.Owner);
}

// --- The batch --------------------------------------------------------------

void ZmodemStartBatch(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    t.FindFirstPending = true;
    PortOf(z).StripReportMarker = true;
    z.HeaderState = ZH_SEEK_PAD;
    ResetFileCounters(t);
    ShowFirstStatus(t);
    comm::SetTimer(t.StatusTimer, t.StatusInterval);
    t.StatusRefresh = false;
    z.TimingActive = false;
    z.State = ZS_START;
    z.FileStarted = false;
    z.HeardReceiver = false;
    z.QuietNudges = 0;
    z.Recoveries = 0;
    z.Settling = false;
    z.SavedStatus = comm::ST_OK;
    CommStatus = comm::ST_OK;
}

void ZmodemSendBatch(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    ZmodemStartBatch(z);
    if (CommStatus != comm::ST_OK) return;
    z.State = ZS_START;
    do {
        t.IdleHook(t);
    } while (ZmodemStep(z) != ZM_STEP_DONE);
    ShowLastStatus(t);
    PortOf(z).StripReportMarker = false;
}

uint8_t ZmodemStep(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    comm::SerialPort& port = PortOf(z);
    const uint8_t before = z.State;
    CommStatus = z.SavedStatus;

    // The sysop's abort, until the batch is already on its way out.
    if (z.State < ZS_FAILURE && !comm::StatusIs(CommStatus, ST_CANCELLED) && port.AbortFunc()) {
        pc::Trace(pc::TraceCategory::Zmodem, "aborted locally");
        ZmCancelTransfer(z);
        Report(z, ST_CANCELLED);
        CommStatus = ST_CANCELLED;
        z.State = ZS_FAILURE;
    }

    // The tick clock is read once for the step's own timers: each reading
    // is an idle call, and a streaming transfer makes two steps a block.
    const int32_t now = comm::ReadTickClock();
    if (t.StatusRefresh || comm::TimerExpiredAt(t.StatusTimer, now)) {
        if (z.TimingActive) t.ElapsedTicks = comm::ElapsedTicksAt(t.ElapsedTimer, now);
        CallStatusHook(t, false, false);
        comm::SetTimer(t.StatusTimer, z.State == ZS_DRAIN ? ZM_DRAIN_STATUS_TICKS : t.StatusInterval);
        t.StatusRefresh = false;
    }

    // The quiet time counts only while the sender waits and nothing moves:
    // no byte from the receiver, nothing of ours still to go out.
    const bool heard = comm::DriverTable.RxReady(port);
    if (heard) {
        z.HeardReceiver = true;
        z.QuietNudges = 0;
    }
    if (heard || !ReadsHeaders(z.State) || comm::TxPending(port) != 0)
        comm::SetTimerAt(z.QuietTimer, ZM_QUIET_TICKS, now);

    if (ReadsHeaders(z.State)) {
        if (heard) {
            ZmReceiveHeader(z);
            if (comm::StatusIs(CommStatus, ST_CANCELLED)) z.State = ZS_FAILURE;
        } else {
            CommStatus = comm::TimerExpiredAt(z.ReplyTimer, now) ? comm::ST_TIMEOUT : ST_NO_HEADER;
        }
    }

    switch (z.State) {
    case ZS_START: Start(z); break;
    case ZS_NEXT_FILE: NextFile(z); break;
    case ZS_OFFER_FILE:
        OfferFile(z);
        t.PhaseErrors = 0;
        z.State = ZS_WAIT_DECISION;
        break;
    case ZS_START_DATA:
        z.WindowCount = 0;
        t.PhaseErrors = 0;
        ZmSetTxPosition(z, static_cast<uint32_t>(t.FilePosition));
        ZmSendBinaryHeader(z, ZDATA);
        z.State = ZS_READ_BLOCK;
        break;
    case ZS_READ_BLOCK: ReadBlock(z); break;
    case ZS_END_OF_FILE:
        ZmSetTxPosition(z, static_cast<uint32_t>(t.FilePosition));
        ZmSendBinaryHeader(z, ZEOF);
        z.EofSent = true;
        comm::SetTimer(z.ReplyTimer, t.ReplyTimeout);
        z.State = ZS_DRAIN;
        comm::SetTimer(t.StatusTimer, ZM_DRAIN_STATUS_TICKS);
        break;
    case ZS_DRAIN:
        if (comm::TxPending(port) == 0) {
            z.State = ZS_WAIT_EOF_ANSWER;
            z.HeaderState = ZH_SEEK_PAD;
            comm::SetTimer(z.ReplyTimer, z.FinishWait);
        } else if (comm::TimerExpired(z.ReplyTimer)) {
            CommStatus = comm::ST_TIMEOUT;
            z.State = ZS_FAILURE;
        }
        break;
    case ZS_END_BATCH:
        ZmSetTxPosition(z, static_cast<uint32_t>(t.FilePosition));
        ZmSendHexHeader(z, ZFIN);
        comm::SetTimer(z.ReplyTimer, z.FinishWait);
        t.PhaseErrors = 0;
        z.State = ZS_WAIT_FIN;
        z.HeaderState = ZH_SEEK_PAD;
        break;
    case ZS_FAILURE: Fail(z); break;
    case ZS_FINISH: Finish(z); break;
    case ZS_DONE: break;
    default: React(z); break;
    }

    if (z.State != before)
        pc::Trace(pc::TraceCategory::Zmodem, "%s -> %s (status %u)", StateName(before), StateName(z.State),
                  CommStatus);
    const uint8_t result = z.State == ZS_DONE      ? ZM_STEP_DONE
                           : WaitsForLine(z.State) ? ZM_STEP_WAITING
                                                   : ZM_STEP_READY;
    if (CommStatus == ST_HEADER_RECEIVED || CommStatus == ST_NO_HEADER) CommStatus = comm::ST_OK;
    if (z.HeaderState == ZH_COMPLETE) z.HeaderState = ZH_SEEK_PAD;
    z.SavedStatus = CommStatus;
    return result;
}

void ZmCancelTransfer(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    comm::SerialPort& port = PortOf(z);
    const int32_t queued = comm::TxPending(port);
    if (queued > t.BlockSize && t.BlockSize > 0)
        t.BytesTransferred -= queued - (queued / t.BlockSize) * t.BlockOverhead;
    comm::TxDiscard(port);
    std::string cancel(ZM_CANCEL_CANS, static_cast<char>(CAN));
    cancel.append(ZM_CANCEL_BACKSPACES, static_cast<char>(BACKSPACE));
    comm::TxPutString(port, cancel);
    // Out to the line, not only out of the ring: what a FOSSIL still holds
    // would go with the discard that ends the batch.
    comm::TxDrainToLine(port, static_cast<uint16_t>(CancelDrainTicks(port)));
    CommStatus = ST_CANCELLED;
}

void ZmTakeReceiverCaps(ZmodemState& z) {
    z.ReceiverBufferLength = static_cast<uint16_t>(z.RxHeader[ZP0] | (z.RxHeader[ZP1] << 8));
    z.ReceiverCrc32 = (z.RxHeader[ZF0] & CANFC32) != 0;
    z.EscapeControls = (z.RxHeader[ZF0] & ESCCTL) != 0;
}

void ZmBuildFileInfo(ZmodemState& z) {
    TransferState& t = *z.Protocol;
    std::memset(z.BlockBuffer, 0, ZM_FILE_INFO_SIZE);
    t.FileName = comm::UpperCaseString(t.FileName);
    const base::Text name = (t.Options & PROTO_SEND_FULL_PATH) != 0 ? t.FileName : GetFileName(t);
    std::size_t n = 0;
    for (std::size_t i = 1; i <= name.Length(); ++i) {
        uint8_t c = name.At(i);
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
        if (c == '\\') c = '/';
        z.BlockBuffer[n++] = c;
    }
    z.BlockBuffer[n++] = 0;
    const std::string size = std::to_string(t.FileSize);
    std::memcpy(z.BlockBuffer + n, size.data(), size.size());
    n += size.size();
    if (t.FileTime != 0) {
        char octal[16];
        std::snprintf(octal, sizeof octal, " %012o", DosTimeToUnix(t.FileTime));
        std::memcpy(z.BlockBuffer + n, octal, 13);
        n += 13;
    }
    // Always ended with a zero byte, with or without a time: a receiver reads
    // the numbers as a string and must not run on into whatever its buffer
    // held before.
    z.BlockBuffer[n++] = 0;
    z.BlockLength = static_cast<uint16_t>(n);
    t.BytesRemaining = t.FileSize;
    t.BytesTransferred = 0;
    t.StatusRefresh = true;
}

}  // namespace transfer
