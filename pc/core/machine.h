#pragma once
// The machine: the registry of the virtual devices, the service point that
// runs them, and idling without spinning the host CPU. pc/boot.h builds the
// devices from the settings.

#include <poll.h>

#include <cstdint>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/settings.h"

namespace pc {

// When a device next needs its Pump without anything else happening: a time
// on the machine's monotonic clock in microseconds, or one of these.
// DUE_NOW (pc/core/cpu.h): at every service point
constexpr int64_t DUE_NEVER = INT64_MAX;  // only a change or an idle call brings it

// A virtual device bridged to a host resource.
//
// The cost model: a register access is answered by its device at once, from
// the state and the machine's time; between accesses the machine calls a
// device only when something is due. A step of the machine reads the clock
// once, pumps the devices whose deadline has passed (all of them at an idle
// call) and asks each for its next deadline; a service point does nothing
// but check whether a step is due (the clock read at most every few dozen
// service points on the host clock) and deliver interrupts. A device whose
// deadline moves earlier outside its own Pump says so with WakeAt; host
// descriptors are looked at at idle calls and at bounded intervals of machine
// time while the guest is busy.
class Device {
public:
    virtual ~Device() = default;
    // Does what is due: a deadline that passed, a change it was woken for,
    // host input when the machine looks. Must be cheap when there is nothing
    // to do.
    virtual void Pump() {}
    // The next deadline (see DUE_NOW, DUE_NEVER). A device that keeps none is
    // pumped at every service point.
    virtual int64_t NextDueUs() { return DUE_NOW; }
    // When an idle machine must be awake for the device: its next deadline,
    // unless the device makes up for a later wake-up (a paced transmitter
    // keeps its pace across a nap), which saves the host a wake-up a
    // character.
    virtual int64_t WakeUs() { return NextDueUs(); }
    // Host descriptors whose readiness should end an idle wait.
    virtual void AddPollFds(std::vector<pollfd>& fds) { (void)fds; }
    // The wait ended: `fds` is what AddPollFds gave, with what each reported.
    virtual void WaitEnded(const std::vector<pollfd>& fds) { (void)fds; }
    // The machine is going down: put host state back (terminal modes), write
    // final files. Called once, in the reverse order of attachment.
    virtual void Shutdown() {}
};
void AttachDevice(Device* device);
void DetachDevice(Device* device);

// The machine's own part of a boot (pc/boot.h builds the devices in
// between). BeginBoot takes down a machine still running and starts a fresh
// one from the settings: processor state and memory cleared, the simulated
// clock of PC_CLOCK, the traces, the vector table with its BIOS stubs, and no
// devices. EndBoot marks it booted once the devices exist and sets the BIOS
// tick count.
void BeginBoot(const Settings& settings);
void EndBoot();
// Takes the machine down: devices shut down in reverse order (the terminal is
// restored, the final screen is written). Safe to call more than once, and
// from the run time's fault path.
void Shutdown();
bool Booted();
const Settings& MachineSettings();

// An idle call: the simulated clock steps, a step runs, and after a burst of
// quiet idle calls the machine goes idle: the devices give their
// descriptors (a line hands the host what it holds then) and the machine
// waits on them until the next deadline any device gave (the next BIOS tick
// at the latest), so waiting never spins the host CPU. A simulated clock
// never sleeps.
void Idle();
// An idle call of a guest that waits for the machine's monotonic clock to
// reach `us` (a delay, a time-out): the wait ends then at the latest.
void IdleUntil(int64_t us);
// Something happened (a byte moved, a key arrived): the next idle calls must
// not sleep yet.
inline void NoteActivity() { machine_detail::g_hot.activity = true; }

// The machine's monotonic time in microseconds as of its last step: what
// devices time their characters and time-outs by. On a simulated clock it is
// the clock itself.
inline int64_t MachineNowUs() {
    return machine_detail::g_hot.cachedNow ? machine_detail::g_hot.nowUs : machine_detail::NowSlow();
}
// A device's deadline came earlier outside its Pump (a character started by
// a register access, bytes a test handed to a line): the machine steps by
// then. WakeDevices() asks for a step at the next service point.
void WakeAt(int64_t us);
inline void WakeDevices() { WakeAt(DUE_NOW); }
// During the pumps of a step: whether host descriptors are to be looked at
// now (an idle call, or the bounded interval while the guest is busy).
bool LookingAtHost();
// Whether a machine runs the devices (booted, or stepping while it boots):
// a line pumped on its own (a line's own tests) does everything at each pump.
bool MachineRunning();

// Counters for benchmarks and tests of the idle behaviour.
struct IdleStats {
    uint64_t idleCalls = 0;
    uint64_t hostWaits = 0;
    // Steps of the machine (each reads the clock once and pumps what is due).
    uint64_t steps = 0;
    // The last wait's planned end on the machine's clock, and how long it was
    // to be (also on the simulated clock, which does not sleep it).
    int64_t lastWakeUs = 0;
    int64_t lastWaitUs = 0;
};
IdleStats GetIdleStats();

}  // namespace pc
