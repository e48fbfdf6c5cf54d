// The sender's reactions as one table: every waiting state against every
// event and every header type. Pairs not listed take their state's default.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "transfer/zmodem.h"

namespace transfer {
namespace {

using A = ZmAction;

constexpr ZmEvent HEADER = ZmEvent::Header;
constexpr ZmEvent BAD_CRC = ZmEvent::BadCrc;
constexpr ZmEvent TIMEOUT = ZmEvent::Timeout;
// In the waiting states other than ZS_SEND_BLOCK, NOTHING leaves the sender where it is without
// acting, while QUIET and STILL_QUIET make it send something again. ZS_SEND_BLOCK does not wait
// for answers, so there all three lead to the next subpacket.
constexpr ZmEvent NOTHING = ZmEvent::Nothing;
constexpr ZmEvent QUIET = ZmEvent::Quiet;
constexpr ZmEvent STILL_QUIET = ZmEvent::StillQuiet;

// The first three fields are the key the test looks up, and the last two are the reaction expected
// for it.
struct Row {
    uint8_t state;
    ZmEvent event;
    // Rows for other events hold 0, and the test looks them up with 0. A header of type 0 does not
    // clash with them, because the event is part of the key.
    uint8_t type;  // for headers
    ZmAction action;
    uint8_t next;
};

// A header type no receiver sends.
constexpr uint8_t UNKNOWN_TYPE = 42;

// Every event other than HEADER needs a row in each waiting state, or the test stops; a header
// type without a row falls back to OTHER_HEADERS. Two rows with the same key would not be
// reported: the later one replaces the earlier. Only ZS_WAIT_EOF_ANSWER tells QUIET from
// STILL_QUIET: it first repeats the ZEOF, then goes back to sending data, since a receiver that
// lacks data ignores any number of ZEOFs.
const Row ROWS[] = {
    // Waiting for ZRINIT.
    {ZS_WAIT_RINIT, HEADER, ZRINIT, A::TakeCaps, ZS_NEXT_FILE},
    {ZS_WAIT_RINIT, HEADER, ZCHALLENGE, A::AnswerChallenge, ZS_WAIT_RINIT},
    {ZS_WAIT_RINIT, HEADER, ZRQINIT, A::None, ZS_WAIT_RINIT},
    {ZS_WAIT_RINIT, HEADER, ZCOMMAND, A::HexNak, ZS_WAIT_RINIT},
    {ZS_WAIT_RINIT, BAD_CRC, 0, A::RetryRqinit, ZS_WAIT_RINIT},
    {ZS_WAIT_RINIT, TIMEOUT, 0, A::RetryRqinit, ZS_WAIT_RINIT},
    {ZS_WAIT_RINIT, NOTHING, 0, A::None, ZS_WAIT_RINIT},
    {ZS_WAIT_RINIT, QUIET, 0, A::RepeatRqinit, ZS_WAIT_RINIT},
    {ZS_WAIT_RINIT, STILL_QUIET, 0, A::RepeatRqinit, ZS_WAIT_RINIT},
    // Waiting for the decision on a file.
    {ZS_WAIT_DECISION, HEADER, ZCRC, A::SendFileCrc, ZS_WAIT_DECISION},
    {ZS_WAIT_DECISION, HEADER, ZSKIP, A::SkipFile, ZS_NEXT_FILE},
    {ZS_WAIT_DECISION, HEADER, ZRPOS, A::StartAt, ZS_START_DATA},
    {ZS_WAIT_DECISION, BAD_CRC, 0, A::RetryFile, ZS_WAIT_DECISION},
    {ZS_WAIT_DECISION, TIMEOUT, 0, A::RetryFile, ZS_WAIT_DECISION},
    {ZS_WAIT_DECISION, NOTHING, 0, A::None, ZS_WAIT_DECISION},
    {ZS_WAIT_DECISION, QUIET, 0, A::RepeatOffer, ZS_WAIT_DECISION},
    {ZS_WAIT_DECISION, STILL_QUIET, 0, A::RepeatOffer, ZS_WAIT_DECISION},
    // Streaming.
    {ZS_SEND_BLOCK, NOTHING, 0, A::SendSubpacket, ZS_SEND_BLOCK},
    {ZS_SEND_BLOCK, QUIET, 0, A::SendSubpacket, ZS_SEND_BLOCK},
    {ZS_SEND_BLOCK, STILL_QUIET, 0, A::SendSubpacket, ZS_SEND_BLOCK},
    {ZS_SEND_BLOCK, HEADER, ZCAN, A::RemoteCancel, ZS_FAILURE},
    {ZS_SEND_BLOCK, HEADER, ZABORT, A::RemoteCancel, ZS_FAILURE},
    {ZS_SEND_BLOCK, HEADER, ZRPOS, A::Reposition, ZS_START_DATA},
    {ZS_SEND_BLOCK, HEADER, ZACK, A::None, ZS_SEND_BLOCK},
    {ZS_SEND_BLOCK, HEADER, ZSKIP, A::None, ZS_SEND_BLOCK},
    {ZS_SEND_BLOCK, HEADER, ZRINIT, A::None, ZS_SEND_BLOCK},
    {ZS_SEND_BLOCK, BAD_CRC, 0, A::BinaryNak, ZS_SEND_BLOCK},
    {ZS_SEND_BLOCK, TIMEOUT, 0, A::StreamTimeout, ZS_FAILURE},
    // Waiting for ZACK after ZCRCW: no retry limit.
    {ZS_WAIT_ACK, HEADER, ZCAN, A::RemoteCancel, ZS_FAILURE},
    {ZS_WAIT_ACK, HEADER, ZABORT, A::RemoteCancel, ZS_FAILURE},
    {ZS_WAIT_ACK, HEADER, ZACK, A::None, ZS_START_DATA},
    {ZS_WAIT_ACK, HEADER, ZRPOS, A::Reposition, ZS_START_DATA},
    {ZS_WAIT_ACK, BAD_CRC, 0, A::CountError, ZS_START_DATA},
    {ZS_WAIT_ACK, TIMEOUT, 0, A::CountError, ZS_START_DATA},
    {ZS_WAIT_ACK, NOTHING, 0, A::None, ZS_WAIT_ACK},
    {ZS_WAIT_ACK, QUIET, 0, A::ResumeConfirmed, ZS_START_DATA},
    {ZS_WAIT_ACK, STILL_QUIET, 0, A::ResumeConfirmed, ZS_START_DATA},
    // Waiting for the answer to ZEOF.
    {ZS_WAIT_EOF_ANSWER, HEADER, ZCAN, A::RemoteCancel, ZS_FAILURE},
    {ZS_WAIT_EOF_ANSWER, HEADER, ZABORT, A::RemoteCancel, ZS_FAILURE},
    {ZS_WAIT_EOF_ANSWER, HEADER, ZRPOS, A::RepositionAfterEof, ZS_START_DATA},
    {ZS_WAIT_EOF_ANSWER, HEADER, ZACK, A::None, ZS_WAIT_EOF_ANSWER},
    {ZS_WAIT_EOF_ANSWER, HEADER, ZSKIP, A::FileDone, ZS_NEXT_FILE},
    {ZS_WAIT_EOF_ANSWER, HEADER, ZRINIT, A::FileDone, ZS_NEXT_FILE},
    {ZS_WAIT_EOF_ANSWER, BAD_CRC, 0, A::RetryEof, ZS_END_OF_FILE},
    {ZS_WAIT_EOF_ANSWER, TIMEOUT, 0, A::RetryEof, ZS_END_OF_FILE},
    {ZS_WAIT_EOF_ANSWER, NOTHING, 0, A::None, ZS_WAIT_EOF_ANSWER},
    {ZS_WAIT_EOF_ANSWER, QUIET, 0, A::RepeatEof, ZS_WAIT_EOF_ANSWER},
    {ZS_WAIT_EOF_ANSWER, STILL_QUIET, 0, A::ResumeConfirmed, ZS_START_DATA},
    // Waiting for ZFIN: the batch ends however the receiver answers.
    {ZS_WAIT_FIN, HEADER, ZFIN, A::AnswerFin, ZS_FINISH},
    {ZS_WAIT_FIN, BAD_CRC, 0, A::EndQuietly, ZS_FINISH},
    {ZS_WAIT_FIN, TIMEOUT, 0, A::EndQuietly, ZS_FINISH},
    {ZS_WAIT_FIN, NOTHING, 0, A::None, ZS_WAIT_FIN},
    {ZS_WAIT_FIN, QUIET, 0, A::RepeatFin, ZS_WAIT_FIN},
    {ZS_WAIT_FIN, STILL_QUIET, 0, A::RepeatFin, ZS_WAIT_FIN},
};

// Any other header in each waiting state.
const std::map<uint8_t, ZmReactionRecord> OTHER_HEADERS = {
    {ZS_WAIT_RINIT, {A::HexNak, ZS_WAIT_RINIT}},
    {ZS_WAIT_DECISION, {A::None, ZS_WAIT_DECISION}},
    {ZS_SEND_BLOCK, {A::BinaryNak, ZS_SEND_BLOCK}},
    {ZS_WAIT_ACK, {A::BinaryNak, ZS_WAIT_ACK}},
    {ZS_WAIT_EOF_ANSWER, {A::BinaryNak, ZS_WAIT_EOF_ANSWER}},
    {ZS_WAIT_FIN, {A::EndQuietly, ZS_FINISH}},
};

std::string Describe(uint8_t state, ZmEvent event, uint8_t type) {
    // Indexed by the event's numeric value, so the names must stay in the order of ZmEvent, and a
    // new event needs a name here.
    static const char* const EVENTS[] = {"header", "bad-crc", "timeout", "nothing", "quiet", "still-quiet"};
    std::string s = "from=" + std::to_string(state) + " event=" + EVENTS[static_cast<int>(event)];
    // For other events the type is only the filler 0 and would mislead in a message.
    if (event == HEADER) s += " type=" + std::to_string(type);
    return s;
}

TEST(ZmodemReactions, EveryWaitingStateAgainstEveryEvent) {
    // Holds pointers into ROWS, which outlives the test.
    std::map<std::tuple<uint8_t, ZmEvent, uint8_t>, const Row*> listed;
    for (const Row& row : ROWS)
        listed[{row.state, row.event, row.type}] = &row;
    // OTHER_HEADERS also decides which states are tested: rows for a state without an entry there
    // would never be looked up.
    for (const auto& [state, other] : OTHER_HEADERS) {
        for (const ZmEvent event : {HEADER, BAD_CRC, TIMEOUT, NOTHING, QUIET, STILL_QUIET}) {
            const int lastType = event == HEADER ? ZSTDERR : 0;
            // Headers run through types 0 to ZSTDERR and take one extra turn, which the next line
            // turns into UNKNOWN_TYPE. Other events run once, with type 0.
            for (int t = 0; t <= lastType + (event == HEADER ? 1 : 0); ++t) {
                const auto type = static_cast<uint8_t>(t > ZSTDERR ? UNKNOWN_TYPE : t);
                const auto found = listed.find({state, event, type});
                // Only headers have a default, so for other events a missing row is a gap in the
                // table and ends the test here, before the fallback below could hide it.
                ASSERT_TRUE(event == HEADER || found != listed.end())
                    << Describe(state, event, type) << " unlisted";
                const ZmReactionRecord expected =
                    found != listed.end() ? ZmReactionRecord{found->second->action, found->second->next}
                                          : other;
                const ZmReactionRecord got = ZmReaction(state, event, type);
                // These checks do not stop the loop, so one run reports every pair that differs,
                // each with its state, event and type.
                EXPECT_EQ(got.Action, expected.Action) << Describe(state, event, type);
                EXPECT_EQ(got.Next, expected.Next) << Describe(state, event, type);
            }
        }
    }
}

// The states that do their own work never react to the line.
TEST(ZmodemReactions, WorkingStatesIgnoreEvents) {
    // A new state that does not wait for the line belongs in this list; one that waits needs its
    // rows and an entry in OTHER_HEADERS.
    for (const uint8_t state : {ZS_START, ZS_NEXT_FILE, ZS_OFFER_FILE, ZS_START_DATA, ZS_READ_BLOCK,
                                ZS_END_OF_FILE, ZS_DRAIN, ZS_END_BATCH, ZS_FAILURE, ZS_FINISH, ZS_DONE}) {
        // ZCAN is a telling probe: while data are streaming it means RemoteCancel and ZS_FAILURE,
        // so a working state that did react to headers would be likely to show it here.
        const ZmReactionRecord got = ZmReaction(state, HEADER, ZCAN);
        // The cast makes the message show a number, as a uint8_t would be printed as a character.
        EXPECT_EQ(got.Action, A::None) << "from=" << int(state);
        EXPECT_EQ(got.Next, state) << "from=" << int(state);
    }
}

}  // namespace
}  // namespace transfer
