#pragma once
// Runs a piece of a test in a forked child, for code that ends the process:
// the exit chain, Halt, run-time faults. The child's standard output and
// error are captured.

#include <cstdint>
#include <functional>
#include <string>

namespace exit_testing {

struct ChildResult {
    int exitCode = -1; // -1 when a signal ended the child
    int signal = 0;
    std::string out;
    std::string err;
};

// The exit code of a child whose body returned instead of ending the program.
constexpr int BODY_RETURNED = 111;

ChildResult RunInChild(const std::function<void()>& body);

// Writes straight to standard output, unbuffered, so the text is there in
// the order written even when the child dies in a signal handler.
void Mark(const std::string& text);

// Finds "Runtime error N at SSSS:OOOO." as the last line of `out` and gives
// its number and its location packed as segment << 16 | offset.
bool ParseRuntimeError(const std::string& out, int& code, uint32_t& location);

// Expects that line with `code`, its location in the code of `function`: at
// most a few hundred bytes past the function's start (the return address of
// a call at its very end lies just past it).
void ExpectLocationIn(const std::string& out, const void* function, int code);

} // namespace exit_testing
