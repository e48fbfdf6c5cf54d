#pragma once
// The sysop's commands that leave the door's normal flow while the caller
// waits: a shell on the node, a file typed to the caller, a file sent to the
// caller by Z-modem. The hot keys Alt-J, Alt-T and Alt-Z run them.

namespace kit {

void SysopShell();
void SysopTypeFile();
void SysopSendFile();

}  // namespace kit
