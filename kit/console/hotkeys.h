#pragma once
// The sysop's hot keys on the local keyboard.

#include <cstdint>

namespace kit {

// True when the key was handled (it is then consumed); some keys end the
// program.
bool SysopHotKey(uint8_t key);
void Click();
void ToggleScreenLines();

}  // namespace kit
