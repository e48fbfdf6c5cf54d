#pragma once
// Chat between the sysop and the caller: what either side types shows on
// both screens, the caller's keys in one colour and the sysop's in another,
// until one side presses ESC. The sysop's hot keys keep working inside it.

#include <cstdint>

namespace kit {

// The host configuration's chat colour slots: the sysop's (yellow by
// default) and the caller's (light cyan).
constexpr uint8_t CHAT_SYSOP_COLOUR_SLOT = 1;
constexpr uint8_t CHAT_CALLER_COLOUR_SLOT = 2;

// Runs one chat, from the CHATSTART screen to the CHATEND screen.
void Chat();

}  // namespace kit
