#pragma once
// The line forms of PC_COM1..8, the lines they make, and their building at
// boot.

#include <memory>
#include <optional>
#include <string>

#include "pc/serial/line.h"

namespace pc::lines {

enum class LineKind { Listen, Connect, Fd, Stdio, Pty, Tty, Exec, Loopback };

struct LineForm {
    LineKind kind = LineKind::Loopback;
    std::string host;    // listen (empty: every interface), connect
    std::string port;    // listen, connect: decimal
    int fd = -1;         // fd
    std::string path;    // tty
    std::string command; // exec
    bool telnet = false; // listen, connect, fd
    bool utf8 = false;   // listen, connect, fd, stdio, pty: the caller's
                         // terminal is an ordinary UTF-8 one
    friend bool operator==(const LineForm&, const LineForm&) = default;
};

// Reads a line form; nothing and the reason when it is malformed.
std::optional<LineForm> ParseLineForm(const std::string& text, std::string& why);
// Makes the line of a form; null and the reason when the host resource
// cannot be had (a port in use, a missing tty, a refused call).
std::unique_ptr<Line> MakeLine(const LineForm& form, std::string& error);

// Builds the line of every COM port whose PC_COMn names one (the form
// "loopback" gives a LoopbackLine for tests). A line that cannot be made (a
// listen port in use, a missing tty) is reported in one line on standard
// error and the program stops with exit code 2.
// Boot then waits (idling) until each listen line has its caller, each pty a
// program on its slave and each outgoing call is answered, because the door
// checks carrier right after it opens the port.
void Install(const Settings& settings);
// Checks the syntax of a line form; empty when good, else the reason.
std::string CheckLineForm(const std::string& form);

} // namespace pc::lines
