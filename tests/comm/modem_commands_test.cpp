// The modem layer talking to the Hayes modem through the fake port: the
// commands it sends, how it paces them, the answers it gets, the hang-ups.

#include "comm/alloc.h"
#include "comm/timers.h"
#include "modem_fixture.h"

namespace comm::fake {
namespace {

using fixture::CallOutcome;

// Drives the command side of the modem layer and checks the bytes written to the port, their
// timing and the status left in CommStatus. A command is chosen by its table index and given a
// number, where -1 means that no number is appended. The sending call also collects the answer, so
// status, ConnectSpeed and LastResponse can be read as soon as it returns. Answers come from the
// modem joined by AttachHayes; without that call the line stays silent. Port().Put gathers what is
// sent, so it has to be cleared, or the port renewed, before a later command is compared.
constexpr double TICK_US = 1e6 * 92 / 1675;

bool AlwaysAbort() {
    return true;
}

TEST_F(ModemTest, InitFillsTheDefaultsAndDoneReleases) {
    // Plain Open is used because this test makes its own record; OpenModem would already have
    // allocated one before the block count below is taken.
    Open(true);
    const std::size_t blocksBefore = AllocatedBlocks();
    ModemRecord* m = nullptr;
    ModemInit(m, Port());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(m->Port, &Port());
    EXPECT_EQ(m->Prefix.Str(), "AT");
    // The time-outs are in ticks of about 54.9 ms: 182 ticks are about 10 s and 1092 about 60 s.
    EXPECT_EQ(m->ShortTimeout, 182);
    EXPECT_EQ(m->LongTimeout, 1092);
    EXPECT_EQ(m->CommandDelay, 2);
    EXPECT_EQ(m->ResponseEnd, 0x0D);
    EXPECT_EQ(m->LineEnd, 0x0A);
    EXPECT_EQ(m->SpeedEnd, '/');
    EXPECT_EQ(m->CommandEnd, 0x0D);
    EXPECT_TRUE(m->WaitForResponse);
    EXPECT_FALSE(m->Verbal);
    EXPECT_EQ(m->CommandFlags, 0);
    EXPECT_EQ(m->ConnectSpeed, 0);
    EXPECT_FALSE(m->Reliable);
    EXPECT_TRUE(m->ReliableMarker.Empty());
    EXPECT_EQ(m->Commands.size(), 20u);
    EXPECT_EQ(m->Responses.size(), 10u);
    EXPECT_EQ(m->Codes.size(), 12u);
    ModemDone(m);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(AllocatedBlocks(), blocksBefore);
    ModemDone(m);  // none is ignored

    // OpenModem normally installs this hook, and it was not called here. The failed allocation
    // must show in three places: a null record, status 8, and one report of the same code.
    Port().ErrorHook = &RecordReport;
    Reports().clear();
    FailAllocationAfter(1);
    ModemInit(m, Port());
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(CommStatus, 8);
    EXPECT_EQ(Reports(), std::vector<uint16_t>{8});
}

// ATS0 and CR, after a pause of two ticks, one byte every 10 ms.
TEST_F(ModemTest, CommandsArePacedAfterAPause) {
    OpenModem();
    AttachHayes();
    const int64_t start = NowUs();
    SendModemCommand(M(), 11, 0);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(Port().Put, "ATS0\r");
    EXPECT_EQ(hayes_.CommandLines(), std::vector<std::string>{"S0"});
    const std::vector<int64_t>& at = Port().PutTimesUs;
    ASSERT_EQ(at.size(), 5u);
    // Two ticks are 109,850 us, so the first byte comes later than 119,850 us with one 10 ms byte
    // gap added. The upper limit of about 176,776 us leaves a whole tick of room, since a wait
    // counted in ticks can begin partway through one.
    EXPECT_GT(at[0] - start, static_cast<int64_t>(2 * TICK_US) + 10000);
    EXPECT_LT(at[0] - start, static_cast<int64_t>(3 * TICK_US) + 12000);
    for (std::size_t i = 1; i < at.size(); ++i)
        EXPECT_EQ(at[i] - at[i - 1], 10000) << "byte " << i;
    EXPECT_EQ(M().CommandFlags, 0) << "cleared once sent";
}

TEST_F(ModemTest, RepeatCommandHasNeitherPrefixNorEnd) {
    OpenModem();
    AttachHayes();
    // The modem needs a finished command line before there is something for A/ to repeat. It logs
    // the repeated line again, which gives the two E0 entries.
    SendModemCommand(M(), 5, 0);
    ASSERT_EQ(CommStatus, 0);
    Port().Put.clear();
    SendModemCommand(M(), 2, -1);
    EXPECT_EQ(Port().Put, "A/");
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(hayes_.CommandLines(), (std::vector<std::string>{"E0", "E0"}));
}

TEST_F(ModemTest, DialAnswersVerbal) {
    struct Row {
        int16_t number;
        fixture::CallResult result;
        uint16_t status;
        int32_t speed;
        const char* answer;
    };
    const Row rows[] = {
        // 20 s to connect: only the long time-out of the dial command waits that long.
        {7, {CallOutcome::Connect, 2400, true, 20000000}, 9941, 2400, "CONNECT 2400/ARQ"},
        {1, {CallOutcome::Busy, 0, false, 4000000}, 19945, 0, "BUSY"},
        {3, {CallOutcome::NoDialtone, 0, false, 1000000}, 19944, 0, "NO DIALTONE"},
        {4, {CallOutcome::NoCarrier, 0, false, 30000000}, 19943, 0, "NO CARRIER"},
        {2, {CallOutcome::NoAnswer, 0, false, 45000000}, 19947, 0, "NO ANSWER"},
    };
    for (const Row& r : rows) {
        Restart();
        AttachHayes();
        // The result is looked up by the digits dialled, so the key must be the same text that the
        // layer writes after ATD.
        hayes_.SetDialResult(std::to_string(r.number), r.result);
        const int64_t start = NowUs();
        SendModemCommand(M(), 4, r.number);
        EXPECT_EQ(Port().Put, "ATD" + std::to_string(r.number) + "\r") << r.answer;
        EXPECT_EQ(CommStatus, r.status) << r.answer;
        EXPECT_EQ(M().ConnectSpeed, r.speed) << r.answer;
        EXPECT_EQ(M().LastResponse.Str(), r.answer);
        EXPECT_FALSE(M().Reliable) << "no marker set";
        // The 30 s and 45 s rows also outlast the short time-out of about 10 s, yet stay under the
        // long one of about 60 s.
        EXPECT_GE(NowUs() - start, r.result.delayUs) << r.answer;
        EXPECT_EQ(CarrierDetect(Port()), r.status == 9941) << r.answer;
    }
}

TEST_F(ModemTest, DialAnswersNumeric) {
    struct Row {
        int16_t number;  // -1: the modem's default call
        int32_t callSpeed;
        uint16_t status;
        int32_t speed;
        std::vector<uint16_t> reported;
    };
    const Row rows[] = {
        {5, 1200, 9941, 1200, {}},
        {-1, 2400, 9941, 2400, {}},  // code 10
        {6, 300, 9941, 0, {}},       // code 1
        {9, 600, 9940, 0, {19940}},  // code 9 has no class
    };
    for (const Row& r : rows) {
        Restart();
        AttachHayes();
        // With -1 no digits are sent and the default result from AttachHayes applies: 2400 without
        // error correction.
        if (r.number >= 0)
            hayes_.SetDialResult(std::to_string(r.number), {CallOutcome::Connect, r.callSpeed});
        SendModemCommand(M(), 14, 0);
        ASSERT_EQ(CommStatus, 0) << "ATV0 itself is answered 0";
        Reports().clear();
        SendModemCommand(M(), 4, r.number);
        EXPECT_EQ(CommStatus, r.status) << "speed " << r.callSpeed;
        EXPECT_EQ(M().ConnectSpeed, r.speed) << "speed " << r.callSpeed;
        // For code 9 the hook is given 19940 while CommStatus ends as 9940, so both values have to
        // be checked.
        EXPECT_EQ(Reports(), r.reported) << "speed " << r.callSpeed;
        EXPECT_FALSE(M().Verbal);
    }
}

TEST_F(ModemTest, RingThenAnswer) {
    OpenModem();
    AttachHayes();
    hayes_.SetIncomingCall({CallOutcome::Connect, 9600, false, 5000000});
    hayes_.Ring(NowUs());
    // No command is sent here: the layer just reads what the modem says on its own. That is why
    // Put holds nothing but ATA further down.
    GetModemResponse(M(), 182);
    EXPECT_EQ(CommStatus, 9942);
    EXPECT_EQ(M().LastResponse.Str(), "RING");
    SendModemCommand(M(), 1, -1);
    EXPECT_EQ(Port().Put, "ATA\r");
    EXPECT_EQ(CommStatus, 9941);
    EXPECT_EQ(M().ConnectSpeed, 9600);
    EXPECT_TRUE(CarrierDetect(Port()));
}

TEST_F(ModemTest, HangUpByDroppingDtr) {
    OpenModem();
    AttachHayes();
    SendModemCommand(M(), 4, -1);
    ASSERT_EQ(CommStatus, 9941);
    const int64_t start = NowUs();
    // The last argument picks the method: true drops DTR, false sends the escape and then the H
    // command.
    ModemHangUp(M(), 0, true);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(M().ConnectSpeed, 0);
    // Eight ticks are about 439 ms, well over the 50 ms for which the simulated modem must see DTR
    // down before it hangs up.
    EXPECT_GE(NowUs() - start, static_cast<int64_t>(8 * TICK_US));
    EXPECT_FALSE(hayes_.Carrier());
    EXPECT_EQ(hayes_.HangUps(), 1);
    EXPECT_TRUE(Far().Dtr()) << "DTR is up again for the next call";
    // One more service point lets the modem's loss of carrier reach the port before it is read.
    pc::Idle();
    EXPECT_FALSE(CarrierDetect(Port()));
}

TEST_F(ModemTest, HangUpByEscapeAndTheHCommand) {
    OpenModem();
    AttachHayes();
    SendModemCommand(M(), 4, -1);
    ASSERT_EQ(CommStatus, 9941);
    Port().Put.clear();
    ModemHangUp(M(), 0, false);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(Port().Put, "+++ATH0\r");
    EXPECT_EQ(hayes_.RemoteReceived(), "+++") << "only the escape went to the far party";
    EXPECT_FALSE(hayes_.Carrier());
    EXPECT_EQ(M().ConnectSpeed, 0);
    EXPECT_TRUE(M().WaitForResponse);
}

// With a far party that echoes, the "+++" comes back before the modem's OK,
// so the escape finds its echo and then the answer.
TEST_F(ModemTest, EscapeToCommandState) {
    OpenModem();
    AttachHayes();
    hayes_.SetRemoteEcho(true);
    SendModemCommand(M(), 4, -1);
    ASSERT_EQ(CommStatus, 9941);
    ModemEscape(M());
    EXPECT_EQ(CommStatus, 0);
    EXPECT_FALSE(hayes_.Online());
    EXPECT_TRUE(hayes_.Carrier()) << "the call is still up";
    EXPECT_TRUE(M().WaitForResponse) << "put back after the escape";
}

TEST_F(ModemTest, CommandFailures) {
    OpenModem();
    AttachHayes();

    SendModemCommand(M(), 18, 0);
    EXPECT_EQ(CommStatus, 12931) << "no command 18";
    EXPECT_EQ(Port().Put, "");

    // ATJ is passed as raw text without a carriage return, so this flag has to supply the end; the
    // modem does not act on an unfinished line.
    M().CommandFlags = MCF_END;
    SendAndWait(M(), "ATJ");
    EXPECT_EQ(CommStatus, 19950) << "the modem answers ERROR";

    // The table has 20 entries and the escape is the last, so cutting it to 19 makes the lookup
    // fail. The full table must be put back for the steps that follow on the same record.
    M().Commands = HAYES_COMMANDS.first(19);
    ModemEscape(M());
    EXPECT_EQ(CommStatus, 12931) << "no escape in the table";
    EXPECT_TRUE(M().WaitForResponse);
    M().Commands = HAYES_COMMANDS;

    Port().Put.clear();
    SetAbortCheck(Port(), &AlwaysAbort);
    SendModemCommand(M(), 5, 0);
    EXPECT_EQ(CommStatus, 12926) << "aborted in the pause";
    EXPECT_EQ(Port().Put, "") << "nothing sent after an abort";
    SetAbortCheck(Port(), nullptr);

    // A port that refuses the first byte: the rest is not sent and no answer
    // is waited for.
    Port().TxPerPump = 0;
    // Since nothing drains, these bytes stay queued and take up the room that the next command
    // would need.
    TxPutString(Port(), std::string(512, 'f'));
    Port().Put.clear();
    const int64_t start = NowUs();
    SendModemCommand(M(), 5, 0);
    EXPECT_EQ(CommStatus, 12921);
    // Half a second is far below the short time-out of about 10 s, so a wait for an answer would
    // show up here.
    EXPECT_LT(NowUs() - start, 500000);
}

TEST_F(ModemTest, NoModemOnTheLine) {
    OpenModem();
    const int64_t start = NowUs();
    SendModemCommand(M(), 5, 1);
    EXPECT_EQ(CommStatus, 12923);
    // The command itself goes out; it is the missing answer that uses up the full 182 ticks, about
    // 9.996 s, and gives 12923.
    EXPECT_GE(NowUs() - start, static_cast<int64_t>(182 * TICK_US));

    // With this off, success means just that the bytes were sent, so the same silent line now
    // gives 0.
    M().WaitForResponse = false;
    Port().Put.clear();
    SendModemCommand(M(), 5, 1);
    EXPECT_EQ(CommStatus, 0) << "not asked to wait";
    EXPECT_EQ(Port().Put, "ATE1\r");
}

}  // namespace
}  // namespace comm::fake
