#include "pc/terminal/keyfeed_internal.h"

#include <algorithm>

#include "pc/bios/bios.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/trace.h"

namespace pc::terminal {

void KeyFeeder::Add(KeyPress key) {
    queue_.push_back({key, -1});
}

void KeyFeeder::AddPause(int64_t waitUs) {
    queue_.push_back({{}, waitUs < 0 ? 0 : waitUs});
}

void KeyFeeder::SetHeld(uint8_t flags) {
    flags &= HELD_FLAG_MASK;
    const uint8_t current = bios::ShiftFlags();
    bios::SetShiftFlags(static_cast<uint8_t>((current & ~held_) | flags));
    held_ = flags;
}

int64_t KeyFeeder::NextDueUs() const {
    if (Idle()) return DUE_NEVER;
    if (pausing_) return pauseUntilUs_;
    // The flags of the last key stay up until then; a key with other flags
    // waits as long.
    if (recentTake_) {
        const int64_t flagsDownUs = takenAtUs_ + SHIFT_HOLD_US;
        return NextKeyAfterGap() ? std::min(flagsDownUs, takenAtUs_ + SCRIPT_KEY_GAP_US) : flagsDownUs;
    }
    // Keys in the buffer wait for the program to take them; once it has,
    // Service notes the moment.
    if (awaitingTake_) return bios::KeyInBuffer() ? DUE_NEVER : DUE_NOW;
    return DUE_NOW;
}

bool KeyFeeder::NextKeyAfterGap() const {
    if (pace_ != Pace::OneAtATime || awaitingTake_ || queue_.empty()) return false;
    const Entry& e = queue_.front();
    return e.pauseUs < 0 && (e.key.shiftFlags & HELD_FLAG_MASK) == held_;
}

void KeyFeeder::Service(int64_t nowUs) {
    // The keyboard interrupt cannot come while the flag is off.
    if (!InterruptsEnabled()) return;
    bool empty = !bios::KeyInBuffer();
    if (awaitingTake_ && empty) {
        awaitingTake_ = false;
        recentTake_ = true;
        takenAtUs_ = nowUs;
    }
    if (recentTake_ && nowUs - takenAtUs_ >= SHIFT_HOLD_US) recentTake_ = false;
    const auto settled = [&] { return !awaitingTake_ && !recentTake_; };
    // The last key has been read long enough: its modifiers go up. A next key
    // with the same ones puts them straight back below.
    if (held_ != 0 && settled()) SetHeld(0);

    while (!queue_.empty() || pausing_) {
        if (pausing_) {
            if (nowUs < pauseUntilUs_) return;
            pausing_ = false;
            continue;
        }
        const Entry& e = queue_.front();
        if (e.pauseUs >= 0) {
            if (!empty) return;
            pausing_ = true;
            pauseUntilUs_ = nowUs + e.pauseUs;
            queue_.pop_front();
            continue;
        }
        if (pace_ == Pace::OneAtATime && (!empty || nowUs - takenAtUs_ < SCRIPT_KEY_GAP_US)) return;
        const uint8_t flags = e.key.shiftFlags & HELD_FLAG_MASK;
        if (flags != held_) {
            // The keys before still own the flags shown.
            if (!empty || !settled()) return;
            SetHeld(flags);
        }
        if (!bios::PushKey(e.key.key)) return; // full: the key waits here
        Trace(TraceCategory::Keys, "key %04X flags %02X", e.key.key, flags);
        queue_.pop_front();
        awaitingTake_ = true;
        empty = false;
    }
}

} // namespace pc::terminal
