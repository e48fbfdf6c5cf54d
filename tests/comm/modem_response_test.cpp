// Reading and classifying answers, fed straight into the port's input as a
// modem would send them.

#include "modem_fixture.h"

namespace comm::fake {
namespace {

// Checks how the modem layer reads an answer and turns it into a status, a speed and a report to
// the error hook. Bytes are put into the port's input with Feed, GetModemResponse takes them out,
// and CheckAnswer compares the global CommStatus and the record's fields with a table row. The
// parameterised tests run twice, with the port opened with and without peeking, and must give the
// same results both ways. Since rows share one port and record, input, reports and speed are reset
// before each row. The last tests call the speed and classification helpers directly.
class ModemResponseBothKinds : public ModemTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ModemTest::SetUp();
        OpenModem(GetParam());
    }
};

// A verbal row expects lastCode -1, and a numeric row expects an empty lastResponse. An answer
// that fails to parse as a number leaves both in that state.
struct AnswerRow {
    std::string input;
    uint16_t status;
    int32_t speed;
    std::vector<uint16_t> reported;
    const char* lastResponse;
    int16_t lastCode;
};

// The reports are passed in because Reports() is a protected member of the fixture, out of reach
// of a free function.
void CheckAnswer(const ModemRecord& m, const AnswerRow& row, const std::vector<uint16_t>& reports) {
    SCOPED_TRACE(::testing::PrintToString(base::Text(row.input)));
    EXPECT_EQ(CommStatus, row.status);
    EXPECT_EQ(m.ConnectSpeed, row.speed);
    EXPECT_EQ(reports, row.reported);
    EXPECT_EQ(m.LastResponse.Str(), row.lastResponse);
    EXPECT_EQ(m.LastCode, row.lastCode);
}

TEST_P(ModemResponseBothKinds, VerbalAnswers) {
    const AnswerRow rows[] = {
        {"\r\nCONNECT 2400/ARQ\r\n", 9941, 2400, {}, "CONNECT 2400/ARQ", -1},
        {"\r\nconnect 9600\r\n", 9941, 9600, {}, "connect 9600", -1},
        {"\r\nCONNECT\r\n", 9941, 0, {}, "CONNECT", -1},
        {"\r\nCONNECT 2400 V42\r\n", 9941, 0, {}, "CONNECT 2400 V42", -1},  // not a number after CONNECT
        {"\r\nNO DIALTONE\r\n", 19944, 0, {19944}, "NO DIALTONE", -1},      // found as NO DIAL
        {"\r\nNO TONE\r\n", 19944, 0, {19944}, "NO TONE", -1},
        {"\r\nOK\r\n", 0, 0, {}, "OK", -1},
        {"\r\nRING\r\n", 9942, 0, {}, "RING", -1},
        {"\r\nNO CARRIER\r\n", 19943, 0, {19943}, "NO CARRIER", -1},
        {"\r\nBUSY\r\n", 19945, 0, {19945}, "BUSY", -1},
        {"\r\nNO ANSWER\r\n", 19947, 0, {19947}, "NO ANSWER", -1},
        {"\r\nERROR\r\n", 19950, 0, {19950}, "ERROR", -1},
        {"\r\nVOICE\r\n", 9940, 0, {19940}, "VOICE", -1},
        {"\r\nHELLO THERE\r\n", 9940, 0, {19940}, "HELLO THERE", -1},
        // Classified on the first 30 bytes only.
        {"\r\n" + std::string(29, '-') + " OK\r\n", 9940, 0, {19940}, "-----------------------------", -1},
        // A blank line before the answer is passed over.
        {"\r\n\r\nOK\r\n", 0, 0, {}, "OK", -1},
        // The command echo is skipped.
        {"ATZ\r\r\nOK\r\n", 0, 0, {}, "OK", -1},
    };
    for (const AnswerRow& row : rows) {
        // Bytes left by a failed row would be read as the start of the next answer, and an old
        // speed would pass for a new one.
        RxDiscard(Port());
        Reports().clear();
        M().ConnectSpeed = 0;
        Feed(row.input);
        GetModemResponse(M(), 18);
        CheckAnswer(M(), row, Reports());
        // This includes the line feed after the text, which would otherwise stand in front of the
        // next answer.
        EXPECT_EQ(Port().InCount, 0) << "the whole answer is read";
    }
}

TEST_P(ModemResponseBothKinds, BlankLineWithoutKeepingDelimiters) {
    // A blank line now reads as empty text instead of a bare delimiter, and must still be passed
    // over.
    ClearPortOption(Port(), OPT_KEEP_DELIMITER);
    Feed("\r\n\r\nBUSY\r\n");
    GetModemResponse(M(), 18);
    EXPECT_EQ(CommStatus, 19945);
    EXPECT_EQ(M().LastResponse.Str(), "BUSY");
}

TEST_P(ModemResponseBothKinds, NumericAnswers) {
    // Two kinds of bad answer differ in the final status: 77 is a valid number without an entry
    // and ends as 9940, while 1x does not parse and stays at 19940. Both are reported as 19940.
    const AnswerRow rows[] = {
        {"0\r", 0, 0, {}, "", 0},
        {"5\r", 9941, 1200, {}, "", 5},
        {"10\r", 9941, 2400, {}, "", 10},
        {"1\r", 9941, 0, {}, "", 1},
        {"9\r", 9940, 0, {19940}, "", 9},
        {"3\r", 19943, 0, {19943}, "", 3},
        {"6\r", 19944, 0, {19944}, "", 6},
        {"255\r", 0, 0, {}, "", 255},
        {"77\r", 9940, 0, {19940}, "", 77},      // not in the table
        {"1x\r", 19940, 0, {19940}, "", -1},     // not a number
        {"99999\r", 19940, 0, {19940}, "", -1},  // not a 16-bit number
        {"ATV0\r0\r", 0, 0, {}, "", 0},          // echo first
    };
    for (const AnswerRow& row : rows) {
        RxDiscard(Port());
        Reports().clear();
        M().ConnectSpeed = 0;
        Feed(row.input);
        GetModemResponse(M(), 18);
        CheckAnswer(M(), row, Reports());
        EXPECT_FALSE(M().Verbal);
    }
}

TEST_P(ModemResponseBothKinds, AnswerStartingOtherwiseFlushesTheInput) {
    // The text begins with neither a line end, a digit nor an echoed AT, so the input is thrown
    // away, including what follows the first line.
    Feed("Hello\r\nand more");
    GetModemResponse(M(), 18);
    EXPECT_EQ(CommStatus, 19940);
    EXPECT_EQ(Port().InCount, 0);
}

TEST_P(ModemResponseBothKinds, NoAnswerTimesOut) {
    const int64_t start = NowUs();
    GetModemResponse(M(), 18);
    EXPECT_EQ(CommStatus, 12923);
    // 18 ticks are about 988,657 us, which lies between the two limits.
    EXPECT_GE(NowUs() - start, 900000);
    EXPECT_LE(NowUs() - start, 1100000);
}

TEST_F(ModemTest, ReliableMarkerMarksTheLink) {
    OpenModem();
    Feed("\r\nCONNECT 2400/ARQ\r\n");
    GetModemResponse(M(), 18);
    EXPECT_FALSE(M().Reliable) << "no marker, never found";

    M().ReliableMarker = "/ARQ";
    Feed("\r\nCONNECT 2400/ARQ\r\n");
    GetModemResponse(M(), 18);
    EXPECT_TRUE(M().Reliable);
    // The flag is worked out anew for each connection, so a plain CONNECT must clear what the one
    // before it set.
    Feed("\r\nCONNECT 2400\r\n");
    GetModemResponse(M(), 18);
    EXPECT_FALSE(M().Reliable);
}

TEST_F(ModemTest, ParseConnectSpeedCases) {
    OpenModem();
    struct Row {
        const char* text;
        int32_t speed;
    };
    // The word is found in either case and anywhere in the text. The number may end at a slash, a
    // carriage return, a space or the end; other text after it, or a value too big for 32 bits,
    // gives 0.
    for (const Row& r : {Row{"CONNECT 2400/ARQ", 2400}, Row{"CONNECT", 0}, Row{"CONNECT 9600\rjunk", 9600},
                         Row{"connect  19200 ", 19200}, Row{"RING", 0}, Row{"CONNECT 2400 V42", 0},
                         Row{"CONNECT 99999999999", 0}, Row{"xxCONNECT 14400/LAPM", 14400}})
        EXPECT_EQ(ParseConnectSpeed(M(), r.text), r.speed) << r.text;
}

TEST(ModemTables, SpeedBitsAndClasses) {
    struct Row {
        uint16_t bits;
        int32_t speed;
    };
    // Bit 0 does not disturb a speed, so 0x011 still gives 2400, but two speed bits together, as
    // in 0x018, give 0.
    for (const Row& r : {Row{0x004, 600}, Row{0x008, 1200}, Row{0x010, 2400}, Row{0x020, 4800},
                         Row{0x040, 7200}, Row{0x080, 9600}, Row{0x100, 12000}, Row{0x200, 14400},
                         Row{0x011, 2400}, Row{0x002, 0}, Row{0x018, 0}, Row{0x000, 0}})
        EXPECT_EQ(SpeedFromBits(r.bits), r.speed) << "bits=" << r.bits;

    // ClassifyVerbal is given a bare record without ModemInit, so the response table has to be set
    // by hand. Matching is by contained text: RINGING counts as RING, and text without a match
    // gives 99.
    ModemRecord m;
    m.Responses = HAYES_RESPONSES;
    struct Verbal {
        const char* text;
        uint8_t cls;
    };
    for (const Verbal& v : {Verbal{"OK", 0}, Verbal{"NO DIALTONE", 6}, Verbal{"NO CARRIER", 3},
                            Verbal{"RINGING", 2}, Verbal{"ok", 0}, Verbal{"", 99}, Verbal{"BUSY ERROR", 4}})
        EXPECT_EQ(ClassifyVerbal(m, v.text), v.cls) << v.text;
}

INSTANTIATE_TEST_SUITE_P(Drivers, ModemResponseBothKinds, ::testing::Bool(), KindName);

}  // namespace
}  // namespace comm::fake
