#pragma once
// The PC speaker: a tone on at a frequency, off, and delays in milliseconds
// of the machine's clock. Tests read the tone log; a real run rings the
// terminal bell when a tone starts.

#include <cstdint>
#include <vector>

#include "pc/settings.h"

namespace pc::speaker {

void Install(const Settings& settings);

void Sound(uint16_t hz);
void NoSound();
// Waits ms milliseconds of the machine's clock by idling (never spinning).
void Delay(uint16_t ms);

struct Tone {
    int64_t startUs;  // machine monotonic time
    uint16_t hz;      // 0 = silence began
};
const std::vector<Tone>& ToneLog();
void ClearToneLog();
uint16_t CurrentTone();

// Where an audible beep goes when a tone starts: the terminal installs its
// bell here; headless runs have none.
using BellSink = void (*)();
void SetBellSink(BellSink sink);

}  // namespace pc::speaker
