#pragma once
// The offline banner: what the door shows on the local screen when the node
// has no dropfile, so the sysop sees at once why no caller got the door.

#include <array>
#include <cstddef>

namespace door {

constexpr std::size_t BANNER_LINE_COUNT = 6;
constexpr std::size_t BANNER_WIDTH = 79;

// One banner line: its characters (code page 437) and their number.
struct BannerLine {
    std::array<char, BANNER_WIDTH + 1> Text{};
    std::size_t Length = 0;
};

extern const std::array<BannerLine, BANNER_LINE_COUNT> BANNER_LINES;

// Clears the local screen and writes the six lines there, each with a line
// end; nothing goes to any port.
void ShowOfflineBanner();

}  // namespace door
