#pragma once
// Splitting DOS paths. A path part ends at ":" (after a drive) or at a
// separator; both "\" and "/" separate, because the virtual DOS accepts either
// and native host paths reach these routines too.

#include <cstddef>
#include <cstdint>

#include "base/text.h"

namespace comm {

constexpr std::size_t FILE_NAME_PART_MAX = 64;

constexpr bool IsPathSeparator(uint8_t c) {
    return c == '\\' || c == '/';
}
constexpr bool IsPathDelimiter(uint8_t c) {
    return c == ':' || IsPathSeparator(c);
}

// Appends "\" unless the path is empty or already ends in a drive colon or a
// separator.
base::Text AddBackslash(const base::Text& path);
// Everything before the last part: a drive colon stays ("C:NAME" gives "C:"),
// the root separator stays ("C:\NAME" gives "C:\", "\NAME" gives "\"), any
// other separator goes ("C:\DIR\NAME" gives "C:\DIR"); no delimiter gives "".
base::Text DirectoryPart(const base::Text& path);
// The last part, at most 64 characters of it.
base::Text FileNamePart(const base::Text& path);

} // namespace comm
