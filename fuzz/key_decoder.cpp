// The terminal key decoder against any bytes at any times. After four bytes
// of start time, each step is two bytes: how much time passes and whether
// the step also or only lets time pass (a Tick), then the byte from the
// terminal. Every key that comes out must be one a PC keyboard gives, at
// most two from one step; the decoder's state must stay within its bounds
// after every step; a Tick inside the window changes nothing; and a Tick
// once the window has passed always leaves the decoder waiting for nothing.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/key_checks.h"
#include "pc/terminal/keys.h"

namespace {

using fuzzing::Check;
using pc::terminal::DecodedKeys;
using pc::terminal::ESC_WINDOW_US;
using pc::terminal::KeyDecoderState;
using Mode = KeyDecoderState::Mode;

constexpr uint8_t STEP_DELTA_MASK = 0x07;
constexpr uint8_t STEP_TICK_FIRST = 0x08;  // a Tick at the byte's time, before it
constexpr uint8_t STEP_TICK_ONLY = 0x10;   // time passes, no byte comes

// Time between steps, with both sides of the window's edge.
constexpr int64_t DELTAS_US[] = {
    0, 1, 1000, 10000, ESC_WINDOW_US - 1, ESC_WINDOW_US, ESC_WINDOW_US + 1, int64_t{3600} * 1000000,
};

constexpr uint16_t MAX_PARAM = 9999;  // four digits: the fifth marks the sequence malformed

bool SameState(const KeyDecoderState& a, const KeyDecoderState& b) {
    if (a.mode != b.mode || a.alt != b.alt || a.privateMarker != b.privateMarker ||
        a.malformed != b.malformed || a.sawParam != b.sawParam || a.paramCount != b.paramCount ||
        a.utf8Left != b.utf8Left || a.utf8Length != b.utf8Length || a.utf8Code != b.utf8Code ||
        a.lastByteUs != b.lastByteUs)
        return false;
    for (int i = 0; i < KeyDecoderState::MAX_PARAMS; ++i)
        if (a.params[i] != b.params[i]) return false;
    return true;
}

void CheckState(const KeyDecoderState& s) {
    Check(s.mode <= Mode::Utf8, "mode outside its values");
    Check(s.paramCount <= KeyDecoderState::MAX_PARAMS, "more parameters than the state holds");
    for (const uint16_t p : s.params)
        Check(p <= MAX_PARAM, "a parameter beyond four digits");
    if (s.mode == Mode::Utf8) {
        Check(s.utf8Length >= 2 && s.utf8Length <= 4, "UTF-8 length outside 2..4");
        Check(s.utf8Left >= 1 && s.utf8Left < s.utf8Length, "UTF-8 bytes left outside the character");
        Check(s.utf8Code <= 0x1FFFFF, "UTF-8 code beyond 21 bits");
    }
    if (s.mode == Mode::Ground) {
        // Between keys nothing of a sequence may linger into the next one.
        KeyDecoderState fresh;
        fresh.lastByteUs = s.lastByteUs;
        Check(SameState(s, fresh), "state left over at ground");
    }
}

void CheckKeys(const DecodedKeys& keys) {
    Check(keys.count <= 2, "more than two keys from one step");
    for (uint8_t i = 0; i < keys.count && i < 2; ++i)
        Check(fuzzing::ValidKey(keys.keys[i]), "a key word no PC keyboard gives");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::Input in(data, size);
    // Host microseconds since boot: anything up to about 12 days.
    int64_t now = 0;
    for (int i = 0; i < 4; ++i)
        now = (now << 8) | in.Byte();
    now <<= 8;
    KeyDecoderState state;
    state.lastByteUs = now;
    while (!in.Empty()) {
        const uint8_t step = in.Byte();
        const uint8_t byte = in.Byte();
        now += DELTAS_US[step & STEP_DELTA_MASK];
        if (step & (STEP_TICK_FIRST | STEP_TICK_ONLY)) {
            const KeyDecoderState before = state;
            const bool windowOver = now - state.lastByteUs >= ESC_WINDOW_US;
            const DecodedKeys keys = pc::terminal::Tick(state, now);
            CheckKeys(keys);
            CheckState(state);
            if (windowOver) {
                Check(!pc::terminal::Pending(state), "still pending after the window");
            } else {
                Check(keys.count == 0 && SameState(state, before),
                      "a Tick inside the window changed something");
            }
            if (step & STEP_TICK_ONLY) continue;
        }
        const DecodedKeys keys = pc::terminal::Next(state, byte, now);
        CheckKeys(keys);
        CheckState(state);
        Check(state.lastByteUs == now, "the window does not count from the last byte");
    }
    // However the input ended, the window running out settles it.
    const DecodedKeys keys = pc::terminal::Tick(state, now + ESC_WINDOW_US);
    CheckKeys(keys);
    Check(!pc::terminal::Pending(state), "still pending after the window");
    return 0;
}
