/*
 * Keeps one current tone in shared state and records each change of it with the machine's time.
 * Sound drops repeats, logs the change and asks for a bell only when silence ends; NoSound takes
 * the same path. Delay leaves the tone alone and just lets machine time pass.
 */
#include "pc/bios/speaker.h"

#include "pc/core/clock.h"
#include "pc/core/machine.h"

namespace pc::speaker {

namespace {

class SpeakerDevice final : public Device {
public:
    int64_t NextDueUs() override { return DUE_NEVER; }
    // Going through Sound, this logs the silence only if a tone was on.
    void Shutdown() override { NoSound(); }
};

struct SpeakerState {
    uint16_t hz = 0;
    std::vector<Tone> log;
    BellSink bell = nullptr;
    bool rang = false;
    int64_t lastBellUs = 0;
    SpeakerDevice device;
};
SpeakerState g_speaker;

// At 16384 entries the oldest 8192 go, so the new one makes 8193.
void Log(int64_t nowUs, uint16_t hz) {
    // Half the log goes at a time, so trimming stays rare.
    if (g_speaker.log.size() >= 2 * LOG_KEEP)
        g_speaker.log.erase(g_speaker.log.begin(),
                            g_speaker.log.begin() + static_cast<std::ptrdiff_t>(LOG_KEEP));
    g_speaker.log.push_back({nowUs, hz});
}

void RingBell(int64_t nowUs) {
    if (g_speaker.bell == nullptr) return;
    // Without rang, a first tone within 250 ms of clock zero would be mute. Suppressed bells don't
    // restart the interval: tones starting at 0, 200 and 260 ms ring at 0 and 260.
    if (g_speaker.rang && nowUs - g_speaker.lastBellUs < BELL_INTERVAL_US) return;
    g_speaker.rang = true;
    g_speaker.lastBellUs = nowUs;
    g_speaker.bell();
}

} // namespace

void Install(const Settings&) {
    g_speaker.hz = 0;
    g_speaker.log.clear();
    g_speaker.bell = nullptr;
    g_speaker.rang = false;
    g_speaker.lastBellUs = 0;
    AttachDevice(&g_speaker.device);
}

void Sound(uint16_t hz) {
    if (hz == g_speaker.hz) return;
    // Must be read before hz is overwritten; 440 to 880 logs but doesn't ring.
    const bool starting = g_speaker.hz == 0;
    const int64_t now = MachineClock().MonotonicUs();
    g_speaker.hz = hz;
    Log(now, hz);
    if (starting) RingBell(now);
}

void NoSound() {
    Sound(0);
}

void Delay(uint16_t ms) {
    Clock& clock = MachineClock();
    const int64_t end = clock.MonotonicUs() + static_cast<int64_t>(ms) * 1000;
    for (int64_t now = clock.MonotonicUs(); now < end;) {
        // May return before end, hence the loop.
        IdleUntil(end);
        const int64_t later = clock.MonotonicUs();
        // A simulated clock set not to move on idle calls would hold the
        // delay for ever; the delay itself is then what moves it.
        if (later == now && clock.IsSimulated()) {
            if (SimulatedClock* simulated = SimulatedMachineClock()) simulated->Advance(end - later);
            break;
        }
        now = later;
    }
}

const std::vector<Tone>& ToneLog() {
    return g_speaker.log;
}

void ClearToneLog() {
    g_speaker.log.clear();
}

uint16_t CurrentTone() {
    return g_speaker.hz;
}

void SetBellSink(BellSink sink) {
    g_speaker.bell = sink;
}

} // namespace pc::speaker
