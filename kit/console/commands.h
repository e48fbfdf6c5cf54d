#pragma once
// The sysop's commands that leave the door's normal flow while the caller
// waits: a shell on the node, a file typed to the caller, a file sent to the
// caller by Z-modem. The hot keys Alt-J, Alt-T and Alt-Z run them. Beside
// them, what a door uses to run a command line of its own: the caller's port
// is let go while the child runs, so the child may use it.

#include <cstdint>

#include "base/text.h"

namespace kit {

// The longest path and file name the sysop can type into the prompt.
constexpr std::size_t FILE_NAME_PROMPT_MAX = 76;

// The caller's port released around a child (its state saved and its
// interrupt vector given back) and taken again after. Nothing in local mode.
void PortOff();
void PortOn();

// Runs `command` through the command interpreter ("/C command"), or the
// interpreter itself for the sysop to type into when it is empty, with the
// program swapped out and the port released. DoExec's result.
uint16_t RunCommand(const base::Text& command);

// A one-line editor on the status bar's rows for a path and file name, read
// straight from the local keyboard (no hot keys, no watchdog). Empty when
// the sysop pressed ESC. Nothing of it goes to the caller.
base::Text PromptFileName(const base::Text& title);

// Alt-J, Alt-T and Alt-Z.
void SysopShell();
void SysopTypeFile();
void SysopSendFile();

}  // namespace kit
