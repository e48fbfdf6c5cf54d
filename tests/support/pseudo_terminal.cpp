/*
 * Opens both sides of a pseudo-terminal, keeps the slave's name and starting modes, sizes the
 * window, and closes whichever sides were opened.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

Pty::~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

bool Pty::Open(unsigned short rows, unsigned short columns) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave side cannot be opened until grantpt and unlockpt have run on the master.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    if (!name) return false;
    slaveName = name;
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || tcgetattr(slave, &original) != 0) return false;
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = columns;
    return ioctl(master, TIOCSWINSZ, &ws) == 0;
}

}  // namespace testing_support
