#pragma once
// KitState: the toolkit's settings and flags for one door run. One record of
// module-level state with fixed start values; the program is single-threaded
// and runs one door per process. Every field says who changes it.

#include <cstdint>

#include "base/text.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "kit/core/host_records.h"

namespace kit {

using base::Text;

// Interrupt vector of hardware IRQ lines 2-15 (index IRQ - 2).
constexpr uint8_t IRQ_VECTORS[14] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x70,
                                     0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};

// The local cursor as the status bar saves it around its drawing.
struct SavedCursorSlot {
    uint8_t column = 1;
    uint8_t row = 1;
    uint8_t attr = 7;
};

struct KitStateRecord {
    // Start-up and command line.
    uint8_t NodeNumber = 0;   // "-N" switch
    uint8_t FirstParam = 1;   // first parameter the toolkit examines
    bool DirectVideo = true;  // "-D" turns it off: local output through the BIOS
    bool QuietMode = false;   // "-Q": BEL removed from all output
    Text HostDir;             // from VELMORA, ending in "\" unless empty, at most 79
    Text MessageBaseDir;      // conference lookup: directory + "MSGBASE\" or "NODIR"
    Text AboutLine;           // first line of the about page; this door leaves it empty

    // Host files.
    bool DropFileLoaded = false;
    bool HostConfigLoaded = false;
    DropFileRecord DropFile;
    HostConfigRecord HostConfig;
    ConferenceRecord Conference;

    // The call.
    bool AnsiCaller = false;   // dropfile; "-A" turns it off
    bool LocalMode = true;     // dropfile; "-L"; forced on when a host file is missing
    bool CarrierCheck = true;  // "-C" and local mode turn it off; closing the port turns it off
    bool TimeLimitOn = true;   // dropfile load turns it on; "-T" turns it off
    int16_t TimeLimit = 0;     // minutes allowed, counted from the start time
    uint16_t StartHour = 0;
    uint16_t StartMinute = 0;
    bool LastKeyRemote = false;
    bool ReportRuntimeErrors = true;
    uint16_t InactivityTimeout = 180;  // seconds
    uint16_t InactivityWarning = 120;  // seconds

    // Output.
    bool MacrosOn = true;
    bool PipeCodesOn = true;   // SetColour forces it on for one write; the watchdog sets it
    bool AtXCodesOn = true;
    bool SysopKeysOff = false;

    // Status bar.
    uint8_t BarTextColour = 0;
    uint8_t BarHighlightColour = 4;
    uint8_t BarBackground = 15;
    uint8_t BarPage = 0;
    bool BarShown = false;
    bool BarToggle = false;
    SavedCursorSlot SavedCursor;

    // Local screen.
    bool ExtendedLines = false;
    bool Monochrome = false;
    uint8_t SavedColour = 7;
    uint8_t SavedVideoMode = 3;

    // The caller's port.
    uint16_t InBufferSize = 5000;
    uint16_t OutBufferSize = 5000;
    comm::SerialPort* Port = nullptr;
    comm::ModemRecord* Modem = nullptr;
    bool UartActive = true;  // on: the UART driver serves the port; off: the FOSSIL driver
    comm::UartSaveBlock SavedPortState;  // around a child program

    // Call watchdog.
    bool TimeWarningGiven = false;        // once per run
    bool InactivityWarningGiven = false;  // re-armed by every wait
    comm::TickTimer InactivityTimer;
};

extern KitStateRecord KitState;

// Puts every field back to its start value (module start-up; tests).
void ResetKitState();

}  // namespace kit
