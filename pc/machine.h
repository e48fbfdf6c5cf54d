#pragma once
// The machine: builds the virtual devices from the settings, runs the service
// point, and idles without spinning the host CPU.

#include <poll.h>

#include <cstdint>
#include <vector>

#include "pc/settings.h"

namespace pc {

// A virtual device bridged to a host resource. The machine pumps every
// attached device at each service point and collects their host descriptors
// when it waits.
class Device {
public:
    virtual ~Device() = default;
    // Exchange with the host side: read what waits, hand over what is ready.
    // Must be cheap when there is nothing to do; it runs at every service point.
    virtual void Pump() {}
    // Host descriptors whose readiness should end an idle wait.
    virtual void AddPollFds(std::vector<pollfd>& fds) { (void)fds; }
    // The machine is going down: put host state back (terminal modes), write
    // final files. Called once, in the reverse order of attachment.
    virtual void Shutdown() {}
};

void AttachDevice(Device* device);
void DetachDevice(Device* device);

// Builds a fresh machine from the settings: memory, vectors and BIOS stubs,
// BIOS, DOS, console, speaker, terminal or headless screen, key script, and
// (from later layers' modules) the serial hardware and lines.
void Boot(const Settings& settings);
// Reads the PC_* settings (exit 2 on a bad one) and boots.
void BootFromEnvironment(const char* program);
// Takes the machine down: devices shut down in reverse order (the terminal is
// restored, the final screen is written). Safe to call more than once, and
// from the run time's fault path.
void Shutdown();
bool Booted();
const Settings& MachineSettings();

// A module of a higher layer that builds devices of its own at boot (the
// serial hardware of the UART and line modules) registers here; boot calls it
// after the core devices exist, in registration order.
using BootHook = void (*)(const Settings&);
void AddBootHook(BootHook hook);

// The service point: pumps every device, updates the BIOS tick count and
// delivers pending hardware interrupts.
void ServicePoint();
// An idle call: the simulated clock steps, a service point runs, and after a
// burst of quiet idle calls the machine waits on the host descriptors for a
// millisecond or two, so waiting never spins the host CPU.
void Idle();
// Something happened (a byte moved, a key arrived): the next idle calls must
// not sleep yet.
void NoteActivity();

// Counters for benchmarks and tests of the idle behaviour.
struct IdleStats {
    uint64_t idleCalls = 0;
    uint64_t hostWaits = 0;
};
IdleStats GetIdleStats();

}  // namespace pc
