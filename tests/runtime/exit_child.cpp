#include "tests/runtime/exit_child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "runtime/exit.h"
#include "tests/support/support.h"

namespace exit_testing {

namespace {

// A child that hangs is killed by its own alarm; a safety net, not a timing.
constexpr unsigned CHILD_LIMIT_SECONDS = 60;
constexpr uint32_t FUNCTION_BYTES = 512;

void Redirect(const std::string& path, int fd) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0) _exit(BODY_RETURNED + 1);
    dup2(file, fd);
    close(file);
}

} // namespace

ChildResult RunInChild(const std::function<void()>& body) {
    testing_support::TempDir dir;
    const std::string outPath = dir.File("out");
    const std::string errPath = dir.File("err");
    // Buffered output of the test process would otherwise be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        Redirect(outPath, STDOUT_FILENO);
        Redirect(errPath, STDERR_FILENO);
        alarm(CHILD_LIMIT_SECONDS);
        body();
        std::fflush(nullptr);
        _exit(BODY_RETURNED);
    }
    ChildResult result;
    if (pid < 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = testing_support::ReadFile(outPath);
    result.err = testing_support::ReadFile(errPath);
    return result;
}

void Mark(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool ParseRuntimeError(const std::string& out, int& code, uint32_t& location) {
    static const std::regex LINE("Runtime error (\\d+) at ([0-9A-F]{4}):([0-9A-F]{4})\\.\n$");
    std::smatch m;
    if (!std::regex_search(out, m, LINE)) return false;
    code = std::stoi(m[1]);
    location = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16) << 16 | std::stoul(m[3], nullptr, 16));
    return true;
}

void ExpectLocationIn(const std::string& out, const void* function, int code) {
    int found = -1;
    uint32_t location = 0;
    ASSERT_TRUE(ParseRuntimeError(out, found, location)) << out;
    EXPECT_EQ(found, code);
    const uint32_t start = runtime::CodeLocation(function).Packed();
    EXPECT_GE(location, start) << std::hex << "location " << location << ", function at " << start;
    EXPECT_LE(location, start + FUNCTION_BYTES)
        << std::hex << "location " << location << ", function at " << start;
}

} // namespace exit_testing
