// The offline banner's six lines, laid out column by column (columns count
// from 1) in the PC's single-line box characters: a V hanging from the top of
// a frame, the door's name and author inside it, the author's board under it
// and, on the last line, why the door is not running.

#include "door/banner.h"

#include <string_view>

#include "kit/output/output.h"
#include "pc/bios/console.h"

namespace door {

namespace {

constexpr char BOX_TOP_LEFT = '\xDA';
constexpr char BOX_TOP_RIGHT = '\xBF';
constexpr char BOX_BOTTOM_LEFT = '\xC0';
constexpr char BOX_BOTTOM_RIGHT = '\xD9';
constexpr char BOX_HORIZONTAL = '\xC4';
constexpr char BOX_VERTICAL = '\xB3';

constexpr std::string_view DOOR_TITLE = "Lantern LastCall v1.04";                 // columns 4-25
constexpr std::string_view AUTHOR_NOTICE = "(c)1996 Marwick";                     // columns 63-77
constexpr std::string_view AUTHOR_BOARD = "Kelp Cellar BBS 555-0199 - OFFLINE!";  // columns 25-59
constexpr std::string_view NO_DROPFILE = "ERROR - DROPFiLE NOT FOUND!";           // columns 29-55
static_assert(DOOR_TITLE.size() == 22 && AUTHOR_NOTICE.size() == 15);
static_assert(AUTHOR_BOARD.size() == 35 && NO_DROPFILE.size() == 27);

// Builds a line left to right; each piece starts where the last ended.
class LineBuilder {
public:
    constexpr LineBuilder& Put(char c, std::size_t count = 1) {
        for (std::size_t i = 0; i < count && line_.Length < BANNER_WIDTH; ++i)
            line_.Text[line_.Length++] = c;
        return *this;
    }
    constexpr LineBuilder& Put(std::string_view s) {
        for (char c : s)
            Put(c);
        return *this;
    }
    constexpr BannerLine Done() const { return line_; }

private:
    BannerLine line_{};
};

constexpr std::array<BannerLine, BANNER_LINE_COUNT> BuildBanner() {
    return {{
        LineBuilder().Put(' ', 37).Put('_', 6).Done(),
        LineBuilder()
            .Put(BOX_TOP_LEFT)
            .Put(BOX_HORIZONTAL, 36)
            .Put('\\')
            .Put(' ', 4)
            .Put('/')
            .Put(BOX_HORIZONTAL, 35)
            .Put(BOX_TOP_RIGHT)
            .Done(),
        LineBuilder()
            .Put(BOX_VERTICAL)
            .Put(' ', 2)
            .Put(DOOR_TITLE)
            .Put(' ', 13)
            .Put('\\')
            .Put(' ', 2)
            .Put('/')
            .Put(' ', 20)
            .Put(AUTHOR_NOTICE)
            .Put(' ')
            .Put(BOX_VERTICAL)
            .Done(),
        LineBuilder()
            .Put(BOX_BOTTOM_LEFT)
            .Put(BOX_HORIZONTAL, 38)
            .Put('\\')
            .Put('/')
            .Put(BOX_HORIZONTAL, 37)
            .Put(BOX_BOTTOM_RIGHT)
            .Done(),
        LineBuilder().Put(' ', 24).Put(AUTHOR_BOARD).Put(' ', 20).Done(),
        LineBuilder().Put(' ', 28).Put(NO_DROPFILE).Put(' ', 24).Done(),
    }};
}

}  // namespace

constexpr std::array<BannerLine, BANNER_LINE_COUNT> BANNER_LINES_BUILT = BuildBanner();
static_assert(BANNER_LINES_BUILT[0].Length == 43);
static_assert(BANNER_LINES_BUILT[1].Length == BANNER_WIDTH && BANNER_LINES_BUILT[2].Length == BANNER_WIDTH);
static_assert(BANNER_LINES_BUILT[3].Length == BANNER_WIDTH && BANNER_LINES_BUILT[4].Length == BANNER_WIDTH);
static_assert(BANNER_LINES_BUILT[5].Length == BANNER_WIDTH);
// The V: its arms at columns 38/43, 39/42 and 40/41.
static_assert(BANNER_LINES_BUILT[1].Text[37] == '\\' && BANNER_LINES_BUILT[1].Text[42] == '/');
static_assert(BANNER_LINES_BUILT[2].Text[38] == '\\' && BANNER_LINES_BUILT[2].Text[41] == '/');
static_assert(BANNER_LINES_BUILT[3].Text[39] == '\\' && BANNER_LINES_BUILT[3].Text[40] == '/');

const std::array<BannerLine, BANNER_LINE_COUNT> BANNER_LINES = BANNER_LINES_BUILT;

void ShowOfflineBanner() {
    pc::console::ClearScreen();
    for (const BannerLine& line : BANNER_LINES)
        kit::ConsoleWriteLine(std::string_view(line.Text.data(), line.Length));
}

}  // namespace door
