// The exit procedure's fault report and the fatal start-up report. The runs
// that end the program do so in a forked child, with the caller on a socket
// whose other end the test reads.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "comm/port_io.h"
#include "core_fixture.h"
#include "kit/core/termination.h"
#include "pc/bios/speaker.h"
#include "pc/core/machine.h"
#include "runtime/files.h"

namespace {

using core_testing::KitCore;
using core_testing::RunInChild;
using core_testing::ScreenRow;
using core_testing::SetParameters;
using kit::KitState;

struct FaultCase {
    uint8_t number;
    const char* cls;
    const char* text;
};

const FaultCase FAULT_CASES[] = {
    {0, "UNKNOWN ERROR", "Unkown."},
    {1, "DOS ERROR", "Unkown."},
    {2, "DOS ERROR", "File not found"},
    {17, "DOS ERROR", "Can't rename across drives"},
    {32, "DOS ERROR", "Unkown."},
    {99, "DOS ERROR", "Unkown."},
    {100, "I/O ERROR", "Disk read error, read past eof on Typed File"},
    {103, "I/O ERROR", "File not open"},
    {106, "I/O ERROR", "Bad numeric format"},
    {149, "I/O ERROR", "Unkown."},
    {150, "CRITICAL ERROR", "Disk is write-protected"},
    {162, "CRITICAL ERROR", "Hardware failure"},
    {199, "CRITICAL ERROR", "Unkown."},
    {200, "FATAL ERROR", "Division by zero"},
    {203, "FATAL ERROR", "Heap overflow (Not enough memory to run)"},
    {207, "FATAL ERROR", "Bad floating point operation"},
    {249, "FATAL ERROR", "Unkown."},
    {250, "UNKNOWN ERROR", "Unkown."},
    {255, "UNKNOWN ERROR", "Unkown."},
};

TEST(RuntimeErrorTexts, EachNumberHasItsClassAndText) {
    for (const FaultCase& c : FAULT_CASES) {
        SCOPED_TRACE("fault " + std::to_string(c.number));
        EXPECT_STREQ(kit::RuntimeErrorClass(c.number), c.cls);
        EXPECT_STREQ(kit::RuntimeErrorText(c.number), c.text);
    }
}

class Termination : public KitCore {};

TEST_F(Termination, DescriptionNamesClassTextAndLocation) {
    runtime::ErrorAddr = {0x12AB, 0x00F0};
    kit::DescribeRuntimeError(250);
    runtime::ErrorAddr = {};
    EXPECT_EQ(ScreenRow(1), "  UNKNOWN ERROR: Unkown. at 12AB:00F0");
}

// A connection whose door end goes to the child's COM2 line while the
// caller's end stays here.
class CallerSocket {
public:
    CallerSocket() { EXPECT_TRUE(core_testing::LoopbackConnection(fds_[0], fds_[1])); }
    ~CallerSocket() {
        CloseCallerEnd();
        close(fds_[1]);
    }
    CallerSocket(const CallerSocket&) = delete;
    CallerSocket& operator=(const CallerSocket&) = delete;
    // The caller hangs up (once every process has let go of this end).
    void CloseCallerEnd() {
        if (fds_[0] >= 0) close(fds_[0]);
        fds_[0] = -1;
    }
    std::string LineForm() const { return "fd:" + std::to_string(fds_[1]); }
    // Takes what the door has sent so far, waiting a moment for more. The
    // door sends byte by byte, so the socket must be read while it runs.
    void Collect() {
        if (fds_[0] < 0) return;
        pollfd p{fds_[0], POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) return;
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(fds_[0], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            received_.append(buf, static_cast<std::size_t>(n));
        }
    }
    const std::string& Received() {
        Collect();
        return received_;
    }

private:
    int fds_[2] = {-1, -1};
    std::string received_;
};

std::string Lines(std::initializer_list<std::string> lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

// The door's code fails on a file it never opened: the caller and the local
// screen get the report, the host its records, and the program ends as a
// normal one. On a line paced at its character rate too: the exit lets the
// report go out before it lets go of the port.
class FaultReport : public Termination, public ::testing::WithParamInterface<bool> {};

TEST_P(FaultReport, FileNotOpenFaultIsReportedToTheCallerAndEndsWithCodeZero) {
    CallerSocket caller;
    const std::string dropBefore = node.Read("VLMDOOR.DA1");
    const std::string dump = node.File("screen");
    const core_testing::ChildResult child = RunInChild(
        [&] {
            settings.com[1] = caller.LineForm();
            settings.pace = GetParam();
            settings.screenDump = dump;
            Restart();
            SetParameters({"-N1"});
            kit::KitStartUp();
            runtime::FileRec neverOpened;
            runtime::Assign(neverOpened, "NOWHERE.DAT");
            runtime::Close(neverOpened);
        },
        [&] { caller.Collect(); });
    EXPECT_EQ(child.exitCode, 0);

    const std::string received = caller.Received();
    const std::size_t start = received.find("\x1b[2J");
    ASSERT_NE(start, std::string::npos) << received;
    const std::string report = received.substr(start);
    const std::string head =
        "\x1b[2J" +
        Lines({"", "", "", kit::FAULT_REPORT_TITLE, "", kit::FAULT_REPORT_NOTICE[0],
               kit::FAULT_REPORT_NOTICE[1], kit::FAULT_REPORT_NOTICE[2], "", kit::FAULT_REPORT_HEAD_RULE});
    ASSERT_EQ(report.substr(0, head.size()), head);
    const std::string rest = report.substr(head.size());
    const std::regex describe("  I/O ERROR: File not open at [0-9A-F]{4}:[0-9A-F]{4}\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rest, m, describe)) << rest;
    EXPECT_EQ(m.position(0), 0);
    EXPECT_EQ(m.suffix().str(), Lines({kit::FAULT_REPORT_FOOT_RULE, "", ""}));

    // The same report on the local screen, from the top after the clear.
    const std::string screen = testing_support::ReadFile(dump + ".bin");
    ASSERT_EQ(screen.size(), 25u * 160u);
    auto row = [&](int r) {
        std::string text;
        for (int c = 0; c < 80; ++c)
            text += screen[static_cast<std::size_t>((r - 1) * 160 + c * 2)];
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(row(4), kit::FAULT_REPORT_TITLE);
    EXPECT_EQ(row(6), kit::FAULT_REPORT_NOTICE[0]);
    EXPECT_EQ(row(10), kit::FAULT_REPORT_HEAD_RULE);
    EXPECT_TRUE(
        std::regex_match(row(11), std::regex("  I/O ERROR: File not open at [0-9A-F]{4}:[0-9A-F]{4}")))
        << row(11);
    EXPECT_EQ(row(12), kit::FAULT_REPORT_FOOT_RULE);

    // The records went back as well: only the minutes left may differ.
    const std::string dropAfter = node.Read("VLMDOOR.DA1");
    ASSERT_EQ(dropAfter.size(), dropBefore.size());
    EXPECT_EQ(dropAfter.substr(0, 1317), dropBefore.substr(0, 1317));
    EXPECT_EQ(dropAfter.substr(1319), dropBefore.substr(1319));
}

INSTANTIATE_TEST_SUITE_P(Lines, FaultReport, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Paced" : "Unpaced"); });

// The caller has gone by the time the fault is reported: the report is made
// on the local screen, the rest of the exit still runs, and the host hears
// of the lost carrier.
TEST_F(Termination, FaultAfterTheCallerHasGoneIsReportedLocallyAndEndsWithCarrierLost) {
    CallerSocket caller;
    const std::string dump = node.File("screen");
    const core_testing::ChildResult child = RunInChild(
        [&] {
            settings.com[1] = caller.LineForm();
            settings.screenDump = dump;
            Restart();
            SetParameters({"-N1"});
            kit::KitStartUp();
            caller.CloseCallerEnd();
            // Until the line has noticed.
            for (int i = 0; i < 100000 && comm::CarrierDetect(*KitState.Port); ++i)
                pc::Idle();
            runtime::RunError(204);
        },
        [&] {
            caller.CloseCallerEnd();
            usleep(1000);
        });
    EXPECT_EQ(child.exitCode, 99);
    const std::string screen = testing_support::ReadFile(dump);
    EXPECT_NE(screen.find("FATAL ERROR: Bad pointer operation at "), std::string::npos);
    EXPECT_NE(screen.find("No carrier..., Exiting with error level 99."), std::string::npos);
}

// A port that cannot be opened: a blank line, the text with a beep, the
// error code; the status modulo 256 is the exit code.
TEST_F(Termination, PortThatFailsToOpenIsReportedWithABeep) {
    const std::string dump = node.File("screen");
    const std::string tones = node.File("tones");
    const core_testing::ChildResult child = RunInChild([&] {
        settings.screenDump = dump;
        Restart();
        // Linked before the toolkit's exit procedure, so it runs after it.
        static std::string toneFile;
        toneFile = tones;
        runtime::ExitProc = [] {
            testing_support::WriteFile(toneFile, std::to_string(pc::speaker::ToneLog().size()));
        };
        pc::speaker::ClearToneLog();
        SetParameters({"-N1"});
        kit::KitStartUp();
    });
    // No UART at COM2: 8906 modulo 256.
    EXPECT_EQ(child.exitCode, 8906 % 256);
    EXPECT_NE(testing_support::ReadFile(tones), "0");
    const std::string screen = testing_support::ReadFile(dump);
    EXPECT_NE(screen.find(std::string(80, ' ') + "\nFailed to open port..." + std::string(58, ' ') +
                          "\nError code: 202"),
              std::string::npos)
        << screen;
}

}  // namespace
