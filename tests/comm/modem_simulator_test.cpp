// The Hayes modem fixture on its own: scripts of timed inputs and the bytes
// and line state they must produce. The modem layer's tests rely on this
// behaving like a modem, so it is pinned down first.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "hayes_modem.h"
#include "pc/lines/loopback.h"
#include "support.h"

namespace comm::fixture {
namespace {

// Runs the simulated Hayes modem through scripts of timed events and compares its output, line
// state and the bytes passed to the far party. Time reaches the modem as an argument of each call,
// so a delayed answer appears when a later step carries the clock past its due time. RunScript
// turns steps into calls and gathers the output after each one. Scripts that need a call in
// progress build on Connected and CONNECTED, which must agree with each other. The closing test
// joins the modem to a loopback line and uses the machine's clock instead.
enum class Kind { Dte, DtrOff, DtrOn, Ring, Remote, RemoteHangUp, Tick };

// Times are in milliseconds from the start of the script and are written in rising order. The
// bytes matter for Dte and Remote steps; the other kinds ignore them. Two ticks 1 ms apart pin a
// limit from both sides.
struct Step {
    int64_t atMs;
    Kind kind;
    std::string bytes = {};
};

// A script that leaves remote out still makes a demand: the far party must have received nothing.
// Carrier and online are separate because a call can stay up while the modem is back in command
// state.
struct Script {
    const char* name;
    std::vector<Step> steps;
    std::string output;
    bool carrier;
    bool online;
    std::string remote = {};  // what the far party received
};

// Echo off, then a call up at 2400 by 3.1 s.
std::vector<Step> Connected(std::vector<Step> more) {
    // ATD without a number gets the default result, due 3000 ms after it is sent at 100 ms, hence
    // the tick at 3100. Added steps must come after that time.
    std::vector<Step> steps = {{0, Kind::Dte, "ATE0\r"}, {100, Kind::Dte, "ATD\r"}, {3100, Kind::Tick}};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}
// ATE0 is echoed because echo is still on while it is typed; ATD is not.
const std::string CONNECTED = "ATE0\r\r\nOK\r\n\r\nCONNECT 2400\r\n";

// Output is added to the string, not replaced, so the caller must start with an empty one.
void RunScript(HayesModem& modem, const std::vector<Step>& steps, std::string& output) {
    for (const Step& s : steps) {
        // The modem counts in microseconds.
        const int64_t us = s.atMs * 1000;
        switch (s.kind) {
        case Kind::Dte: modem.FromDte(s.bytes, us); break;
        case Kind::DtrOff: modem.SetDtr(false, us); break;
        case Kind::DtrOn: modem.SetDtr(true, us); break;
        case Kind::Ring: modem.Ring(us); break;
        case Kind::Remote: modem.FromRemote(s.bytes, us); break;
        case Kind::RemoteHangUp: modem.RemoteHangUp(us); break;
        case Kind::Tick: modem.Advance(us); break;
        }
        // Taken after each step, so that the pieces join in the order in which the modem produced
        // them.
        output += modem.TakeOutput();
    }
}

// Each short number stands for one outcome, so a script chooses its result by what it dials. The 2
// s and 3 s delays fix the tick times in the scripts: ATD1 at 0 is answered BUSY at 2000. Speeds
// 1200, 300 and 600 are there for their separate answers, such as plain CONNECT for 300.
HayesModem WorldModem() {
    HayesModem modem;
    modem.SetDefaultDialResult({CallOutcome::Connect, 2400, false, 3000000});
    modem.SetDialResult("5551234", {CallOutcome::Connect, 2400, true, 3000000});
    modem.SetDialResult("1", {CallOutcome::Busy, 0, false, 2000000});
    modem.SetDialResult("2", {CallOutcome::NoAnswer, 0, false, 2000000});
    modem.SetDialResult("3", {CallOutcome::NoDialtone, 0, false, 2000000});
    modem.SetDialResult("4", {CallOutcome::NoCarrier, 0, false, 2000000});
    modem.SetDialResult("5", {CallOutcome::Connect, 1200, false, 2000000});
    modem.SetDialResult("6", {CallOutcome::Connect, 300, false, 2000000});
    modem.SetDialResult("9", {CallOutcome::Connect, 600, false, 2000000});
    modem.SetIncomingCall({CallOutcome::Connect, 9600, false, 2000000});
    return modem;
}

TEST(HayesModemScripts, Cases) {
    // Limits the scripts rely on: the escape needs 1000 ms of silence on both sides, so a last
    // plus at 4220 is answered at 5220 and not at 5219, while pluses 500 ms after an x are plain
    // data. DTR must stay down for 50 ms: a drop at 4000 is still ignored at 4049 and hangs up at
    // 4050. ATA with nobody calling gives up after 30 s, from 10 to 30010. With S0=2 the ring at
    // 6000 is answered and connects at 8000. Verbal answers are framed by CR LF, numeric ones just
    // end in CR.
    const Script scripts[] = {
        {"AT with echo", {{0, Kind::Dte, "AT\r"}}, "AT\r\r\nOK\r\n", false, false},
        {"lower case and spaces", {{0, Kind::Dte, "at e1 v1\r"}}, "at e1 v1\r\r\nOK\r\n", false, false},
        {"bytes before AT are not a command", {{0, Kind::Dte, "xyzAT\r"}}, "xyzAT\r\r\nOK\r\n", false, false},
        {"echo off",
         {{0, Kind::Dte, "ATE0\r"}, {10, Kind::Dte, "AT\r"}},
         "ATE0\r\r\nOK\r\n\r\nOK\r\n",
         false,
         false},
        {"numeric answers",
         {{0, Kind::Dte, "ATE0V0\r"}, {10, Kind::Dte, "ATJ\r"}},
         "ATE0V0\r0\r4\r",
         false,
         false},
        {"unknown command", {{0, Kind::Dte, "ATJ\r"}}, "ATJ\r\r\nERROR\r\n", false, false},
        {"bad value", {{0, Kind::Dte, "ATE2\r"}}, "ATE2\r\r\nERROR\r\n", false, false},
        {"quiet", {{0, Kind::Dte, "ATQ1\r"}, {10, Kind::Dte, "ATE0\r"}}, "ATQ1\rATE0\r", false, false},
        {"backspace edits the line", {{0, Kind::Dte, "ATEX\b0\r"}}, "ATEX\b0\r\r\nOK\r\n", false, false},
        {"S register set and query",
         {{0, Kind::Dte, "ATS0=3S0?\r"}},
         "ATS0=3S0?\r\r\n003\r\n\r\nOK\r\n",
         false,
         false},
        {"S register selected then read",
         {{0, Kind::Dte, "ATS12=40S12?\r"}},
         "ATS12=40S12?\r\r\n040\r\n\r\nOK\r\n",
         false,
         false},
        {"A/ repeats the last line",
         {{0, Kind::Dte, "ATE0S7=5\r"}, {10, Kind::Dte, "A/"}},
         "ATE0S7=5\r\r\nOK\r\n\r\nOK\r\n",
         false,
         false},
        {"A/ with echo on is echoed, then answered",
         {{0, Kind::Dte, "ATS7=5\r"}, {10, Kind::Dte, "A/"}},
         "ATS7=5\r\r\nOK\r\nA/\r\nOK\r\n",
         false,
         false},

        {"dial connects after its delay, error-corrected",
         {{0, Kind::Dte, "ATE0\r"},
          {10, Kind::Dte, "ATDT555-1234\r"},
          {3009, Kind::Tick},
          {3010, Kind::Tick}},
         "ATE0\r\r\nOK\r\n\r\nCONNECT 2400/ARQ\r\n",
         true,
         true},
        {"busy", {{0, Kind::Dte, "ATD1\r"}, {2000, Kind::Tick}}, "ATD1\r\r\nBUSY\r\n", false, false},
        {"no answer",
         {{0, Kind::Dte, "ATD2\r"}, {2000, Kind::Tick}},
         "ATD2\r\r\nNO ANSWER\r\n",
         false,
         false},
        {"no dial tone",
         {{0, Kind::Dte, "ATD3\r"}, {2000, Kind::Tick}},
         "ATD3\r\r\nNO DIALTONE\r\n",
         false,
         false},
        {"no carrier",
         {{0, Kind::Dte, "ATD4\r"}, {2000, Kind::Tick}},
         "ATD4\r\r\nNO CARRIER\r\n",
         false,
         false},
        {"300 bps is plain CONNECT",
         {{0, Kind::Dte, "ATD6\r"}, {2000, Kind::Tick}},
         "ATD6\r\r\nCONNECT\r\n",
         true,
         true},
        {"numeric 1200",
         {{0, Kind::Dte, "ATE0V0\r"}, {0, Kind::Dte, "ATD5\r"}, {2000, Kind::Tick}},
         "ATE0V0\r0\r5\r",
         true,
         true},
        {"numeric 600",
         {{0, Kind::Dte, "ATE0V0\r"}, {0, Kind::Dte, "ATD9\r"}, {2000, Kind::Tick}},
         "ATE0V0\r0\r9\r",
         true,
         true},
        {"a key aborts the dial",
         {{0, Kind::Dte, "ATE0\r"}, {10, Kind::Dte, "ATD\r"}, {1000, Kind::Dte, " "}, {5000, Kind::Tick}},
         "ATE0\r\r\nOK\r\n\r\nNO CARRIER\r\n",
         false,
         false},

        {"ring and answer",
         {{0, Kind::Dte, "ATE0\r"}, {10, Kind::Ring}, {100, Kind::Dte, "ATA\r"}, {2100, Kind::Tick}},
         "ATE0\r\r\nOK\r\n\r\nRING\r\n\r\nCONNECT 9600\r\n",
         true,
         true},
        {"auto-answer on the second ring",
         {{0, Kind::Dte, "ATE0S0=2\r"}, {10, Kind::Ring}, {6000, Kind::Ring}, {8000, Kind::Tick}},
         "ATE0S0=2\r\r\nOK\r\n\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 9600\r\n",
         true,
         true},
        {"answer with nobody calling",
         {{0, Kind::Dte, "ATE0\r"}, {10, Kind::Dte, "ATA\r"}, {30009, Kind::Tick}, {30010, Kind::Tick}},
         "ATE0\r\r\nOK\r\n\r\nNO CARRIER\r\n",
         false,
         false},

        {"data both ways", Connected({{3200, Kind::Dte, "hello"}, {3300, Kind::Remote, "hi there"}}),
         CONNECTED + "hi there", true, true, "hello"},
        {"escape with the guard time on both sides",
         Connected({{4200, Kind::Dte, "+"},
                    {4210, Kind::Dte, "+"},
                    {4220, Kind::Dte, "+"},
                    {5219, Kind::Tick},
                    {5220, Kind::Tick}}),
         CONNECTED + "\r\nOK\r\n", true, false, "+++"},
        {"escape too soon after data is data",
         Connected({{4200, Kind::Dte, "x"},
                    {4700, Kind::Dte, "+"},
                    {4710, Kind::Dte, "+"},
                    {4720, Kind::Dte, "+"},
                    {7000, Kind::Tick}}),
         CONNECTED, true, true, "x+++"},
        {"data after the escape cancels it",
         Connected({{4200, Kind::Dte, "+++"}, {4800, Kind::Dte, "y"}, {7000, Kind::Tick}}), CONNECTED, true,
         true, "+++y"},
        {"four pluses are data", Connected({{4200, Kind::Dte, "++++"}, {7000, Kind::Tick}}), CONNECTED, true,
         true, "++++"},
        {"escape, then back online",
         Connected({{4200, Kind::Dte, "+++"}, {5300, Kind::Tick}, {5400, Kind::Dte, "ATO\r"}}),
         CONNECTED + "\r\nOK\r\n\r\nCONNECT 2400\r\n", true, true, "+++"},
        {"escape, then hang up",
         Connected({{4200, Kind::Dte, "+++"}, {5300, Kind::Tick}, {5400, Kind::Dte, "ATH0\r"}}),
         CONNECTED + "\r\nOK\r\n\r\nOK\r\n", false, false, "+++"},
        {"remote hangs up", Connected({{5000, Kind::RemoteHangUp}}), CONNECTED + "\r\nNO CARRIER\r\n", false,
         false},

        {"DTR blip is ignored", Connected({{4000, Kind::DtrOff}, {4040, Kind::DtrOn}, {5000, Kind::Tick}}),
         CONNECTED, true, true},
        {"DTR drop hangs up",
         Connected({{4000, Kind::DtrOff}, {4049, Kind::Tick}, {4050, Kind::Tick}, {4500, Kind::DtrOn}}),
         CONNECTED + "\r\nNO CARRIER\r\n", false, false},
        {"no commands while DTR is down",
         {{0, Kind::DtrOff}, {100, Kind::Dte, "AT\r"}, {200, Kind::DtrOn}, {300, Kind::Dte, "AT\r"}},
         "AT\r\r\nOK\r\n",
         false,
         false},
        {"&D0 ignores DTR",
         {{0, Kind::Dte, "ATE0&D0\r"},
          {100, Kind::Dte, "ATD\r"},
          {3100, Kind::DtrOff},
          {4000, Kind::Tick},
          {4100, Kind::Dte, "z"}},
         "ATE0&D0\r\r\nOK\r\n\r\nCONNECT 2400\r\n",
         true,
         true,
         "z"},
        {"&D1 drops to command state",
         {{0, Kind::Dte, "ATE0&D1\r"}, {100, Kind::Dte, "ATD\r"}, {3100, Kind::DtrOff}, {4000, Kind::Tick}},
         "ATE0&D1\r\r\nOK\r\n\r\nCONNECT 2400\r\n\r\nOK\r\n",
         true,
         false},
    };
    for (const Script& s : scripts) {
        // Echo, answer form, registers and the repeatable last line are kept in the modem, so a
        // shared one would let a script change the next.
        HayesModem modem = WorldModem();
        std::string output;
        RunScript(modem, s.steps, output);
        EXPECT_EQ(base::Text(output), base::Text(s.output)) << s.name;
        EXPECT_EQ(modem.Carrier(), s.carrier) << s.name;
        EXPECT_EQ(modem.Online(), s.online) << s.name;
        EXPECT_EQ(modem.RemoteReceived(), s.remote) << s.name;
    }
}

TEST(HayesModemScripts, KeepsWhatWasDialledAndTyped) {
    HayesModem modem = WorldModem();
    // Dialled keeps just the digits, without the T, space and dash, while the command log keeps
    // the line as typed after AT.
    modem.FromDte("ATDT 555-1234\r", 0);
    EXPECT_EQ(modem.Dialled(), "5551234");
    // A byte that arrives during a dial ends it, so this one is spent on that and the command
    // after it is read whole.
    modem.FromDte("x", 10);  // gives up the dial
    // A/ needs no carriage return and is logged as the line it repeats, so S7=9 appears twice.
    modem.FromDte("ATS7=9\rA/", 20);
    const std::vector<std::string> want = {"DT 555-1234", "S7=9", "S7=9"};
    EXPECT_EQ(modem.CommandLines(), want);
}

// The adapter on a loopback line, driven from the line's device side as a
// UART would: bytes out, answers back, DTR in, carrier out.
class ModemLinkTest : public testing_support::SimulatedMachine {};

TEST_F(ModemLinkTest, ServesTheModemAtTheFarEndOfALoopbackLine) {
    pc::LoopbackLine line;
    HayesModem modem = WorldModem();
    ModemLink<pc::LoopbackLine> link(modem, line);
    // Empties the line and returns what came since the last call, so each check below sees just
    // the new bytes.
    auto received = [&] {
        std::string got;
        uint8_t byte = 0, errors = 0;
        while (line.Receive(byte, errors))
            got.push_back(static_cast<char>(byte));
        return got;
    };
    // The modem takes no commands while DTR is down, so it is raised before the first byte.
    line.SetDtr(true);
    for (char c : std::string("ATE0\r"))
        line.Send(static_cast<uint8_t>(c));
    // The link does its work at service points: here it hands the bytes to the modem and brings
    // the answer back.
    pc::Idle();
    EXPECT_EQ(received(), "ATE0\r\r\nOK\r\n");
    EXPECT_FALSE(line.Inputs().dcd);

    for (char c : std::string("ATD\r"))
        line.Send(static_cast<uint8_t>(c));
    // This service point delivers ATD and so starts the 3 s delay. The clock is moved after it,
    // and a second one fetches the answer that has come due.
    pc::Idle();
    Clock().AdvanceMs(3000);
    pc::Idle();
    EXPECT_EQ(received(), "\r\nCONNECT 2400\r\n");
    EXPECT_TRUE(line.Inputs().dcd);

    line.SetDtr(false);
    // The modem has to see the drop before the clock moves. Were this left out, it would learn of
    // it after the 100 ms and count its 50 ms from there.
    pc::Idle();
    Clock().AdvanceMs(100);
    pc::Idle();
    EXPECT_EQ(received(), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(line.Inputs().dcd);
    EXPECT_EQ(modem.HangUps(), 1);
}

}  // namespace
}  // namespace comm::fixture
