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
    if (IoChecking && InOutRes != 0) RunError(static_cast<uint8_t>(InOutRes));
}

}  // namespace runtime
