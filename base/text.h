#pragma once
// Text: the toolkit's string. At most 255 bytes of code page 437, with the
// length kept in front as the host's records and the toolkit's own formats
// expect. Every operation that could grow a text past 255 bytes cuts it there;
// nothing ever fails or throws because a text got too long.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace base {

class Text {
public:
    static constexpr std::size_t MAX_LENGTH = 255;

    Text() = default;
    Text(const char* s) : Text(std::string_view(s)) {}  // NOLINT: texts are written as literals everywhere
    Text(std::string_view s);                           // NOLINT
    Text(const std::string& s) : Text(std::string_view(s)) {}  // NOLINT
    static Text FromChar(uint8_t c);
    static Text Repeat(uint8_t c, std::size_t count);

    std::size_t Length() const { return bytes_[0]; }
    bool Empty() const { return bytes_[0] == 0; }
    // Shortens (or, up to 255, lengthens over whatever bytes lie there) like
    // assigning the length byte.
    void SetLength(std::size_t n);

    // 1-based access, as positions are counted everywhere in the toolkit.
    // Out-of-range reads give 0; out-of-range writes are ignored.
    uint8_t At(std::size_t pos) const { return (pos >= 1 && pos <= Length()) ? bytes_[pos] : 0; }
    void Set(std::size_t pos, uint8_t c);
    uint8_t First() const { return At(1); }
    uint8_t Last() const { return At(Length()); }

    const uint8_t* Data() const { return bytes_ + 1; }
    uint8_t* Data() { return bytes_ + 1; }
    std::string_view View() const { return {reinterpret_cast<const char*>(bytes_ + 1), Length()}; }
    std::string Str() const { return std::string(View()); }

    // Appends cut at 255.
    Text& Append(std::string_view s);
    Text& Append(const Text& t) { return Append(t.View()); }
    Text& Append(const char* s) { return Append(std::string_view(s)); }
    Text& Append(uint8_t c);
    Text& operator+=(const Text& t) { return Append(t); }
    Text& operator+=(std::string_view s) { return Append(s); }
    Text& operator+=(const char* s) { return Append(std::string_view(s)); }
    Text& operator+=(char c) { return Append(static_cast<uint8_t>(c)); }

    friend Text operator+(Text a, const Text& b) { return a.Append(b); }
    friend bool operator==(const Text& a, const Text& b) { return a.View() == b.View(); }
    friend bool operator==(const Text& a, std::string_view b) { return a.View() == b; }
    friend bool operator==(const Text& a, const char* b) { return a.View() == std::string_view(b); }

    // True when the byte occurs anywhere in the text. Inline: the output
    // pipeline asks it of every one-character write.
    bool Contains(uint8_t c) const {
        for (std::size_t i = 1; i <= Length(); ++i)
            if (bytes_[i] == c) return true;
        return false;
    }

private:
    uint8_t bytes_[MAX_LENGTH + 1] = {0};
};

// The classic string routines, 1-based. Positions outside the text are
// clamped the way the toolkit's code expects: a copy starting past the end is
// empty, a delete past the end does nothing, an insert past the end appends.
std::size_t Pos(std::string_view needle, const Text& haystack);
std::size_t Pos(uint8_t c, const Text& haystack);
Text Copy(const Text& s, std::size_t index, std::size_t count);
void Delete(Text& s, std::size_t index, std::size_t count);
void Insert(const Text& src, Text& s, std::size_t index);

// Shows a text in test failure messages, control bytes escaped.
void PrintTo(const Text& t, std::ostream* os);

}  // namespace base
