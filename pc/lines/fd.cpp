/*
 * Makes a line of a descriptor that is already open, after checking that it can be both read and
 * written.
 */
#include "pc/lines/fd.h"

#include <fcntl.h>

namespace pc {

std::unique_ptr<FdLine> FdLine::Open(int fd, bool telnet, std::string& error) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        error = "descriptor " + std::to_string(fd) + " is not open";
        return nullptr;
    }
    // The access mode is one value, not separate flags, so it is masked out and compared whole.
    if ((flags & O_ACCMODE) != O_RDWR) {
        error = "descriptor " + std::to_string(fd) + " is not open for reading and writing";
        return nullptr;
    }
    return std::unique_ptr<FdLine>(new FdLine(fd, telnet));
}

FdLine::FdLine(int fd, bool telnet)
    : StreamLine("fd " + std::to_string(fd) + (telnet ? " telnet" : ""), telnet) {
    // Standard descriptors are never closed under the program's feet.
    Attach(fd, fd, fd <= 2 ? Hold::Standard : Hold::Inherited);
}

} // namespace pc
