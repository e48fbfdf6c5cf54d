// A board of 32 nodes: 32 door processes started at once, all reading one
// BBS.DAT and one LASTCALL.DAT, while the host logs calls into LASTCALL.DAT
// with its own sharing modes. The node switch takes one digit, so the nodes
// live eight to a folder; the first folder holds the board's two files and
// the others link to them.
//
// The doors and the host run on the host's clock: what is tested is real
// processes taking turns at real file locks, and a door waits for a writer
// by the machine's clock. Nothing here measures time; the limits only keep a
// broken run from hanging.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kit/core/host_records.h"
#include "pc/boot.h"
#include "pc/dos/dos.h"
#include "tests/door/process_support.h"
#include "tests/door/screen_fixture.h"
#include "tests/kit/core_fixture.h"

namespace {

namespace fs = std::filesystem;
using door_testing::Between;
using door_testing::NumberedCall;
using door_testing::Printable;
using door_testing::WithoutColour;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr int FOLDERS = 4;
constexpr int NODES_PER_FOLDER = 8;
constexpr int NODES = FOLDERS * NODES_PER_FOLDER;
constexpr int CALLS_AT_START = 14;
constexpr uint16_t CALLS_TODAY = 321;
constexpr int DOOR_LIMIT_SECONDS = 90;
constexpr std::size_t MINUTES_LEFT_OFFSET = 1317;

const std::string ESC = "\x1b";

std::string At(int row, int column) {
    return ESC + "[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

template <typename Record> std::string Bytes(const Record& r) {
    return std::string(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
}

struct Node {
    int folder = 0;
    int digit = 0;
    std::string dropfile;  // as the host left it
    std::string config;
    int callerEnd = -1;
    int doorEnd = -1;
    std::string received;
    bool keySent = false;
    testing_support::ProcessResult process;
};

// The host logging calls: a process of its own that opens LASTCALL.DAT for
// reading and writing as a host does, denying others the write or all
// access in turn, appends one record and lets go, until told to stop by the
// end of its pipe. A refused open is tried again a moment later. Exits 0, or
// 1 when the log stayed closed to it for a whole second.
pid_t StartHostLogger(const std::string& log, int& stop) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) {
        close(pipeFds[0]);
        stop = pipeFds[1];
        return pid;
    }
    close(pipeFds[1]);
    pc::Settings settings;
    settings.screen = pc::ScreenMode::Off;
    pc::Boot(settings);
    const uint8_t modes[] = {pc::dos::ACCESS_READ_WRITE | pc::dos::SHARE_DENY_WRITE,
                             pc::dos::ACCESS_READ_WRITE | pc::dos::SHARE_DENY_ALL};
    for (int call = CALLS_AT_START + 1;; ++call) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 5) != 0) std::_Exit(0);
        uint16_t handle = 0;
        int refusals = 0;
        while (pc::dos::Open(log, modes[call % 2], handle) != pc::dos::Error::None) {
            if (++refusals > 1000) std::_Exit(1);
            usleep(1000);
        }
        uint32_t end = 0;
        uint16_t written = 0;
        const std::string record = Bytes(NumberedCall(call));
        pc::dos::Seek(handle, 0, pc::dos::SEEK_FROM_END, end);
        pc::dos::Write(handle, record.data(), static_cast<uint16_t>(record.size()), written);
        pc::dos::Close(handle);
        if (written != record.size()) std::_Exit(1);
    }
}

class Board : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string sample = testing_support::SourcePath("samples/host");
        std::string calls;
        for (int n = 1; n <= CALLS_AT_START; ++n)
            calls += Bytes(NumberedCall(n));
        kit::BoardStatsRecord stats;
        stats.SetCallsToday(CALLS_TODAY);

        const kit::DropFileRecord sampleDrop =
            core_testing::ReadRecord<kit::DropFileRecord>(sample + "/VLMDOOR.DA1");
        const std::string sampleConfig = ReadFile(sample + "/VELMORA.CF1");
        for (int f = 0; f < FOLDERS; ++f) {
            const std::string folder = Folder(f);
            fs::create_directory(folder);
            for (const char* file : {"QRB_SCN1.ANS", "QRB_SCN1.ASC", "CONFER.CFG"})
                fs::copy_file(sample + "/" + file, folder + "/" + file);
            fs::copy(sample + "/TEXT", folder + "/TEXT");
            if (f == 0) {
                WriteFile(folder + "/LASTCALL.DAT", calls);
                WriteFile(folder + "/BBS.DAT", Bytes(stats));
            } else {
                fs::create_symlink(Folder(0) + "/LASTCALL.DAT", folder + "/LASTCALL.DAT");
                fs::create_symlink(Folder(0) + "/BBS.DAT", folder + "/BBS.DAT");
            }
        }
        for (int i = 0; i < NODES; ++i) {
            Node& node = nodes_[i];
            node.folder = i / NODES_PER_FOLDER;
            node.digit = i % NODES_PER_FOLDER;
            // Each node's caller is someone else with a limit of their own,
            // so a record written back to the wrong node shows.
            kit::DropFileRecord drop = sampleDrop;
            drop.SetUserName("Node " + std::to_string(i) + " caller");
            drop.SetNodeNumber(static_cast<uint8_t>(i + 1));
            drop.SetMinutesLeft(static_cast<int16_t>(100 + i));
            node.dropfile = Bytes(drop);
            node.config = sampleConfig;
            WriteFile(NodeFile(node, "VLMDOOR.DA"), node.dropfile);
            WriteFile(NodeFile(node, "VELMORA.CF"), node.config);
            ASSERT_TRUE(core_testing::LoopbackConnection(node.callerEnd, node.doorEnd));
        }
    }
    void TearDown() override {
        for (Node& node : nodes_) {
            if (node.callerEnd >= 0) close(node.callerEnd);
            if (node.doorEnd >= 0) close(node.doorEnd);
        }
    }

    std::string Folder(int f) const { return board_.File("nodes" + std::to_string(f)); }
    std::string NodeFile(const Node& node, const std::string& base) const {
        return Folder(node.folder) + "/" + base + std::to_string(node.digit);
    }

    // Every door at once, each caller pressing a key once the key prompt
    // has reached them.
    void RunAllDoors() {
        std::vector<std::thread> runners;
        std::atomic<int> running{NODES};
        for (Node& node : nodes_) {
            runners.emplace_back([this, &node, &running] {
                const std::map<std::string, std::string> env = {
                    {"VELMORA", Folder(node.folder)},
                    {"PC_SCREEN", "off"},
                    {"PC_SCREEN_DUMP", ""},
                    {"PC_CLOCK", ""},
                    {"PC_KEYS", ""},
                    {"PC_PACE", ""},
                    {"PC_TRACE", ""},
                    {"PC_COM1", ""},
                    {"PC_COM2", "fd:" + std::to_string(node.doorEnd)},
                };
                node.process = testing_support::RunProcess(
                    {testing_support::BinaryPath("lastcall"), "-N" + std::to_string(node.digit)}, env,
                    Folder(node.folder), {}, DOOR_LIMIT_SECONDS);
                --running;
            });
        }
        while (running > 0) {
            std::vector<pollfd> fds;
            for (const Node& node : nodes_)
                fds.push_back({node.callerEnd, POLLIN, 0});
            poll(fds.data(), fds.size(), 20);
            for (Node& node : nodes_)
                ReadWhatCame(node);
        }
        for (std::thread& t : runners)
            t.join();
    }

    // Once every door and the host have ended: with our copies of the doors'
    // ends closed, each connection ends after the last byte its door sent.
    void ReadTheRest() {
        for (Node& node : nodes_) {
            close(node.doorEnd);
            node.doorEnd = -1;
            door_testing::ReadToTheEnd(node.callerEnd, node.received);
        }
    }

    static void ReadWhatCame(Node& node) {
        char buf[8192];
        for (;;) {
            const ssize_t n = recv(node.callerEnd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            node.received.append(buf, static_cast<std::size_t>(n));
        }
        if (!node.keySent && node.received.find("SMASH A KEY!") != std::string::npos)
            node.keySent = send(node.callerEnd, "x", 1, MSG_NOSIGNAL) == 1;
    }

    testing_support::TempDir board_;
    Node nodes_[NODES];
};

// The names on the list, from its oldest row (21) to its newest (14).
std::vector<std::string> ListedNames(const std::string& received) {
    std::vector<std::string> names;
    for (int row = 21; row >= 14; --row)
        names.push_back(
            WithoutColour(Between(received, At(row, 21), At(row, 41))).substr(At(row, 21).size()));
    return names;
}

// Whether the names are eight calls in a row of the log, in its order.
bool EightCallsInARow(const std::vector<std::string>& names, const std::string& log) {
    const std::size_t records = log.size() / kit::LastCallRecord::SIZE;
    for (std::size_t first = 0; first + names.size() <= records; ++first) {
        bool all = true;
        for (std::size_t i = 0; i < names.size() && all; ++i) {
            kit::LastCallRecord r;
            const std::size_t at = (first + i) * kit::LastCallRecord::SIZE;
            std::copy_n(log.begin() + static_cast<std::ptrdiff_t>(at), r.bytes.size(), r.bytes.begin());
            all = r.UserName().Str() == names[i];
        }
        if (all) return true;
    }
    return false;
}

TEST_F(Board, ThirtyTwoNodesStartedTogetherEachShowTheWholeList) {
    const std::string log = Folder(0) + "/LASTCALL.DAT";
    int stopLogger = -1;
    const pid_t logger = StartHostLogger(log, stopLogger);
    ASSERT_GT(logger, 0);
    RunAllDoors();
    close(stopLogger);
    int status = 0;
    ASSERT_EQ(waitpid(logger, &status, 0), logger);
    ReadTheRest();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host could always log its calls";

    const std::string finalLog = ReadFile(log);
    ASSERT_EQ(finalLog.size() % kit::LastCallRecord::SIZE, 0u);
    EXPECT_GT(finalLog.size(), CALLS_AT_START * kit::LastCallRecord::SIZE)
        << "the host logged calls meanwhile";
    for (const Node& node : nodes_) {
        SCOPED_TRACE("node " + std::to_string(node.digit) + " in folder " + std::to_string(node.folder));
        const std::string& got = node.received;
        const std::string tail = Printable(got.substr(got.size() > 400 ? got.size() - 400 : 0));
        EXPECT_EQ(node.process.exitCode, 0) << node.process.err << tail;
        EXPECT_EQ(got.find("ERROR! FILE"), std::string::npos) << tail;
        EXPECT_EQ(got.find("trapped a runtime error"), std::string::npos) << tail;
        const std::vector<std::string> names = ListedNames(got);
        EXPECT_TRUE(EightCallsInARow(names, finalLog)) << names.front() << " ... " << names.back();
        EXPECT_NE(got.find(At(5, 60) + std::to_string(CALLS_TODAY)), std::string::npos) << "the counters";

        // Its own records back, only the minutes left changed (by the
        // minute the call may have used); the configuration as it was.
        const std::string drop = ReadFile(NodeFile(node, "VLMDOOR.DA"));
        ASSERT_EQ(drop.size(), node.dropfile.size());
        EXPECT_EQ(drop.substr(0, MINUTES_LEFT_OFFSET), node.dropfile.substr(0, MINUTES_LEFT_OFFSET));
        EXPECT_EQ(drop.substr(MINUTES_LEFT_OFFSET + 2), node.dropfile.substr(MINUTES_LEFT_OFFSET + 2));
        const int16_t minutes =
            core_testing::ReadRecord<kit::DropFileRecord>(NodeFile(node, "VLMDOOR.DA")).MinutesLeft();
        const int own = 100 + node.folder * NODES_PER_FOLDER + node.digit;
        EXPECT_TRUE(minutes == own || minutes == own - 1) << minutes << " minutes left of " << own;
        EXPECT_EQ(ReadFile(NodeFile(node, "VELMORA.CF")), node.config);
    }
}

}  // namespace
