#include "pc/terminal/render_internal.h"

#include <algorithm>
#include <cstring>

#include "base/cp437.h"

namespace pc::terminal {

namespace {

// PC colour number (blue 1, green 2, red 4) to ANSI (red 1, green 2, blue 4).
constexpr int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t ATTR_BLINK = 0x80;
constexpr uint8_t ATTR_BRIGHT = 0x08;
// The small terminal's notice: black on light grey.
constexpr uint8_t NOTICE_ATTRIBUTE = 0x70;

void AppendNumber(std::string& out, int n) {
    char buf[12];
    int len = 0;
    do {
        buf[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0)
        out += buf[--len];
}

// Glyphs a terminal may draw two cells wide (the card suits, the faces, the
// notes have emoji forms): the cursor is put right again after them.
bool MayBeWide(uint8_t c) {
    return c >= 0x01 && c < 0x20;
}

}  // namespace

std::string AttributeSgr(uint8_t attr, bool monochrome) {
    std::string s = "\x1b[0;";
    int fg, bg;
    bool underline = false;
    if (monochrome) {
        // The monochrome adapter knows normal, bright, underline, reverse and
        // invisible, not colours.
        const uint8_t shape = attr & 0x77;
        if (shape == 0x00) {
            fg = 30, bg = 40;
        } else if (shape == 0x70) {
            fg = 30, bg = 47;
        } else {
            fg = (attr & ATTR_BRIGHT) ? 97 : 37;
            bg = 40;
            underline = (attr & 0x07) == 0x01;
        }
    } else {
        const int f = attr & 0x0F;
        fg = ((f & ATTR_BRIGHT) ? 90 : 30) + ANSI_COLOUR[f & 7];
        bg = 40 + ANSI_COLOUR[(attr >> 4) & 7];
    }
    AppendNumber(s, fg);
    s += ';';
    AppendNumber(s, bg);
    if (underline) s += ";4";
    if (attr & ATTR_BLINK) s += ";5";
    s += 'm';
    return s;
}

void ScreenRenderer::SetHostSize(int rows, int columns) {
    if (rows == hostRows_ && columns == hostColumns_) return;
    hostRows_ = std::max(rows, 0);
    hostColumns_ = std::max(columns, 0);
    valid_ = false;
}

void ScreenRenderer::Invalidate() {
    valid_ = false;
    cursorKnown_ = false;
    shapeKnown_ = false;
    attr_ = -1;
    termRow_ = termColumn_ = -1;
}

void ScreenRenderer::MoveTo(int row, int column, std::string& out) {
    if (row == termRow_ && column == termColumn_) return;
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, column + 1);
    out += 'H';
    termRow_ = row;
    termColumn_ = column;
}

ScreenRenderer::View ScreenRenderer::Follow(const ScreenImage& image, int rows, int columns) {
    View view;
    const bool smallRows = hostRows_ > 0 && hostRows_ < rows;
    const bool smallColumns = hostColumns_ > 0 && hostColumns_ < columns;
    int viewRows = hostRows_ > 0 ? std::min(rows, hostRows_) : rows;
    view.columns = hostColumns_ > 0 ? std::min(columns, hostColumns_) : columns;
    if (smallRows || smallColumns) {
        // The notice takes the row below the screen, or the terminal's last
        // one; a terminal of one row has room for the screen only.
        if (hostRows_ > rows)
            view.noticeRow = rows;
        else if (hostRows_ >= 2)
            view.noticeRow = --viewRows;
        if (view.noticeRow >= 0) {
            view.notice = "This screen needs " + std::to_string(columns) + "x" + std::to_string(rows) +
                          "; the terminal is " + std::to_string(hostColumns_) + "x" +
                          std::to_string(hostRows_) + ". The view follows the cursor.";
            view.notice.resize(static_cast<std::size_t>(hostColumns_ > 0 ? hostColumns_ : columns), ' ');
        }
    }
    int kept = std::clamp(image.keptRows, 0, rows);
    if (kept >= viewRows) kept = 0;
    const int followed = viewRows - kept;

    // As little movement as keeps the cursor in view; a cursor on the kept
    // rows or off the screen leaves the view where it was.
    const int row = image.cursor.row;
    const int column = image.cursor.column;
    if (row >= kept && row < rows) {
        if (row < viewTop_) viewTop_ = row;
        if (row >= viewTop_ + followed) viewTop_ = row - followed + 1;
    }
    viewTop_ = std::clamp(viewTop_, kept, std::max(kept, rows - followed));
    if (column >= 0 && column < columns) {
        if (column < viewLeft_) viewLeft_ = column;
        if (column >= viewLeft_ + view.columns) viewLeft_ = column - view.columns + 1;
    }
    viewLeft_ = std::clamp(viewLeft_, 0, std::max(0, columns - view.columns));
    view.left = viewLeft_;
    for (int r = 0; r < kept; ++r)
        view.rows.push_back(r);
    for (int r = viewTop_; r < viewTop_ + followed && r < rows; ++r)
        view.rows.push_back(r);
    return view;
}

void ScreenRenderer::Render(const ScreenImage& image, std::string& out) {
    const int rows = std::clamp(image.rows, 0, 255);
    const int columns = std::clamp(image.columns, 0, 255);
    const std::size_t rowBytes = static_cast<std::size_t>(columns) * 2;
    const bool full =
        !valid_ || rows != shadowRows_ || columns != shadowColumns_ || image.monochrome != shadowMono_;
    const View view = Follow(image, rows, columns);
    // The view moved: every cell it shows is drawn again where it now is.
    const bool redraw = full || view != view_;

    if (full) {
        out += "\x1b[0m\x1b[2J";
        attr_ = -1;
        termRow_ = termColumn_ = -1;
        shadow_.assign(rowBytes * rows, 0);
        shadowRows_ = rows;
        shadowColumns_ = columns;
        shadowMono_ = image.monochrome;
    }
    bool hidden = false;
    const auto hideCursor = [&] {
        if (!hidden && (!cursorKnown_ || cursor_.visible)) {
            // Drawing moves the cursor: keep it out of sight meanwhile.
            out += "\x1b[?25l";
            hidden = true;
            cursor_.visible = false;
            cursorKnown_ = true;
        }
    };
    const std::size_t shownBytes = static_cast<std::size_t>(view.columns) * 2;
    for (std::size_t line = 0; line < view.rows.size(); ++line) {
        const int r = view.rows[line];
        const int hostRow = static_cast<int>(line);
        const uint8_t* src = image.cells + rowBytes * r + view.left * 2;
        const uint8_t* old = shadow_.data() + rowBytes * r + view.left * 2;
        if (!redraw && std::memcmp(src, old, shownBytes) == 0) continue;
        for (int c = 0; c < view.columns; ++c) {
            const uint8_t ch = src[2 * c];
            const uint8_t attr = src[2 * c + 1];
            if (!redraw && ch == old[2 * c] && attr == old[2 * c + 1]) continue;
            hideCursor();
            MoveTo(hostRow, c, out);
            if (attr != attr_) {
                out += AttributeSgr(attr, image.monochrome);
                attr_ = attr;
            }
            base::AppendUtf8(out, base::Cp437ToUnicode(ch));
            // Autowrap is off, so after the last column the cursor stays put.
            termColumn_ = (c + 1 >= view.columns || MayBeWide(ch)) ? -1 : c + 1;
        }
    }
    if (redraw && view.noticeRow >= 0) {
        hideCursor();
        MoveTo(view.noticeRow, 0, out);
        out += AttributeSgr(NOTICE_ATTRIBUTE, false);
        attr_ = NOTICE_ATTRIBUTE;
        out += view.notice;
        termColumn_ = -1;
    }
    if (rows > 0 && columns > 0) std::memcpy(shadow_.data(), image.cells, rowBytes * rows);
    valid_ = true;
    view_ = view;

    CursorImage want = image.cursor;
    const auto onRow = std::find(view.rows.begin(), view.rows.end(), want.row);
    want.visible = want.visible && onRow != view.rows.end() && want.column >= view.left &&
                   want.column < view.left + view.columns;
    if (want.visible) {
        MoveTo(static_cast<int>(onRow - view.rows.begin()), want.column - view.left, out);
        // Blinking block or underline, as the PC's hardware cursor blinks.
        if (!shapeKnown_ || want.block != cursor_.block) out += want.block ? "\x1b[1 q" : "\x1b[3 q";
        if (!cursorKnown_ || !cursor_.visible) out += "\x1b[?25h";
        cursor_ = want;
        shapeKnown_ = true;
    } else {
        if (!cursorKnown_ || cursor_.visible) out += "\x1b[?25l";
        cursor_.visible = false;
    }
    cursorKnown_ = true;
}

}  // namespace pc::terminal
