// The door as the host runs it: the real program on a temporary node folder,
// headless, on a simulated clock, with the caller on a socket the test holds.
// What counts is what the host sees: the exit code, the local screen at the
// end, the caller's bytes, whether the call is still up, and the records
// written back.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door/banner.h"
#include "kit/core/startup.h"
#include "support.h"
#include "tests/kit/core_fixture.h"

namespace {

using core_testing::NodeFolder;
using testing_support::ProcessResult;

constexpr std::size_t MINUTES_LEFT_OFFSET = 1317;
// How long a door that cannot hear its caller is left running.
constexpr int DEAF_DOOR_SECONDS = 3;

// The caller's end of a connection; the door gets the other end as its COM2
// line (and the test keeps a copy of that end, as a host does, so the call
// ends only if the door hangs up). The caller's bytes are read while the
// door runs, and a key given to StartReading is typed again and again, so
// whichever wait of the door's reads keys gets one.
class Caller {
public:
    Caller() { EXPECT_TRUE(core_testing::LoopbackConnection(fds_[0], fds_[1])); }
    ~Caller() {
        StopReading();
        HangUp();
        close(fds_[1]);
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    std::string LineForm() const { return "fd:" + std::to_string(fds_[1]); }
    void Type(const std::string& keys) const { send(fds_[0], keys.data(), keys.size(), MSG_NOSIGNAL); }
    // The caller is gone before the door starts.
    void HangUp() {
        if (fds_[0] >= 0) close(fds_[0]);
        fds_[0] = -1;
    }
    void StartReading(const std::string& key = {}) {
        reader_ = std::thread([this, key] {
            char buf[4096];
            auto nextKey = std::chrono::steady_clock::now();
            while (!stop_) {
                if (!key.empty() && std::chrono::steady_clock::now() >= nextKey) {
                    Type(key);
                    nextKey += std::chrono::milliseconds(100);
                }
                pollfd p{fds_[0], POLLIN, 0};
                if (poll(&p, 1, 10) <= 0) continue;
                const ssize_t n = recv(fds_[0], buf, sizeof buf, MSG_DONTWAIT);
                const std::lock_guard<std::mutex> lock(mutex_);
                if (n > 0) received_.append(buf, static_cast<std::size_t>(n));
                if (n == 0) {
                    ended_ = true;
                    return;
                }
            }
        });
    }
    // Stops after a last look, so bytes and a hang-up that were on their way
    // are seen.
    void StopReading() {
        if (!reader_.joinable()) return;
        usleep(50 * 1000);
        stop_ = true;
        reader_.join();
    }
    std::string Received() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    bool CallEnded() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

private:
    int fds_[2] = {-1, -1};
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    bool ended_ = false;
};

struct DoorRun {
    ProcessResult process;
    std::string screen;  // video memory: character and attribute per cell

    // Row r (1-based) as code page 437 characters, all 80 columns.
    std::string Row(int r) const {
        std::string text;
        for (int c = 0; c < 80; ++c) {
            const std::size_t at = static_cast<std::size_t>((r - 1) * 160 + c * 2);
            text += at < screen.size() ? screen[at] : '?';
        }
        return text;
    }
    std::string TrimmedRow(int r) const {
        std::string text = Row(r);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    uint8_t Attribute(int r, int c) const {
        const std::size_t at = static_cast<std::size_t>((r - 1) * 160 + (c - 1) * 2 + 1);
        return at < screen.size() ? static_cast<uint8_t>(screen[at]) : 0;
    }
    bool Shows(const std::string& text) const {
        for (int r = 1; r <= 25; ++r)
            if (Row(r).find(text) != std::string::npos) return true;
        return false;
    }
};

DoorRun RunDoor(const NodeFolder& node, const std::vector<std::string>& parameters,
                std::map<std::string, std::string> env = {}) {
    std::map<std::string, std::string> all = {
        {"VELMORA", node.Path()},
        {"PC_SCREEN", "off"},
        {"PC_SCREEN_DUMP", node.File("screen")},
        {"PC_CLOCK", "1996-03-05T09:05:07"},
        {"PC_KEYS", ""},
        {"PC_VIDEO", ""},
        {"PC_FOSSIL", ""},
        {"PC_TRACE", ""},
    };
    for (int com = 1; com <= 8; ++com)
        all["PC_COM" + std::to_string(com)] = "";
    for (const auto& [name, value] : env)
        all[name] = value;
    std::vector<std::string> argv = {testing_support::BinaryPath("lastcall")};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    std::filesystem::remove(node.File("screen.bin"));
    DoorRun run;
    run.process = testing_support::RunProcess(argv, all, node.Path());
    run.screen = testing_support::ReadFile(node.File("screen.bin"));
    return run;
}

std::string Joined(const std::vector<std::string>& parameters) {
    std::string text;
    for (const std::string& p : parameters)
        text += p + " ";
    return text;
}

// Node 1's files moved to node 5: the sample caller on COM2 through the
// UART. With no line behind COM2 the open fails, which shows that node 5 was
// the one read.
class NodeFive : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::rename(node.File("VLMDOOR.DA1"), node.File("VLMDOOR.DA5"));
        std::filesystem::rename(node.File("VELMORA.CF1"), node.File("VELMORA.CF5"));
    }
    NodeFolder node;
};

struct CommandLineCase {
    std::vector<std::string> parameters;
    int exitCode;
    std::vector<std::string> rows;  // the screen from row 1, trailing blanks cut
};

const std::vector<std::string> BAD_NODE_REPORT = {
    "", kit::ABNORMAL_TERMINATION, std::string("ERROR #2 ") + kit::BAD_NODE_TEXT,
    "", kit::SWITCH_HELP_HINT,     ""};
const std::vector<std::string> BAD_ARGUMENT_REPORT = {
    "", kit::ABNORMAL_TERMINATION, std::string("ERROR #1 ") + kit::BAD_ARGUMENT_TEXT,
    "", kit::SWITCH_HELP_HINT,     ""};
const std::vector<std::string> PORT_FAILED = {"", "Failed to open port...", "Error code: 202"};
const std::vector<std::string> HELP(kit::SWITCH_HELP, kit::SWITCH_HELP + kit::SWITCH_HELP_LINES);
std::vector<std::string> BannerRows() {
    std::vector<std::string> rows;
    for (const door::BannerLine& line : door::BANNER_LINES) {
        std::string text(line.Text.data(), line.Length);
        rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    return rows;
}
const std::vector<std::string> BANNER = BannerRows();

const CommandLineCase COMMAND_LINE_CASES[] = {
    {{"-N5"}, 202, PORT_FAILED},
    {{"/N5"}, 202, PORT_FAILED},
    {{"-n5"}, 202, PORT_FAILED},
    {{"-N5", "-L"}, 0, {}},
    {{"-N:5"}, 2, BAD_NODE_REPORT},
    {{"-N"}, 2, BAD_NODE_REPORT},
    {{"-N12"}, 2, BAD_NODE_REPORT},
    // Not a digit: node 0, which has no dropfile.
    {{"-NX"}, 0, BANNER},
    {{"-X", "/Q"}, 0, BANNER},
    {{"foo"}, 1, BAD_ARGUMENT_REPORT},
    {{"-N5", "-"}, 1, BAD_ARGUMENT_REPORT},
    {{"-N5", "x"}, 1, BAD_ARGUMENT_REPORT},
    {{"-?"}, 0, HELP},
    {{"-Q", "/?", "foo"}, 0, HELP},
    {{"-N5", "-?", "-N:5"}, 0, HELP},
    // What users of other programs ask for first.
    {{"--help"}, 0, HELP},
    {{"-N5", "--HELP", "foo"}, 0, HELP},
    {{"-h"}, 0, HELP},
    {{"/H", "-N:5"}, 0, HELP},
    {{"--helper"}, 0, BANNER},
};

TEST_F(NodeFive, CommandLineCasesEndWithTheirCodeAndReport) {
    for (const CommandLineCase& c : COMMAND_LINE_CASES) {
        SCOPED_TRACE("parameters: " + Joined(c.parameters));
        const DoorRun run = RunDoor(node, c.parameters, {{"PC_KEYS", "x"}});
        EXPECT_EQ(run.process.exitCode, c.exitCode) << run.process.err;
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(run.TrimmedRow(static_cast<int>(i + 1)), c.rows[i]) << "row " << i + 1;
        if (!c.rows.empty()) {
            EXPECT_EQ(run.TrimmedRow(static_cast<int>(c.rows.size() + 1)), "") << "after the report";
        }
    }
}

// The help ends the program in the first pass: the node's files are never
// opened (a dropfile that was read would be written back at exit).
TEST_F(NodeFive, HelpEndsTheProgramBeforeAnyHostFileIsRead) {
    const utimbuf old{100000000, 100000000};
    ASSERT_EQ(utime(node.File("VLMDOOR.DA5").c_str(), &old), 0);
    ASSERT_EQ(utime(node.File("VELMORA.CF5").c_str(), &old), 0);
    const DoorRun run = RunDoor(node, {"-N5", "-?", "foo"});
    EXPECT_EQ(run.process.exitCode, 0);
    EXPECT_EQ(run.TrimmedRow(2), kit::SWITCH_HELP[1]);
    struct stat st {};
    ASSERT_EQ(stat(node.File("VLMDOOR.DA5").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, old.modtime);
    ASSERT_EQ(stat(node.File("VELMORA.CF5").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, old.modtime);
}

TEST(SwitchHelp, LastLineIsTheSeventyNineColumnRule) {
    const std::string rule = kit::SWITCH_HELP[kit::SWITCH_HELP_LINES - 1];
    ASSERT_EQ(rule.size(), 79u);
    EXPECT_EQ(rule.substr(0, 26), " " + std::string(25, '\xC4'));
    EXPECT_EQ(rule.substr(26, 8), "[ZARNEX,");
    EXPECT_EQ(rule[54], ']');
    EXPECT_EQ(rule.substr(55), std::string(24, '\xC4'));
}

// --- The offline banner --------------------------------------------------------

TEST(OfflineBanner, NoDropfileShowsExactlyTheSixLinesAndSendsNothing) {
    NodeFolder node;
    node.Remove("VLMDOOR.DA1");
    Caller caller;
    caller.StartReading();
    const DoorRun run = RunDoor(node, {"-N1"}, {{"PC_COM2", caller.LineForm()}});
    caller.StopReading();
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    ASSERT_EQ(run.screen.size(), 25u * 160u);
    for (std::size_t i = 0; i < door::BANNER_LINE_COUNT; ++i) {
        SCOPED_TRACE("banner line " + std::to_string(i + 1));
        const door::BannerLine& line = door::BANNER_LINES[i];
        const std::string row = run.Row(static_cast<int>(i + 1));
        EXPECT_EQ(row.substr(0, line.Length), std::string(line.Text.data(), line.Length));
        EXPECT_EQ(row.substr(line.Length), std::string(80 - line.Length, ' '));
        for (int c = 1; c <= 80; ++c)
            ASSERT_EQ(run.Attribute(static_cast<int>(i + 1), c), 0x07) << "column " << c;
    }
    EXPECT_EQ(run.Row(6).substr(0, 28), std::string(28, ' '));
    EXPECT_EQ(run.Row(6).substr(28, 27), "ERROR - DROPFiLE NOT FOUND!");
    for (int r = 7; r <= 25; ++r)
        EXPECT_EQ(run.TrimmedRow(r), "") << "row " << r;
    EXPECT_EQ(caller.Received(), "");
    EXPECT_FALSE(caller.CallEnded());
}

TEST(OfflineBanner, LinesKeepTheirGeometry) {
    const auto& lines = door::BANNER_LINES;
    auto text = [&](std::size_t i) { return std::string(lines[i].Text.data(), lines[i].Length); };
    EXPECT_EQ(text(0), std::string(37, ' ') + std::string(6, '_'));
    EXPECT_EQ(text(1), "\xDA" + std::string(36, '\xC4') + "\\    /" + std::string(35, '\xC4') + "\xBF");
    const std::string third = text(2);
    ASSERT_EQ(third.size(), 79u);
    EXPECT_EQ(third[0], '\xB3');
    EXPECT_EQ(third[78], '\xB3');
    EXPECT_EQ(third.substr(1, 2), "  ");
    EXPECT_NE(third[3], ' ');   // the title starts in column 4
    EXPECT_NE(third[24], ' ');  // and ends in column 25
    EXPECT_EQ(third.substr(25, 13), std::string(13, ' '));
    EXPECT_EQ(third.substr(38, 4), "\\  /");
    EXPECT_EQ(third.substr(42, 20), std::string(20, ' '));
    EXPECT_NE(third[62], ' ');  // the notice in columns 63-77
    EXPECT_NE(third[76], ' ');
    EXPECT_EQ(third[77], ' ');
    EXPECT_EQ(text(3), "\xC0" + std::string(38, '\xC4') + "\\/" + std::string(37, '\xC4') + "\xD9");
    const std::string fifth = text(4);
    ASSERT_EQ(fifth.size(), 79u);
    EXPECT_EQ(fifth.substr(0, 24), std::string(24, ' '));
    EXPECT_NE(fifth[24], ' ');
    EXPECT_NE(fifth[58], ' ');
    EXPECT_EQ(fifth.substr(59), std::string(20, ' '));
}

// --- The caller's port -----------------------------------------------------------

struct OpenFailureCase {
    const char* name;
    uint8_t serialDriver;
    uint8_t comPort;
    uint8_t configIrq;
    int exitCode;
    // The line on standard error that says what to change.
    const char* report;
    uint16_t configBase = 0x2F8;
    std::map<std::string, std::string> env = {};
};

const OpenFailureCase OPEN_FAILURE_CASES[] = {
    // No line behind COM2, so no UART there: 8906.
    {"no UART", 0, 2, 3, 202,
     "lastcall: cannot open COM2, the dropfile's port: PC_COM2 is not set. Give it the caller's line "
     "(PC_COM2=fd:N for a socket from the host, PC_COM2=listen:2323 to wait for a call), or run locally "
     "with -L.\n"},
    // A FOSSIL dropfile with no FOSSIL resident: 2950.
    {"no FOSSIL", 3, 2, 3, 134,
     "lastcall: cannot open COM2, the dropfile's port: the dropfile asks for a FOSSIL driver and PC_FOSSIL "
     "is off. Set PC_FOSSIL=on (COM2 is then the FOSSIL's port 1 on PC_COM2's line), or have the host ask "
     "for the UART.\n"},
    // No COM port of that number: 8904.
    {"COM 0", 0, 0, 3, 200,
     "lastcall: cannot open COM0, the dropfile's port: only COM1 to COM8 exist. Have the host write the "
     "caller's port (1-8) into the dropfile, or run locally with -L.\n"},
    {"COM 9", 0, 9, 3, 200,
     "lastcall: cannot open COM9, the dropfile's port: only COM1 to COM8 exist. Have the host write the "
     "caller's port (1-8) into the dropfile, or run locally with -L.\n"},
    // The board wires the port to an IRQ the PC does not have: 8904.
    {"IRQ 16", 0, 2, 16, 200,
     "lastcall: cannot open COM2, the dropfile's port: the board's configuration wires it to IRQ 16 at "
     "02F8h, which this PC cannot have. Set that IRQ (2-15) and base address, or both 0 for the driver's "
     "own.\n"},
    // A line is set, but the board puts the port where no UART answers.
    {"UART elsewhere",
     0,
     2,
     3,
     202,
     "lastcall: cannot open COM2, the dropfile's port: No UART at the port address (status 8906) on "
     "PC_COM2=loopback. The board's configuration wires the port to IRQ 3 at 03E8h; 0 for both there lets "
     "the driver use its own.\n",
     0x3E8,
     {{"PC_COM2", "loopback"}}},
};

TEST(CallersPort, PortThatFailsToOpenEndsWithTheStatusModulo256) {
    for (const OpenFailureCase& c : OPEN_FAILURE_CASES) {
        SCOPED_TRACE(c.name);
        NodeFolder node;
        kit::DropFileRecord drop = node.DropFile();
        drop.SetSerialDriver(c.serialDriver);
        drop.SetComPort(c.comPort);
        node.SetDropFile(drop);
        kit::HostConfigRecord config = node.HostConfig();
        config.SetComIrq(c.configIrq);
        config.SetComBaseAddress(c.configBase);
        node.SetHostConfig(config);
        const DoorRun run = RunDoor(node, {"-N1"}, c.env);
        EXPECT_EQ(run.process.exitCode, c.exitCode) << run.process.err;
        EXPECT_EQ(run.process.err, c.report);
        EXPECT_EQ(run.TrimmedRow(1), "");
        EXPECT_EQ(run.TrimmedRow(2), "Failed to open port...");
        EXPECT_EQ(run.TrimmedRow(3), "Error code: " + std::to_string(c.exitCode));
        // The exit procedure still handed the records back untouched.
        EXPECT_EQ(node.Read("VLMDOOR.DA1"), core_testing::ToBytes(drop.View()));
    }
}

TEST(CallersPort, NoCarrierRightAfterTheOpenEndsWith99) {
    NodeFolder node;
    Caller caller;
    caller.HangUp();
    const DoorRun run = RunDoor(node, {"-N1"}, {{"PC_COM2", caller.LineForm()}});
    EXPECT_EQ(run.process.exitCode, 99) << run.process.err;
    EXPECT_EQ(run.TrimmedRow(2), "No carrier...");
    EXPECT_EQ(run.TrimmedRow(3), "Error code: 99");
}

// "-C": the port is opened, the missing carrier is never looked at, and the
// door runs to its end.
TEST(CallersPort, CarrierSwitchRunsTheDoorWithoutACarrier) {
    NodeFolder node;
    Caller caller;
    caller.HangUp();
    const DoorRun run = RunDoor(node, {"-N1", "-C"}, {{"PC_COM2", caller.LineForm()}, {"PC_KEYS", "x"}});
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_FALSE(run.Shows("No carrier"));
}

// The typical call: the caller on COM2, the door's screen, a key; exit code
// 0, the call still up for the host, and the dropfile back with only the
// minutes left changed.
TEST(CallersPort, RemoteCallEndsWithTheCallKeptAndTheRecordsBack) {
    NodeFolder node;
    const std::string dropBefore = node.Read("VLMDOOR.DA1");
    const std::string configBefore = node.Read("VELMORA.CF1");
    Caller caller;
    caller.StartReading("x");
    const DoorRun run = RunDoor(node, {"-N1"}, {{"PC_COM2", caller.LineForm()}});
    caller.StopReading();
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_NE(caller.Received().find("\x1b[2J"), std::string::npos);
    EXPECT_FALSE(caller.CallEnded());

    const std::string dropAfter = node.Read("VLMDOOR.DA1");
    ASSERT_EQ(dropAfter.size(), dropBefore.size());
    EXPECT_EQ(dropAfter.substr(0, MINUTES_LEFT_OFFSET), dropBefore.substr(0, MINUTES_LEFT_OFFSET));
    EXPECT_EQ(dropAfter.substr(MINUTES_LEFT_OFFSET + 2), dropBefore.substr(MINUTES_LEFT_OFFSET + 2));
    const int16_t minutes = node.DropFile().MinutesLeft();
    EXPECT_LE(minutes, 45);
    EXPECT_GE(minutes, 40);
    EXPECT_EQ(node.Read("VELMORA.CF1"), configBefore);
}

TEST(CallersPort, TimeLimitSwitchWritesTheDropfileBackByteForByte) {
    NodeFolder node;
    const std::string dropBefore = node.Read("VLMDOOR.DA1");
    Caller caller;
    caller.StartReading();
    const DoorRun run =
        RunDoor(node, {"-N1", "-T"}, {{"PC_COM2", caller.LineForm()}, {"PC_KEYS", "{wait:90000}x"}});
    caller.StopReading();
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(node.Read("VLMDOOR.DA1"), dropBefore);
}

// "-L" with every host file there: no port is opened (there is no line
// behind COM2, so an open would fail with 202) and the door runs locally.
TEST(CallersPort, LocalSwitchRunsTheDoorWithoutAPort) {
    NodeFolder node;
    const DoorRun run = RunDoor(node, {"-N1", "-L"}, {{"PC_KEYS", "x"}});
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_FALSE(run.Shows("Failed to open port"));
    EXPECT_FALSE(run.Shows("DROPFiLE NOT FOUND"));
}

// --- Words for the sysop on standard error -----------------------------------------

// A board whose configuration wires COM2 to another IRQ than its card
// raises: the door is deaf to the caller, as on a PC (it sends a byte and
// never hears the hang-up, so it is stopped after a while), but says why,
// once. Rightly wired, the caller's hang-up ends the call.
TEST(StartUpWords, WrongIrqForThePortIsNamed) {
    struct Case {
        uint8_t irq;
        std::string report;
        int exitCode;
    };
    const Case cases[] = {
        {5,
         "lastcall: COM2, the dropfile's port, is wired to IRQ 5 at 02F8h by the board's configuration, but "
         "the "
         "UART there raises IRQ 3: the door will not hear the caller. Set the configuration's IRQ to 3, or "
         "its "
         "IRQ and base address both to 0 for the driver's own.\n",
         -1},
        {3, "", 99},
        {0, "", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("IRQ " + std::to_string(c.irq));
        NodeFolder node;
        kit::HostConfigRecord config = node.HostConfig();
        config.SetComIrq(c.irq);
        config.SetComBaseAddress(0x2F8);
        node.SetHostConfig(config);
        int callerEnd = -1, doorEnd = -1;
        ASSERT_TRUE(core_testing::LoopbackConnection(callerEnd, doorEnd));
        std::thread hangUp([callerEnd] {
            char first = 0;
            recv(callerEnd, &first, 1, 0);
            usleep(100 * 1000);
            close(callerEnd);
        });
        // On the host's clock, so a deaf door waits without spinning.
        const std::map<std::string, std::string> env = {
            {"VELMORA", node.Path()}, {"PC_SCREEN", "off"}, {"PC_CLOCK", ""},
            {"PC_KEYS", ""},          {"PC_TRACE", ""},     {"PC_COM2", "fd:" + std::to_string(doorEnd)}};
        const ProcessResult run = testing_support::RunProcess(
            {testing_support::BinaryPath("lastcall"), "-N1"}, env, node.Path(), {}, DEAF_DOOR_SECONDS);
        hangUp.join();
        close(doorEnd);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.report);
    }
}

// Host files that are there but cannot be read, and a host folder whose
// paths pass the DOS limit: the door goes on as the missing file would
// have it, and the sysop is told what happened.
TEST(StartUpWords, UnreadableRecordsAndLongHostPathsAreNamed) {
    struct Case {
        const char* name;
        void (*prepare)(NodeFolder& node, std::string& velmora);
        std::string report;  // after "lastcall: "; VELMORA's folder is {folder}
        bool offline;
    };
    const Case cases[] = {
        {"read-only configuration",
         [](NodeFolder& node, std::string&) {
             std::filesystem::permissions(node.File("VELMORA.CF1"), std::filesystem::perms::owner_read);
         },
         "{folder}\\VELMORA.CF1 is there but cannot be opened: access is denied (DOS error 5). The door goes "
         "on "
         "as without a configuration: locally, with no caller.",
         false},
        {"short dropfile",
         [](NodeFolder& node, std::string&) {
             testing_support::WriteFile(node.File("VLMDOOR.DA1"), node.Read("VLMDOOR.DA1").substr(0, 1703));
         },
         "{folder}\\VLMDOOR.DA1 is shorter than one 1704-byte record. The door goes on as without a "
         "dropfile: "
         "off line.",
         true},
        {"host folder past the limit",
         [](NodeFolder&, std::string& velmora) { velmora = "/" + std::string(80, 'f'); },
         "VELMORA names a folder of 82 characters, past the DOS limit of 79 for a path: the door looks for "
         "the "
         "host's files in its first 79. A PC_DRIVE_x drive shortens it: PC_DRIVE_D=/" +
             std::string(80, 'f') + " and VELMORA=D:\\.",
         true},
        {"host files past the limit",
         [](NodeFolder&, std::string& velmora) { velmora = "/" + std::string(66, 'f') + "/"; },
         "VELMORA names a folder of 68 characters: with the host's file names after it (LASTCALL.DAT) a path "
         "passes the DOS limit of 79 and is cut, so those files are not found. A PC_DRIVE_x drive shortens "
         "it: "
         "PC_DRIVE_D=/" +
             std::string(66, 'f') + " and VELMORA=D:\\.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeFolder node;
        std::string velmora = node.Path();
        c.prepare(node, velmora);
        const DoorRun run = RunDoor(node, {"-N1", "-L"}, {{"VELMORA", velmora}, {"PC_KEYS", "x"}});
        EXPECT_EQ(run.process.exitCode, 0);
        std::string report = "lastcall: " + c.report + "\n";
        const std::size_t folder = report.find("{folder}");
        if (folder != std::string::npos) report.replace(folder, 8, node.Path());
        EXPECT_EQ(run.process.err, report);
        EXPECT_EQ(run.Shows("DROPFiLE NOT FOUND"), c.offline);
    }
}

// A dropfile without a configuration: local mode, the online branch.
TEST(CallersPort, DropfileWithoutConfigurationRunsLocally) {
    NodeFolder node;
    node.Remove("VELMORA.CF1");
    const DoorRun run = RunDoor(node, {"-N1"}, {{"PC_KEYS", "x"}});
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_FALSE(run.Shows("DROPFiLE NOT FOUND"));
    EXPECT_FALSE(testing_support::FileExists(node.File("VELMORA.CF1")));
}

}  // namespace
