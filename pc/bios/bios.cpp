#include "pc/bios/bios.h"

#include "pc/bios/internal.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"

namespace pc::bios {

namespace {

// Interrupt 16h: keyboard services.
void Int16(Regs& r) {
    switch (r.AH()) {
    case 0x00:
    case 0x10:
        while (!KeyInBuffer())
            Idle();
        r.ax = TakeBufferedKey();
        break;
    case 0x01:
    case 0x11:
        // Programs poll this in their wait loops: it is an idle call.
        Idle();
        if (auto key = PeekBufferedKey()) {
            r.ax = *key;
            r.SetZero(false);
        } else {
            r.SetZero(true);
        }
        break;
    case 0x02:
    case 0x12: r.SetAL(ShiftFlags()); break;
    default: break;
    }
}

} // namespace

void Install(const Settings& settings) {
    InitKeyboardArea();
    InstallVideo(settings);
    InstallSystem(settings);
    SetVector(0x16, RegisterHandler(Int16, "bios-int16"));
}

} // namespace pc::bios
