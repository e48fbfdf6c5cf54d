// What each state of the sender that waits for the receiver does with what
// comes in: a header, a damaged header, a time-out, or nothing yet. A pure
// table, so every pair can be checked on its own.

#include "transfer/zmodem.h"

namespace transfer {

namespace {

constexpr ZmReactionRecord Stay(uint8_t state, ZmAction action = ZmAction::None) {
    return {action, state};
}

ZmReactionRecord WaitRinit(ZmEvent event, uint8_t type) {
    switch (event) {
    case ZmEvent::BadCrc:
    case ZmEvent::Timeout: return Stay(ZS_WAIT_RINIT, ZmAction::RetryRqinit);
    case ZmEvent::Nothing: return Stay(ZS_WAIT_RINIT);
    case ZmEvent::Quiet:
    case ZmEvent::StillQuiet: return Stay(ZS_WAIT_RINIT, ZmAction::RepeatRqinit);
    case ZmEvent::Header: break;
    }
    switch (type) {
    case ZRINIT: return {ZmAction::TakeCaps, ZS_NEXT_FILE};
    case ZCHALLENGE: return Stay(ZS_WAIT_RINIT, ZmAction::AnswerChallenge);
    case ZRQINIT: return Stay(ZS_WAIT_RINIT);
    // ZCOMMAND is refused like anything else unexpected: the sender never
    // runs the receiver's commands.
    default: return Stay(ZS_WAIT_RINIT, ZmAction::HexNak);
    }
}

ZmReactionRecord WaitDecision(ZmEvent event, uint8_t type) {
    switch (event) {
    case ZmEvent::BadCrc:
    case ZmEvent::Timeout: return Stay(ZS_WAIT_DECISION, ZmAction::RetryFile);
    case ZmEvent::Nothing: return Stay(ZS_WAIT_DECISION);
    // The offer or its answer was lost on the way: offer again, well inside
    // the handshake wait, which still bounds the phase.
    case ZmEvent::Quiet:
    case ZmEvent::StillQuiet: return Stay(ZS_WAIT_DECISION, ZmAction::RepeatOffer);
    case ZmEvent::Header: break;
    }
    switch (type) {
    case ZCRC: return Stay(ZS_WAIT_DECISION, ZmAction::SendFileCrc);
    case ZSKIP: return {ZmAction::SkipFile, ZS_NEXT_FILE};
    case ZRPOS: return {ZmAction::StartAt, ZS_START_DATA};
    default: return Stay(ZS_WAIT_DECISION);  // ZRINIT again, and anything else
    }
}

ZmReactionRecord SendBlock(ZmEvent event, uint8_t type) {
    switch (event) {
    case ZmEvent::Nothing:
    case ZmEvent::Quiet:
    case ZmEvent::StillQuiet: return Stay(ZS_SEND_BLOCK, ZmAction::SendSubpacket);
    case ZmEvent::BadCrc: return Stay(ZS_SEND_BLOCK, ZmAction::BinaryNak);
    case ZmEvent::Timeout: return {ZmAction::StreamTimeout, ZS_FAILURE};
    case ZmEvent::Header: break;
    }
    switch (type) {
    case ZCAN:
    case ZABORT: return {ZmAction::RemoteCancel, ZS_FAILURE};
    case ZRPOS: return {ZmAction::Reposition, ZS_START_DATA};
    case ZACK:
    case ZSKIP:
    case ZRINIT: return Stay(ZS_SEND_BLOCK);
    default: return Stay(ZS_SEND_BLOCK, ZmAction::BinaryNak);
    }
}

ZmReactionRecord WaitAck(ZmEvent event, uint8_t type) {
    switch (event) {
    // No retry limit: a silent receiver keeps the sender offering new data
    // frames until the sysop aborts.
    case ZmEvent::BadCrc:
    case ZmEvent::Timeout: return {ZmAction::CountError, ZS_START_DATA};
    case ZmEvent::Nothing: return Stay(ZS_WAIT_ACK);
    // The ZACK, or the header of the frame asking for it, was lost: a new
    // frame long before the time-out, from where the receiver last said it
    // was (a receiver that missed the frame's header is there).
    case ZmEvent::Quiet:
    case ZmEvent::StillQuiet: return {ZmAction::ResumeConfirmed, ZS_START_DATA};
    case ZmEvent::Header: break;
    }
    switch (type) {
    case ZCAN:
    case ZABORT: return {ZmAction::RemoteCancel, ZS_FAILURE};
    case ZACK: return {ZmAction::None, ZS_START_DATA};
    case ZRPOS: return {ZmAction::Reposition, ZS_START_DATA};
    default: return Stay(ZS_WAIT_ACK, ZmAction::BinaryNak);
    }
}

ZmReactionRecord WaitEofAnswer(ZmEvent event, uint8_t type) {
    switch (event) {
    case ZmEvent::BadCrc:
    case ZmEvent::Timeout: return {ZmAction::RetryEof, ZS_END_OF_FILE};
    case ZmEvent::Nothing: return Stay(ZS_WAIT_EOF_ANSWER);
    // A lost ZEOF or a lost answer: ZEOF again at once. A receiver that
    // missed a data header, or whose request to go back was lost, ignores a
    // ZEOF at a position not its own and waits in silence for its own
    // time-out: the data again from where it last said it was brings it
    // back (a ZDATA header behind it makes it say where it is).
    case ZmEvent::Quiet: return Stay(ZS_WAIT_EOF_ANSWER, ZmAction::RepeatEof);
    case ZmEvent::StillQuiet: return {ZmAction::ResumeConfirmed, ZS_START_DATA};
    case ZmEvent::Header: break;
    }
    switch (type) {
    case ZCAN:
    case ZABORT: return {ZmAction::RemoteCancel, ZS_FAILURE};
    case ZRPOS: return {ZmAction::RepositionAfterEof, ZS_START_DATA};
    case ZACK: return Stay(ZS_WAIT_EOF_ANSWER);
    case ZSKIP:
    case ZRINIT: return {ZmAction::FileDone, ZS_NEXT_FILE};
    default: return Stay(ZS_WAIT_EOF_ANSWER, ZmAction::BinaryNak);
    }
}

ZmReactionRecord WaitFin(ZmEvent event, uint8_t type) {
    switch (event) {
    case ZmEvent::BadCrc:
    case ZmEvent::Timeout: return {ZmAction::EndQuietly, ZS_FINISH};
    case ZmEvent::Nothing: return Stay(ZS_WAIT_FIN);
    case ZmEvent::Quiet:
    case ZmEvent::StillQuiet: return Stay(ZS_WAIT_FIN, ZmAction::RepeatFin);
    case ZmEvent::Header: break;
    }
    return type == ZFIN ? ZmReactionRecord{ZmAction::AnswerFin, ZS_FINISH}
                        : ZmReactionRecord{ZmAction::EndQuietly, ZS_FINISH};
}

}  // namespace

ZmReactionRecord ZmReaction(uint8_t state, ZmEvent event, uint8_t type) {
    switch (state) {
    case ZS_WAIT_RINIT: return WaitRinit(event, type);
    case ZS_WAIT_DECISION: return WaitDecision(event, type);
    case ZS_SEND_BLOCK: return SendBlock(event, type);
    case ZS_WAIT_ACK: return WaitAck(event, type);
    case ZS_WAIT_EOF_ANSWER: return WaitEofAnswer(event, type);
    case ZS_WAIT_FIN: return WaitFin(event, type);
    default: return Stay(state);
    }
}

}  // namespace transfer
