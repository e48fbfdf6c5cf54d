// The host stand-in's text form. The first byte picks the record kind (low
// three bits) and what the rest is (top bit):
//
//   text: a text form as a person writes it. It is refused with the number of
//   a line it has and a one-line reason, or it gives whole records whose
//   text form reads back to the same bytes and shows the same again.
//
//   bytes: a file of that kind (cut or padded to whole records). Its text
//   form must read back to the same bytes, and the bytes quoted as one text
//   must unquote to themselves.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "kit/core/host_records.h"
#include "tools/hostfiles/text_form.h"

namespace {

using fuzzing::Check;
using hostfiles::FormError;

constexpr uint8_t PICK_KIND_MASK = 0x07;
constexpr uint8_t PICK_BYTES = 0x80;

// Shows the bytes and reads the text back: the same bytes, and the same
// text when shown again.
void CheckShowAndRead(const kit::RecordLayout& layout, const std::string& bytes) {
    Check(hostfiles::CheckFileSize(layout, bytes.size()).empty(), "bytes that are no whole records");
    const std::string shown = hostfiles::FormatTextForm(layout, bytes);
    std::string back;
    FormError error;
    Check(hostfiles::ParseTextForm(layout, shown, back, error), "a shown file is refused when read back");
    Check(back == bytes, "a shown file reads back to other bytes");
    Check(hostfiles::FormatTextForm(layout, back) == shown, "a file read back shows differently");
}

void TextRun(const kit::RecordLayout& layout, std::string_view text) {
    std::string bytes;
    FormError error;
    if (!hostfiles::ParseTextForm(layout, text, bytes, error)) {
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        Check(error.line >= 1 && error.line <= lines, "a refusal names no line of the text");
        Check(!error.message.empty(), "a refusal without a reason");
        Check(error.message.find('\n') == std::string::npos, "a reason of more than one line");
        return;
    }
    CheckShowAndRead(layout, bytes);
}

void BytesRun(const kit::RecordLayout& layout, std::string_view file) {
    std::string bytes(file);
    if (layout.severalRecords) {
        bytes.resize(bytes.size() - bytes.size() % layout.size);
    } else {
        bytes.resize(layout.size, '\0');
    }
    CheckShowAndRead(layout, bytes);

    const std::string pc(file.substr(0, 1024));
    const std::string quoted = hostfiles::QuoteText(pc);
    std::size_t pos = 0;
    std::string unquoted, why;
    Check(hostfiles::UnquoteText(quoted, pos, unquoted, why), "a quoted text does not unquote");
    Check(unquoted == pc && pos == quoted.size(), "a quoted text unquotes to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::Input in(data, size);
    const uint8_t pick = in.Byte();
    constexpr std::size_t KINDS = std::size(kit::HOST_RECORD_LAYOUTS);
    const kit::RecordLayout& layout = kit::HOST_RECORD_LAYOUTS[(pick & PICK_KIND_MASK) % KINDS];
    if (pick & PICK_BYTES) {
        BytesRun(layout, in.Rest());
    } else {
        TextRun(layout, in.Rest());
    }
    return 0;
}
