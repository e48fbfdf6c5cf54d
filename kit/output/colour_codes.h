#pragma once
// Inline colour codes: pipe codes ("|" and two decimal digits) and @X codes
// ("@X" and two hexadecimal digits), turned into ANSI for an ANSI caller and
// removed for any other.

#include "base/text.h"

namespace kit {

void TranslatePipeCodes(base::Text& text);
void TranslateAtXCodes(base::Text& text);

}  // namespace kit
