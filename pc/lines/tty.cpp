/*
 * Runs a serial terminal as a line: raw modes with error marking, a decoder for the marked input,
 * and termios calls and ioctls for format, modem lines and break. Open checks the device and hands
 * its descriptor and original modes to the constructor; received bytes then go through Deliver and
 * the decoder to PushReceived. modes_ holds the modes last requested and is the base for the next
 * format change, while saved_ stays untouched until CloseForm puts it back. Inputs and Carrier
 * answer from the bits cached by ReadModemLines, so they are as fresh as its last look.
 */
#include "pc/lines/tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/core/trace.h"

namespace pc {

namespace {

constexpr uint8_t MARK_INTRO = 0xFF;

struct SpeedEntry {
    uint32_t baud;
    speed_t speed;
};

constexpr SpeedEntry SPEEDS[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

} // namespace

// Appends to `out` without clearing it. stage_ outlives the call, so FFh at the end of one read
// and 00h 41h in the next still give the single entry 41h with `markError`.
void ParmrkDecoder::Decode(const uint8_t* bytes, std::size_t count, uint8_t markError,
                           std::vector<MarkedByte>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (stage_) {
        case Stage::Data:
            if (b == MARK_INTRO) {
                stage_ = Stage::Mark;
            } else {
                out.push_back({b, 0});
            }
            break;
        case Stage::Mark:
            stage_ = Stage::Data;
            if (b == MARK_INTRO) {
                out.push_back({MARK_INTRO, 0});
            } else if (b == 0) {
                stage_ = Stage::MarkNul;
            } else {
                // Not a mark the terminal makes; keep both bytes rather than
                // lose one.
                out.push_back({MARK_INTRO, 0});
                out.push_back({b, 0});
            }
            break;
        case Stage::MarkNul:
            stage_ = Stage::Data;
            // A break arrives as a NUL with the break bit, as a UART shows it.
            out.push_back(b == 0 ? MarkedByte{0, LINE_ERROR_BREAK} : MarkedByte{b, markError});
            break;
        }
    }
}

// On a tie the earlier, slower entry stays, because only a strictly smaller distance replaces it:
// 14400 is 4800 away from both 9600 and 19200 and gives B9600.
speed_t NearestSpeed(uint32_t baud) {
    const SpeedEntry* best = &SPEEDS[0];
    for (const SpeedEntry& e : SPEEDS) {
        // Unsigned, so the smaller is taken from the larger; a negative difference would wrap to a
        // huge distance.
        const uint32_t d = e.baud > baud ? e.baud - baud : baud - e.baud;
        const uint32_t bd = best->baud > baud ? best->baud - baud : baud - best->baud;
        if (d < bd) best = &e;
    }
    return best->speed;
}

void ApplyLineFormat(termios& modes, uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    // A divisor of 0 gives no rate at all; the speed stays as it was rather
    // than become B0, which would hang up.
    if (baud != 0) {
        cfsetispeed(&modes, NearestSpeed(baud));
        cfsetospeed(&modes, NearestSpeed(baud));
    }
    // The size is a field of several bits: without clearing it first, CS7 put over an old CS8
    // would still read as CS8.
    modes.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (dataBits) {
    case 5: modes.c_cflag |= CS5; break;
    case 6: modes.c_cflag |= CS6; break;
    case 7: modes.c_cflag |= CS7; break;
    default: modes.c_cflag |= CS8; break;
    }
    if (stopBits >= 2) modes.c_cflag |= CSTOPB;
    // An even value means no parity, whatever its other bits. With CMSPAR set, PARODD picks mark
    // and its absence space.
    if (parity & 1) {
        modes.c_cflag |= PARENB;
        switch (parity) {
        case LINE_PARITY_ODD: modes.c_cflag |= PARODD; break;
        case LINE_PARITY_MARK: modes.c_cflag |= CMSPAR | PARODD; break;
        case LINE_PARITY_SPACE: modes.c_cflag |= CMSPAR; break;
        default: break; // even
        }
    }
}

std::unique_ptr<TtyLine> TtyLine::Open(const std::string& path, std::string& error) {
    // O_NOCTTY keeps the port from becoming our controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for carrier.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    termios saved{};
    // Nothing owns the descriptor until the TtyLine exists, so this failure path closes it itself.
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
        error = path + " is not a terminal";
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<TtyLine>(new TtyLine(fd, path, saved));
}

TtyLine::TtyLine(int fd, std::string path, const termios& saved)
    : StreamLine("tty " + path, false), fd_(fd), saved_(saved), modes_(saved) {
    cfmakeraw(&modes_);
    // Line errors are marked in the stream, breaks too; nothing is stripped,
    // ignored or turned into signals, and the modem lines are ours to read
    // (CLOCAL: reading goes on without carrier).
    modes_.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | ISTRIP | IXON | IXOFF | IXANY);
    // Must follow cfmakeraw, which clears PARMRK. With ISTRIP off the terminal doubles a real FFh,
    // which the decoder counts on.
    modes_.c_iflag |= INPCK | PARMRK;
    modes_.c_cflag |= CREAD | CLOCAL;
    modes_.c_cflag &= ~CRTSCTS;
    // With VMIN at 0, a read of an idle terminal would return 0, just like end of file.
    modes_.c_cc[VMIN] = 1;
    modes_.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &modes_);
    Attach(fd, fd, Hold::Own);
    ReadModemLines();
}

// One failed TIOCMGET ends the polling for good: modemLines_ is not set again.
void TtyLine::ReadModemLines() {
    if (!modemLines_) return;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) {
        modemLines_ = false;
        Trace(TraceCategory::Line, "%s: no modem lines (%s)", Describe().c_str(), std::strerror(errno));
        return;
    }
    // Noted even when no bit changed, or FormDueUs would stay in the past.
    lastModemLookUs_ = MachineNowUs();
    if (bits == modemBits_) return;
    Trace(TraceCategory::Line, "%s: modem lines %03Xh", Describe().c_str(), bits);
    modemBits_ = bits;
    NoteChange();
}

void TtyLine::PumpForm() {
    if (Connected()) ReadModemLines();
}

int64_t TtyLine::FormDueUs() {
    // Modem lines change without a descriptor event: an idle machine looks
    // at them a few times a second.
    return Connected() && modemLines_ ? lastModemLookUs_ + TTY_MODEM_LOOK_US : DUE_NEVER;
}

bool TtyLine::Carrier() const {
    if (!Connected()) return false;
    return !modemLines_ || (modemBits_ & TIOCM_CAR) != 0;
}

ModemInputs TtyLine::Inputs() {
    if (!Connected()) return {};
    if (!modemLines_) return ModemInputs{true, true, false, true};
    return ModemInputs{(modemBits_ & TIOCM_CTS) != 0, (modemBits_ & TIOCM_DSR) != 0,
                       (modemBits_ & TIOCM_RNG) != 0, (modemBits_ & TIOCM_CAR) != 0};
}

// Reads the current bits first because TIOCMSET sets all the outputs at once; the other one must
// keep its level.
void TtyLine::DriveLine(int bit, bool on) {
    if (!Connected()) return;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return;
    bits = on ? bits | bit : bits & ~bit;
    ioctl(fd_, TIOCMSET, &bits);
}

void TtyLine::SetDtr(bool on) {
    driveDtr_ = driveDtr_ || on;
    // Compares with the previous dtr_, so it has to come before the assignment.
    if (dtr_ && !on) Trace(TraceCategory::Line, "%s: DTR dropped (hang-up)", Describe().c_str());
    dtr_ = on;
    if (driveDtr_) DriveLine(TIOCM_DTR, on);
}

void TtyLine::SetRts(bool on) {
    driveRts_ = driveRts_ || on;
    rts_ = on;
    if (driveRts_) DriveLine(TIOCM_RTS, on);
}

void TtyLine::SetBreak(bool on) {
    if (Connected()) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
}

void TtyLine::SetLineFormat(uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (!Connected()) return;
    // Worked out on a copy, so a request that ends in the same modes touches nothing: 14400 after
    // 9600 is no change, as both become B9600.
    termios modes = modes_;
    ApplyLineFormat(modes, baud, parity, dataBits, stopBits);
    if (std::memcmp(&modes, &modes_, sizeof modes) == 0) return;
    modes_ = modes;
    tcsetattr(fd_, TCSANOW, &modes_);
    Trace(TraceCategory::Line, "%s: %u bps, parity %u, %u data, %u stop", Describe().c_str(), baud, parity,
          dataBits, stopBits);
}

void TtyLine::Deliver(const uint8_t* bytes, std::size_t count) {
    marked_.clear();
    // The terminal marks parity and framing errors alike, so the parity setting decides which one
    // is reported.
    const uint8_t markError = (modes_.c_cflag & PARENB) ? LINE_ERROR_PARITY : LINE_ERROR_FRAMING;
    decoder_.Decode(bytes, count, markError, marked_);
    for (const MarkedByte& m : marked_)
        PushReceived(m.value, m.errors);
}

void TtyLine::CloseForm() {
    if (Connected()) tcsetattr(fd_, TCSANOW, &saved_);
}

} // namespace pc
