#pragma once
// Display files: a name tried as given, then with ".ANS" for an ANSI caller
// or ".ASC", sent to both sides character by character, with an optional
// "More [Y/n] >" prompt after each page.

#include "base/text.h"
#include "runtime/textfile.h"

namespace kit {

constexpr int OPEN_RETRIES = 101;

void DisplayFile(const base::Text& name, bool morePrompt);
void SendTextFile(const base::Text& path, bool morePrompt);
bool OpenWithRetries(runtime::TextRec& file);

}  // namespace kit
