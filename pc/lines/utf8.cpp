#include "pc/lines/utf8.h"

#include "base/cp437.h"

namespace pc::utf8line {

namespace {

constexpr uint8_t BEL = 0x07;
constexpr uint8_t BS = 0x08;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t FF = 0x0C;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t ESC = 0x1B;
constexpr const char* CURSOR_HOME = "\x1b[H";
constexpr const char* CLEAR_AND_HOME = "\x1b[2J\x1b[H";

bool IsCsiFinal(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

// The number of bytes that follow a UTF-8 lead byte; -1 for no lead byte.
int FollowingBytes(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 1;
    if (b >= 0xE0 && b <= 0xEF) return 2;
    if (b >= 0xF0 && b <= 0xF4) return 3;
    return -1;
}

}  // namespace

void Codec::SetOn(bool on, std::string& toDoor) {
    on_ = on;
    output_ = Output::Ground;
    csi_.clear();
    toDoor += held_;
    held_.clear();
    missing_ = 0;
}

void Codec::Encode(uint8_t pc, std::string& toCaller) {
    if (!on_) {
        toCaller += static_cast<char>(pc);
        return;
    }
    switch (output_) {
    case Output::Escape:
        output_ = pc == '[' ? Output::Csi : Output::Ground;
        csi_.clear();
        toCaller += static_cast<char>(pc);
        return;
    case Output::Csi:
        toCaller += static_cast<char>(pc);
        if (IsCsiFinal(pc)) {
            output_ = Output::Ground;
            if (pc == 'J' && csi_ == "2") toCaller += CURSOR_HOME;
        } else {
            csi_ += static_cast<char>(pc);
        }
        return;
    case Output::Ground: break;
    }
    switch (pc) {
    case ESC:
        output_ = Output::Escape;
        toCaller += static_cast<char>(pc);
        break;
    // The controls the PC's screen obeys; every other byte is a glyph there.
    case BEL:
    case BS:
    case LF:
    case CR: toCaller += static_cast<char>(pc); break;
    // A form feed clears the screen as ANSI-BBS does, cursor home included.
    case FF: toCaller += CLEAR_AND_HOME; break;
    default: base::AppendUtf8(toCaller, base::Cp437ToUnicode(pc)); break;
    }
}

void Codec::Decode(uint8_t byte, std::string& toDoor) {
    if (!on_) {
        toDoor += static_cast<char>(byte);
        return;
    }
    if (missing_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            held_ += static_cast<char>(byte);
            if (--missing_ > 0) return;
            std::size_t at = 0;
            if (const std::optional<char32_t> u = base::DecodeUtf8(held_, at))
                if (const std::optional<uint8_t> pc = base::UnicodeToCp437(*u))
                    toDoor += static_cast<char>(*pc);
            held_.clear();
            return;
        }
        // Broken off: what came is not UTF-8 and goes as it came.
        toDoor += held_;
        held_.clear();
        missing_ = 0;
    }
    const int following = FollowingBytes(byte);
    if (following > 0) {
        held_ = static_cast<char>(byte);
        missing_ = following;
        return;
    }
    toDoor += static_cast<char>(byte);
}

}  // namespace pc::utf8line
