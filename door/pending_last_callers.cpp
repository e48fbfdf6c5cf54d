// TEMPORARY: stand-ins for the last-callers screen, which is being written
// right now, so the door's entry links and runs before it lands. They compile
// only while door/last_callers.cpp is absent and are weak, so a tree that has
// both links the real screen. This file goes once the screen has landed.

#if !__has_include("door/last_callers.cpp")
#include "door/last_callers.h"
#include "kit/output/output.h"

namespace door {

[[gnu::weak]] void ShowOpeningScreen() {
    kit::ClearScreen();
}
[[gnu::weak]] void ReadBoardCounters() {}
[[gnu::weak]] void InitWeatherTexts() {}
[[gnu::weak]] void ReadLastCallers() {}
[[gnu::weak]] void DrawLastCallers() {}
[[gnu::weak]] void SmashAKeyPrompt() {}
[[gnu::weak]] void DelayHundredths(int16_t) {}

}  // namespace door
#endif
