#pragma once
// The end of every door run: write-back of the host records, the run-time
// fault report, port release without dropping the call, the local screen put
// back; and the fatal reports of the start-up.

#include <cstdint>

#include "base/text.h"

namespace kit {

// Links KitExit into the run time's exit chain, keeping the routine found
// there for KitExit to put back; KitStartUp's first step. Linking it again
// while it is the chain's head changes nothing.
void InstallKitExit();

void KitExit();
void DescribeRuntimeError(uint8_t number);
void ReleasePort();
[[noreturn]] void AbortWithCode(uint8_t code, const base::Text& text);

// Class and text of a run-time fault number.
const char* RuntimeErrorClass(uint8_t number);
const char* RuntimeErrorText(uint8_t number);

struct RuntimeErrorEntry {
    uint8_t Number;
    const char* Text;
};
constexpr int RUNTIME_ERROR_COUNT = 37;
extern const RuntimeErrorEntry RUNTIME_ERROR_TEXTS[RUNTIME_ERROR_COUNT];

// The fault report's fixed lines, two spaces in front of each.
constexpr const char* FAULT_REPORT_TITLE = "  * ZARNEX has trapped a runtime error.";
constexpr const char* FAULT_REPORT_NOTICE[3] = {
    "  This is NOT a ZARNEX error, ZARNEX is just reporting the error so",
    "  you may inform the author of the error or take precautions not to",
    "  let an error in a door ruine your bbs.",
};
// Two spaces, 7 rules, the title, 37 rules: 67 columns.
constexpr const char* FAULT_REPORT_HEAD_RULE = "  \xC4\xC4\xC4\xC4\xC4\xC4\xC4[ ERROR INFORMATION ]"
                                               "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                                               "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                                               "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
// Two spaces and 65 rules.
constexpr const char* FAULT_REPORT_FOOT_RULE =
    "  "
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";

}  // namespace kit
