/*
 * Runs a program as a child process with the test playing its caller, and gives helpers for
 * picking its output apart. RunDoor turns the options into a command line and environment and
 * hands them to RunWithCaller, which starts the program on a second thread while the calling
 * thread reads the connection and types the key. Once the program has ended, ReadToTheEnd collects
 * what was still under way. A DoorRun holds only the path of the screen dump, so the node's folder
 * must still be there when ScreenRow reads it.
 */
#include "tests/door/process_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/cp437.h"
#include "tests/kit/core_fixture.h"

namespace door_testing {

namespace fs = std::filesystem;

NodeFolder::NodeFolder() {
    fs::copy(testing_support::SourcePath("samples/host"), dir_.Path(), fs::copy_options::recursive);
    // The record sources play no part in a run.
    fs::remove_all(dir_.File("src"));
}

void NodeFolder::Remove(const std::string& name) const {
    fs::remove(File(name));
}

kit::DropFileRecord NodeFolder::DropFile() const {
    const std::string bytes = testing_support::ReadFile(File("VLMDOOR.DA1"));
    kit::DropFileRecord r;
    EXPECT_EQ(bytes.size(), r.bytes.size()) << "the dropfile is one record";
    // A wrong size fails the test but doesn't stop it, so the shorter of the two lengths is copied
    // and neither buffer is overrun.
    std::copy_n(bytes.begin(), std::min(bytes.size(), r.bytes.size()), r.bytes.begin());
    return r;
}

void NodeFolder::SetDropFile(const kit::DropFileRecord& record) const {
    testing_support::WriteFile(
        File("VLMDOOR.DA1"),
        std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size()));
}

namespace {

// Needs a non-blocking descriptor: the loop ends only when read has nothing more to give, and a
// blocking one would hang there. End of stream and errors return the same way.
void ReadAvailable(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        into.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

CallerRun RunWithCaller(std::vector<std::string> argv, std::map<std::string, std::string> env,
                        const std::string& cwd, const std::string& callerKey,
                        const CallerPreparation& prepare) {
    CallerRun run;
    int pair[2] = {-1, -1};
    if (prepare) {
        // Our end stays ours; the door's end is inherited across exec. TCP,
        // as a host's caller would be: a local socket counts every byte the
        // door sends as a whole buffer, and a door on the simulated clock
        // would find it full long before the caller had read a screen.
        if (!core_testing::LoopbackConnection(pair[0], pair[1])) {
            ADD_FAILURE() << "no loopback connection";
            return run;
        }
        fcntl(pair[0], F_SETFD, FD_CLOEXEC);
        fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        // Has to come before the thread starts, which uses argv and env by reference.
        prepare(pair[1], argv, env);
    }

    // Until this is set, the runner writes only run.process and the loop below only
    // run.callerBytes, so the two threads share no other changing data.
    std::atomic<bool> done{false};
    std::thread runner([&] {
        run.process = testing_support::RunProcess(argv, env, cwd);
        done = true;
    });
    // An empty key counts as already sent, so nothing is ever typed.
    bool keySent = callerKey.empty();
    while (!done) {
        if (pair[0] < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd p{pair[0], POLLIN, 0};
        // The short timeout lets the loop notice the program's end even when it sends nothing.
        poll(&p, 1, 20);
        ReadAvailable(pair[0], run.callerBytes);
        // Searches everything received so far, so a prompt split over two reads is still found.
        if (!keySent && run.callerBytes.find("SMASH A KEY!") != std::string::npos) {
            keySent =
                write(pair[0], callerKey.data(), callerKey.size()) == static_cast<ssize_t>(callerKey.size());
        }
    }
    runner.join();
    if (pair[0] >= 0) {
        // The program has ended: with our copy of its end closed too, the
        // connection ends after the last byte it sent, however late that
        // comes through.
        close(pair[1]);
        ReadToTheEnd(pair[0], run.callerBytes);
        close(pair[0]);
    }
    return run;
}

DoorRun RunDoor(const NodeFolder& node, const DoorOptions& options) {
    std::map<std::string, std::string> env = {
        {"VELMORA", node.Path()},
        {"PC_SCREEN", "off"},
        {"PC_SCREEN_DUMP", node.File("SCREEN")},
        {"PC_CLOCK", options.clock},
        {"PC_KEYS", options.localKeys},
        {"PC_COM1", ""},
        {"PC_COM2", ""},
    };
    // Replaces defaults of the same name. With a caller on, PC_COM2 is still overwritten
    // afterwards by the preparation below.
    for (const auto& [name, value] : options.env)
        env[name] = value;
    std::vector<std::string> argv = {testing_support::BinaryPath("lastcall")};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    CallerPreparation onComTwo;
    // Left empty, the function tests false and RunWithCaller opens no connection.
    if (options.caller)
        onComTwo = [](int doorEnd, std::vector<std::string>&, std::map<std::string, std::string>& e) {
            e["PC_COM2"] = "fd:" + std::to_string(doorEnd);
        };
    CallerRun caller = RunWithCaller(argv, env, node.Path(), options.callerKey, onComTwo);
    DoorRun run;
    run.process = std::move(caller.process);
    run.callerBytes = std::move(caller.callerBytes);
    run.screen = node.File("SCREEN");
    return run;
}

void ReadToTheEnd(int fd, std::string& into) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        // Zero is the far end closing. A read that was interrupted or found nothing is tried again
        // until the time is up; other errors end the reading.
        if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) return;
        if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    }
}

std::string ScreenRow(const DoorRun& run, uint8_t row) {
    const std::string text = testing_support::ReadFile(run.screen);
    std::size_t start = 0;
    // Skips row - 1 line ends: row 3 starts after the second newline.
    for (uint8_t r = 1; r < row; ++r) {
        start = text.find('\n', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return {};
    return base::Utf8ToCp437(text.substr(start, end - start)).value_or(std::string());
}

std::string Between(const std::string& s, const std::string& from, const std::string& to) {
    const std::size_t a = s.find(from);
    if (a == std::string::npos) return {};
    // Starting past `from` lets both marks be the same text: "|x|" with "|" twice gives "|x".
    const std::size_t b = s.find(to, a + from.size());
    if (b == std::string::npos) return {};
    return s.substr(a, b - a);
}

std::string WithoutColour(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';'))
                ++j;
            if (j < s.size() && s[j] == 'm') {
                // Stops on the 'm', which the loop's own step then passes. Other sequences, such
                // as ESC "[2J", are kept whole.
                i = j;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string Printable(const std::string& s) {
    std::string out;
    // Unsigned, so that byte F8 compares as 248 and prints as \xF8 instead of as a negative
    // number.
    for (unsigned char c : s) {
        if (c == 0x1b) {
            out += "\\e";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace door_testing
