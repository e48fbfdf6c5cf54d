#include "runtime/io.h"

#include "runtime/exit.h"

namespace runtime {

bool IoChecking = true;
int InOutRes = 0;

int IOResult() {
    const int r = InOutRes;
    InOutRes = 0;
    return r;
}

void CheckIo() {
    // The fault is placed at the check's call site, the operation that failed,
    // not inside this routine.
    if (IoChecking && InOutRes != 0)
        RunErrorAt(static_cast<uint8_t>(InOutRes), CodeLocation(__builtin_return_address(0)));
}

} // namespace runtime
