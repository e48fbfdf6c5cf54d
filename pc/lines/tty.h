#pragma once
// tty:/dev/...: a real serial port. The port's line format becomes the
// terminal's modes, DTR and RTS go out through TIOCMSET, CTS, DSR, DCD and RI
// come in through TIOCMGET, break through TIOCSBRK/TIOCCBRK, and line errors
// arrive marked in the byte stream (PARMRK) and reach the port with their
// byte.
//
// A terminal without modem lines (a pseudo-terminal standing in for a serial
// port) reports CTS, DSR and DCD up while it is open, like a three-wire cable.

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/lines/stream.h"

namespace pc {

struct MarkedByte {
    uint8_t value;
    uint8_t errors;
    friend bool operator==(const MarkedByte&, const MarkedByte&) = default;
};

// Undoes the terminal's parity marking: FFh 00h X is X with a line error,
// FFh 00h 00h a break, FFh FFh a real FFh. Bytes may come split anywhere.
class ParmrkDecoder {
public:
    // `markError`: what a marked byte means (a parity error when the line
    // checks parity, else a framing error).
    void Decode(const uint8_t* bytes, std::size_t count, uint8_t markError, std::vector<MarkedByte>& out);

private:
    enum class Stage : uint8_t { Data, Mark, MarkNul };
    Stage stage_ = Stage::Data;
};

// The standard speed nearest to `baud`.
speed_t NearestSpeed(uint32_t baud);
// Puts a port's line format (parity as LINE_PARITY_...) into terminal modes.
void ApplyLineFormat(termios& modes, uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);

// How often an idle machine looks at a serial port's modem lines: carrier
// lost shows within this, at a few wake-ups a second.
constexpr int64_t TTY_MODEM_LOOK_US = 200000;

class TtyLine final : public StreamLine {
public:
    // Null with the reason when the device is missing or no terminal.
    static std::unique_ptr<TtyLine> Open(const std::string& path, std::string& error);
    ~TtyLine() override { Close(); }

    ModemInputs Inputs() override;
    // The lines stay as the host left them until the port first raises them
    // (a modem already in a call is not hung up by the port's reset state);
    // after that they follow the port, and DTR dropped hangs the modem up.
    void SetDtr(bool on) override;
    void SetRts(bool on) override;
    void SetBreak(bool on) override;
    void SetLineFormat(uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) override;

    bool Carrier() const override;
    bool FarEndListening() const override { return Connected(); }
    // The terminal reports its modem lines (a pseudo-terminal does not).
    bool HasModemLines() const { return modemLines_; }

private:
    TtyLine(int fd, std::string path, const termios& saved);
    void PumpForm() override;
    int64_t FormDueUs() override;
    void Deliver(const uint8_t* bytes, std::size_t count) override;
    void CloseForm() override;
    void ReadModemLines();
    void DriveLine(int bit, bool on);

    int fd_;
    termios saved_;
    termios modes_;
    ParmrkDecoder decoder_;
    std::vector<MarkedByte> marked_;
    bool modemLines_ = true;
    int modemBits_ = 0;
    int64_t lastModemLookUs_ = 0;
    bool driveDtr_ = false;
    bool driveRts_ = false;
};

} // namespace pc
