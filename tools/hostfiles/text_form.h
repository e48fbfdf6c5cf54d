#pragma once
// The readable form of the host's record files, in which people write and
// read them:
//
//   # a comment
//   UserName      = "Mara Ostrander"
//   SecurityLevel = 50
//   UsesAnsi      = on
//   raw 62        = 4D 41
//
// One named field per line; texts quoted, with their code page 437 bytes as
// UTF-8 glyphs and C escapes for control bytes; numbers in decimal or 0x hex;
// flags on/off or 0/1 (any other byte value as a number). A "[record]" line
// starts each record of the kinds that hold several. "raw OFFSET = HEX..."
// sets bytes no field covers, and is applied after the named fields, so it
// can also carry a text's length byte that lies beyond the text's width.
// Showing a file and writing the result gives the file back byte for byte.

#include <cstddef>
#include <string>
#include <string_view>

#include "kit/core/host_records.h"

namespace hostfiles {

struct FormError {
    std::size_t line = 0; // from 1
    std::string message;
};

// PC bytes as a quoted text: glyphs in UTF-8, escapes for control bytes.
std::string QuoteText(std::string_view pc);
// Reads the quoted text that starts at s[pos] (the opening quote) into PC
// bytes; on success pos is just past the closing quote.
bool UnquoteText(std::string_view s, std::size_t& pos, std::string& pc, std::string& error);

// The file's bytes from its text form. False, with the first refused line,
// when any line is malformed, names no field, or holds a value that does not
// fit its field.
bool ParseTextForm(const kit::RecordLayout& layout, std::string_view text, std::string& bytes,
                   FormError& error);

// Why a file of `size` bytes cannot be of this kind (a one-record kind is
// exactly one record, the others whole records); empty when it can.
std::string CheckFileSize(const kit::RecordLayout& layout, std::size_t size);
// The text form of a file whose size passes CheckFileSize.
std::string FormatTextForm(const kit::RecordLayout& layout, std::string_view bytes);

// "VLMDOOR.DA<node>", "CONFER.CFG"...
std::string FileNamePattern(const kit::RecordLayout& layout);

} // namespace hostfiles
