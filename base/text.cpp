/*
 * Builds and edits texts held in a fixed buffer, where byte 0 is the length and character n sits
 * at bytes_[n]. Whatever adds characters limits the count before copying, so the length fits its
 * byte. The free routines turn 1-based positions into 0-based offsets.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace base {

Text::Text(std::string_view s) {
    const std::size_t n = std::min(s.size(), MAX_LENGTH);
    std::memcpy(bytes_ + 1, s.data(), n);
    bytes_[0] = static_cast<uint8_t>(n);
}

Text Text::FromChar(uint8_t c) {
    Text t;
    t.Append(c);
    return t;
}

Text Text::Repeat(uint8_t c, std::size_t count) {
    Text t;
    const std::size_t n = std::min(count, MAX_LENGTH);
    std::memset(t.bytes_ + 1, c, n);
    t.bytes_[0] = static_cast<uint8_t>(n);
    return t;
}

void Text::SetLength(std::size_t n) { bytes_[0] = static_cast<uint8_t>(std::min(n, MAX_LENGTH)); }

void Text::Set(std::size_t pos, uint8_t c) {
    if (pos >= 1 && pos <= Length()) bytes_[pos] = c;
}

Text& Text::Append(std::string_view s) {
    const std::size_t room = MAX_LENGTH - Length();
    const std::size_t n = std::min(room, s.size());
    // Length() still gives the old length here, which places the new bytes right after the last
    // character.
    std::memcpy(bytes_ + 1 + Length(), s.data(), n);
    bytes_[0] = static_cast<uint8_t>(Length() + n);
    return *this;
}

Text& Text::Append(uint8_t c) {
    if (Length() < MAX_LENGTH) {
        bytes_[Length() + 1] = c;
        ++bytes_[0];
    }
    return *this;
}

std::size_t Pos(std::string_view needle, const Text& haystack) {
    // A view finds an empty needle at 0, which would come out as position 1.
    if (needle.empty()) return 0;
    const std::size_t at = haystack.View().find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t Pos(uint8_t c, const Text& haystack) {
    const void* p = std::memchr(haystack.Data(), c, haystack.Length());
    return p ? static_cast<const uint8_t*>(p) - haystack.Data() + 1 : 0;
}

Text Copy(const Text& s, std::size_t index, std::size_t count) {
    if (index < 1) index = 1;
    if (index > s.Length()) return Text();
    const std::size_t n = std::min(count, s.Length() - index + 1);
    return Text(s.View().substr(index - 1, n));
}

void Delete(Text& s, std::size_t index, std::size_t count) {
    if (index < 1 || index > s.Length() || count == 0) return;
    const std::size_t n = std::min(count, s.Length() - index + 1);
    uint8_t* d = s.Data();
    // The tail may overlap its new place, hence memmove, and it moves while Length() still counts
    // it. Deleting 3 at 2 from "ABCDEF" moves 2 bytes and leaves "AEF".
    std::memmove(d + index - 1, d + index - 1 + n, s.Length() - (index - 1 + n));
    s.SetLength(s.Length() - n);
}

void Insert(const Text& src, Text& s, std::size_t index) {
    if (index < 1) index = 1;
    if (index > s.Length()) {
        s.Append(src);
        return;
    }
    // Joining in a separate string lets src be s itself; whatever falls past 255 bytes is cut from
    // the end of the result.
    std::string joined(s.View().substr(0, index - 1));
    joined.append(src.View());
    joined.append(s.View().substr(index - 1));
    s = Text(joined);
}

void PrintTo(const Text& t, std::ostream* os) {
    *os << '"';
    // Unsigned bytes keep 0x80 and up from being sign-extended in the hex form.
    for (uint8_t c : t.View()) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            *os << static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            *os << buf;
        }
    }
    *os << '"';
}

}  // namespace base
