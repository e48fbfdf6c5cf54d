#pragma once
// The PC speaker: a tone on at a frequency, off, and delays in milliseconds
// of the machine's clock. Tests read the tone log; a real run rings the
// terminal bell when a tone starts.

#include <cstdint>
#include <vector>

#include "pc/core/settings.h"

namespace pc::speaker {

// Silences the speaker, empties the log, drops the bell sink (the terminal
// installs its own after this) and attaches the speaker to the machine, whose
// shutdown turns a tone still sounding off.
void Install(const Settings& settings);

// A tone at hz; 0 is silence, as a divisor the timer cannot take would be.
// Setting the tone already sounding changes nothing and logs nothing.
void Sound(uint16_t hz);
void NoSound();
// Waits ms milliseconds of the machine's clock by idling (never spinning).
void Delay(uint16_t ms);

struct Tone {
    int64_t startUs; // machine monotonic time
    uint16_t hz;     // 0 = silence began
};
// Every change of tone, oldest first. A long run keeps only the most recent
// changes (at least LOG_KEEP of them).
const std::vector<Tone>& ToneLog();
void ClearToneLog();
uint16_t CurrentTone();
constexpr std::size_t LOG_KEEP = 8192;

// Where an audible beep goes when a tone starts: the terminal installs its
// bell here; headless runs have none. It rings when the speaker goes from
// silence to a tone, at most once per BELL_INTERVAL_US of machine time, so a
// run of clicks or a long sweep is one bell, not a storm.
using BellSink = void (*)();
void SetBellSink(BellSink sink);
constexpr int64_t BELL_INTERVAL_US = 250000;

} // namespace pc::speaker
