#pragma once
// The door's own screen: on top of the opening screen, the eight most recent
// callers from LASTCALL.DAT, a line of weather and six counters from BBS.DAT,
// then "SMASH A KEY!" fading until a key arrives.

#include <cstdint>

namespace door {

// Clears the caller's screen and shows ".\QRB_SCN1" (".ANS" or ".ASC").
void ShowOpeningScreen();
void ReadBoardCounters();
void InitWeatherTexts();
void ReadLastCallers();
void DrawLastCallers();
void SmashAKeyPrompt();
void DelayHundredths(int16_t n);

}  // namespace door
