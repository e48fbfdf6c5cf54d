// The BIOS keyboard buffer: sixteen words in the data area between the start
// and end offsets kept at 0040:0080 and 0040:0082, with head and tail offsets
// at 0040:001A and 0040:001C. The buffer is empty when head equals tail and
// full when advancing the tail would reach the head, so it holds fifteen keys.

#include "pc/bios/bios.h"
#include "pc/bios/internal.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"

namespace pc::bios {

namespace {

uint16_t Word(uint16_t offset) { return ReadWord(bda::SEGMENT, offset); }
void SetWord(uint16_t offset, uint16_t v) { WriteWord(bda::SEGMENT, offset, v); }

uint16_t Advance(uint16_t position) {
    position = static_cast<uint16_t>(position + 2);
    return position >= Word(bda::KEYBOARD_BUFFER_END) ? Word(bda::KEYBOARD_BUFFER_START) : position;
}

}  // namespace

void InitKeyboardArea() {
    SetWord(bda::KEYBOARD_BUFFER_START, bda::KEYBOARD_BUFFER);
    SetWord(bda::KEYBOARD_BUFFER_END, bda::KEYBOARD_BUFFER + 32);
    SetWord(bda::KEYBOARD_HEAD, bda::KEYBOARD_BUFFER);
    SetWord(bda::KEYBOARD_TAIL, bda::KEYBOARD_BUFFER);
    WriteByte(bda::SEGMENT, bda::KEYBOARD_FLAGS, 0);
    WriteByte(bda::SEGMENT, bda::KEYBOARD_FLAGS2, 0);
}

bool PushKey(uint16_t key) {
    const uint16_t tail = Word(bda::KEYBOARD_TAIL);
    const uint16_t next = Advance(tail);
    if (next == Word(bda::KEYBOARD_HEAD)) return false;
    WriteWord(bda::SEGMENT, tail, key);
    SetWord(bda::KEYBOARD_TAIL, next);
    NoteActivity();
    return true;
}

bool KeyInBuffer() { return Word(bda::KEYBOARD_HEAD) != Word(bda::KEYBOARD_TAIL); }

uint8_t ShiftFlags() { return ReadByte(bda::SEGMENT, bda::KEYBOARD_FLAGS); }

void SetShiftFlags(uint8_t flags) { WriteByte(bda::SEGMENT, bda::KEYBOARD_FLAGS, flags); }

std::optional<uint16_t> PeekBufferedKey() {
    if (!KeyInBuffer()) return std::nullopt;
    return ReadWord(bda::SEGMENT, Word(bda::KEYBOARD_HEAD));
}

uint16_t TakeBufferedKey() {
    const uint16_t head = Word(bda::KEYBOARD_HEAD);
    const uint16_t key = ReadWord(bda::SEGMENT, head);
    SetWord(bda::KEYBOARD_HEAD, Advance(head));
    // Room in the buffer: a key waiting to be typed may come now.
    WakeDevices();
    return key;
}

uint16_t ReadKey() {
    Regs r;
    r.SetAH(0x00);
    Interrupt(0x16, r);
    return r.ax;
}

std::optional<uint16_t> PeekKey() {
    Regs r;
    r.SetAH(0x01);
    Interrupt(0x16, r);
    if (r.Zero()) return std::nullopt;
    return r.ax;
}

}  // namespace pc::bios
