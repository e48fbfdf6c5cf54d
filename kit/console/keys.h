#pragma once
// Key input from the local keyboard and the caller: one byte per key, local
// extended keys folded into 128-255, the caller's ANSI cursor keys decoded
// into the same codes, the call watchdog and the sysop's hot keys served
// while the door waits.

#include <cstdint>

namespace kit {

constexpr uint8_t KEY_F1 = 187;
constexpr uint8_t KEY_F10 = 196;
constexpr uint8_t KEY_HOME = 199;
constexpr uint8_t KEY_UP = 200;
constexpr uint8_t KEY_PGUP = 201;
constexpr uint8_t KEY_LEFT = 203;
constexpr uint8_t KEY_RIGHT = 205;
constexpr uint8_t KEY_END = 207;
constexpr uint8_t KEY_DOWN = 208;
constexpr uint8_t KEY_PGDN = 209;
constexpr uint8_t KEY_INSERT = 210;
constexpr uint8_t KEY_DELETE = 211;
constexpr uint8_t KEY_ALT_Q = 144;
constexpr uint8_t KEY_ALT_T = 148;
constexpr uint8_t KEY_ALT_S = 159;
constexpr uint8_t KEY_ALT_G = 162;
constexpr uint8_t KEY_ALT_H = 163;
constexpr uint8_t KEY_ALT_J = 164;
constexpr uint8_t KEY_ALT_L = 166;
constexpr uint8_t KEY_ALT_Z = 172;
constexpr uint8_t KEY_ALT_C = 174;
constexpr int ESC_WAIT_POLLS = 2000;

// Folds a BIOS extended key's scan code into one byte.
uint8_t FoldScanCode(uint8_t scan);
// Waits for a local key (interrupt 16h) and gives it folded.
uint8_t ReadLocalKey();
// Takes one received byte; after a receive error the port's input goes.
void ReadRemoteKey(uint8_t& key);
// A local key waits, or (unless in local mode) a byte from the caller.
// Takes nothing.
bool KeyAvailable();
// Interrupt 15h AX = 1000h, then interrupt 2Fh AX = 1680h, every time.
void GiveUpTimeSlice();
// The next key from either side, never 0, local keys first; the watchdog
// runs and the sysop's hot keys are served while it waits. Sets
// KitState.LastKeyRemote.
uint8_t WaitForKey();
// WaitForKey with the caller's cursor keys (ESC "[" A B C D H K) decoded and
// local type-ahead dropped after every other key.
uint8_t GetKey();

}  // namespace kit
