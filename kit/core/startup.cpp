// Start-up of a door run: the exit procedure first, so every way out from
// here on passes through it; the local screen as found; the command line in
// two passes around the host files; then the caller's port, unless the door
// runs locally.

#include "kit/core/startup.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "comm/driver.h"
#include "comm/fossil_driver.h"
#include "comm/modem.h"
#include "comm/port_io.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "kit/core/host_files.h"
#include "kit/core/kit_state.h"
#include "kit/core/termination.h"
#include "kit/output/output.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/console.h"
#include "pc/core/machine.h"
#include "pc/dos/dos.h"
#include "pc/serial/uart.h"
#include "pc/terminal/terminal.h"
#include "runtime/exit.h"

namespace kit {

using base::Text;

namespace {

constexpr uint8_t MONOCHROME_TEXT_MODE = 7;
// DOS paths hold at most 79 characters; HostDir and every name built on it
// are cut there.
constexpr std::size_t HOST_DIR_MAX = 79;
constexpr std::size_t DOS_PATH_MAX = 79;
// The longest name put after HostDir.
constexpr std::string_view LONGEST_HOST_FILE = "LASTCALL.DAT";
// "-N" and one character.
constexpr std::size_t NODE_SWITCH_MAX = 3;

constexpr uint8_t CODE_BAD_ARGUMENT = 1;
constexpr uint8_t CODE_BAD_NODE = 2;
constexpr uint8_t CODE_NO_CARRIER = 99;
constexpr const char* FAILED_TO_OPEN = "Failed to open port...";
constexpr const char* NO_CARRIER_AT_OPEN = "No carrier...";

// The port as the toolkit drives it: FIFOs with an 8-byte receive trigger,
// hardware flow on RTS (receive) and CTS (transmit), stopping the caller at
// 4000 bytes in the 5000-byte ring and letting it go on below 500.
constexpr uint8_t FIFO_TRIGGER_BYTES = 8;
constexpr uint16_t FLOW_RX_RTS = 0x02;
constexpr uint16_t FLOW_TX_CTS = 0x08;
constexpr uint16_t FLOW_STOP_LEVEL = 4000;
constexpr uint16_t FLOW_START_LEVEL = 500;
constexpr uint8_t COM_NUMBER_FIRST = 1;
constexpr uint8_t COM_NUMBER_LAST = 8;
constexpr uint8_t IRQ_VECTOR_FIRST = 2;
constexpr uint8_t IRQ_VECTOR_LAST = 15;

// The default colours of a board without a configuration record: the PC
// colour of each slot, written as the sequence the colour codes produce.
constexpr uint8_t DEFAULT_COLOURS[COLOUR_STRING_COUNT] = {7, 9, 15, 1};
constexpr uint8_t DEFAULT_CHAT_COLOURS[CHAT_COLOUR_COUNT] = {14, 11};

struct StartUpRecord {
    std::vector<Text> Parameters;  // 0 is the program's name
};
StartUpRecord g_startUp;

uint8_t UpCase(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// A parameter that is no switch at all ends the program in either pass.
uint8_t SwitchLetter(const Text& parameter) {
    if (parameter.Length() < 2 || (parameter.First() != '/' && parameter.First() != '-'))
        CommandLineError("", CODE_BAD_ARGUMENT);
    return UpCase(parameter.At(2));
}

bool IsLongHelp(const Text& parameter) {
    return base::EqualNoCase(parameter.View(), "--help");
}

void FirstPass() {
    for (unsigned i = KitState.FirstParam; i <= ParamCount(); ++i) {
        const Text parameter = ParamStr(static_cast<uint8_t>(i));
        switch (SwitchLetter(parameter)) {
        // "-h" and "--help" too, as a user of any other program would ask.
        case '?':
        case 'H': ShowSwitchHelp();
        case '-':
            if (IsLongHelp(parameter)) ShowSwitchHelp();
            break;
        case 'D':
            KitState.DirectVideo = false;
            pc::console::SetDirectVideo(false);
            break;
        case 'N': ReadNodeSwitch(parameter); break;
        case 'Q': KitState.QuietMode = true; break;
        default: break;
        }
    }
}

// Runs after the dropfile is loaded, so these switches override it.
void SecondPass() {
    for (unsigned i = KitState.FirstParam; i <= ParamCount(); ++i) {
        switch (SwitchLetter(ParamStr(static_cast<uint8_t>(i)))) {
        case 'A': KitState.AnsiCaller = false; break;
        case 'C': KitState.CarrierCheck = false; break;
        case 'L': KitState.LocalMode = true; break;
        case 'T': KitState.TimeLimitOn = false; break;
        // The toolkit's own emulator is the only local ANSI there is.
        case 'I': break;
        default: break;
        }
    }
}

std::string Program() {
    return program_invocation_short_name;
}

// How a sysop shortens the host folder: a drive letter of its own, the
// first from D: that names no folder yet.
std::string DriveAdvice(const std::string& velmora) {
    const pc::Settings& settings = pc::MachineSettings();
    char letter = 'D';
    while (letter < 'Z' && !settings.drives[static_cast<std::size_t>(letter - 'A')].empty())
        ++letter;
    std::string folder = velmora;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    if (folder.empty() || folder.front() != '/') folder = "its folder on the host";
    return std::string("A PC_DRIVE_x drive shortens it: PC_DRIVE_") + letter + "=" + folder +
           " and VELMORA=" + letter + ":\\.";
}

// The host folder cut to the DOS limit, or so long that the names of the
// host's files in it are: either way the door would not find them, and its
// screen would only show a missing dropfile.
void ReportLongHostDir(const std::string& velmora, std::size_t length) {
    std::string text = Program() + ": VELMORA names a folder of " + std::to_string(length) + " characters";
    if (length > HOST_DIR_MAX)
        text += ", past the DOS limit of " + std::to_string(HOST_DIR_MAX) +
                " for a path: the door looks for the host's files in its first " +
                std::to_string(HOST_DIR_MAX) + ". ";
    else
        text += ": with the host's file names after it (" + std::string(LONGEST_HOST_FILE) +
                ") a path passes the DOS limit of " + std::to_string(DOS_PATH_MAX) +
                " and is cut, so those files are not found. ";
    pc::terminal::ReportOnStandardError(text + DriveAdvice(velmora));
}

// A "/" ends the folder as well as a "\": the DOS view of the host takes
// both, and a native VELMORA=/srv/bbs/node1/ must not get a second one.
void TakeHostDir() {
    const std::string velmora = pc::dos::GetEnv("VELMORA");
    std::string dir = velmora;
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    if (dir.size() > HOST_DIR_MAX || (!dir.empty() && dir.size() + LONGEST_HOST_FILE.size() > DOS_PATH_MAX))
        ReportLongHostDir(velmora, dir.size());
    if (dir.size() > HOST_DIR_MAX) dir.resize(HOST_DIR_MAX);
    KitState.HostDir = Text(dir);
}

// Where the caller's port failed: its number in the dropfile, the wiring the
// board's configuration gives it, or the driver's open.
enum class OpenStep { ComNumber, Wiring, Open };

// "IRQ 3 at 02F8h".
std::string Wiring(uint8_t irq, uint16_t base) {
    char wiring[32];
    std::snprintf(wiring, sizeof wiring, "IRQ %u at %04Xh", static_cast<unsigned>(irq),
                  static_cast<unsigned>(base));
    return wiring;
}

// Where the board's configuration wires the port.
std::string ConfiguredWiring() {
    return Wiring(KitState.HostConfig.ComIrq(), KitState.HostConfig.ComBaseAddress());
}

// A board that wires its port to another IRQ than the card raises gets no
// sign of it on a PC: the caller gets a byte and nothing more, and nothing
// they send is heard. This PC knows how its cards are wired, so it says so,
// once. (The driver's own table matches every card this PC has.)
void ReportConfiguredIrq(uint8_t com) {
    const uint8_t index = static_cast<uint8_t>(com - 1);
    const uint16_t base = comm::UartDriver.ComBase[index];
    const uint8_t irq = comm::UartDriver.ComIrq[index];
    for (int card = 0; card < static_cast<int>(comm::UART_COM_PORTS); ++card) {
        uint16_t cardBase = 0;
        uint8_t cardIrq = 0;
        if (!pc::uart::PortAddress(card, cardBase, cardIrq) || cardBase != base) continue;
        if (cardIrq == irq) return;
        pc::terminal::ReportOnStandardError(
            Program() + ": COM" + std::to_string(com) + ", the dropfile's port, is wired to " +
            Wiring(irq, base) + " by the board's configuration, but the UART there raises IRQ " +
            std::to_string(cardIrq) + ": the door will not hear the caller. Set the configuration's IRQ to " +
            std::to_string(cardIrq) + ", or its IRQ and base address both to 0 for the driver's own.");
        return;
    }
}

// The sysop's screen says only "Failed to open port..." and a number; the
// line on standard error says which port, which setting stands behind it
// and what to change.
std::string PortOpenReport(OpenStep step, uint8_t com, uint16_t status) {
    const pc::Settings& settings = pc::MachineSettings();
    const std::string port = "COM" + std::to_string(com);
    std::string text =
        std::string(program_invocation_short_name) + ": cannot open " + port + ", the dropfile's port: ";
    if (step == OpenStep::ComNumber)
        return text +
               "only COM1 to COM8 exist. Have the host write the caller's port (1-8) into the dropfile, "
               "or run locally with -L.";
    const std::string variable = "PC_" + port;
    const std::string& line = settings.com[com - 1];
    if (step == OpenStep::Wiring)
        return text + "the board's configuration wires it to " + ConfiguredWiring() +
               ", which this PC cannot have. Set that IRQ (2-15) and base address, or both 0 for the "
               "driver's own.";
    if (!KitState.UartActive && !settings.fossil)
        return text + "the dropfile asks for a FOSSIL driver and PC_FOSSIL is off. Set PC_FOSSIL=on (" +
               port + " is then the FOSSIL's port " + std::to_string(com - 1) + " on " + variable +
               "'s line), or have the host ask for the UART.";
    if (line.empty())
        return text + variable + " is not set. Give it the caller's line (" + variable +
               "=fd:N for a socket from the host, " + variable +
               "=listen:2323 to wait for a call), or run locally with -L.";
    text += comm::StatusDescription(status).Str() + " (status " + std::to_string(comm::PlainStatus(status)) +
            ") on " + variable + "=" + pc::PrintableSetting(line) + ".";
    const HostConfigRecord& config = KitState.HostConfig;
    if (KitState.UartActive && config.ComIrq() != 0 && config.ComBaseAddress() != 0)
        text += " The board's configuration wires the port to " + ConfiguredWiring() +
                "; 0 for both there lets the driver use its own.";
    return text;
}

// The open failed: the code is the plain status (without the marker of a
// reported code), cut to the byte DOS passes on as the exit code.
[[noreturn]] void FailOpen(OpenStep step, uint8_t com) {
    const uint16_t status = comm::CommStatus;
    pc::terminal::ReportOnStandardError(PortOpenReport(step, com, status));
    AbortWithCode(static_cast<uint8_t>(comm::PlainStatus(status) & 0xFF), FAILED_TO_OPEN);
}

}  // namespace

const char* const SWITCH_HELP[SWITCH_HELP_LINES] = {
    "",
    " Valid command line switches for all doors written with ZARNEX Version 2.67",
    "",
    " -A  Force no ANSI color switch",
    " -C  Force no carrier checking switch",
    " -D  Force no direct screen writes switch",
    " -L  Force local mode switch",
    " -I  Force internal ansi emulation switch",
    " -N  Node number switch",
    " -T  Time limit override switch",
    " -Q  Local quiet mode switch",
    " -?  This help screen switch",
    "",
    // One space, 25 rules, the 29-character notice, 24 rules: 79 columns.
    " \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "[ZARNEX, door toolkit, v2.67]"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
};

void SetCommandLine(int argc, char** argv) {
    g_startUp.Parameters.clear();
    for (int i = 0; i < argc; ++i)
        g_startUp.Parameters.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

uint8_t ParamCount() {
    // DOS hands a program at most 127 bytes of command line, so no count
    // comes near the byte's end; a host that passes more is cut there.
    const std::size_t n = g_startUp.Parameters.empty() ? 0 : g_startUp.Parameters.size() - 1;
    return static_cast<uint8_t>(n > 255 ? 255 : n);
}

Text ParamStr(uint8_t n) {
    return n < g_startUp.Parameters.size() ? g_startUp.Parameters[n] : Text();
}

void KitStartUp() {
    InstallKitExit();
    KitState.SavedColour = pc::console::TextAttr();
    KitState.SavedVideoMode = pc::console::VideoMode();
    if (KitState.SavedVideoMode == MONOCHROME_TEXT_MODE) KitState.Monochrome = true;

    ParseCommandLine();

    // No colours on a monochrome screen: black on white, nothing highlighted.
    if (KitState.Monochrome) {
        KitState.BarBackground = 15;
        KitState.BarTextColour = 0;
        KitState.BarHighlightColour = 0;
    }
    if (!KitState.DropFileLoaded || !KitState.HostConfigLoaded) {
        KitState.LocalMode = true;
        KitState.CarrierCheck = false;
    }
    if (KitState.LocalMode)
        KitState.CarrierCheck = false;
    else
        OpenCallerPort();
    if (!KitState.HostConfigLoaded) FillDefaultColours();
}

void ParseCommandLine() {
    FirstPass();
    TakeHostDir();
    LoadDropFile();
    LoadHostConfig();
    SecondPass();
}

void ShowSwitchHelp() {
    for (const char* line : SWITCH_HELP)
        ConsoleWriteLine(line);
    runtime::Halt(0);
}

void CommandLineError(const Text& text, uint8_t code) {
    ConsoleWriteLine("");
    ConsoleWriteLine(ABNORMAL_TERMINATION);
    ConsoleWrite(Text("ERROR #") + IntToText(code, 0) + " ");
    if (!text.Empty()) ConsoleWriteLine(text);
    if (code == CODE_BAD_ARGUMENT) ConsoleWriteLine(BAD_ARGUMENT_TEXT);
    if (code == CODE_BAD_NODE) ConsoleWriteLine(BAD_NODE_TEXT);
    ConsoleWriteLine("");
    ConsoleWriteLine(SWITCH_HELP_HINT);
    ConsoleWriteLine("");
    runtime::Halt(code);
}

void ReadNodeSwitch(const Text& parameter) {
    // A bare "-N" gives no node at all: the report speaks of a missing value.
    if (parameter.Length() != NODE_SWITCH_MAX) CommandLineError("", CODE_BAD_NODE);
    const uint8_t c = parameter.At(3);
    KitState.NodeNumber = c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : 0;
}

void OpenCallerPort() {
    KitState.Port = nullptr;
    const DropFileRecord& drop = KitState.DropFile;
    if (drop.SerialDriver() == DRIVER_FOSSIL) {
        comm::InstallFossilDriver();
        KitState.UartActive = false;
    } else {
        comm::InstallUartDriver();
        KitState.UartActive = true;
    }

    // COM numbers outside 1-8 name no port of either driver: refused as the
    // UART driver refuses an index past its table.
    const uint8_t com = drop.ComPort();
    if (com < COM_NUMBER_FIRST || com > COM_NUMBER_LAST) {
        comm::CommStatus = comm::ST_BAD_ARGUMENT;
        FailOpen(OpenStep::ComNumber, com);
    }
    const uint8_t index = static_cast<uint8_t>(com - 1);

    if (KitState.UartActive) {
        const uint8_t irq = KitState.HostConfig.ComIrq();
        const uint16_t base = KitState.HostConfig.ComBaseAddress();
        if (irq != 0 && base != 0) {
            // IRQ 0 and 1 have no entry in the table; the driver then works
            // the vector out itself, and refuses an IRQ the PC does not have.
            const uint8_t vector =
                irq >= IRQ_VECTOR_FIRST && irq <= IRQ_VECTOR_LAST ? IRQ_VECTORS[irq - IRQ_VECTOR_FIRST] : 0;
            comm::DriverTable.ConfigureComPort(index, base, irq, vector);
            // The board says the port is wired where no port can be: opening
            // the driver's default instead would talk to the wrong UART.
            if (comm::CommStatus != comm::ST_OK) FailOpen(OpenStep::Wiring, com);
        }
        const uint16_t uartBase = comm::UartDriver.ComBase[index];
        comm::UartType(uartBase);
        if (!comm::FifoEnabled(uartBase)) comm::SetFifo(uartBase, true, FIFO_TRIGGER_BYTES);
    }

    comm::DriverTable.OpenPort(KitState.Port, index, KitState.InBufferSize, KitState.OutBufferSize);
    if (comm::CommStatus == comm::ST_OK && KitState.Port == nullptr) comm::CommStatus = comm::ST_NO_DRIVER;
    if (comm::CommStatus != comm::ST_OK) FailOpen(OpenStep::Open, com);
    comm::SerialPort& port = *KitState.Port;
    if (KitState.UartActive && KitState.HostConfig.ComIrq() != 0 && KitState.HostConfig.ComBaseAddress() != 0)
        ReportConfiguredIrq(com);

    if (KitState.CarrierCheck && !comm::CarrierDetect(port))
        AbortWithCode(CODE_NO_CARRIER, NO_CARRIER_AT_OPEN);
    if (!KitState.UartActive) comm::SetPortOption(port, comm::OPT_FOSSIL_ADDITIONS);
    comm::SetDtrLine(port, true);
    comm::SetRtsLine(port, true);
    comm::EnableHardwareFlow(port, FLOW_STOP_LEVEL, FLOW_START_LEVEL, FLOW_RX_RTS | FLOW_TX_CTS);
    comm::ModemInit(KitState.Modem, port);
    // The host keeps the call after the door: closing must leave DTR and RTS up.
    if (comm::PortOptionSet(port, comm::OPT_DROP_LINES_ON_CLOSE))
        comm::ClearPortOption(port, comm::OPT_DROP_LINES_ON_CLOSE);
}

void FillDefaultColours() {
    FillDefaultColours(KitState.HostConfig);
}

void FillDefaultColours(HostConfigRecord& config) {
    for (std::size_t slot = 1; slot <= COLOUR_STRING_COUNT; ++slot)
        config.SetColourString(slot, AnsiForegroundCode(DEFAULT_COLOURS[slot - 1]) + "m");
    for (std::size_t slot = 1; slot <= CHAT_COLOUR_COUNT; ++slot)
        config.SetChatColour(slot, AnsiForegroundCode(DEFAULT_CHAT_COLOURS[slot - 1]) + "m");
}

}  // namespace kit
