#pragma once
// Running the real door on a copy of the sample node: a host folder of its
// own, the caller on a loopback connection handed over as an inherited
// descriptor, the local screen dumped at the end.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kit/core/host_records.h"
#include "tests/support/support.h"

namespace door_testing {

// The simulated clock's start for every run: the weather is drawn from the
// time of day, so a pinned start gives the same screen every time.
inline constexpr const char* DOOR_CLOCK = "1996-11-14T21:47:13";

// A copy of samples/host (records, screens and TEXT) in a temporary folder.
class NodeFolder {
public:
    NodeFolder();
    const std::string& Path() const { return dir_.Path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    void Remove(const std::string& name) const;
    kit::DropFileRecord DropFile() const;
    void SetDropFile(const kit::DropFileRecord& record) const;

private:
    testing_support::TempDir dir_;
};

struct DoorRun {
    testing_support::ProcessResult process;
    std::string callerBytes;  // everything the caller's end received
    std::string screen;       // the dump's text file; screen + ".attr" beside it
};

struct DoorOptions {
    std::vector<std::string> args = {"-N1"};
    // The caller on COM2 through a socket pair (PC_COM2=fd:N).
    bool caller = true;
    // Sent by the caller once the key prompt has reached it.
    std::string callerKey = "x";
    // Local keys (PC_KEYS).
    std::string localKeys;
    std::string clock = DOOR_CLOCK;
    // More of the environment (PC_FOSSIL, PC_PACE, a COM2 line of another
    // form with caller off), set last.
    std::map<std::string, std::string> env;
};

// A program run with the test as its caller on a connection: everything the
// caller's end received, and the key it typed once the key prompt reached it.
struct CallerRun {
    testing_support::ProcessResult process;
    std::string callerBytes;
};
// Gets the program's end of the pair, which the program inherits, to name it
// in its command line, its environment or a dropfile.
using CallerPreparation =
    std::function<void(int doorEnd, std::vector<std::string>& argv, std::map<std::string, std::string>& env)>;
// Without a preparation the program runs with no caller.
CallerRun RunWithCaller(std::vector<std::string> argv, std::map<std::string, std::string> env,
                        const std::string& cwd, const std::string& callerKey,
                        const CallerPreparation& prepare);

// Runs build/lastcall in the folder with VELMORA pointing at it, headless.
DoorRun RunDoor(const NodeFolder& node, const DoorOptions& options);

// Reads a connection until its far end has closed, for at most a few
// seconds: what a program sent just before it ended may still be on its way.
void ReadToTheEnd(int fd, std::string& into);

// Row `row` (1-based) of the run's local screen as code page 437 bytes.
std::string ScreenRow(const DoorRun& run, uint8_t row);

// The text between the first `from` and the first `to` after it (from
// included, to not); empty when either is missing.
std::string Between(const std::string& s, const std::string& from, const std::string& to);
// `s` without its SGR sequences (ESC "[" ... "m").
std::string WithoutColour(const std::string& s);
// Control bytes shown escaped, for failure messages.
std::string Printable(const std::string& s);

}  // namespace door_testing
