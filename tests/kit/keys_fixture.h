#pragma once
// A door run on a simulated machine, as far as key input, the watchdog and
// display files need one: the caller on COM2 over a loopback line whose far
// end the test drives, the UART driver serving it, a modem object on the
// port, and KitState set up as the start-up leaves it for a remote ANSI
// caller. Things that happen later in the call (a byte from the caller, a
// local key, the carrier dropping) are put on a timeline of the machine's
// clock. Runs that end the program go into a forked child, which writes a
// report of the call at its end.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comm/modem.h"
#include "comm/port.h"
#include "pc/core/machine.h"
#include "pc/lines/loopback.h"
#include "runtime/exit.h"
#include "tests/support/support.h"

namespace kit_testing {

constexpr uint8_t CALLER_COM = 1;  // COM2
constexpr uint16_t RING_SIZE = 2048;

// Events at moments of the machine's monotonic clock, run at service points.
class Timeline : public pc::Device {
public:
    void At(int64_t us, std::function<void()> action);
    void Pump() override;
    bool Empty() const { return events_.empty(); }

private:
    struct Event {
        int64_t us;
        std::function<void()> action;
    };
    std::vector<Event> events_;
};

// What a child run that ended the program left behind.
struct CallReport {
    bool ended = false;     // the exit chain ran (the body did not return)
    int exitCode = -1;      // the process's exit code; -1 after a signal
    std::string sent;       // every byte the caller received
    int hangUps = 0;        // DTR drops the line saw
    int64_t elapsedMs = 0;  // simulated time from the start of the body to the end
    std::string screen;     // the local screen, rows joined by '\n', trailing blanks cut
};

class CallTest : public testing_support::SimulatedMachine {
protected:
    void SetUp() override;
    void TearDown() override;

    pc::LoopbackLine& Far();
    comm::SerialPort& Port() { return *port_; }
    // Bytes from the caller now, or `ms` from now.
    void Caller(const std::string& bytes);
    void CallerAfterMs(int64_t ms, const std::string& bytes);
    // A local key (BIOS key word) `ms` from now.
    void LocalKeyAfterMs(int64_t ms, uint16_t key);
    void CarrierDropAfterMs(int64_t ms);
    // Lets the machine run: bytes move, interrupts are delivered.
    static void Run(int idleCalls = 20);
    // Lets the port's output reach the far end and takes all of it.
    std::string Sent();
    int64_t NowMs();

    // Runs the body in a child; the report is written by the first exit
    // routine, while the machine and the port are still there.
    CallReport RunCall(const std::function<void()>& body);

    Timeline timeline;
    // The output ring the caller's port opens with; a fixture that needs the
    // door's own size sets it before SetUp.
    uint16_t outRingSize = RING_SIZE;
    // The UART sends at its programmed character rate (PC_PACE), set before
    // SetUp.
    bool paced = false;
    // The host's text directory (TIMEOUT and the other screens), and room
    // for the child's report.
    testing_support::TempDir textDir;
    testing_support::TempDir reportDir;

private:
    comm::SerialPort* port_ = nullptr;
    comm::ModemRecord* modem_ = nullptr;
    runtime::ExitRoutine savedExit_ = nullptr;
};

// The local screen as text: rows joined by '\n', trailing blanks cut.
std::string LocalScreenText();

// Control bytes shown as \xNN in failure messages.
std::string Escaped(const std::string& bytes);

}  // namespace kit_testing
