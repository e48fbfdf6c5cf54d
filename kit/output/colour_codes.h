#pragma once
// Inline colour codes: pipe codes ("|" and two decimal digits) and @X codes
// ("@X" and two hexadecimal digits), turned into ANSI for an ANSI caller and
// removed for any other.
//
// The scanners find the codes and decide what is text; the two tables below
// say what a code becomes. An ANSI caller gets the table's sequence, any other
// caller nothing, so the same scan serves both.

#include <cstdint>

#include "base/text.h"

namespace kit {

// Pipe code values run 00-59 (first digit 0-5).
constexpr uint8_t PIPE_CODE_LIMIT = 60;

void TranslatePipeCodes(base::Text& text);
void TranslateAtXCodes(base::Text& text);

// What pipe code `value` (0-59) becomes for an ANSI caller: a foreground,
// a blinking foreground, a background, one of the configuration's colour
// strings, or nothing. Empty for any value outside 0-59.
base::Text PipeCodeSequence(uint8_t value);
// What @X code BF becomes for an ANSI caller; `background` is the first digit
// (0-9), `foreground` the second (0-15). Empty where the table has no entry.
base::Text AtXCodeSequence(uint8_t background, uint8_t foreground);

}  // namespace kit
