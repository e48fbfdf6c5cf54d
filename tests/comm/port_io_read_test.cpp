// The string readers and the single-byte waits, through the driver table on
// a driver with look-ahead and on one without.

#include <optional>

#include "comm/port_io.h"
#include "port_io_fixture.h"

namespace comm::fake {
namespace {

// A suite of its own, so that the instantiation at the end of the file can run these tests once
// per kind of driver.
class ReadBothKinds : public PortIoBothKinds {};

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
// One timer tick in microseconds, about 54925. A limit of 3 ticks is thus about 165 ms and one of
// 18 about 989 ms, all on the simulated clock.
constexpr double TICK_US = 1e6 * 92 / 1675;

bool AlwaysAbort() {
    return true;
}

// --- ReadDelimited ------------------------------------------------------------

struct Outcome {
    std::string str;
    uint16_t status;
    // What is still in the input ring afterwards, which shows that the reader took no byte too
    // many.
    std::string left;
};

struct ReadRow {
    const char* name;
    std::string input;
    // 0 sets no limit of its own; the string then ends at 255 bytes at the latest.
    uint8_t maxLen;
    DelimiterSet set;
    uint16_t options;
    Outcome outcome;
    std::optional<Outcome> withoutPeek;  // where the two kinds of port differ
};

constexpr uint16_t DEFAULTS = DEFAULT_PORT_OPTIONS;

// Reading stops right after the byte that ends the string. With CR and LF both in the set,
// "OK\r\n" ends at the CR and the LF stays behind. Of 300 bytes without a delimiter 255 are stored
// and 45 left, with status 12925, but a delimiter that is itself byte 255 still counts as success.
const ReadRow READ_ROWS[] = {
    {"OK CR LF keeping the delimiter", "OK\r\n", 0, {CR, LF}, DEFAULTS, {"OK\r", 0, "\n"}, {}},
    {"OK CR LF dropping it", "OK\r\n", 0, {CR, LF}, DEFAULTS & ~OPT_KEEP_DELIMITER, {"OK", 0, "\n"}, {}},
    {"MaxLen 3 on ABCD", "ABCD", 3, {CR}, DEFAULTS, {"ABC", 0, "D"}, {}},
    {"delimiter before MaxLen", "A\rBC", 3, {CR}, DEFAULTS & ~OPT_KEEP_DELIMITER, {"A", 0, "BC"}, {}},
    {"G ends at g when ignoring case", "abcgh", 0, {'G'}, DEFAULTS | OPT_IGNORE_CASE, {"abcg", 0, "h"}, {}},
    {"G passes g otherwise", "abcgh\r", 0, {'G', CR}, DEFAULTS, {"abcgh\r", 0, ""}, {}},
    {"only letters fold: [ is not {", "a{b[c", 0, {'['}, DEFAULTS | OPT_IGNORE_CASE, {"a{b[", 0, "c"}, {}},
    {"time-out returns what came", "AB", 0, {CR}, DEFAULTS, {"AB", 12923, ""}, {}},
    {"time-out without partial strings",
     "AB",
     0,
     {CR},
     DEFAULTS & ~OPT_ACCEPT_PARTIAL,
     {"", 12923, "AB"},
     Outcome{"AB", 12923, ""}},  // without look-ahead the bytes are taken as they come
    {"nothing arrives", "", 0, {CR}, DEFAULTS, {"", 12923, ""}, {}},
    {"255 bytes and no delimiter",
     std::string(300, 'x'),
     0,
     {CR},
     DEFAULTS,
     {std::string(255, 'x'), 12925, std::string(45, 'x')},
     {}},
    {"delimiter as byte 255",
     std::string(254, 'x') + "\r",
     0,
     {CR},
     DEFAULTS,
     {std::string(254, 'x') + "\r", 0, ""},
     {}},
    {"no delimiter and no length", "AB", 0, {}, DEFAULTS, {"", 18904, "AB"}, {}},
};

TEST_P(ReadBothKinds, ReadDelimitedCases) {
    for (const ReadRow& row : READ_ROWS) {
        SCOPED_TRACE(row.name);
        Port().Options = row.options;
        // Drops what an earlier row may have left, so that each row starts with an empty ring.
        RxDiscard(Port());
        Feed(row.input);
        // The old content must be replaced even when nothing arrives.
        base::Text str = "junk";
        ReadDelimited(Port(), str, row.maxLen, row.set, 3);
        // The second outcome applies only to the run without look-ahead, and only for rows that
        // carry one.
        const Outcome& want = !GetParam() && row.withoutPeek ? *row.withoutPeek : row.outcome;
        EXPECT_EQ(str.Str(), want.str);
        // Checked before Unread, whose RxTake calls overwrite CommStatus.
        EXPECT_EQ(CommStatus, want.status);
        EXPECT_EQ(Unread(), want.left);
    }
}

TEST_P(ReadBothKinds, ReadDelimitedWaitsForTheRestOfTheLine) {
    Feed("O");
    // The rest arrives after 100 ms, well inside the 18 ticks allowed. The lower bound on the
    // elapsed time shows that the reader really waited.
    Far().FarWriteAfter(100000, "K\r\n");
    const int64_t start = NowUs();
    base::Text str;
    ReadDelimited(Port(), str, 0, {LF}, 18);
    EXPECT_EQ(str.Str(), "OK\r\n");
    EXPECT_EQ(CommStatus, 0);
    EXPECT_GE(NowUs() - start, 100000);
}

// A byte that came with a line error ends the string; it is not stored.
TEST_P(ReadBothKinds, ReadDelimitedStopsAtALineError) {
    // Three feeds, because the error flags apply to every byte of one feed and only C may carry
    // them.
    Feed("AB");
    Feed("C", LS_PARITY_ERROR);
    Feed("D\r");
    base::Text str;
    ReadDelimited(Port(), str, 0, {CR}, 3);
    EXPECT_EQ(str.Str(), "AB");
    EXPECT_EQ(CommStatus, 12902);
    // C is gone from the ring although it was not stored: taking it is what revealed the error.
    EXPECT_EQ(Unread(), "D\r");
}

TEST_P(ReadBothKinds, ReadDelimitedEndsOnUserAbort) {
    SetAbortCheck(Port(), &AlwaysAbort);
    base::Text str;
    // The limit of 1000 ticks is about 55 seconds, and a time-out would give 12923, so 12926 can
    // only come from the abort check.
    ReadDelimited(Port(), str, 0, {CR}, 1000);
    EXPECT_EQ(str.Str(), "");
    EXPECT_EQ(CommStatus, 12926);
}

// --- ReadDelimitedNow and DelimiterPending (look-ahead only) ----------------------

TEST_F(PortIoTest, ReadDelimitedNowTakesOnlyWhatIsBuffered) {
    Open(true);
    base::Text str;

    Port().Options = DEFAULTS & ~OPT_ACCEPT_PARTIAL;
    Feed("AB");
    ReadDelimitedNow(Port(), str, 0, {CR});
    EXPECT_EQ(CommStatus, 12922) << "no whole string yet";
    EXPECT_EQ(Port().InCount, 2) << "and nothing taken";

    Port().Options = DEFAULTS;
    // The same two bytes are still buffered, and now the option lets them count as a partial
    // string.
    ReadDelimitedNow(Port(), str, 0, {CR});
    EXPECT_EQ(str.Str(), "AB");
    EXPECT_EQ(CommStatus, 12924) << "a partial string";

    ReadDelimitedNow(Port(), str, 0, {CR});
    EXPECT_EQ(str.Str(), "");
    EXPECT_EQ(CommStatus, 12922) << "nothing at all";
}

TEST_F(PortIoTest, DelimiterPendingLooksAtAnyDepth) {
    Open(true);
    struct Row {
        const char* input;
        uint8_t maxLen;
        DelimiterSet set;
        uint16_t options;
        bool pending;
    };
    // With an empty set the length alone completes a string: two bytes are enough for a maxLen of
    // 2 but not for 3.
    const Row rows[] = {
        {"ABCDEF\r", 0, {CR}, DEFAULTS, true},
        {"ABCDEF", 0, {CR}, DEFAULTS, false},
        {"AB", 2, {}, DEFAULTS, true},
        {"AB", 3, {}, DEFAULTS, false},
        {"xyb", 0, {'B'}, DEFAULTS | OPT_IGNORE_CASE, true},
        {"xyb", 0, {'B'}, DEFAULTS, false},
    };
    for (const Row& r : rows) {
        RxDiscard(Port());
        Port().Options = r.options;
        Feed(r.input);
        EXPECT_EQ(DelimiterPending(Port(), r.maxLen, r.set), r.pending)
            << "input=" << r.input << " maxLen=" << int(r.maxLen);
        EXPECT_EQ(Port().InCount, std::string_view(r.input).size()) << "peeking takes nothing";
    }
    RxDiscard(Port());
    // No delimiter and no maxLen here, so the full 255 bytes are what makes the answer true.
    Feed(std::string(255, 'x'));
    EXPECT_TRUE(DelimiterPending(Port(), 0, {CR})) << "255 bytes are a whole string";
}

TEST_F(PortIoTest, DelimiterPendingNeedsLookAhead) {
    Open(false);
    Feed("AB\r");
    // The CR is there as the third byte, so false comes from the missing look-ahead and not from
    // the data.
    EXPECT_FALSE(DelimiterPending(Port(), 0, {CR}));
    EXPECT_EQ(CommStatus, 18910);
}

// --- WaitForString --------------------------------------------------------------

TEST_P(ReadBothKinds, WaitForStringCases) {
    struct Row {
        const char* text;
        const char* input;
        uint16_t options;
        uint16_t status;
        const char* left;
    };
    // In "ABABCxy" the second A breaks the match of "AB" but starts a new one, so B and C complete
    // it and "xy" stays. When the text is never found, the input has been used up by the time the
    // wait ends.
    const Row rows[] = {
        {"ABC", "ABABCxy", DEFAULTS, 0, "xy"},
        {"AAB", "AAAB", DEFAULTS, 12923, ""},  // the restart keeps one byte of the partial match
        {"ok", "xxOKz", DEFAULTS | OPT_IGNORE_CASE, 0, "z"},
        {"ok", "xxOKz", DEFAULTS, 12923, ""},
        {"", "abc", DEFAULTS, 12923, ""},  // an empty text never matches
    };
    for (const Row& r : rows) {
        Port().Options = r.options;
        RxDiscard(Port());
        Feed(r.input);
        WaitForString(Port(), r.text, 3);
        EXPECT_EQ(CommStatus, r.status) << "text=" << r.text << " input=" << r.input;
        EXPECT_EQ(Unread(), r.left) << "text=" << r.text << " input=" << r.input;
    }
}

TEST_P(ReadBothKinds, WaitForStringAcrossArrivals) {
    Feed("xxCON");
    // The match has to survive the gap: "CON" is used up before "NECT" arrives 150 ms later.
    Far().FarWriteAfter(150000, "NECT 2400");
    WaitForString(Port(), "CONNECT", 18);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(Unread(), " 2400");
}

TEST_P(ReadBothKinds, WaitForStringEndsOnLineErrorAndAbort) {
    // Both bytes carry the framing flag, so the wait ends at A and B is left.
    Feed("AB", LS_FRAMING_ERROR);
    WaitForString(Port(), "XYZ", 1000);
    EXPECT_EQ(CommStatus, 12903);
    EXPECT_EQ(Unread(), "B") << "the wait ended at the first bad byte";

    SetAbortCheck(Port(), &AlwaysAbort);
    // The ring is empty by now, so only the abort check can end this wait early.
    WaitForString(Port(), "XYZ", 1000);
    EXPECT_EQ(CommStatus, 12926);
}

// --- Single bytes -----------------------------------------------------------------

TEST_P(ReadBothKinds, GetCharTimeoutWaitsThenGivesUp) {
    Far().FarWriteAfter(200000, "Q");
    int64_t start = NowUs();
    uint8_t ch = 0;
    GetCharTimeout(Port(), ch, 18);
    EXPECT_EQ(ch, 'Q');
    EXPECT_EQ(CommStatus, 0);
    EXPECT_GE(NowUs() - start, 200000);

    start = NowUs();
    GetCharTimeout(Port(), ch, 4);
    EXPECT_EQ(ch, 0xFF);
    EXPECT_EQ(CommStatus, 12923);
    const int64_t waited = NowUs() - start;
    // The wait may last up to one tick longer than the 4 asked for, plus 3 ms of slack: between
    // 219701 and 277626 microseconds.
    EXPECT_GE(waited, static_cast<int64_t>(4 * TICK_US));
    EXPECT_LE(waited, static_cast<int64_t>(5 * TICK_US) + 3000);
}

TEST_F(PortIoTest, PeekCharTimeoutWaitsForTheNthByte) {
    Open(true);
    Feed("A");
    Far().FarWriteAfter(100000, "B");
    uint8_t ch = 0;
    // Position 2 is empty at first, so the call must wait for B although A could be peeked at
    // once.
    PeekCharTimeout(Port(), ch, 2, 18);
    EXPECT_EQ(ch, 'B');
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(Port().InCount, 2) << "peeking takes nothing";

    // No third byte is on its way, so this runs into the limit of 2 ticks.
    PeekCharTimeout(Port(), ch, 3, 2);
    EXPECT_EQ(ch, 0xFF);
    EXPECT_EQ(CommStatus, 12923);

    PeekCharTimeout(Port(), ch, 0, 2);
    EXPECT_EQ(CommStatus, 18904) << "there is no 0th byte";
}

// Bool() supplies false and true, which KindName turns into the test names NoPeek and CanPeek.
INSTANTIATE_TEST_SUITE_P(Drivers, ReadBothKinds, ::testing::Bool(), KindName);

}  // namespace
}  // namespace comm::fake
