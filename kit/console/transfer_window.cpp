// The transfer window and the glue that sends a file with it. The window
// takes rows 1 to 10 of the door's text window (below the status bar while
// that is shown) and is drawn through the local console only; the screen
// under it is saved as video memory and put back byte for byte at the end.

#include "kit/console/transfer_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "comm/port_io.h"
#include "comm/status.h"
#include "comm/timers.h"
#include "kit/console/status_bar.h"
#include "kit/core/kit_state.h"
#include "kit/output/output.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/core/memory.h"
#include "pc/serial/line.h"
#include "pc/serial/uart.h"
#include "transfer/zmodem.h"

namespace kit {

Text TransferTitle;

namespace {

constexpr const char* SEND_TITLE = "DownLoading";

constexpr uint8_t LINE = 0xC4;   // "─"
constexpr uint8_t SHADE = 0xB1;  // "▒"
constexpr uint8_t BLOCK = 0xDB;  // "█"
constexpr uint8_t COLOUR_TOGGLE = '^';
constexpr uint8_t KEY_ESCAPE = 27;

constexpr uint8_t WINDOW_ROWS = 10;
constexpr uint8_t TITLE_ROOM = 75;  // the title and the "─" before it
constexpr uint8_t RULE_LENGTH = 78;
constexpr uint8_t FRAME_LENGTH = 76;
constexpr uint8_t LAST_COLUMN = 80;

constexpr const char* ROW_FILE_NAME = " FileName-:";
constexpr const char* ROW_TIMES_1 =
    " Estimated-Time\xC4:       FileSize\xC4\xC4--:         Bytes   TroughPut\xC4\xC4--:      CPS";
constexpr const char* ROW_TIMES_2 =
    " Elapsed-Time\xC4--:       Transferred-:         Bytes   Efficiency\xC4--:      %";
constexpr const char* ROW_TIMES_3 =
    " Remaining-Time-:       Remaining\xC4--:         Bytes   Total-Errors-:      #";
constexpr const char* ROW_CREDIT_NAME = "[^ZARNEX^ V2.67 Internal Z-Modem Transfer Window ]";
constexpr uint8_t CREDIT_LEAD = 15;
constexpr uint8_t CREDIT_TAIL = 16;

// Where the values go (column, row of the window).
constexpr uint8_t NAME_COLUMN = 12;
constexpr uint8_t NAME_ROW = 2;
constexpr uint8_t TIME_COLUMN = 18;
constexpr uint8_t BYTES_COLUMN = 38;
constexpr uint8_t RATE_COLUMN = 69;
constexpr uint8_t FIRST_FIGURE_ROW = 4;
constexpr uint8_t BYTES_WIDTH = 8;
constexpr uint8_t RATE_WIDTH = 5;
constexpr uint8_t BAR_COLUMN = 4;
constexpr uint8_t BAR_ROW = 8;
constexpr uint8_t NAME_PAD_FROM = 78;

constexpr double TICKS_PER_SECOND = 18.2;
// Longest wait for the caller's line to take what it was sent before the
// stream changes between text and binary: ten seconds.
constexpr uint16_t LINE_DRAIN_TICKS = 182;
constexpr int COM_PORTS = 8;
constexpr double PERCENT = 100.0;
constexpr double BITS_PER_CHARACTER = 10.0;

struct TransferWindowState {
    int32_t lastShownBytes = 0;
    double charsPerSecond = 0.0;
    std::array<uint8_t, SCREEN_SAVE_BYTES> saved{};
};
TransferWindowState g_window;

uint8_t TextColour() {
    return ColourAttr(KitState.BarTextColour, KitState.BarBackground);
}

uint8_t HighlightColour() {
    return ColourAttr(KitState.BarHighlightColour, KitState.BarBackground);
}

void Put(const Text& text) {
    pc::console::Write(text.View());
}

void PutAt(uint8_t column, uint8_t row, const Text& text) {
    pc::console::GotoXY(column, row);
    Put(text);
}

Text WindowRow(uint8_t row, const Text& title) {
    switch (row) {
    case 1: {
        const std::size_t rule = title.Length() < TITLE_ROOM ? TITLE_ROOM - title.Length() : 0;
        return Text(" ") + Text::Repeat(LINE, rule) + "[" + title + "]-";
    }
    case 2: return ROW_FILE_NAME;
    case 3: return Text(" ") + Text::Repeat(LINE, RULE_LENGTH);
    case 4: return ROW_TIMES_1;
    case 5: return ROW_TIMES_2;
    case 6: return ROW_TIMES_3;
    case 7: return Text(" \xDA") + Text::Repeat(LINE, FRAME_LENGTH) + "\xBF";
    case 8: return Text(" \xB3 ") + Text::Repeat(SHADE, TRANSFER_BAR_WIDTH) + " \xB3";
    case 9: return Text(" \xC0") + Text::Repeat(LINE, FRAME_LENGTH) + "\xD9";
    default:
        return Text(" ") + Text::Repeat(LINE, CREDIT_LEAD) + ROW_CREDIT_NAME +
               Text::Repeat(LINE, CREDIT_TAIL) + " ";
    }
}

// " NAME" padded to 78 less the name's length, but never past the screen's
// right edge: a short name would otherwise wrap onto the rule below it.
Text FileNameField(const Text& name) {
    Text field = Text(" ") + name;
    const std::size_t padTo = name.Length() < NAME_PAD_FROM ? NAME_PAD_FROM - name.Length() : 0;
    while (field.Length() < padTo)
        field.Append(' ');
    return Copy(field, 1, LAST_COLUMN - NAME_COLUMN + 1);
}

int32_t Truncated(double value) {
    if (!(value > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (value >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

void RefreshFigures(transfer::TransferState& t) {
    using namespace transfer;
    const int32_t size = GetFileSize(t);
    const int32_t remaining = GetBytesRemaining(t);
    const int32_t transferred = GetBytesTransferred(t);
    const int32_t elapsed = GetElapsedTicks(t);

    PutAt(NAME_COLUMN, NAME_ROW, FileNameField(GetFileName(t)));
    PutAt(TIME_COLUMN, FIRST_FIGURE_ROW, FormatMinutesSeconds(EstimateTransferTime(t, size)));
    PutAt(TIME_COLUMN, FIRST_FIGURE_ROW + 1, FormatMinutesSeconds(comm::TicksToSecs(elapsed)));
    PutAt(TIME_COLUMN, FIRST_FIGURE_ROW + 2, FormatMinutesSeconds(EstimateTransferTime(t, remaining)));
    PutAt(BYTES_COLUMN, FIRST_FIGURE_ROW, IntToText(size, BYTES_WIDTH));
    PutAt(BYTES_COLUMN, FIRST_FIGURE_ROW + 1, IntToText(transferred, BYTES_WIDTH));
    PutAt(BYTES_COLUMN, FIRST_FIGURE_ROW + 2, IntToText(remaining, BYTES_WIDTH));

    // Measured from where this file's data began, so a resumed file starts
    // at 0 rather than crediting the part the receiver already had.
    g_window.charsPerSecond =
        elapsed > 0 ? (transferred - GetInitialOffset(t)) / (elapsed / TICKS_PER_SECOND) : 0.0;
    PutAt(RATE_COLUMN, FIRST_FIGURE_ROW, IntToText(Truncated(g_window.charsPerSecond), RATE_WIDTH));
    const int32_t baud = t.Port != nullptr ? t.Port->Baud : 0;
    const double efficiency =
        baud > 0 ? g_window.charsPerSecond * PERCENT / (baud / BITS_PER_CHARACTER) : 0.0;
    PutAt(RATE_COLUMN, FIRST_FIGURE_ROW + 1, RealToText(efficiency, RATE_WIDTH, 0));
    PutAt(RATE_COLUMN, FIRST_FIGURE_ROW + 2, IntToText(GetTotalErrors(t), RATE_WIDTH));

    // A position the receiver asked for again takes the bar back with it.
    if (transferred == 0 || transferred < g_window.lastShownBytes) ClearProgressBar();
    g_window.lastShownBytes = transferred;
    const double done = size == 0 ? 0.0 : 1.0 - static_cast<double>(remaining) / size;
    pc::console::GotoXY(BAR_COLUMN, BAR_ROW);
    DrawProgressBar(done, TRANSFER_BAR_WIDTH);
}

// The port's abort check while a file is sent: the sysop's ESC, or a caller
// who has hung up, whom the sender would otherwise wait for through all its
// retries.
bool TransferAbortCheck() {
    if (EscPressed()) return true;
    return KitState.CarrierCheck && KitState.Port != nullptr && !comm::CarrierDetect(*KitState.Port);
}

// The COM port whose line carries the caller: a FOSSIL port is COM n+1's
// line, a UART is found by its address (the board's configuration may have
// moved the port's number to another's address).
int CallerLineIndex(const comm::SerialPort& port) {
    if (!KitState.UartActive) return port.ComIndex;
    for (int i = 0; i < COM_PORTS; ++i) {
        uint16_t base = 0;
        uint8_t irq = 0;
        if (pc::uart::PortAddress(i, base, irq) && base == port.BaseAddress) return i;
    }
    return -1;
}

// A batch goes over the caller's line as it is: a line that turns the door's
// text into UTF-8 for the caller's terminal stops while it runs. What was
// sent before the change goes first in the old form, so the door's last text
// still reaches the caller as text and the batch's last bytes (the closing
// "OO", a cancel's CANs and backspaces) still go as they are: the sender
// returns with them still on their way on a slow line.
void SetCallerStreamBinary(comm::SerialPort& port, bool binary) {
    DrainCallerOutput(LINE_DRAIN_TICKS);
    pc::SetComLineBinary(CallerLineIndex(port), binary);
}

}  // namespace

void InitTransferWindow() {
    g_window = {};
    TransferTitle = Text();
}

bool SendFileByZmodem(const Text& name) {
    if (KitState.LocalMode || KitState.Port == nullptr) return false;
    comm::SerialPort& port = *KitState.Port;
    transfer::ZmodemState* z = nullptr;
    transfer::ZmodemInit(z, port, 0);
    if (comm::CommStatus != comm::ST_OK) return false;
    TransferTitle = SEND_TITLE;
    // Only for the batch: after it a port wait must not eat the sysop's keys.
    const comm::AbortRoutine previousAbort = port.AbortFunc;
    comm::SetAbortCheck(port, &TransferAbortCheck);
    transfer::SetStatusHook(*z->Protocol, &TransferStatusHook);
    transfer::SetFileMask(*z->Protocol, name);
    SetCallerStreamBinary(port, true);
    transfer::ZmodemSendBatch(*z);
    const uint16_t status = comm::CommStatus;
    SetCallerStreamBinary(port, false);
    transfer::ZmodemDone(z);
    comm::SetAbortCheck(port, previousAbort);
    return status == comm::ST_OK;
}

bool EscPressed() {
    // A look at the keyboard buffer itself, not the BIOS poll: that is an
    // idle call, and the sender asks at every step of a streaming transfer.
    if (!pc::bios::KeyInBuffer()) return false;
    return static_cast<uint8_t>(pc::bios::ReadKey()) == KEY_ESCAPE;
}

void TransferStatusHook(transfer::TransferState& t, bool starting, bool ending) {
    if (starting) {
        SaveLocalScreen();
        HideCursor();
        DrawTransferWindow(TransferTitle);
    } else if (ending) {
        RestoreLocalScreen();
        RestoreCursor();
    } else {
        RefreshFigures(t);
    }
}

void DrawTransferWindow(const Text& title) {
    pc::console::SetTextAttr(TextColour());
    pc::console::GotoXY(1, 1);
    for (uint8_t row = 1; row < WINDOW_ROWS; ++row) {
        pc::console::ClearToEndOfLine();
        pc::console::WriteLine(WindowRow(row, title).View());
    }
    // The toolkit's name in the highlight colour; the row's last space
    // lands at the start of the row below.
    const Text credit = WindowRow(WINDOW_ROWS, title);
    bool highlight = false;
    for (std::size_t i = 1; i <= credit.Length(); ++i) {
        if (credit.At(i) == COLOUR_TOGGLE) {
            highlight = !highlight;
            pc::console::SetTextAttr(highlight ? HighlightColour() : TextColour());
            continue;
        }
        pc::console::WriteChar(credit.At(i));
    }
    pc::console::SetTextAttr(HighlightColour());
}

Text FormatMinutesSeconds(int32_t seconds) {
    return IntToText(seconds / 60, 3) + ":" + TwoDigits(static_cast<uint16_t>(seconds % 60));
}

void DrawProgressBar(double fraction, uint8_t width) {
    const double blocks = (fraction * PERCENT) / (PERCENT / width);
    const int32_t n = std::clamp<int32_t>(Truncated(blocks), 0, width);
    if (n > 0) Put(Text::Repeat(BLOCK, static_cast<std::size_t>(n)));
}

void ClearProgressBar() {
    pc::console::SetTextAttr(TextColour());
    PutAt(BAR_COLUMN, BAR_ROW, Text::Repeat(SHADE, TRANSFER_BAR_WIDTH));
    pc::console::SetTextAttr(HighlightColour());
}

void SaveLocalScreen() {
    SaveCursorPos();
    const uint16_t segment = TextVideoSegment();
    for (uint16_t i = 0; i < SCREEN_SAVE_BYTES; ++i)
        g_window.saved[i] = pc::ReadByte(segment, i);
}

void RestoreLocalScreen() {
    const uint16_t segment = TextVideoSegment();
    for (uint16_t i = 0; i < SCREEN_SAVE_BYTES; ++i)
        pc::WriteByte(segment, i, g_window.saved[i]);
    RestoreCursorPos();
}

}  // namespace kit
