#pragma once
// fd:N[,raw|,telnet][,utf8]: a socket or terminal the host program handed over
// (how a BBS gives its caller to a native door). Raw by default, since the
// host has usually done the telnet talking already. At the end its flags and
// terminal modes are put back and only our copy is closed, so the host can
// carry on with the caller; a hang-up shuts a socket down for everyone.

#include <memory>
#include <string>

#include "pc/lines/stream.h"

namespace pc {

class FdLine final : public StreamLine {
public:
    // Null with the reason when N is no open descriptor for reading and
    // writing.
    static std::unique_ptr<FdLine> Open(int fd, bool telnet, std::string& error);
    ~FdLine() override { Close(); }

private:
    FdLine(int fd, bool telnet);
};

} // namespace pc
