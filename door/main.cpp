// The last-callers door.
#include "pc/machine.h"

int main() {
    pc::BootFromEnvironment("lastcall");
    pc::Shutdown();
    return 0;
}
