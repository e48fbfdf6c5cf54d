// The toolkit's exit procedure and its fatal reports. KitExit is linked into
// the run time's exit chain after every module's own routine, so it runs
// first at program end, while the port is still open: it hands the records
// back to the host, tells the caller about a trapped fault, lets go of the
// port without dropping the call, and leaves the local screen as it was.

#include "kit/core/termination.h"

#include <string_view>

#include "comm/driver.h"
#include "comm/modem.h"
#include "comm/port_io.h"
#include "comm/timers.h"
#include "comm/utilities.h"
#include "kit/console/watchdog.h"
#include "kit/core/host_files.h"
#include "kit/core/kit_state.h"
#include "kit/output/output.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/console.h"
#include "runtime/exit.h"
#include "runtime/files.h"

namespace kit {

using base::Text;

namespace {

// What DOS opens files with when nobody asked for sharing: read and write,
// compatibility mode.
constexpr uint8_t DEFAULT_FILE_MODE = 2;
// Ticks the caller's last bytes may take to leave before the port closes.
constexpr uint16_t DRAIN_TICKS = 10;
constexpr int EXIT_NO_CARRIER = 99;
constexpr const char* NO_CARRIER_TEXT = "No carrier..., Exiting with error level 99.";
constexpr const char* UNKNOWN_TEXT = "Unkown.";
constexpr uint8_t BEL = 7;

struct TerminationRecord {
    runtime::ExitRoutine PreviousExitProc = nullptr;
};
TerminationRecord g_termination;

struct FaultClass {
    uint8_t First;
    uint8_t Last;
    const char* Text;
};
constexpr FaultClass FAULT_CLASSES[] = {
    {1, 99, "DOS ERROR"},
    {100, 149, "I/O ERROR"},
    {150, 199, "CRITICAL ERROR"},
    {200, 249, "FATAL ERROR"},
};
constexpr const char* UNKNOWN_CLASS = "UNKNOWN ERROR";

constexpr std::size_t REPORT_RULE_WIDTH = 67;
static_assert(std::string_view(FAULT_REPORT_HEAD_RULE).size() == REPORT_RULE_WIDTH);
static_assert(std::string_view(FAULT_REPORT_FOOT_RULE).size() == REPORT_RULE_WIDTH);

void WriteBackHostRecords() {
    if (KitState.DropFileLoaded) {
        if (KitState.TimeLimitOn) KitState.DropFile.SetMinutesLeft(MinutesLeft());
        WriteBackRecord(DropFileName(), KitState.DropFile.View());
    }
    if (KitState.HostConfigLoaded) WriteBackRecord(HostConfigName(), KitState.HostConfig.View());
}

// The report goes through the output pipeline, but without its carrier
// test: a caller who has gone must not cut the clean-up short (the port
// would stay hooked and the local screen unrestored). With no caller to
// hear it the report is shown on the local screen only.
void ReportRuntimeFault() {
    const uint8_t number = static_cast<uint8_t>(runtime::ExitCode & 0xFF);
    const bool portOpen = !KitState.LocalMode && KitState.Port != nullptr;
    // Without the carrier test ("-C": a line whose carrier is not wired) the
    // caller is taken to be there, as everywhere else.
    const bool carrierLost = portOpen && KitState.CarrierCheck && !comm::CarrierDetect(*KitState.Port);
    const bool savedLocalMode = KitState.LocalMode;
    const bool savedCarrierCheck = KitState.CarrierCheck;
    KitState.CarrierCheck = false;
    KitState.LocalMode = !portOpen || carrierLost;

    SetColour(7, 0);
    ClearScreen();
    NewLine();
    NewLine();
    NewLine();
    WriteLine(FAULT_REPORT_TITLE);
    NewLine();
    for (const char* line : FAULT_REPORT_NOTICE)
        WriteLine(line);
    NewLine();
    WriteLine(FAULT_REPORT_HEAD_RULE);
    DescribeRuntimeError(number);
    WriteLine(FAULT_REPORT_FOOT_RULE);
    NewLine();
    // Reported: the program ends as a normal one and nobody prints the
    // fault again.
    runtime::ExitCode = 0;
    runtime::ErrorAddr = {};
    NewLine();

    KitState.LocalMode = savedLocalMode;
    KitState.CarrierCheck = savedCarrierCheck;
    // The carrier was watched and is gone: the host learns that as always.
    if (carrierLost) {
        ConsoleWriteLine(NO_CARRIER_TEXT);
        runtime::ExitCode = EXIT_NO_CARRIER;
    }
}

void ReleaseCallerPort() {
    comm::SerialPort& port = *KitState.Port;
    // The machine stops with the program, so bytes left in the chip would
    // never reach the caller.
    DrainCallerOutput(DRAIN_TICKS);
    comm::RxDiscard(port);
    ReleasePort();
    comm::ModemDone(KitState.Modem);
}

}  // namespace

const RuntimeErrorEntry RUNTIME_ERROR_TEXTS[RUNTIME_ERROR_COUNT] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};

const char* RuntimeErrorClass(uint8_t number) {
    for (const FaultClass& c : FAULT_CLASSES)
        if (number >= c.First && number <= c.Last) return c.Text;
    return UNKNOWN_CLASS;
}

const char* RuntimeErrorText(uint8_t number) {
    for (const RuntimeErrorEntry& e : RUNTIME_ERROR_TEXTS)
        if (e.Number == number) return e.Text;
    return UNKNOWN_TEXT;
}

void InstallKitExit() {
    if (runtime::ExitProc == &KitExit) return;
    g_termination.PreviousExitProc = runtime::ExitProc;
    runtime::ExitProc = &KitExit;
}

void KitExit() {
    runtime::ExitProc = g_termination.PreviousExitProc;
    WriteBackHostRecords();
    if (KitState.ReportRuntimeErrors && !runtime::ErrorAddr.IsNull()) ReportRuntimeFault();
    // A port that failed to open left none to release.
    if (!KitState.LocalMode && KitState.Port != nullptr) ReleaseCallerPort();
    runtime::FileMode = DEFAULT_FILE_MODE;
    // 43 or 50 lines are the same video mode as 25: the hot keys' extended
    // lines are put back too, or the sysop's screen stays small.
    if (pc::console::VideoMode() != KitState.SavedVideoMode || KitState.ExtendedLines) {
        pc::console::SetTextMode(KitState.SavedVideoMode);
        KitState.ExtendedLines = false;
    }
    pc::console::SetTextAttr(KitState.SavedColour);
    RestoreCursor();
}

void DescribeRuntimeError(uint8_t number) {
    const pc::FarPtr where = runtime::ErrorAddr;
    Text line("  ");
    line += RuntimeErrorClass(number);
    line += ": ";
    line += RuntimeErrorText(number);
    line += " at ";
    line += comm::HexWord(where.segment);
    line += ":";
    line += comm::HexWord(where.offset);
    WriteLine(line);
}

void ReleasePort() {
    comm::DriverTable.ClosePort(KitState.Port);
    KitState.Port = nullptr;
    KitState.CarrierCheck = false;
}

void AbortWithCode(uint8_t code, const Text& text) {
    ConsoleWrite("\r\n");
    ConsoleWrite(text + Text::FromChar(BEL));
    ConsoleWriteLine("");
    ConsoleWriteLine(Text("Error code: ") + IntToText(code, 0));
    runtime::Halt(code);
}

}  // namespace kit
