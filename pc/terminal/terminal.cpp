// The terminal device. At service points it reads the keys the sysop typed
// (decoded into BIOS keys, fed into the buffer as the keyboard interrupt
// would) and, at most once a frame, draws what changed in video memory. A
// program about to wait for a key sees the screen drawn first: the device
// hooks interrupt 16h in front of the BIOS, as a resident program would.

#include "pc/terminal/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "base/cp437.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/bios/speaker.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "pc/terminal/keyfeed_internal.h"
#include "pc/terminal/keys.h"
#include "pc/terminal/render_internal.h"
#include "pc/terminal/tty_internal.h"

namespace pc::terminal {

namespace {

// Host microseconds between frames: about 60 a second, smooth for the eye
// and cheap for a slow link to the sysop.
constexpr int64_t FRAME_INTERVAL_US = 15000;
// Between looks at the terminal's input: well below what a typist notices,
// and it keeps the service point free of a system call each time.
constexpr int64_t INPUT_INTERVAL_US = 1000;
// Between looks at the terminal's size; a resize is rare and a late redraw
// after it harmless.
constexpr int64_t SIZE_INTERVAL_US = 250000;
constexpr std::size_t READ_CHUNK = 256;

constexpr uint8_t INT_KEYBOARD = 0x16;
constexpr uint8_t KB_READ = 0x00;
constexpr uint8_t KB_READ_EXTENDED = 0x10;
constexpr uint8_t MONO_MODE = 7;

// Lines for standard error that wait for the terminal to be put back.
std::vector<std::string> g_heldReports;

void WriteReport(const std::string& line) {
    const std::string text = line + "\n";
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

void WriteHeldReports() {
    for (const std::string& line : g_heldReports)
        WriteReport(line);
    g_heldReports.clear();
}

class TerminalDevice final : public Device {
public:
    explicit TerminalDevice(int fd) : fd_(fd), feeder_(KeyFeeder::Pace::FillBuffer) {}

    void Pump() override {
        if (!Live()) return;
        const int64_t now = HostMonotonicUs();
        if (inputReady_ || now - lastInputUs_ >= INPUT_INTERVAL_US) {
            inputReady_ = false;
            lastInputUs_ = now;
            ReadInput(now);
        }
        if (!feeder_.Idle()) feeder_.Service(MachineNowUs());
        if (now - lastDrawUs_ >= FRAME_INTERVAL_US && ScreenChanged()) Draw(now);
    }

    // Keys to feed, a key sequence still open, and a frame to draw when the
    // screen changed since the last one; the terminal's input itself wakes
    // the machine through its descriptor.
    int64_t NextDueUs() override {
        if (!Live()) return DUE_NEVER;
        if (inputReady_) return DUE_NOW;
        int64_t due = feeder_.NextDueUs();
        const int64_t hostNow = HostMonotonicUs();
        const int64_t machineNow = MachineNowUs();
        const auto fromHost = [&](int64_t hostUs) { return machineNow + std::max<int64_t>(hostUs - hostNow, 0); };
        if (Pending(decoder_)) due = std::min(due, fromHost(lastInputUs_ + ESC_WINDOW_US));
        if (ScreenChanged()) due = std::min(due, fromHost(lastDrawUs_ + FRAME_INTERVAL_US));
        return due;
    }

    void AddPollFds(std::vector<pollfd>& fds) override {
        pollAt_ = fds.size();
        if (Live()) fds.push_back({fd_, POLLIN, 0});
    }
    void WaitEnded(const std::vector<pollfd>& fds) override {
        if (Live() && pollAt_ < fds.size() && fds[pollAt_].fd == fd_ && fds[pollAt_].revents) inputReady_ = true;
    }

    void Shutdown() override {
        if (stopped_) return;
        stopped_ = true;
        speaker::SetBellSink(nullptr);
        const bool live = Live();
        if (live) Draw(HostMonotonicUs());
        broken_ = true;
        // As on a PC, what the program left on the screen stays there when
        // it ends (the offline banner, the switch help, a fatal report):
        // leaving the alternate screen would take it away, so it is written
        // again on the terminal's own screen.
        LeaveScreenMode(live ? FinalScreen() : std::string());
        WriteHeldReports();
    }

    // The rows of video memory down to the cursor's row (or the last row
    // that holds anything, if lower), in colour, trailing blanks left out,
    // as much of them as the terminal shows.
    std::string FinalScreen() const {
        const bios::VideoState v = bios::Video();
        winsize ws{};
        const int termRows = ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 ? ws.ws_row : v.rows;
        const int termColumns = ws.ws_col > 0 ? ws.ws_col : v.columns;
        const bool mono = v.mode == MONO_MODE;
        auto cell = [&](int row, int col) {
            return ReadWord(v.segment, static_cast<uint16_t>((row * v.columns + col) * 2));
        };
        auto blank = [&](uint16_t c) { return ((c & 0xFF) == ' ' || (c & 0xFF) == 0) && (c >> 12) == 0; };
        const int rows = std::min<int>(v.rows, termRows);
        const int columns = std::min<int>(v.columns, termColumns);
        int last = std::min<int>(bios::CursorRow(), rows - 1);
        for (int row = rows - 1; row > last; --row)
            for (int col = 0; col < columns; ++col)
                if (!blank(cell(row, col))) {
                    last = row;
                    row = 0;
                    break;
                }
        std::string out;
        for (int row = 0; row <= last; ++row) {
            int end = columns;
            while (end > 0 && blank(cell(row, end - 1)))
                --end;
            int shown = -1;
            for (int col = 0; col < end; ++col) {
                const uint16_t c = cell(row, col);
                const uint8_t attr = static_cast<uint8_t>(c >> 8);
                if (attr != shown) {
                    out += AttributeSgr(attr, mono);
                    shown = attr;
                }
                base::AppendUtf8(out, base::Cp437ToUnicode(static_cast<uint8_t>(c)));
            }
            out += "\x1b[0m\r\n";
        }
        return out;
    }

    bool Stopped() const { return stopped_; }

    // Drawing and reading: attached, not shut down, the terminal still there.
    bool Live() const { return !broken_ && !suspended_; }

    void Suspend() {
        if (!Live()) return;
        Draw(HostMonotonicUs());
        suspended_ = true;
        SuspendScreenMode();
    }

    void Resume() {
        if (!suspended_ || broken_) return;
        suspended_ = false;
        if (!ResumeScreenMode()) {
            broken_ = true;
            return;
        }
        // What the child typed was the child's; what it drew is gone.
        decoder_ = KeyDecoderState{};
        renderer_.Invalidate();
        lastSizeUs_ = -SIZE_INTERVAL_US;
        Draw(HostMonotonicUs());
    }

    void Draw(int64_t now) {
        if (!Live()) return;
        lastDrawUs_ = now;
        if (now - lastSizeUs_ >= SIZE_INTERVAL_US) {
            lastSizeUs_ = now;
            const HostSize size = QueryHostSize(fd_);
            renderer_.SetHostSize(size.rows, size.columns);
        }
        ScreenImage image;
        const bios::VideoState v = bios::Video();
        const uint32_t base = static_cast<uint32_t>(v.segment) << 4;
        image.columns = v.columns;
        image.rows = v.rows;
        const uint32_t rowBytes = static_cast<uint32_t>(image.columns) * 2;
        if (rowBytes == 0 || base + rowBytes * image.rows > MEMORY_SIZE)
            image.rows = rowBytes == 0 ? 0 : static_cast<int>((MEMORY_SIZE - base) / rowBytes);
        image.cells = LinearPointer(base);
        image.monochrome = v.mode == MONO_MODE;
        image.cursor.column = bios::CursorColumn();
        image.cursor.row = bios::CursorRow();
        image.cursor.visible = !bios::CursorHidden();
        image.cursor.block = IsBlockCursor(v.cursorStart, v.cursorEnd);
        // The rows above the text window are the status bar's while it is
        // up: a small terminal keeps them in view.
        image.keptRows = console::WindowTop() - 1;
        out_.clear();
        renderer_.Render(image, out_);
        if (!out_.empty() && !WriteAll(fd_, out_.data(), out_.size())) broken_ = true;
        drawn_ = ScreenState();
    }

    // What a frame shows: the cursor and the text cells of the mode.
    static std::string CursorState() {
        const bios::VideoState v = bios::Video();
        const uint8_t cursor[] = {static_cast<uint8_t>(bios::CursorColumn()), static_cast<uint8_t>(bios::CursorRow()),
                                  static_cast<uint8_t>(bios::CursorHidden()), v.cursorStart, v.cursorEnd, v.mode};
        return std::string(reinterpret_cast<const char*>(cursor), sizeof cursor);
    }
    static std::string_view Cells() {
        const bios::VideoState v = bios::Video();
        const uint32_t base = static_cast<uint32_t>(v.segment) << 4;
        uint32_t bytes = static_cast<uint32_t>(v.columns) * 2 * static_cast<uint32_t>(v.rows);
        if (base + bytes > MEMORY_SIZE) bytes = base < MEMORY_SIZE ? MEMORY_SIZE - base : 0;
        return {reinterpret_cast<const char*>(LinearPointer(base)), bytes};
    }
    std::string ScreenState() const { return CursorState() + std::string(Cells()); }
    bool ScreenChanged() const {
        const std::string cursor = CursorState();
        return drawn_.compare(0, cursor.size(), cursor) != 0 || std::string_view(drawn_).substr(cursor.size()) != Cells();
    }

    void Bell() {
        if (Live() && !WriteAll(fd_, "\a", 1)) broken_ = true;
    }

private:
    // The BIOS cursor type counts scan lines of the character cell: of 8 in
    // the CGA-compatible values (0607h, the default), of the font's height
    // otherwise. At least half the cell is a block.
    static bool IsBlockCursor(uint8_t start, uint8_t end) {
        start &= 0x1F;
        end &= 0x1F;
        const int height = end < 8 ? 8 : 16;
        const int lines = end >= start ? end - start + 1 : height;
        return lines * 2 >= height;
    }

    void ReadInput(int64_t now) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // The terminal is gone: carry on headless.
                broken_ = true;
                return;
            }
            uint8_t buf[READ_CHUNK];
            const long n = ReadAvailable(fd_, buf, sizeof buf);
            if (n < 0) {
                broken_ = true;
                return;
            }
            for (long i = 0; i < n; ++i)
                Take(Next(decoder_, buf[i], now));
        }
        if (Pending(decoder_)) Take(Tick(decoder_, now));
    }

    void Take(const DecodedKeys& keys) {
        for (int i = 0; i < keys.count; ++i)
            feeder_.Add(keys.keys[i]);
        if (keys.count) NoteActivity();
    }

    int fd_;
    bool broken_ = false;
    bool stopped_ = false;
    bool suspended_ = false;
    int64_t lastInputUs_ = 0;
    int64_t lastDrawUs_ = 0;
    int64_t lastSizeUs_ = -SIZE_INTERVAL_US;
    KeyDecoderState decoder_;
    KeyFeeder feeder_;
    ScreenRenderer renderer_;
    std::string out_;
    std::string drawn_; // ScreenState() at the last frame
    // The last wait found keys on the terminal.
    bool inputReady_ = false;
    std::size_t pollAt_ = 0;
};

struct TerminalModule {
    std::unique_ptr<TerminalDevice> device;
    FarPtr previousKeyboardService;
};

TerminalModule g_terminal;

void RingBell() {
    if (g_terminal.device) g_terminal.device->Bell();
}

// In front of the BIOS keyboard service: a read that is going to wait shows
// the screen as it is first.
void KeyboardService(Regs& r) {
    const uint8_t fn = r.AH();
    if ((fn == KB_READ || fn == KB_READ_EXTENDED) && !bios::KeyInBuffer() && g_terminal.device)
        g_terminal.device->Draw(HostMonotonicUs());
    CallFar(g_terminal.previousKeyboardService, r);
}

}  // namespace

void Install(const Settings& settings) {
    if (g_terminal.device) {
        g_terminal.device->Shutdown();
        DetachDevice(g_terminal.device.get());
        g_terminal.device.reset();
    }
    if (settings.screen != ScreenMode::Terminal) return;
    // A caller on standard input and output leaves the local screen only a
    // terminal of its own.
    const bool stdioCaller = std::any_of(settings.com.begin(), settings.com.end(),
                                         [](const std::string& line) { return line.rfind("stdio", 0) == 0; });
    const int fd = OpenHostTerminal(stdioCaller);
    if (fd < 0) return;
    if (!EnterScreenMode(fd)) return;
    g_terminal.device = std::make_unique<TerminalDevice>(fd);
    AttachDevice(g_terminal.device.get());
    speaker::SetBellSink(RingBell);
    g_terminal.previousKeyboardService = GetVector(INT_KEYBOARD);
    SetVector(INT_KEYBOARD, RegisterHandler(KeyboardService, "terminal-int16"));
    g_terminal.device->Draw(HostMonotonicUs());
}

void ReportOnStandardError(const std::string& line) {
    if (g_terminal.device && !g_terminal.device->Stopped())
        g_heldReports.push_back(line);
    else
        WriteReport(line);
}

bool Active() {
    return g_terminal.device && g_terminal.device->Live();
}

void SuspendForChild() {
    if (g_terminal.device) g_terminal.device->Suspend();
}

void ResumeAfterChild() {
    if (g_terminal.device) g_terminal.device->Resume();
}

}  // namespace pc::terminal
