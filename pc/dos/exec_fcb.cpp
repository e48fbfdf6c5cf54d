// Parse file name into an FCB (29h): how DOS fills the two FCBs of a PSP
// from a command tail, and how a program fills the ones it hands to EXEC.

#include <cctype>

#include "pc/dos/internal.h"
#include "pc/dos/memory.h"

namespace pc::dos {

namespace {

constexpr std::size_t FCB_NAME_LENGTH = 8;
constexpr std::size_t FCB_EXTENSION_LENGTH = 3;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Characters that may stand between names in a command tail.
bool IsSeparator(char c) {
    return IsBlank(c) || std::string_view(":.;,=+").find(c) != std::string_view::npos;
}

// Characters that end a name (or an extension).
bool IsTerminator(char c) {
    return static_cast<unsigned char>(c) < 0x20 || IsSeparator(c) ||
           std::string_view("<>|/\\\"[]").find(c) != std::string_view::npos;
}

// One blank-padded field: at most `length` characters are kept, the rest up
// to the terminator skipped; "*" fills the field with "?".
struct Field {
    std::string text;
    bool given = false;
    bool wildcards = false;
};

Field ParseField(std::string_view text, std::size_t& pos, std::size_t length) {
    Field f;
    while (pos < text.size() && !IsTerminator(text[pos])) {
        const char c = text[pos++];
        f.given = true;
        if (c == '*') {
            f.wildcards = true;
            while (f.text.size() < length)
                f.text += '?';
            continue;
        }
        if (c == '?') f.wildcards = true;
        if (f.text.size() < length) f.text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    f.text.resize(length, ' ');
    return f;
}

void WriteField(FarPtr fcb, uint16_t offset, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        WriteByte(fcb.segment, static_cast<uint16_t>(fcb.offset + offset + i), static_cast<uint8_t>(text[i]));
}

}  // namespace

uint8_t ParseFileName(std::string_view text, uint8_t control, FarPtr fcb, std::size_t& consumed) {
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    if (control & PARSE_SKIP_SEPARATORS)
        while (pos < text.size() && IsSeparator(text[pos]))
            ++pos;

    bool badDrive = false;
    if (pos + 1 < text.size() && text[pos + 1] == ':' &&
        std::isalpha(static_cast<unsigned char>(text[pos]))) {
        const uint8_t drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(text[pos])) - 'A');
        badDrive = HostFolderOfDrive(drive).empty();
        WriteByte(fcb.segment, static_cast<uint16_t>(fcb.offset + FCB_DRIVE),
                  static_cast<uint8_t>(drive + 1));
        pos += 2;
    } else if (!(control & PARSE_KEEP_DRIVE)) {
        WriteByte(fcb.segment, static_cast<uint16_t>(fcb.offset + FCB_DRIVE), 0);
    }

    const Field name = ParseField(text, pos, FCB_NAME_LENGTH);
    if (name.given || !(control & PARSE_KEEP_NAME)) WriteField(fcb, FCB_NAME, name.text);
    Field extension;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        extension = ParseField(text, pos, FCB_EXTENSION_LENGTH);
        extension.given = true;
    } else {
        extension.text.assign(FCB_EXTENSION_LENGTH, ' ');
    }
    if (extension.given || !(control & PARSE_KEEP_EXTENSION)) WriteField(fcb, FCB_EXTENSION, extension.text);

    consumed = pos;
    if (badDrive) return PARSE_BAD_DRIVE;
    return name.wildcards || extension.wildcards ? PARSE_WILDCARDS : 0;
}

}  // namespace pc::dos
