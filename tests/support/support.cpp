/*
 * Gives the tests their surroundings: folders that remove themselves, whole-file reads and writes,
 * child processes run to their end, and a machine booted with its screen off. RunProcess forks and
 * execs, then one poll loop feeds the child's input and gathers both outputs until they close or
 * the time is up. SimulatedMachine settles the clock before each boot, and at the end shuts the
 * machine down before dropping that clock.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "pc/boot.h"
#include "pc/core/machine.h"

extern char** environ;

namespace testing_support {

std::string RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zarnex-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
        // path_ stays empty here, which tells the destructor that there is no folder to remove.
        return;
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const { WriteFile(File(name), bytes); }

std::string TempDir::Read(const std::string& name) const { return ReadFile(File(name)); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& cwd, const std::string& input, int limitSeconds) {
    ProcessResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    // The copies dup2 makes in the child lose O_CLOEXEC, while the originals close at exec.
    // Otherwise the child would hold the write end of its own input and never see it end.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) return result;

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        const std::string name = s.substr(0, s.find('='));
        // A name given in env is left out here, so its new value cannot meet an inherited
        // duplicate; with an empty value it is not added back.
        if (env.count(name) == 0) envStrings.push_back(s);
    }
    for (const auto& [k, v] : env)
        if (!v.empty()) envStrings.push_back(k + "=" + v);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // execve does not search PATH, so argv[0] must be the program's path. A failed exec shows
        // as exit code 127, as a failed chdir does.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    // While the parent held these write ends, reading the outputs would never reach their end.
    close(outPipe[1]);
    close(errPipe[1]);
    // A child may exit before reading all its input; the write then fails with an error instead of
    // ending the test program. The setting stays for the whole process.
    signal(SIGPIPE, SIG_IGN);

    std::size_t written = 0;
    if (input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inPipe[1] >= 0) fds[n++] = {inPipe[1], POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // An interrupted poll falls through to the loop below, where the zeroed revents make it
        // skip each entry.
        if (poll(fds, n, static_cast<int>(std::min<long>(left.count(), 1000))) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inPipe[1]) {
                const ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // Closing the pipe is what tells the child that its input has ended.
                if (w < 0 || written == input.size()) {
                    close(inPipe[1]);
                    inPipe[1] = -1;
                }
                continue;
            }
            char buf[4096];
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            std::string& sink = fds[i].fd == outPipe[0] ? result.out : result.err;
            if (r > 0) {
                sink.append(buf, static_cast<std::size_t>(r));
            } else {
                (fds[i].fd == outPipe[0] ? outOpen : errOpen) = false;
            }
        }
    }
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    // This also reaps a child killed at the deadline: signal is then SIGKILL and exitCode keeps
    // its -1.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string SourcePath(const std::string& relative) { return std::string(ZARNEX_SOURCE_DIR) + "/" + relative; }

std::string BinaryPath(const std::string& relative) { return std::string(ZARNEX_BINARY_DIR) + "/" + relative; }

void SimulatedMachine::SetUp() {
    // A derived fixture that wants other settings must change them after this call and then
    // reboot.
    settings = pc::Settings{};
    settings.screen = pc::ScreenMode::Off;
    Reboot();
}

void SimulatedMachine::TearDown() {
    pc::Shutdown();
    pc::SetMachineClock(nullptr);
}

void SimulatedMachine::Reboot() {
    if (hostClock) {
        pc::SetMachineClock(nullptr);
        pc::Boot(settings);
        return;
    }
    // Every reboot makes a new clock, so simulated time starts again at 09:05:07.
    pc::SetMachineClock(std::make_unique<pc::SimulatedClock>(pc::MakeDateTime(1996, 3, 5, 9, 5, 7)));
    pc::Boot(settings);
}

pc::SimulatedClock& SimulatedMachine::Clock() { return *pc::SimulatedMachineClock(); }

}  // namespace testing_support
