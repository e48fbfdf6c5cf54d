// Stand-in until the speaker module lands: enough of the tone log and the
// idling delay for the console's bell to link and be observed.

#include "pc/speaker.h"

#include "pc/clock.h"
#include "pc/machine.h"

namespace pc::speaker {

namespace {

struct SpeakerState {
    std::vector<Tone> log;
    uint16_t tone = 0;
    BellSink bell = nullptr;
};
SpeakerState g_speaker;

}  // namespace

void Install(const Settings&) {
    g_speaker.log.clear();
    g_speaker.tone = 0;
}

void Sound(uint16_t hz) {
    g_speaker.tone = hz;
    g_speaker.log.push_back({MachineClock().MonotonicUs(), hz});
    if (hz != 0 && g_speaker.bell) g_speaker.bell();
}

void NoSound() {
    if (g_speaker.tone == 0) return;
    g_speaker.tone = 0;
    g_speaker.log.push_back({MachineClock().MonotonicUs(), 0});
}

void Delay(uint16_t ms) {
    const int64_t end = MachineClock().MonotonicUs() + static_cast<int64_t>(ms) * 1000;
    while (MachineClock().MonotonicUs() < end) Idle();
}

const std::vector<Tone>& ToneLog() { return g_speaker.log; }
void ClearToneLog() { g_speaker.log.clear(); }
uint16_t CurrentTone() { return g_speaker.tone; }
void SetBellSink(BellSink sink) { g_speaker.bell = sink; }

}  // namespace pc::speaker
