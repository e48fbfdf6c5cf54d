// The last-callers door. Until the toolkit's start-up lands, the program
// brings up the virtual PC, draws a test pattern through the console and shows
// every key the BIOS delivers, so a sysop can check the screen and keyboard
// bridge; Esc ends it.

#include <cstdio>

#include "pc/bios.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "runtime/exit.h"

namespace {

void WriteAt(uint8_t column, uint8_t row, const char* text, uint8_t attr) {
    pc::console::GotoXY(column, row);
    pc::console::SetTextAttr(attr);
    pc::console::Write(text);
}

void DrawTestPattern() {
    pc::console::SetTextAttr(0x07);
    pc::console::ClearScreen();
    WriteAt(2, 1, "ZARNEX virtual PC - screen and keyboard check", 0x0F);
    // Every foreground on every background: the sixteen colours and blink.
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) {
            char cell[5];
            std::snprintf(cell, sizeof cell, " %X%X ", bg, fg);
            WriteAt(static_cast<uint8_t>(2 + fg * 4), static_cast<uint8_t>(3 + bg), cell,
                    static_cast<uint8_t>(bg << 4 | fg));
        }
    }
    WriteAt(2, 12, " blinking ", 0x8E);
    // The code page's box and block characters.
    WriteAt(2, 14, "\xDA\xC4\xC4\xC2\xC4\xC4\xBF \xC9\xCD\xCD\xCB\xCD\xCD\xBB \xB0\xB1\xB2\xDB \x01\x02\x03\x04\x05\x06 \xF8\xFA\xE1", 0x0B);
    WriteAt(2, 15, "\xC0\xC4\xC4\xC1\xC4\xC4\xD9 \xC8\xCD\xCD\xCA\xCD\xCD\xBC", 0x0B);
    WriteAt(2, 17, "Press keys to see their BIOS codes; Esc ends.", 0x07);
}

void ShowKey(uint16_t key) {
    char line[80];
    const uint8_t ch = static_cast<uint8_t>(key);
    std::snprintf(line, sizeof line, "key %04Xh: scan %02Xh char %02Xh shift flags %02Xh   ", key, key >> 8, ch,
                  pc::bios::ShiftFlags());
    WriteAt(2, 19, line, 0x0E);
}

}  // namespace

int main() {
    pc::BootFromEnvironment("lastcall");
    runtime::InstallFaultTrap();
    DrawTestPattern();
    for (;;) {
        const uint16_t key = pc::bios::ReadKey();
        if (key == pc::bios::MakeKey(0x01, 0x1B)) break;
        ShowKey(key);
    }
    pc::console::GotoXY(1, 21);
    pc::console::SetTextAttr(0x07);
    runtime::Halt(0);
}
