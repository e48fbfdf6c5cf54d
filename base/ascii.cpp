/*
 * Both functions fold bytes through one helper, so comparing and upper-casing agree on which bytes
 * match.
 */
#include "base/ascii.h"

namespace base {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
    // Equal sizes keep b[i] in range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

std::string UpperAscii(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = Upper(c);
    return u;
}

}  // namespace base
