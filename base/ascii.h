#pragma once
// Letter case as DOS sees it: only the ASCII letters have a case; every other
// byte of the code page compares and stays as it is.

#include <string>
#include <string_view>

namespace base {

bool EqualNoCase(std::string_view a, std::string_view b);
std::string UpperAscii(std::string_view s);

}  // namespace base
