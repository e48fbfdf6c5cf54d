#pragma once
// The end of every door run: write-back of the host records, the run-time
// fault report, port release without dropping the call, the local screen put
// back; and the fatal reports of the start-up.

#include <cstdint>

#include "base/text.h"

namespace kit {

void KitExit();
void DescribeRuntimeError(uint8_t number);
void ReleasePort();
[[noreturn]] void AbortWithCode(uint8_t code, const base::Text& text);

// Class and text of a run-time fault number.
const char* RuntimeErrorClass(uint8_t number);
const char* RuntimeErrorText(uint8_t number);

}  // namespace kit
