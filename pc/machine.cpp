#include "pc/machine.h"

#include <time.h>

#include <algorithm>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/ems.h"
#include "pc/fossil.h"
#include "pc/keyscript.h"
#include "pc/line.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/screendump.h"
#include "pc/speaker.h"
#include "pc/terminal.h"
#include "pc/trace.h"
#include "pc/uart.h"
#include "pc/xms.h"

namespace pc {

namespace {

std::vector<Device*> g_devices;
std::vector<BootHook> g_bootHooks;
Settings g_settings;
bool g_booted = false;
bool g_inServicePoint = false;
bool g_activity = false;
uint64_t g_quietCalls = 0;
int64_t g_quietSinceUs = 0;
int64_t g_lastTickDay = 0;
IdleStats g_stats;
std::vector<pollfd> g_pollFds;

// Quiet idle calls between two host waits. A polling loop thus still runs a
// few thousand passes a second (so a poll-counted window stays short) while
// the host CPU sleeps nearly all the time.
constexpr uint64_t IDLE_BURST = 16;
// Longest host wait: short enough that a simulated or host clock read in a
// polling loop stays fine-grained, long enough that idling costs little.
constexpr int WAIT_MS = 1;
constexpr int LONG_WAIT_MS = 2;
constexpr int64_t LONG_IDLE_US = 500000;

int64_t DayOf(int64_t localUs) {
    return localUs >= 0 ? localUs / MICROSECONDS_PER_DAY : (localUs + 1) / MICROSECONDS_PER_DAY - 1;
}

void UpdateTickCount() {
    const int64_t local = MachineClock().LocalNowUs();
    const int64_t day = DayOf(local);
    if (g_booted && day != g_lastTickDay) {
        // The count wrapped at midnight; DOS reads and clears the flag when it
        // advances its date.
        if (day > g_lastTickDay) WriteByte(bda::SEGMENT, bda::MIDNIGHT_FLAG, 1);
        g_lastTickDay = day;
    }
    WriteDword(bda::SEGMENT, bda::TICK_COUNT, TicksSinceMidnight(local));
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

void WaitForHost(int ms) {
    g_pollFds.clear();
    for (Device* d : g_devices) d->AddPollFds(g_pollFds);
    ++g_stats.hostWaits;
    if (!g_pollFds.empty()) {
        if (poll(g_pollFds.data(), g_pollFds.size(), ms) > 0) NoteActivity();
    } else if (!MachineClock().IsSimulated()) {
        timespec ts{0, ms * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

}  // namespace

void AttachDevice(Device* device) {
    if (std::find(g_devices.begin(), g_devices.end(), device) == g_devices.end()) g_devices.push_back(device);
}

void DetachDevice(Device* device) { std::erase(g_devices, device); }

void AddBootHook(BootHook hook) {
    if (std::find(g_bootHooks.begin(), g_bootHooks.end(), hook) == g_bootHooks.end()) g_bootHooks.push_back(hook);
}

void Boot(const Settings& settings) {
    if (g_booted) Shutdown();
    g_settings = settings;
    g_devices.clear();
    ResetCpu();
    ClearMemory();
    if (settings.simulatedStartUs) {
        auto clock = std::make_unique<SimulatedClock>();
        clock->SetUs(*settings.simulatedStartUs);
        SetMachineClock(std::move(clock));
    }
    EnableTraces(settings);
    g_activity = false;
    g_quietCalls = 0;
    g_stats = {};
    g_lastTickDay = DayOf(MachineClock().LocalNowUs());
    InstallDefaultVectors();
    bios::Install(settings);
    dos::Install(settings);
    // The memory managers load after DOS, as drivers do: EMS links its
    // header into DOS's device chain, XMS hooks 2Fh in front of the BIOS.
    ems::Install(settings);
    xms::Install(settings);
    console::Install(settings);
    speaker::Install(settings);
    pic::Install(settings);
    // Lines come before the terminal: a listen line waits here for its
    // caller, and its message must show on the sysop's ordinary screen.
    lines::Install(settings);
    fossil::Install(settings);
    uart::Install(settings);
    terminal::Install(settings);
    screendump::Install(settings);
    keyscript::Install(settings);
    g_booted = true;
    UpdateTickCount();
    for (BootHook hook : g_bootHooks) hook(settings);
}

void BootFromEnvironment(const char* program) { Boot(SettingsFromEnvironment(program)); }

void Shutdown() {
    if (!g_booted) return;
    g_booted = false;
    // Devices may detach themselves while shutting down; work on a copy.
    const std::vector<Device*> devices = g_devices;
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) (*it)->Shutdown();
    g_devices.clear();
}

bool Booted() { return g_booted; }

const Settings& MachineSettings() { return g_settings; }

void ServicePoint() {
    if (g_inServicePoint) return;
    g_inServicePoint = true;
    for (std::size_t i = 0; i < g_devices.size(); ++i) g_devices[i]->Pump();
    UpdateTickCount();
    g_inServicePoint = false;
    DeliverInterrupts();
}

void Idle() {
    ++g_stats.idleCalls;
    MachineClock().OnIdle();
    ServicePoint();
    const int64_t now = MachineClock().MonotonicUs();
    if (g_activity) {
        g_activity = false;
        g_quietCalls = 0;
        g_quietSinceUs = now;
        return;
    }
    if (++g_quietCalls % IDLE_BURST != 0) return;
    WaitForHost(now - g_quietSinceUs > LONG_IDLE_US ? LONG_WAIT_MS : WAIT_MS);
}

void NoteActivity() { g_activity = true; }

IdleStats GetIdleStats() { return g_stats; }

}  // namespace pc
