/*
 * Checks that standard input and output face the right way, then hands both to StreamLine as one
 * line.
 */
#include "pc/lines/stdio.h"

#include <fcntl.h>
#include <unistd.h>

namespace pc {

std::unique_ptr<StdioLine> StdioLine::Open(std::string& error) {
    const int in = fcntl(STDIN_FILENO, F_GETFL);
    const int out = fcntl(STDOUT_FILENO, F_GETFL);
    // A closed descriptor makes fcntl return -1.
    if (in < 0 || (in & O_ACCMODE) == O_WRONLY) {
        error = "standard input is not open for reading";
        return nullptr;
    }
    if (out < 0 || (out & O_ACCMODE) == O_RDONLY) {
        error = "standard output is not open for writing";
        return nullptr;
    }
    return std::unique_ptr<StdioLine>(new StdioLine());
}

StdioLine::StdioLine() : StreamLine("stdio", false) {
    // Hold::Standard makes Detach restore flags and modes without closing either.
    Attach(STDIN_FILENO, STDOUT_FILENO, Hold::Standard);
}

} // namespace pc
