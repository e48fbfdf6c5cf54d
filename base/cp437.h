#pragma once
// Code page 437, the PC character set, to and from Unicode. The screen, the
// screen dumps, the tests and the host stand-in's text form all show PC bytes
// as the glyphs a PC would draw, control codes included.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The Unicode code point drawn for a PC byte (0 is drawn as a space).
char32_t Cp437ToUnicode(uint8_t c);
// The PC byte for a code point, if the code page has one.
std::optional<uint8_t> UnicodeToCp437(char32_t u);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t u);
// PC bytes to UTF-8 glyphs.
std::string Cp437ToUtf8(std::string_view pc);
// UTF-8 to PC bytes; plain ASCII maps to itself. Gives nothing when a
// character has no PC byte or the UTF-8 is malformed.
std::optional<std::string> Utf8ToCp437(std::string_view utf8);
// Decodes one UTF-8 sequence at s[i], advancing i; nothing when malformed.
std::optional<char32_t> DecodeUtf8(std::string_view s, std::size_t& i);

}  // namespace base
