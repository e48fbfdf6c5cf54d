#pragma once
// A pseudo-terminal for a child that makes it its controlling terminal: the
// test reads the child's screen from the master side and types into it, and
// keeps the slave side open so that its modes can be read once the child is
// gone.

#include <termios.h>

#include <string>

namespace testing_support {

struct Pty {
    int master = -1;
    int slave = -1;
    std::string slaveName;
    termios original{};  // the slave's modes when it was opened

    Pty() = default;
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens both sides with a window of the given size; false where no
    // pseudo-terminal can be had.
    bool Open(unsigned short rows = 25, unsigned short columns = 80);
};

}  // namespace testing_support
