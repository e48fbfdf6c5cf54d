#include "pc/boot.h"

#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/bios/speaker.h"
#include "pc/core/machine.h"
#include "pc/dos/dos.h"
#include "pc/fossil/fossil.h"
#include "pc/lines/forms.h"
#include "pc/serial/pic.h"
#include "pc/serial/uart.h"
#include "pc/terminal/keyscript.h"
#include "pc/terminal/screendump.h"
#include "pc/terminal/terminal.h"
#include "pc/xmem/ems.h"
#include "pc/xmem/xms.h"

namespace pc {

void Boot(const Settings& settings) {
    BeginBoot(settings);
    bios::Install(settings);
    dos::Install(settings);
    // The memory managers load after DOS, as drivers do: EMS links its
    // header into DOS's device chain, XMS hooks 2Fh in front of the BIOS.
    ems::Install(settings);
    xms::Install(settings);
    console::Install(settings);
    speaker::Install(settings);
    pic::Install(settings);
    // Lines come before the terminal: a listen line waits here for its
    // caller, and its message must show on the sysop's ordinary screen.
    lines::Install(settings);
    fossil::Install(settings);
    uart::Install(settings);
    terminal::Install(settings);
    screendump::Install(settings);
    keyscript::Install(settings);
    EndBoot();
}

void BootFromEnvironment(const char* program) { Boot(SettingsFromEnvironment(program)); }

}  // namespace pc
