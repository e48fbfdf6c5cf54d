/*
 * Defines the terminal's install step, which accepts settings and changes nothing.
 */
#include "pc/terminal.h"

namespace pc::terminal {

void Install(const Settings&) {}

}  // namespace pc::terminal
