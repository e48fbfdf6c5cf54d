// One "<" or ">" redirection taken off a child's parameter line.

#include <algorithm>
#include <string>

#include "kit/exec/exec_internal.h"

namespace kit {

// Takes off the later of the first "<" and the first ">", so a line with both needs one call for
// each, right to left. "A <IN >>OUT" first yields output OUT with appending set and leaves "A <IN
// "; the next call yields input IN and leaves "A ". Without either sign it returns 0 and changes
// nothing.
uint16_t ParseRedirection(Text& parameters, Redirection& redirection) {
    const std::string s = parameters.Str();
    const auto input = s.find('<');
    const auto output = s.find('>');
    if (input == std::string::npos && output == std::string::npos) return 0;
    const std::size_t at = input == std::string::npos    ? output
                           : output == std::string::npos ? input
                                                         : std::max(input, output);
    std::size_t i = at + 1;
    Text* name = &redirection.input;
    bool* append = nullptr;
    if (s[at] == '>') {
        name = &redirection.output;
        append = &redirection.appendOutput;
        if (i < s.size() && s[i] == '&') {
            name = &redirection.error;
            append = &redirection.appendError;
            ++i;
        }
    }
    const bool appending = append && i < s.size() && s[i] == '>';
    if (appending) ++i;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    // Blanks after the name are the line's end, not part of a DOS name.
    std::size_t end = s.size();
    while (end > i && IsBlank(s[end - 1]))
        --end;
    // A sign with no name after it fails here, before either argument is written, so the caller's
    // parameters and redirection stay as they were.
    if (end == i) return EXEC_REDIRECTION;
    *name = Text(s.substr(i, end - i));
    if (append) *append = appending;
    parameters = Text(s.substr(0, at));
    return 0;
}

}  // namespace kit
