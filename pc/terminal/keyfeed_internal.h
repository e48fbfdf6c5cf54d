#pragma once
// Feeds keys into the BIOS keyboard buffer the way the keyboard interrupt
// would: only at a service point with interrupts on, never more than the
// buffer holds (the rest waits here; nothing is lost), and with the shift
// flags at 0040:0017 showing the modifiers of the key being read.
//
// The flags belong to the key from the moment it is pushed until the program
// has taken it and a little longer, because a program reads the flags right
// after the key (Shift with a cursor key is a different command). So a key
// whose modifiers differ from the ones shown waits until the buffer is empty
// and the previous keys were taken at least SHIFT_HOLD_US ago; the flags of
// the last key are cleared the same time after it was taken. Keys with the
// same modifiers follow each other without delay.

#include <cstdint>
#include <deque>

#include "pc/terminal/keys.h"

namespace pc::terminal {

// Machine microseconds the flags of a taken key stay up.
constexpr int64_t SHIFT_HOLD_US = 100000;
// A script's next key comes this long after the program took the one before,
// as from a quick typist. A program that empties the keyboard buffer after
// every key it reads (local type-ahead is thrown away) would otherwise lose
// every other key of a script to that discard.
constexpr int64_t SCRIPT_KEY_GAP_US = 20000;
// The shift-flag bits the feeder manages; the lock and insert bits belong to
// the program.
constexpr uint8_t HELD_FLAG_MASK = 0x0F;

class KeyFeeder {
public:
    enum class Pace {
        FillBuffer, // as many keys as the buffer holds (a typist, a paste)
        OneAtATime, // the next key only when the buffer is empty and the key
                    // before was taken SCRIPT_KEY_GAP_US ago (a script)
    };

    explicit KeyFeeder(Pace pace) : pace_(pace) {}

    void Add(KeyPress key);
    // A pause of waitUs machine microseconds, counted from the moment the
    // keys before it have all been taken.
    void AddPause(int64_t waitUs);
    // True when nothing is queued and no flags are held: Service has no work.
    bool Idle() const { return queue_.empty() && held_ == 0 && !pausing_; }
    std::size_t Queued() const { return queue_.size(); }

    // Moves what may move now into the buffer. Call at service points; does
    // nothing while interrupts are off.
    void Service(int64_t nowUs);
    // When Service next has work without anything else happening (machine
    // microseconds, or pc::DUE_NOW / pc::DUE_NEVER). A key waiting for the
    // program to take the ones before needs a take, which wakes the devices
    // (TakeBufferedKey).
    int64_t NextDueUs() const;

private:
    struct Entry {
        KeyPress key;
        int64_t pauseUs = -1; // >= 0: a pause, not a key
    };

    void SetHeld(uint8_t flags);
    // The next entry is a script's key that may follow the last one as soon
    // as the gap is over (its flags are the ones shown).
    bool NextKeyAfterGap() const;

    Pace pace_;
    std::deque<Entry> queue_;
    uint8_t held_ = 0;          // flag bits this feeder set
    bool awaitingTake_ = false; // pushed keys not yet all taken
    bool recentTake_ = false;   // they were taken less than SHIFT_HOLD_US ago
    // When the buffer was first seen empty after a push (long ago at first).
    int64_t takenAtUs_ = INT64_MIN / 2;
    bool pausing_ = false;
    int64_t pauseUntilUs_ = 0;
};

} // namespace pc::terminal
