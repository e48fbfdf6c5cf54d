#pragma once
// BBS screens as ANSI artists draw them, for the benchmarks that show them:
// a clear, then rows placed by cursor positioning, colour changes every few
// characters, shading and box glyphs, some relative moves and an erase to
// the end of each line.

#include <cstdio>
#include <string>

namespace bench_ansi {

// `bytes` of screens; `lineEnd` closes the clear and each row (a display
// file has CR LF there, a stream for the emulator alone nothing).
inline std::string AnsiScreens(std::size_t bytes, const char* lineEnd = "") {
    std::string s;
    char seq[32];
    unsigned colour = 0;
    while (s.size() < bytes) {
        s += "\x1b[0;37;40m\x1b[2J";
        s += lineEnd;
        for (int row = 1; row <= 24; ++row) {
            std::snprintf(seq, sizeof seq, "\x1b[%d;1H", row);
            s += seq;
            for (int run = 0; run < 9; ++run) {
                colour = colour * 1103515245u + 12345u;
                const unsigned fg = colour >> 16 & 7, bg = colour >> 20 & 7, bold = colour >> 24 & 1;
                std::snprintf(seq, sizeof seq, "\x1b[%u;%u;%um", bold, 30 + fg, 40 + bg);
                s += seq;
                s += "\xdb\xb2\xb1\xb0 \xc4\xcd\xba";
            }
            s += "\x1b[2C\x1b[1D\x1b[0K";
            s += lineEnd;
        }
    }
    s.resize(bytes);
    return s;
}

}  // namespace bench_ansi
