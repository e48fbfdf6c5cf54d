#pragma once
// @-macros: "@" and a keyword ending in "@" replaced by a value of the call,
// the board or the clock.

#include "base/text.h"

namespace kit {

void ExpandMacros(base::Text& text);

}  // namespace kit
