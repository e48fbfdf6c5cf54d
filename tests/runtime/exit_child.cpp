/*
 * Runs a test body in a forked child and turns what the child left behind into values the parent
 * can check. The child's two output streams go to files in a temporary folder. The parent reads
 * them only after the wait, so the text is complete and a full pipe cannot block the child. Tests
 * pass the captured output to the parser, or to the location check built on it, to examine a
 * closing fault line.
 */
#include "tests/runtime/exit_child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "runtime/exit.h"
#include "tests/support/support.h"

namespace exit_testing {

namespace {

// A child that hangs is killed by its own alarm; a safety net, not a timing.
constexpr unsigned CHILD_LIMIT_SECONDS = 60;
// Upper bound of the accepted distance from a function's start; a location exactly 512 bytes in
// still passes.
constexpr uint32_t FUNCTION_BYTES = 512;

// Runs in the child, where a gtest assertion could not reach the parent. A failed open therefore
// ends it with 112, one above the code for a body that returned.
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
        // Reached only if the body returned. _exit skips the exit handlers and destructors the
        // child copied from the test process.
        _exit(BODY_RETURNED);
    }
    ChildResult result;
    if (pid < 0) return result;
    int status = 0;
    // A signal can interrupt the wait; only that failure is retried.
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
        // A write may take only part of the text, so the next one starts where it stopped.
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool ParseRuntimeError(const std::string& out, int& code, uint32_t& location) {
    // Parsed by hand: std::regex trips a false warning in sanitizer builds.
    static const std::string PREFIX = "Runtime error ";
    const std::size_t end = out.size();
    if (end == 0 || out[end - 1] != '\n') return false;
    // The search starts before the closing newline. For "a\nb\n" it begins at index 2, finds the
    // newline at 1, and the last line is "b".
    const std::size_t previous = end >= 2 ? out.rfind('\n', end - 2) : std::string::npos;
    const std::size_t lineStart = previous == std::string::npos ? 0 : previous + 1;
    const std::string line = out.substr(lineStart, end - 1 - lineStart);
    if (line.compare(0, PREFIX.size(), PREFIX) != 0) return false;
    const std::size_t at = PREFIX.size();
    std::size_t digits = 0;
    while (at + digits < line.size() && std::isdigit(static_cast<unsigned char>(line[at + digits])))
        ++digits;
    // " at " SSSS ":" OOOO "."
    if (digits == 0 || line.size() != at + digits + 4 + 4 + 1 + 4 + 1) return false;
    // The length check leaves exactly 14 characters here, so the fixed indexes up to 13 are in
    // range.
    const std::string rest = line.substr(at + digits);
    auto isHex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'); };
    if (rest.compare(0, 4, " at ") != 0 || rest[8] != ':' || rest[13] != '.') return false;
    for (const std::size_t i : {4, 5, 6, 7, 9, 10, 11, 12})
        if (!isHex(rest[i])) return false;
    code = std::stoi(line.substr(at, digits));
    // "0012:0345" becomes 0x00120345. Both outputs are set only once the whole line has matched.
    location = static_cast<uint32_t>(std::stoul(rest.substr(4, 4), nullptr, 16) << 16 |
                                     std::stoul(rest.substr(9, 4), nullptr, 16));
    return true;
}

void ExpectLocationIn(const std::string& out, const void* function, int code) {
    int found = -1;
    uint32_t location = 0;
    ASSERT_TRUE(ParseRuntimeError(out, found, location)) << out;
    EXPECT_EQ(found, code);
    // Packed locations are compared as plain numbers, segment in the high half.
    const uint32_t start = runtime::CodeLocation(function).Packed();
    EXPECT_GE(location, start) << std::hex << "location " << location << ", function at " << start;
    EXPECT_LE(location, start + FUNCTION_BYTES)
        << std::hex << "location " << location << ", function at " << start;
}

} // namespace exit_testing
