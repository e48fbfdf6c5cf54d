// Random texts through the pipe-code translator. The first byte picks the
// caller (bit 0: ANSI) and whether the colour strings are filled (bit 1);
// the rest is the text, cut to 255 as every text is.
// The result must be what a plain scan of the whole text gives, cut to 255:
// each "|" with a digit 0-5 and a digit after it replaced by its table entry
// (nothing for a caller without ANSI), every other byte kept. For a caller
// without ANSI that makes the result a subsequence of the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "fuzz/fuzz_input.h"
#include "kit/core/kit_state.h"
#include "kit/output/colour_codes.h"

namespace {

using base::Text;
using fuzzing::Check;

constexpr uint8_t PICK_ANSI = 0x01;
constexpr uint8_t PICK_COLOUR_STRINGS = 0x02;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string Model(const std::string& text, bool ansi) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '|' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '5' &&
            IsDigit(text[i + 2])) {
            if (ansi)
                out +=
                    kit::PipeCodeSequence(static_cast<uint8_t>((text[i + 1] - '0') * 10 + text[i + 2] - '0'))
                        .Str();
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out.substr(0, Text::MAX_LENGTH);
}

bool IsSubsequence(const std::string& part, const std::string& whole) {
    std::size_t j = 0;
    for (char c : whole)
        if (j < part.size() && part[j] == c) ++j;
    return j == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::Input input(data, size);
    const uint8_t pick = input.Byte();
    kit::ResetKitState();
    kit::KitState.AnsiCaller = (pick & PICK_ANSI) != 0;
    if (pick & PICK_COLOUR_STRINGS) {
        for (std::size_t slot = 1; slot <= kit::COLOUR_STRING_COUNT; ++slot)
            kit::KitState.HostConfig.SetColourString(slot,
                                                     Text::Repeat(static_cast<uint8_t>('0' + slot), 10));
    }
    Text text(input.Rest());
    const std::string before = text.Str();
    kit::TranslatePipeCodes(text);
    const std::string after = text.Str();
    Check(after.size() <= Text::MAX_LENGTH, "result longer than 255");
    Check(after == Model(before, kit::KitState.AnsiCaller), "result differs from a plain scan of the text");
    if (!kit::KitState.AnsiCaller)
        Check(IsSubsequence(after, before), "codes removed left other bytes changed");
    if (before.find('|') == std::string::npos) Check(after == before, "a text without codes changed");
    return 0;
}
