#pragma once
// Helpers shared by the tests: temporary folders, child processes, and a
// simulated machine.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/settings.h"

namespace testing_support {

// A fresh folder under the system's temporary directory, removed with its
// contents at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;

private:
    std::string path_;
};

// `n` bytes of every value, the same for the same seed.
std::string RandomBytes(std::size_t n, uint32_t seed);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs a program with the given arguments and environment additions (NAME to
// value; an empty value removes NAME) in `cwd`, feeding `input` on standard
// input. A child still running after `limitSeconds` of real time is killed;
// that is a safety net against a hanging test, never a measurement.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         const std::string& cwd = {}, const std::string& input = {}, int limitSeconds = 60);

// Paths of the built programs and the source tree.
std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);

// Boots a headless machine on a simulated clock for the test's duration and
// takes it down afterwards.
class SimulatedMachine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Settings the fixture boots with; change them and call Reboot().
    pc::Settings settings;
    // Boot on the host clock instead (a test whose far end is a real program
    // that runs in real time: simulated time would race ahead of it and its
    // time-outs fire early). Clock() is then not available.
    bool hostClock = false;
    void Reboot();
    pc::SimulatedClock& Clock();
};

}  // namespace testing_support
