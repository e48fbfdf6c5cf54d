#pragma once
// The Z-modem sender and its framing.
//
// Framing: headers (hex, and binary with a 16- or 32-bit CRC), data
// subpackets with their CRC and ZDLE escaping, and a resumable parser for the
// receiver's headers. It reaches the line only through the driver table and
// the port-level writers, and keeps the running CRC in the TransferState.
//
// Sender: a state machine advanced one bounded step at a time by ZmodemStep,
// so that a caller can run other work (the transfer window, the sysop's abort
// key) between steps; ZmodemSendBatch runs a whole batch that way. What each
// state does with a received header, a bad header or a time-out is the pure
// table ZmReaction; the step carries out what it says.

#include <array>
#include <cstdint>

#include "comm/port.h"
#include "comm/timers.h"
#include "transfer/protocol.h"

namespace transfer {

// --- Special bytes ----------------------------------------------------------

constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t BACKSPACE = 0x08;
constexpr uint8_t ZBIN = 'A';
constexpr uint8_t ZHEX = 'B';
constexpr uint8_t ZBIN32 = 'C';
constexpr uint8_t ZCRCE = 'h';           // end of frame, no reply expected
constexpr uint8_t ZCRCG = 'i';           // frame goes on, no reply expected
constexpr uint8_t ZCRCQ = 'j';           // frame goes on, ZACK expected
constexpr uint8_t ZCRCW = 'k';           // end of frame, ZACK expected
constexpr uint8_t ZRUB0 = 'l';           // escaped 0x7F
constexpr uint8_t ZRUB1 = 'm';           // escaped 0xFF
constexpr uint8_t HEX_LINE_FEED = 0x8A;  // line feed with bit 7 set, ending hex headers

// --- Frame types ------------------------------------------------------------

constexpr uint8_t ZRQINIT = 0;
constexpr uint8_t ZRINIT = 1;
constexpr uint8_t ZSINIT = 2;
constexpr uint8_t ZACK = 3;
constexpr uint8_t ZFILE = 4;
constexpr uint8_t ZSKIP = 5;
constexpr uint8_t ZNAK = 6;
constexpr uint8_t ZABORT = 7;
constexpr uint8_t ZFIN = 8;
constexpr uint8_t ZRPOS = 9;
constexpr uint8_t ZDATA = 10;
constexpr uint8_t ZEOF = 11;
constexpr uint8_t ZFERR = 12;
constexpr uint8_t ZCRC = 13;
constexpr uint8_t ZCHALLENGE = 14;
constexpr uint8_t ZCOMPL = 15;
constexpr uint8_t ZCAN = 16;
constexpr uint8_t ZFREECNT = 17;
constexpr uint8_t ZCOMMAND = 18;
constexpr uint8_t ZSTDERR = 19;

// Header data positions: a position or count is byte 0 lowest; flags are
// ZF0 in byte 3 down to ZF3 in byte 0.
constexpr int ZP0 = 0;
constexpr int ZP1 = 1;
constexpr int ZP2 = 2;
constexpr int ZP3 = 3;
constexpr int ZF0 = 3;
constexpr int ZF1 = 2;
constexpr int ZF2 = 1;
constexpr int ZF3 = 0;

// ZRINIT capability flags (ZF0) this sender uses.
constexpr uint8_t CANFC32 = 0x20;  // the receiver takes 32-bit CRCs
constexpr uint8_t ESCCTL = 0x40;   // the receiver wants every control character escaped

// ZFILE options.
constexpr uint8_t ZCRESUM = 3;      // ZF0: resume an interrupted transfer
constexpr uint8_t ZMNEW = 5;        // ZF1: transfer if the source is newer
constexpr uint8_t ZMSKNOSS = 0x80;  // ZF1: skip if the receiver lacks the file
constexpr uint8_t ZM_MANAGEMENT_MASK = 0x07;

// --- Sizes, limits and times ------------------------------------------------

constexpr uint16_t ZM_BLOCK_BUFFER_SIZE = 1024;
constexpr uint16_t ZM_LARGE_BLOCK_BUFFER_SIZE = 8192;
constexpr uint16_t ZM_FILE_INFO_SIZE = 1024;  // the ZFILE subpacket's room in the block buffer
constexpr uint16_t ZM_MIN_BLOCK_SIZE = 256;
constexpr uint16_t ZM_BLOCKS_TO_RECOVER = 5;  // the fifth read after a reduction is full size again
constexpr uint16_t ZM_EOF_RETRY_LIMIT = 20;
constexpr uint16_t ZM_TX_MARGIN = 30;  // room beyond a subpacket before it is queued
constexpr uint16_t ZM_DRAIN_STATUS_TICKS = 18;
constexpr uint16_t ZM_HANDSHAKE_WAIT_TICKS = 1092;
constexpr uint16_t ZM_FINISH_WAIT_TICKS = 364;
// Silence on the line both ways after which a waiting sender asks again
// (about two seconds): a header lost to noise is repeated long before the
// waits above run out. Twice at most until the receiver is heard again;
// after that the waits above decide.
constexpr uint16_t ZM_QUIET_TICKS = 36;
constexpr uint8_t ZM_QUIET_NUDGES = 2;
// The batch's end throws away what the receiver still sends (the line end
// of its last header trails the header the sender acted on) once the line
// has been quiet for this many character times, at least a tick or two;
// a receiver that keeps talking holds it no longer than the bound.
constexpr int32_t ZM_SETTLE_CHARS = 4;
constexpr uint16_t ZM_SETTLE_BOUND_TICKS = 36;
constexpr uint16_t ZM_BLOCK_OVERHEAD = 20;
constexpr uint8_t ZM_ATTENTION_BREAK = 0xDD;  // in the attention string: send a break
constexpr uint8_t ZM_ATTENTION_PAUSE = 0xDE;  // wait a second
constexpr uint16_t ZM_ATTENTION_PAUSE_TICKS = 18;
constexpr std::size_t ZM_ATTENTION_SIZE = 32;
constexpr std::size_t ZM_CANCEL_CANS = 8;
constexpr std::size_t ZM_CANCEL_BACKSPACES = 10;

// Header parser sub-states.
constexpr uint8_t ZH_SEEK_PAD = 0;
constexpr uint8_t ZH_PAD = 1;
constexpr uint8_t ZH_ZDLE = 2;
constexpr uint8_t ZH_BINARY16 = 3;
constexpr uint8_t ZH_BINARY32 = 4;
constexpr uint8_t ZH_HEX = 5;
constexpr uint8_t ZH_COMPLETE = 6;

// Sender states.
constexpr uint8_t ZS_START = 0;
constexpr uint8_t ZS_WAIT_RINIT = 1;
constexpr uint8_t ZS_NEXT_FILE = 2;
constexpr uint8_t ZS_OFFER_FILE = 3;
constexpr uint8_t ZS_WAIT_DECISION = 4;
constexpr uint8_t ZS_START_DATA = 5;
constexpr uint8_t ZS_READ_BLOCK = 6;
constexpr uint8_t ZS_SEND_BLOCK = 7;
constexpr uint8_t ZS_WAIT_ACK = 8;
constexpr uint8_t ZS_END_OF_FILE = 9;
constexpr uint8_t ZS_DRAIN = 10;
constexpr uint8_t ZS_WAIT_EOF_ANSWER = 11;
constexpr uint8_t ZS_END_BATCH = 12;
constexpr uint8_t ZS_WAIT_FIN = 13;
constexpr uint8_t ZS_FAILURE = 14;
constexpr uint8_t ZS_FINISH = 15;
constexpr uint8_t ZS_DONE = 16;

// What ZmodemStep returns.
constexpr uint8_t ZM_STEP_READY = 0;    // more work is ready, call again
constexpr uint8_t ZM_STEP_WAITING = 1;  // waiting for the line
constexpr uint8_t ZM_STEP_DONE = 2;     // the batch is over

struct ZmodemState {
    TransferState* Protocol = nullptr;

    // Framing.
    bool UseCrc32 = true;         // the CRC mode of what is being built or checked
    bool ReceiverCrc32 = true;    // CANFC32 from ZRINIT
    bool EscapeControls = false;  // ESCCTL from ZRINIT
    uint8_t LastSent = 0;         // last byte the escaper put on the line
    uint8_t RxType = 0;
    std::array<uint8_t, 4> RxHeader{};
    std::array<uint8_t, 4> TxHeader{};
    uint8_t HeaderState = ZH_SEEK_PAD;
    uint8_t HexIndex = 0;
    uint8_t BinaryIndex = 0;
    bool NibblePending = false;
    uint8_t HighNibble = 0;
    uint8_t HexCrcHigh = 0;  // the first CRC byte of a hex header, as stored by index
    bool ZdlePending = false;
    bool FlowByteSeen = false;
    uint8_t CanCount = 0;
    uint8_t* WorkBuffer = nullptr;  // twice the block buffer
    uint16_t EscapedLength = 0;
    uint8_t EndType = ZCRCG;

    // Sender.
    bool LargeBlocks = false;
    uint8_t* BlockBuffer = nullptr;
    uint16_t BlockLength = 0;
    std::array<uint8_t, ZM_ATTENTION_SIZE> Attention{};
    uint8_t FileManagement = ZMNEW;
    bool Resume = false;
    uint16_t FinishWait = ZM_FINISH_WAIT_TICKS;
    uint8_t State = ZS_START;
    comm::TickTimer ReplyTimer;
    comm::TickTimer QuietTimer;  // runs while nothing moves on the line either way
    uint8_t QuietNudges = 0;     // times the sender asked again since the receiver last spoke
    // The batch's end waits for the line to fall quiet.
    bool Settling = false;
    comm::TickTimer SettleTimer;  // starts again at each byte that comes in
    comm::TickTimer SettleBound;
    bool HeardReceiver = false;  // a byte has come from the receiver in this batch
    // Where the receiver last said it was (its ZRPOS or ZACK): never ahead of
    // it, so data sent from here cannot land past what it holds.
    int32_t ConfirmedPosition = 0;
    uint16_t Recoveries = 0;  // restarts from there since the receiver last spoke
    // The next subpacket asks for ZACK: the first of a frame that starts where
    // the receiver asked, so nothing more goes out until it is back in step.
    bool AckFirst = false;
    bool EofSent = false;  // a ZEOF for the file being sent has gone out
    uint16_t SavedStatus = 0;
    bool FileStarted = false;
    bool TimingActive = false;
    // 32 bits, so a window near 64 KB cannot wrap before it is reached.
    uint32_t WindowCount = 0;
    uint16_t ReceiverBufferLength = 0;  // 0: the receiver takes an endless stream
    bool BlockReduced = false;
    uint16_t GoodBlocks = 0;
    bool EndOfFile = false;
    uint8_t ReceivedConversion = 0;  // receive side: ZF0 of a received ZFILE

    uint16_t BlockCeiling() const { return LargeBlocks ? ZM_LARGE_BLOCK_BUFFER_SIZE : ZM_BLOCK_BUFFER_SIZE; }
    uint16_t WorkBufferSize() const { return static_cast<uint16_t>(2 * BlockCeiling()); }
};

// --- Framing: CRCs and escaping ---------------------------------------------

void ZmResetCrc(ZmodemState& z);
void ZmUpdateCrc(ZmodemState& z, uint8_t byte);
void ZmSendCrc(ZmodemState& z);
bool ZmCrcIsGood(ZmodemState& z);
void ZmSendEscaped(ZmodemState& z, uint8_t byte);
// The escaped form of one byte, one or two bytes long (the count is
// returned), with the escaper's bookkeeping.
uint8_t ZmEscapeByte(ZmodemState& z, uint8_t byte, uint8_t out[2]);

// --- Framing: headers and subpackets ----------------------------------------

void ZmSendHexHeader(ZmodemState& z, uint8_t type);
void ZmSendBinaryHeader(ZmodemState& z, uint8_t type);
void ZmBuildSubpacket(ZmodemState& z, const uint8_t* block, uint16_t length);
void ZmSendSubpacket(ZmodemState& z);
void ZmSendAttention(ZmodemState& z);
// The outgoing header's four bytes as a position, and the received one's.
void ZmSetTxPosition(ZmodemState& z, uint32_t position);
uint32_t ZmRxPosition(const ZmodemState& z);

// --- Framing: the receiver's headers ----------------------------------------

// Consumes what is waiting. CommStatus is ST_HEADER_RECEIVED with a whole,
// good header in RxType and RxHeader (HeaderState ZH_COMPLETE until the
// sender has acted on it), ST_NO_HEADER while one is still coming, the
// reported ST_BAD_HEADER_CRC for a damaged header, or ST_CANCELLED.
void ZmReceiveHeader(ZmodemState& z);
uint8_t ZmReadFrameByte(ZmodemState& z);
uint8_t ZmReadEscapedByte(ZmodemState& z);
uint8_t ZmReadHexDigit(ZmodemState& z);
uint8_t ZmReadHexByte(ZmodemState& z);

// --- Sender -----------------------------------------------------------------

// Builds the object and its TransferState; CommStatus 0 on success, and on
// failure nothing stays allocated and `z` is null.
void ZmodemInit(ZmodemState*& z, comm::SerialPort& port, uint16_t options);
void ZmodemDone(ZmodemState*& z);
void ZmodemStartBatch(ZmodemState& z);
uint8_t ZmodemStep(ZmodemState& z);
// CommStatus afterwards: 0, or why the batch failed.
void ZmodemSendBatch(ZmodemState& z);
void ZmCancelTransfer(ZmodemState& z);
void ZmTakeReceiverCaps(ZmodemState& z);
void ZmBuildFileInfo(ZmodemState& z);
// Receive-side file hooks the object installs; the sender never calls them.
void ZmCreateReceiveFile(TransferState& t);
void ZmCloseReceiveFile(TransferState& t);
// The Z-modem object a TransferState belongs to.
ZmodemState* ZmodemOf(TransferState& t);

// --- What each waiting state does with what came in -------------------------

enum class ZmEvent : uint8_t {
    Header,   // a whole, good header of some type
    BadCrc,   // ST_BAD_HEADER_CRC
    Timeout,  // the reply timer ran out
    Nothing,  // no header yet
    Quiet,       // no header yet, and the line has been silent both ways for a while
    StillQuiet,  // the same again after the sender asked once
};

enum class ZmAction : uint8_t {
    None,             // nothing to do (also "ignored")
    TakeCaps,         // ZRINIT: note the receiver's capabilities
    AnswerChallenge,  // hex ZACK echoing the four bytes
    HexNak,
    BinaryNak,
    RetryRqinit,         // count a handshake error; ZRQINIT again or give up (9934)
    SendFileCrc,         // hex ZCRC with the file's CRC
    SkipFile,            // the receiver declined the file
    StartAt,             // the receiver's first ZRPOS
    RetryFile,           // count a handshake error; ZFILE again or give up (2923)
    SendSubpacket,       // if the port has room for it
    RemoteCancel,        // ZCAN or ZABORT: report 9902
    Reposition,          // ZRPOS during data: counted, block size halved, output flushed
    RepositionAfterEof,  // the same, not counted
    CountError,          // one more error, a new data frame
    StreamTimeout,       // report 2921
    FileDone,            // the receiver has the file
    RetryEof,            // count; ZEOF again, or give up after 20
    AnswerFin,           // "OO"
    EndQuietly,          // the batch ends with status 0
    RepeatRqinit,        // ZRQINIT again, not counted
    RepeatOffer,         // ZFILE and its information again, not counted
    RepeatEof,           // ZEOF again, not counted
    ResumeConfirmed,     // counted; data again from where the receiver last said it was
    RepeatFin,           // ZFIN again
};

struct ZmReactionRecord {
    ZmAction Action;
    uint8_t Next;  // the state afterwards (an action with a limit may fail instead)
};

// What state `state` does with the event (a header of `type` when the event
// is Header). States that do not wait for the receiver give {None, state}.
ZmReactionRecord ZmReaction(uint8_t state, ZmEvent event, uint8_t type = 0);

}  // namespace transfer
