#pragma once
// Boot: the virtual PC built from its settings. It sits above every device
// family, since it installs each of them; the devices themselves know only
// the machine's core (pc/core/machine.h), where they attach and are run.

#include "pc/core/settings.h"

namespace pc {

// Builds a fresh machine from the settings: memory, vectors and BIOS stubs,
// BIOS, DOS, the memory managers, console, speaker, the serial hardware and
// its lines, the FOSSIL, terminal or headless screen, screen dump and key
// script. A machine still running is shut down first.
void Boot(const Settings& settings);
// Reads the PC_* settings (exit 2 on a bad one) and boots.
void BootFromEnvironment(const char* program);

}  // namespace pc
