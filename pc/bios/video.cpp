// The BIOS video services: the data area's video fields, text modes 3 and 7
// with 25 lines or, on EGA and VGA, 43 and 50 lines with the 8x8 font, the
// cursor, and the cell services of interrupt 10h. Only the text modes exist;
// a request for any other mode gives the adapter's text mode.

#include <algorithm>
#include <cstring>

#include "pc/bios/bios.h"
#include "pc/bios/internal.h"
#include "pc/bios/speaker.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/trace.h"

namespace pc::bios {

namespace {

// Interrupt 10h functions (AH).
constexpr uint8_t VID_SET_MODE = 0x00;
constexpr uint8_t VID_SET_CURSOR_TYPE = 0x01;
constexpr uint8_t VID_SET_CURSOR_POSITION = 0x02;
constexpr uint8_t VID_GET_CURSOR = 0x03;
constexpr uint8_t VID_SCROLL_UP = 0x06;
constexpr uint8_t VID_SCROLL_DOWN = 0x07;
constexpr uint8_t VID_READ_CELL = 0x08;
constexpr uint8_t VID_WRITE_CELL = 0x09;
constexpr uint8_t VID_WRITE_CHAR = 0x0A;
constexpr uint8_t VID_TELETYPE = 0x0E;
constexpr uint8_t VID_GET_MODE = 0x0F;
constexpr uint8_t VID_CHARACTER_GENERATOR = 0x11;
constexpr uint8_t VID_ALTERNATE_SELECT = 0x12;

// Character generator subfunctions (AL of function 11h) that also set the
// number of rows to what the font gives.
constexpr uint8_t FONT_LOAD_8X8 = 0x12;
constexpr uint8_t FONT_LOAD_NORMAL = 0x14;
// Alternate select subfunction (BL of function 12h).
constexpr uint8_t ALT_EGA_INFORMATION = 0x10;
constexpr uint8_t EGA_MEMORY_256K = 0x03;
constexpr uint8_t EGA_SWITCHES_COLOUR = 0x09;
constexpr uint8_t EGA_SWITCHES_MONO = 0x0B;

constexpr uint8_t MODE_COLOUR_TEXT = 3;
constexpr uint8_t MODE_MONO_TEXT = 7;
// Bit 7 of the mode number asks an EGA or later BIOS to keep video memory.
constexpr uint8_t MODE_KEEP_MEMORY = 0x80;

constexpr uint8_t TEXT_COLUMNS = 80;
constexpr uint8_t NORMAL_ROWS = 25;
constexpr uint8_t EGA_8X8_ROWS = 43;
constexpr uint8_t VGA_8X8_ROWS = 50;
constexpr uint8_t FONT_8X8_HEIGHT = 8;
constexpr uint8_t MAX_PAGES = 8;

// Cursor types as the data area keeps them: start line high, end line low.
constexpr uint16_t CURSOR_COLOUR_DEFAULT = 0x0607;
constexpr uint16_t CURSOR_MONO_DEFAULT = 0x0B0C;
constexpr uint8_t CURSOR_OFF_BIT = 0x20;

constexpr uint8_t BLANK_CHAR = 0x20;
constexpr uint8_t NORMAL_ATTR = 0x07;
constexpr uint16_t CRTC_COLOUR = 0x3D4;
constexpr uint16_t CRTC_MONO = 0x3B4;

constexpr uint8_t BEL = 0x07;
constexpr uint8_t BS = 0x08;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;

// The PC's own bell pitch (timer divisor 533h) for a short moment.
constexpr uint16_t BELL_HZ = 896;
constexpr uint16_t BELL_MS = 120;

struct VideoModule {
    VideoAdapter adapter = VideoAdapter::Vga;
    uint32_t geometrySerial = 0;
};
VideoModule g_video;

uint8_t* Bda() {
    return LinearPointer(static_cast<uint32_t>(bda::SEGMENT) << 4);
}
uint16_t BdaWord(uint16_t offset) {
    return ReadWord(bda::SEGMENT, offset);
}
void SetBdaWord(uint16_t offset, uint16_t v) {
    WriteWord(bda::SEGMENT, offset, v);
}

bool EgaClass() {
    return g_video.adapter == VideoAdapter::Ega || g_video.adapter == VideoAdapter::Vga;
}

uint8_t NormalCharHeight() {
    switch (g_video.adapter) {
    case VideoAdapter::Vga: return 16;
    case VideoAdapter::Cga: return 8;
    case VideoAdapter::Ega:
    case VideoAdapter::Mono: break;
    }
    return 14;
}

// Video memory the adapter has at its segment.
uint32_t MemoryBytes() {
    switch (g_video.adapter) {
    case VideoAdapter::Cga: return 0x4000;
    case VideoAdapter::Mono: return 0x1000;
    case VideoAdapter::Ega:
    case VideoAdapter::Vga: break;
    }
    return 0x8000;
}

// A monochrome adapter shows only mode 7 and a CGA never shows it; EGA and
// VGA have both.
uint8_t SupportedMode(uint8_t requested) {
    if (g_video.adapter == VideoAdapter::Mono) return MODE_MONO_TEXT;
    if (g_video.adapter == VideoAdapter::Cga) return MODE_COLOUR_TEXT;
    return requested == MODE_MONO_TEXT ? MODE_MONO_TEXT : MODE_COLOUR_TEXT;
}

uint16_t SegmentOf(uint8_t mode) {
    return mode == MODE_MONO_TEXT ? MONO_VIDEO_SEGMENT : COLOUR_VIDEO_SEGMENT;
}

// A page as the cell services address it.
struct Page {
    uint8_t* cells = nullptr; // null for a page the adapter does not have
    uint16_t columns = TEXT_COLUMNS;
    uint8_t rows = NORMAL_ROWS;
};

Page PageOf(uint8_t page) {
    const uint8_t* b = Bda();
    Page p;
    p.columns = BdaWord(bda::SCREEN_COLUMNS);
    p.rows = static_cast<uint8_t>(b[bda::SCREEN_ROWS_MINUS_ONE] + 1);
    const uint32_t offset = static_cast<uint32_t>(page) * BdaWord(bda::PAGE_SIZE);
    if (page >= MAX_PAGES || p.columns == 0 ||
        offset + static_cast<uint32_t>(p.columns) * p.rows * 2 > MemoryBytes())
        return p;
    p.cells = LinearPointer((static_cast<uint32_t>(SegmentOf(b[bda::VIDEO_MODE])) << 4) + offset);
    return p;
}

uint16_t CursorWord(uint8_t page) {
    return BdaWord(static_cast<uint16_t>(bda::CURSOR_POSITIONS + 2 * page));
}
void SetCursorWord(uint8_t page, uint16_t v) {
    SetBdaWord(static_cast<uint16_t>(bda::CURSOR_POSITIONS + 2 * page), v);
}

void BlankMemory(uint8_t mode) {
    uint8_t* p = LinearPointer(static_cast<uint32_t>(SegmentOf(mode)) << 4);
    for (uint32_t i = 0; i < MemoryBytes(); i += 2) {
        p[i] = BLANK_CHAR;
        p[i + 1] = NORMAL_ATTR;
    }
}

void SetGeometry(uint8_t rows, uint8_t charHeight) {
    uint8_t* b = Bda();
    SetBdaWord(bda::SCREEN_COLUMNS, TEXT_COLUMNS);
    b[bda::SCREEN_ROWS_MINUS_ONE] = static_cast<uint8_t>(rows - 1);
    SetBdaWord(bda::CHARACTER_HEIGHT, charHeight);
    // A page is the screen's bytes rounded up to 256, as the BIOS reports it.
    const uint32_t bytes = static_cast<uint32_t>(rows) * TEXT_COLUMNS * 2;
    SetBdaWord(bda::PAGE_SIZE, static_cast<uint16_t>((bytes + 0xFF) & ~0xFFu));
    // Fewer rows must not leave a cursor below the screen.
    for (uint8_t page = 0; page < MAX_PAGES; ++page) {
        const uint16_t pos = CursorWord(page);
        if ((pos >> 8) >= rows) SetCursorWord(page, static_cast<uint16_t>(((rows - 1) << 8) | (pos & 0xFF)));
    }
    ++g_video.geometrySerial;
}

void SetMode(uint8_t requested) {
    const bool keep = (requested & MODE_KEEP_MEMORY) && EgaClass();
    const uint8_t mode = SupportedMode(requested & ~MODE_KEEP_MEMORY);
    uint8_t* b = Bda();
    b[bda::VIDEO_MODE] = mode;
    b[bda::ACTIVE_PAGE] = 0;
    SetBdaWord(bda::PAGE_START, 0);
    for (uint8_t page = 0; page < MAX_PAGES; ++page)
        SetCursorWord(page, 0);
    SetBdaWord(bda::CURSOR_TYPE, mode == MODE_MONO_TEXT ? CURSOR_MONO_DEFAULT : CURSOR_COLOUR_DEFAULT);
    SetBdaWord(bda::CRTC_PORT, mode == MODE_MONO_TEXT ? CRTC_MONO : CRTC_COLOUR);
    const uint16_t equipment = BdaWord(bda::EQUIPMENT) & ~EQUIP_VIDEO_MASK;
    SetBdaWord(bda::EQUIPMENT,
               static_cast<uint16_t>(equipment |
                                     (mode == MODE_MONO_TEXT ? EQUIP_VIDEO_MONO : EQUIP_VIDEO_COLOUR_80)));
    SetGeometry(NORMAL_ROWS, NormalCharHeight());
    if (!keep) BlankMemory(mode);
    Trace(TraceCategory::Bios, "video mode %02Xh (asked %02Xh)", mode, requested);
}

void LoadFont(uint8_t subfunction) {
    // CGA and MDA have no loadable character generator.
    if (!EgaClass()) return;
    const uint8_t mode = Bda()[bda::VIDEO_MODE];
    if (subfunction == FONT_LOAD_8X8 && mode == MODE_COLOUR_TEXT) {
        SetGeometry(g_video.adapter == VideoAdapter::Vga ? VGA_8X8_ROWS : EGA_8X8_ROWS, FONT_8X8_HEIGHT);
    } else if (subfunction == FONT_LOAD_NORMAL) {
        SetGeometry(NORMAL_ROWS, NormalCharHeight());
    } else {
        return;
    }
    Trace(TraceCategory::Bios, "font %02Xh: %u rows", subfunction, Bda()[bda::SCREEN_ROWS_MINUS_ONE] + 1u);
}

void ReadCell(Regs& r) {
    const Page p = PageOf(r.BH());
    const uint16_t pos = p.cells ? CursorWord(r.BH()) : 0xFFFF;
    const uint8_t col = static_cast<uint8_t>(pos), row = static_cast<uint8_t>(pos >> 8);
    if (!p.cells || col >= p.columns || row >= p.rows) {
        r.ax = static_cast<uint16_t>((NORMAL_ATTR << 8) | BLANK_CHAR);
        return;
    }
    const uint8_t* cell = p.cells + (static_cast<uint32_t>(row) * p.columns + col) * 2;
    r.ax = static_cast<uint16_t>((cell[1] << 8) | cell[0]);
}

// Writes count copies along a page from (column, row), stopping at the end of
// the page; a start outside the screen writes nothing.
void WriteRun(uint8_t page, uint8_t column, uint8_t row, uint8_t ch, const uint8_t* attr, uint16_t count) {
    const Page p = PageOf(page);
    if (!p.cells || column >= p.columns || row >= p.rows) return;
    const uint32_t first = static_cast<uint32_t>(row) * p.columns + column;
    const uint32_t last = std::min<uint32_t>(first + count, static_cast<uint32_t>(p.rows) * p.columns);
    for (uint32_t i = first; i < last; ++i) {
        p.cells[i * 2] = ch;
        if (attr) p.cells[i * 2 + 1] = *attr;
    }
}

// Functions 09h and 0Ah: from the page's cursor, which stays where it is.
void WriteCells(const Regs& r, bool withAttr) {
    if (r.BH() >= MAX_PAGES) return;
    const uint16_t pos = CursorWord(r.BH());
    const uint8_t attr = r.BL();
    WriteRun(r.BH(), static_cast<uint8_t>(pos), static_cast<uint8_t>(pos >> 8), r.AL(),
             withAttr ? &attr : nullptr, r.cx);
}

// Function 0Eh on the active page: the cell keeps its attribute, and a line
// scrolled in takes the attribute under the cursor, as the BIOS does it.
void Teletype(uint8_t ch) {
    const Page p = PageOf(0);
    uint16_t pos = CursorWord(0);
    unsigned col = pos & 0xFF, row = pos >> 8;
    bool newLine = false;
    switch (ch) {
    case BEL: RingBell(); return;
    case BS:
        if (col > 0) --col;
        break;
    case CR: col = 0; break;
    case LF: newLine = true; break;
    default:
        if (p.cells && col < p.columns && row < p.rows) p.cells[(row * p.columns + col) * 2] = ch;
        if (++col >= p.columns) {
            col = 0;
            newLine = true;
        }
        break;
    }
    if (newLine && ++row >= p.rows) {
        row = p.rows - 1u;
        const uint8_t attr =
            p.cells ? p.cells[(row * p.columns + std::min<unsigned>(col, p.columns - 1u)) * 2 + 1]
                    : NORMAL_ATTR;
        ScrollCells(true, 1, attr, 0, 0, static_cast<uint8_t>(p.rows - 1),
                    static_cast<uint8_t>(p.columns - 1));
    }
    SetCursorWord(0, static_cast<uint16_t>((row << 8) | col));
}

void EgaInformation(Regs& r) {
    // Without an EGA or VGA BIOS the call returns with the registers as they
    // were: that is how programs tell the adapters apart.
    if (!EgaClass()) return;
    const bool mono = Bda()[bda::VIDEO_MODE] == MODE_MONO_TEXT;
    r.SetBH(mono ? 1 : 0);
    r.SetBL(EGA_MEMORY_256K);
    r.SetCH(0);
    r.SetCL(mono ? EGA_SWITCHES_MONO : EGA_SWITCHES_COLOUR);
}

void Int10(Regs& r) {
    switch (r.AH()) {
    case VID_SET_MODE: SetMode(r.AL()); break;
    case VID_SET_CURSOR_TYPE: SetBdaWord(bda::CURSOR_TYPE, r.cx); break;
    case VID_SET_CURSOR_POSITION:
        if (r.BH() < MAX_PAGES) SetCursorWord(r.BH(), r.dx);
        break;
    case VID_GET_CURSOR:
        r.dx = r.BH() < MAX_PAGES ? CursorWord(r.BH()) : 0;
        r.cx = BdaWord(bda::CURSOR_TYPE);
        break;
    case VID_SCROLL_UP:
    case VID_SCROLL_DOWN:
        ScrollCells(r.AH() == VID_SCROLL_UP, r.AL(), r.BH(), r.CH(), r.CL(), r.DH(), r.DL());
        break;
    case VID_READ_CELL: ReadCell(r); break;
    case VID_WRITE_CELL: WriteCells(r, true); break;
    case VID_WRITE_CHAR: WriteCells(r, false); break;
    case VID_TELETYPE: Teletype(r.AL()); break;
    case VID_GET_MODE:
        r.SetAL(Bda()[bda::VIDEO_MODE]);
        r.SetAH(static_cast<uint8_t>(BdaWord(bda::SCREEN_COLUMNS)));
        r.SetBH(Bda()[bda::ACTIVE_PAGE]);
        break;
    case VID_CHARACTER_GENERATOR: LoadFont(r.AL()); break;
    case VID_ALTERNATE_SELECT:
        if (r.BL() == ALT_EGA_INFORMATION) EgaInformation(r);
        break;
    default: break;
    }
}

} // namespace

void InstallVideo(const Settings& settings) {
    g_video.adapter = settings.video;
    SetMode(settings.video == VideoAdapter::Mono ? MODE_MONO_TEXT : MODE_COLOUR_TEXT);
    SetVector(0x10, RegisterHandler(Int10, "bios-int10"));
}

uint32_t VideoGeometrySerial() {
    return g_video.geometrySerial;
}

void ScrollCells(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                 uint8_t right) {
    const Page p = PageOf(0);
    if (!p.cells) return;
    bottom = std::min<uint8_t>(bottom, static_cast<uint8_t>(p.rows - 1));
    right = std::min<uint8_t>(right, static_cast<uint8_t>(p.columns - 1));
    if (top > bottom || left > right) return;
    const unsigned height = bottom - top + 1u;
    const std::size_t rowBytes = (right - left + 1u) * 2u;
    const std::size_t stride = p.columns * 2u;
    uint8_t* const first = p.cells + top * stride + left * 2u;
    if (lines == 0 || lines >= height) lines = static_cast<uint8_t>(height);
    const unsigned kept = height - lines;
    if (kept > 0) {
        if (left == 0 && right == p.columns - 1u) {
            // The whole width: one move of the rows that stay.
            if (up) {
                std::memmove(first, first + lines * stride, kept * stride);
            } else {
                std::memmove(first + lines * stride, first, kept * stride);
            }
        } else if (up) {
            for (unsigned y = 0; y < kept; ++y)
                std::memmove(first + y * stride, first + (y + lines) * stride, rowBytes);
        } else {
            for (unsigned y = kept; y-- > 0;)
                std::memmove(first + (y + lines) * stride, first + y * stride, rowBytes);
        }
    }
    uint8_t* blank = up ? first + kept * stride : first;
    for (unsigned y = 0; y < lines; ++y, blank += stride) {
        for (std::size_t i = 0; i < rowBytes; i += 2) {
            blank[i] = BLANK_CHAR;
            blank[i + 1] = attr;
        }
    }
}

void FillCells(uint8_t column, uint8_t row, uint8_t ch, uint8_t attr, uint16_t count) {
    WriteRun(0, column, row, ch, &attr, count);
}

void RingBell() {
    speaker::Sound(BELL_HZ);
    speaker::Delay(BELL_MS);
    speaker::NoSound();
}

// --- Public view -----------------------------------------------------------

VideoState Video() {
    const uint8_t* b = Bda();
    VideoState v;
    v.mode = b[bda::VIDEO_MODE];
    v.rows = static_cast<uint8_t>(b[bda::SCREEN_ROWS_MINUS_ONE] + 1);
    v.columns = static_cast<uint8_t>(BdaWord(bda::SCREEN_COLUMNS));
    v.segment = SegmentOf(v.mode);
    v.cursorStart = b[bda::CURSOR_TYPE + 1];
    v.cursorEnd = b[bda::CURSOR_TYPE];
    return v;
}

bool CursorHidden() {
    return Bda()[bda::CURSOR_TYPE + 1] & CURSOR_OFF_BIT;
}

uint8_t CursorColumn() {
    return Bda()[bda::CURSOR_POSITIONS];
}

uint8_t CursorRow() {
    return Bda()[bda::CURSOR_POSITIONS + 1];
}

void SetCursorPosition(uint8_t column, uint8_t row) {
    Regs r;
    r.SetAH(VID_SET_CURSOR_POSITION);
    r.SetBH(0);
    r.SetDH(row);
    r.SetDL(column);
    Interrupt(0x10, r);
}

void SetVideoMode(uint8_t mode, bool font8x8) {
    Regs r;
    r.SetAH(VID_SET_MODE);
    r.SetAL(mode);
    Interrupt(0x10, r);
    if (!font8x8) return;
    Regs f;
    f.SetAH(VID_CHARACTER_GENERATOR);
    f.SetAL(FONT_LOAD_8X8);
    Interrupt(0x10, f);
}

} // namespace pc::bios
