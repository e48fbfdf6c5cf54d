#pragma once
// @-macros: "@" and a keyword ending in "@" replaced by a value of the call,
// the board or the clock. The first "@" that begins no keyword ends the
// expansion; values are scanned again, so a value may hold macros of its
// own, but never more replacements are made than a text has bytes, so one
// that names itself cannot expand for ever. "@CLS@" clears the caller's
// screen at once; the first "@CLREOL@" becomes the clear to the end of the
// line. BBS.DAT's counters are "0" when the file gives none.

#include "base/text.h"

namespace kit {

void ExpandMacros(base::Text& text);

}  // namespace kit
