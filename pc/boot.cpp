#include "pc/boot.h"

#include "pc/bios.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/ems.h"
#include "pc/fossil.h"
#include "pc/keyscript.h"
#include "pc/line_forms.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/screendump.h"
#include "pc/speaker.h"
#include "pc/terminal.h"
#include "pc/uart.h"
#include "pc/xms.h"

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
