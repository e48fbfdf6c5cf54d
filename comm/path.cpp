/*
 * Splits and joins paths by searching backwards for the last delimiter.
 */
#include "comm/path.h"

namespace comm {

namespace {

// 1-based position of the last delimiter, 0 for none.
std::size_t LastDelimiter(const base::Text& path) {
    // Stopping at 1 keeps the unsigned index from wrapping.
    for (std::size_t i = path.Length(); i >= 1; --i)
        if (IsPathDelimiter(path.At(i))) return i;
    return 0;
}

} // namespace

base::Text AddBackslash(const base::Text& path) {
    base::Text result = path;
    if (!path.Empty() && !IsPathDelimiter(path.Last())) result.Append('\\');
    return result;
}

base::Text DirectoryPart(const base::Text& path) {
    const std::size_t i = LastDelimiter(path);
    if (i == 0) return {};
    // Testing i == 1 first keeps At(i - 1) from asking for position 0.
    const bool keepDelimiter = i == 1 || path.At(i) == ':' || path.At(i - 1) == ':';
    return base::Copy(path, 1, keepDelimiter ? i : i - 1);
}

base::Text FileNamePart(const base::Text& path) {
    // Without a delimiter the copy starts at 1.
    return base::Copy(path, LastDelimiter(path) + 1, FILE_NAME_PART_MAX);
}

} // namespace comm
