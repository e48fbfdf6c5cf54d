#pragma once
// The line forms of PC_COM1..8 and the lines they make.

#include <memory>
#include <optional>
#include <string>

#include "pc/line.h"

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

} // namespace pc::lines
