#include "pc/core/machine.h"

#include <time.h>

#include <algorithm>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/internal.h"
#include "pc/core/memory.h"
#include "pc/core/trace.h"

namespace pc {

namespace {

// Quiet idle calls between two host waits. A polling loop thus still runs a
// few passes between waits (so a poll-counted window stays short) while the
// host CPU sleeps nearly all the time.
constexpr uint64_t IDLE_BURST = 16;
// How often host descriptors are looked at while the guest is busy and never
// idles (a caller's key during a long display), and at most while it idles
// without waiting.
constexpr int64_t HOST_LOOK_US = 500;
// A busy machine steps at least this often whatever the devices said, and a
// step pumps every device at least this often (an idle one at its next
// wake-up after that), so a deadline a device forgot to report is late by
// this much at worst.
constexpr int64_t MAX_STEP_US = 10000;
// A wait on the simulated clock with host descriptors to watch (a real peer
// in a test): real milliseconds, while simulated time stands.
constexpr int SIMULATED_POLL_MS = 1;

struct MachineState {
    std::vector<Device*> devices;
    Settings settings;
    bool booted = false;
    bool simulated = false;  // the clock at boot was a simulated one
    bool inStep = false;
    bool lookingAtHost = false;
    uint64_t quietCalls = 0;
    int64_t nextTickUs = DUE_NOW;     // the BIOS tick count moves then
    int64_t nextLookUs = 0;           // host descriptors are looked at then
    int64_t nextSweepUs = 0;          // every device is pumped then
    int64_t lastWaitEndUs = DUE_NOW / 2;  // the last host wait ended then
    int64_t guestWakeUs = DUE_NEVER;  // the deadline of the idle call running
    int64_t lastTickDay = 0;
    IdleStats stats;
    std::vector<pollfd> pollFds;
};

MachineState g_machine;
machine_detail::Hot& hot = machine_detail::g_hot;

// The inline service point takes its short way only on a booted machine on
// the host clock, outside a step.
void RefreshFastPath() {
    hot.cachedNow = g_machine.booted && !g_machine.simulated;
    hot.fastPath = hot.cachedNow && !g_machine.inStep;
}

int64_t ReadClock() { return MachineClock().MonotonicUs(); }

int64_t DayOf(int64_t localUs) {
    return localUs >= 0 ? localUs / MICROSECONDS_PER_DAY : (localUs + 1) / MICROSECONDS_PER_DAY - 1;
}

// Writes the BIOS tick count for the wall time now and works out when it
// moves next, as a time on the monotonic clock.
void UpdateTickCount(int64_t monotonicUs) {
    const int64_t local = MachineClock().LocalNowUs();
    const int64_t day = DayOf(local);
    if (g_machine.booted && day != g_machine.lastTickDay) {
        // The count wrapped at midnight; DOS reads and clears the flag when it
        // advances its date.
        if (day > g_machine.lastTickDay) WriteByte(bda::SEGMENT, bda::MIDNIGHT_FLAG, 1);
        g_machine.lastTickDay = day;
    }
    const uint32_t ticks = TicksSinceMidnight(local);
    WriteDword(bda::SEGMENT, bda::TICK_COUNT, ticks);
    // The first microsecond of the next tick: ceil((ticks + 1) * day / count).
    const int64_t usToday = local - day * MICROSECONDS_PER_DAY;
    const int64_t nextTick =
        ((static_cast<int64_t>(ticks) + 1) * MICROSECONDS_PER_DAY + TICKS_PER_DAY - 1) / TICKS_PER_DAY;
    g_machine.nextTickUs = monotonicUs + std::max<int64_t>(nextTick - usToday, 1);
}

// One step: the clock read once, the devices that are due pumped (all of
// them when the host is looked at, and now and then in any case), their next
// deadlines gathered.
void Step(int64_t now) {
    MachineState& m = g_machine;
    m.inStep = true;
    hot.fastPath = false;
    ++m.stats.steps;
    // A simulated clock set back by a test moves every deadline with it.
    if (m.simulated && now < hot.nowUs) m.nextTickUs = DUE_NOW;
    hot.nowUs = now;
    // A machine that waited on the descriptors lately knows what they have;
    // one that keeps busy looks at them now and then.
    m.lookingAtHost = now >= m.nextLookUs && now - m.lastWaitEndUs >= HOST_LOOK_US;
    if (m.lookingAtHost) m.nextLookUs = now + HOST_LOOK_US;
    // Pumps may wake devices again (a line's input for a port): requests for
    // later lower the deadline gathered below. A pump that gives a device
    // pumped before it something to do now (a far end's bytes for a port)
    // is followed up in the same step, so the program sees it at this
    // service point and not only at the next.
    const bool sweep = m.lookingAtHost || now >= m.nextSweepUs;
    if (sweep) m.nextSweepUs = now + MAX_STEP_US;
    int64_t wakes = DUE_NEVER;
    std::size_t missed = 0;
    for (std::size_t i = 0; i < m.devices.size(); ++i) {
        Device* d = m.devices[i];
        hot.nextDueUs = DUE_NEVER;
        if (sweep || d->NextDueUs() <= now) d->Pump();
        if (hot.nextDueUs <= now)
            missed = i;
        else
            wakes = std::min(wakes, hot.nextDueUs);
    }
    bool wokenAgain = false;
    for (std::size_t i = 0; i < missed && i < m.devices.size(); ++i) {
        Device* d = m.devices[i];
        hot.nextDueUs = DUE_NEVER;
        if (d->NextDueUs() <= now) d->Pump();
        if (hot.nextDueUs <= now)
            wokenAgain = true;
        else
            wakes = std::min(wakes, hot.nextDueUs);
    }
    hot.nextDueUs = wokenAgain ? DUE_NOW : wakes;
    if (now >= m.nextTickUs) UpdateTickCount(now);
    int64_t next = std::min(hot.nextDueUs, m.nextTickUs);
    for (Device* d : m.devices) next = std::min(next, d->NextDueUs());
    hot.nextDueUs = std::min({next, m.nextLookUs, now + MAX_STEP_US});
    m.lookingAtHost = false;
    m.inStep = false;
    RefreshFastPath();
}

void InstallDefaultVectors() {
    const FarPtr iret = RegisterHandler([](Regs&) {}, "iret");
    for (int v = 0; v < 256; ++v) SetVector(static_cast<uint8_t>(v), iret);
    // An IRQ nobody claimed still gets its end of interrupt, or the
    // controller would block every lower-priority line.
    const FarPtr masterEoi = RegisterHandler([](Regs&) { Out(0x20, 0x20); }, "bios-irq-master");
    const FarPtr slaveEoi = RegisterHandler(
        [](Regs&) {
            Out(0xA0, 0x20);
            Out(0x20, 0x20);
        },
        "bios-irq-slave");
    for (int v = 0x08; v <= 0x0F; ++v) SetVector(static_cast<uint8_t>(v), masterEoi);
    for (int v = 0x70; v <= 0x77; ++v) SetVector(static_cast<uint8_t>(v), slaveEoi);
}

void EnableTraces(const Settings& s) {
    static const char* const names[] = {"uart", "pic", "line", "telnet", "fossil", "modem", "zmodem", "dos", "bios", "keys"};
    SetTraceFile(s.traceFile);
    for (int i = 0; i < static_cast<int>(TraceCategory::COUNT); ++i) EnableTrace(static_cast<TraceCategory>(i), false);
    for (const std::string& cat : s.trace)
        for (int i = 0; i < static_cast<int>(TraceCategory::COUNT); ++i)
            if (cat == "all" || cat == names[i]) EnableTrace(static_cast<TraceCategory>(i), true);
}

// The earliest moment something the program can observe changes by itself:
// a device's deadline, the next BIOS tick, the idle call's own deadline.
// Host descriptors end the wait sooner.
int64_t WakeTime() {
    MachineState& m = g_machine;
    int64_t wake = std::min(m.nextTickUs, m.guestWakeUs);
    for (Device* d : m.devices) wake = std::min(wake, d->WakeUs());
    return wake;
}

void WaitForHost() {
    MachineState& m = g_machine;
    const int64_t now = hot.nowUs;
    // The devices first give their descriptors (a line hands the host what
    // it holds then, and has no flush to wake for after).
    m.pollFds.clear();
    for (Device* d : m.devices) d->AddPollFds(m.pollFds);
    const int64_t wake = std::max(WakeTime(), now);
    ++m.stats.hostWaits;
    m.stats.lastWakeUs = wake;
    m.stats.lastWaitUs = wake - now;
    if (m.simulated) {
        // Simulated time does not pass in a wait; real peers still get a
        // moment to answer.
        if (!m.pollFds.empty() && poll(m.pollFds.data(), m.pollFds.size(), SIMULATED_POLL_MS) > 0) NoteActivity();
    } else if (wake > now) {
        const int64_t waitUs = wake - now;
        const timespec ts{static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000};
        if (ppoll(m.pollFds.data(), m.pollFds.size(), &ts, nullptr) > 0) NoteActivity();
    }
    // What woke the machine is looked at at once by the devices it concerns.
    for (Device* d : m.devices) d->WaitEnded(m.pollFds);
    m.lastWaitEndUs = ReadClock();
    hot.nextDueUs = DUE_NOW;
}

void IdleCall(int64_t guestWakeUs) {
    MachineState& m = g_machine;
    ++m.stats.idleCalls;
    MachineClock().OnIdle();
    hot.pointsSinceClock = 0;
    if (!m.inStep) Step(ReadClock());
    DeliverInterrupts();
    if (hot.activity) {
        hot.activity = false;
        m.quietCalls = 0;
        return;
    }
    if (++m.quietCalls % IDLE_BURST != 0) return;
    m.guestWakeUs = guestWakeUs;
    WaitForHost();
    m.guestWakeUs = DUE_NEVER;
}

}  // namespace

void AttachDevice(Device* device) {
    auto& devices = g_machine.devices;
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
    hot.nextDueUs = DUE_NOW;
}

void DetachDevice(Device* device) { std::erase(g_machine.devices, device); }

void BeginBoot(const Settings& settings) {
    MachineState& m = g_machine;
    if (m.booted) Shutdown();
    m.settings = settings;
    m.devices.clear();
    ResetCpu();
    ClearMemory();
    if (settings.simulatedStartUs) {
        auto clock = std::make_unique<SimulatedClock>();
        clock->SetUs(*settings.simulatedStartUs);
        SetMachineClock(std::move(clock));
    }
    m.simulated = MachineClock().IsSimulated();
    RefreshFastPath();
    EnableTraces(settings);
    hot.activity = false;
    m.quietCalls = 0;
    m.stats = {};
    hot.pointsSinceClock = 0;
    hot.nowUs = ReadClock();
    hot.nextDueUs = DUE_NOW;
    m.nextTickUs = DUE_NOW;
    m.nextLookUs = 0;
    m.nextSweepUs = 0;
    m.lastWaitEndUs = DUE_NOW / 2;
    m.guestWakeUs = DUE_NEVER;
    m.lastTickDay = DayOf(MachineClock().LocalNowUs());
    InstallDefaultVectors();
}

void EndBoot() {
    MachineState& m = g_machine;
    m.booted = true;
    RefreshFastPath();
    UpdateTickCount(ReadClock());
}

void Shutdown() {
    MachineState& m = g_machine;
    if (!m.booted) return;
    m.booted = false;
    RefreshFastPath();
    // Devices may detach themselves while shutting down; work on a copy.
    const std::vector<Device*> devices = m.devices;
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) (*it)->Shutdown();
    m.devices.clear();
}

bool Booted() { return g_machine.booted; }

const Settings& MachineSettings() { return g_machine.settings; }

namespace machine_detail {

Hot g_hot;

void ServiceSlow() {
    MachineState& m = g_machine;
    if (m.inStep) return;
    if (m.simulated) {
        // Reading the simulated clock is free, and a test that moved it sees
        // the effect at the next access.
        const int64_t now = ReadClock();
        if (now >= hot.nextDueUs || now < hot.nowUs) Step(now);
    } else if (hot.nextDueUs <= hot.nowUs) {
        // Due by the time already known (a device asked for a step).
        hot.pointsSinceClock = 0;
        Step(ReadClock());
    } else if ((hot.fastPath ? hot.pointsSinceClock : ++hot.pointsSinceClock) >= POINTS_PER_CLOCK_READ) {
        hot.pointsSinceClock = 0;
        const int64_t now = ReadClock();
        if (now >= hot.nextDueUs) {
            Step(now);
        } else {
            hot.nowUs = now;
        }
    }
    DeliverInterrupts();
}

int64_t NowSlow() { return ReadClock(); }

}  // namespace machine_detail

void Idle() { IdleCall(DUE_NEVER); }

void IdleUntil(int64_t us) { IdleCall(us); }

void WakeAt(int64_t us) {
    if (us < hot.nextDueUs) hot.nextDueUs = us;
}

bool LookingAtHost() {
    // A line on its own (no machine running it, as in a line's own tests)
    // looks whenever it is pumped.
    return g_machine.lookingAtHost || (!g_machine.booted && !g_machine.inStep);
}

bool MachineRunning() { return g_machine.booted || g_machine.inStep; }

IdleStats GetIdleStats() { return g_machine.stats; }

}  // namespace pc
