// The one ordered list of module start-ups. Each module links its own exit
// routine into the run time's chain as it starts, so the chain runs them in
// the reverse of this order; the toolkit's exit procedure is linked later
// still, by KitStartUp, and so runs before any driver closes a port.

#include "kit/core/modules.h"

#include "comm/fossil_driver.h"
#include "comm/port_io.h"
#include "comm/registry.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "comm/utilities.h"
#include "kit/console/watchdog.h"
#include "kit/core/kit_state.h"
#include "kit/exec/exec.h"
#include "kit/screen/ansi.h"
#include "kit/screen/screen_utils.h"
#include "transfer/protocol.h"

namespace kit {

void InitModules() {
    // The door run's settings at their start values before anyone reads them.
    ResetKitState();
    // 1. The run time and the local console come up with the machine itself.
    // 2. Local screen services; the emulator starts from a reset state.
    InitScreenUtils();
    InitAnsi();
    // 3. Shared utilities: the CRC-32 table, checked allocation.
    comm::InitUtilities();
    // 4. The port registry with the null driver in the table; its exit
    //    routine closes whatever port is still open at the very end.
    comm::InitPortRegistry();
    // 5. The FOSSIL driver, for doors whose dropfile asks for it.
    comm::InitFossilDriver();
    // 6. The UART driver, installed last so it is the table's driver after
    //    start-up.
    comm::InitUartDriver();
    // 7. Tick timers.
    comm::InitTimers();
    // 8. The port layer.
    comm::InitPortLayer();
    // 9. The file-transfer protocol layer.
    transfer::InitProtocolLayer();
    // 10. Program execution with swapping.
    InitExec();
    // 11. The toolkit core: the watchdog's once-per-run warning cleared.
    InitWatchdog();
}

}  // namespace kit
