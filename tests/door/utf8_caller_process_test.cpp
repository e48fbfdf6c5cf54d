// A caller in an ordinary UTF-8 terminal on a ,utf8 line: the door waits on
// a listen line, and a tmux pane of 80x25 calls it with telnet (the line
// speaks telnet) or with socat (a raw line). The pane, as tmux's own
// terminal emulator keeps it, shows the opening screen cell for cell as the
// door's local screen has it. tmux, telnet and socat run in real time, so
// the door does too.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/door/process_support.h"

namespace {

using namespace door_testing;

const char* const TMUX = "/usr/bin/tmux";
constexpr std::string_view WAITING = "waiting for a caller on 127.0.0.1:";
// A hanging test ends after this; nothing is timed with it.
constexpr auto SAFETY = std::chrono::seconds(30);
constexpr int ROWS = 25;

struct Caller {
    const char* name;
    const char* line;     // PC_COM2 without its port
    const char* program;  // must exist
    const char* command;  // the pane's command; %s is the port
};
void PrintTo(const Caller& caller, std::ostream* out) {
    *out << caller.name;
}

// The rows of a screen text without the blanks that end them.
std::vector<std::string> Rows(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(start, end - start);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
        start = end + 1;
    }
    return rows;
}

class Utf8Caller : public testing::TestWithParam<Caller> {
protected:
    void SetUp() override {
        for (const char* program : {TMUX, GetParam().program})
            if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is missing: run scripts/setup";
        testing_support::WriteFile(dir_.File("tmux.conf"), "set -g status off\nset -g remain-on-exit on\n");
    }
    void TearDown() override {
        if (tmuxStarted_) Tmux({"kill-server"});
    }

    // A tmux command on the test's own server, in a UTF-8 locale.
    testing_support::ProcessResult Tmux(std::vector<std::string> args) {
        std::vector<std::string> argv = {TMUX, "-L", server_, "-f", dir_.File("tmux.conf")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing_support::RunProcess(argv, {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"TMUX", ""}});
    }
    std::string Pane() { return Tmux({"capture-pane", "-p", "-t", "caller"}).out; }

    // Polls until `done` holds or the safety net runs out.
    static bool WaitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + SAFETY;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    testing_support::TempDir dir_;
    const std::string server_ = "zarnex-utf8-" + std::to_string(getpid());
    bool tmuxStarted_ = false;
};

TEST_P(Utf8Caller, SeesTheOpeningScreenCellForCellAsTheLocalScreen) {
    NodeFolder node;
    const std::map<std::string, std::string> env = {
        {"VELMORA", node.Path()},
        {"PC_SCREEN", "off"},
        {"PC_SCREEN_DUMP", node.File("SCREEN")},
        {"PC_CLOCK", "host"},
        {"PC_COM1", ""},
        {"PC_COM2", std::string("listen:127.0.0.1:0") + GetParam().line},
    };
    // Standard error into a file, so the port the line got can be read
    // while the door waits.
    const std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>door.err",
                                           testing_support::BinaryPath("lastcall"), "-N1"};
    testing_support::ProcessResult door;
    std::atomic<bool> ended{false};
    std::thread runner([&] {
        door = testing_support::RunProcess(argv, env, node.Path());
        ended = true;
    });

    std::string port;
    const bool listening = WaitFor([&] {
        const std::string err = testing_support::ReadFile(node.File("door.err"));
        const std::size_t at = err.find(WAITING);
        if (at == std::string::npos || err.find('\n', at) == std::string::npos) return ended.load();
        port = err.substr(at + WAITING.size(), err.find('\n', at) - at - WAITING.size());
        return true;
    });
    std::string shown;
    if (listening && !port.empty()) {
        char command[256];
        std::snprintf(command, sizeof command, GetParam().command, port.c_str());
        tmuxStarted_ = true;
        EXPECT_EQ(Tmux({"new-session", "-d", "-s", "caller", "-x", "80", "-y", std::to_string(ROWS), command})
                      .exitCode,
                  0);
        // The whole screen is there once the prompt is and nothing changes
        // for a moment.
        std::string last;
        WaitFor([&] {
            shown = Pane();
            const bool still = shown == last && shown.find("SMASH A KEY!") != std::string::npos;
            last = shown;
            return still;
        });
        Tmux({"send-keys", "-t", "caller", "x"});
    }
    WaitFor([&] { return ended.load(); });
    runner.join();
    ASSERT_FALSE(port.empty()) << testing_support::ReadFile(node.File("door.err"));
    EXPECT_EQ(door.exitCode, 0) << testing_support::ReadFile(node.File("door.err"));

    const std::vector<std::string> local = Rows(testing_support::ReadFile(node.File("SCREEN")));
    const std::vector<std::string> caller = Rows(shown);
    ASSERT_EQ(local.size(), static_cast<std::size_t>(ROWS));
    ASSERT_EQ(caller.size(), static_cast<std::size_t>(ROWS)) << shown;
    for (int row = 0; row < ROWS; ++row)
        EXPECT_EQ(caller[row], local[row]) << "row " << row + 1;
}

INSTANTIATE_TEST_SUITE_P(Clients, Utf8Caller,
                         testing::Values(Caller{"telnet", ",utf8", "/usr/bin/telnet", "telnet 127.0.0.1 %s"},
                                         Caller{"socat", ",raw,utf8", "/usr/bin/socat",
                                                "socat -,raw,echo=0 TCP:127.0.0.1:%s"}),
                         [](const testing::TestParamInfo<Caller>& info) { return info.param.name; });

}  // namespace
