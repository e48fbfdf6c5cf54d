/*
 * Holds the one driver table and reports errors by setting CommStatus before the port's hook runs.
 */
#include "comm/driver.h"

#include "comm/status.h"

namespace comm {

DriverTableRecord DriverTable;

void ReportErrorCommon(SerialPort& port, uint16_t code) {
    CommStatus = code;
    if (port.ErrorHook != nullptr && port.ErrorHook != &DefaultErrorHook) {
        uint16_t copy = code;
        port.ErrorHook(port.ErrorHookData, copy);
    }
    // Reads CommStatus again, not code, so a status stored by the hook is kept.
    if (port.StripReportMarker) CommStatus = PlainStatus(CommStatus);
}

} // namespace comm
