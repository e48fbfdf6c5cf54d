#pragma once
// The virtual PC's settings. The command line belongs to the toolkit, so the
// machine is configured by PC_* environment variables; a bad one is reported
// in one line on standard error and the program stops with exit code 2 before
// it starts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pc {

enum class UartModel { U8250B, U16450, U16550, U16550A };
enum class ScreenMode { Terminal, Off };
// The machine model answers the model byte at F000:FFFE and interrupt 15h
// function C0h: an AT, a PS/2 (model FCh, submodel 4) or a PC/XT.
enum class MachineModel { At, Ps2, Xt };
// The display adapter answers the EGA/VGA test of interrupt 10h and decides
// the extended line count (43 on EGA, 50 on VGA); mono starts in mode 7.
enum class VideoAdapter { Vga, Ega, Cga, Mono };

struct Settings {
    std::array<std::string, 8> com;     // PC_COM1..8: line forms; empty = no UART there
    UartModel uart = UartModel::U16550A;  // PC_UART
    bool pace = false;                    // PC_PACE
    bool fossil = false;                  // PC_FOSSIL
    std::array<std::string, 26> drives;   // PC_DRIVE_A..Z: host folder; C: is "/" unless set
    uint32_t emsKb = 4096;                // PC_EMS_KB, 0 = no EMS
    uint32_t xmsKb = 8192;                // PC_XMS_KB, 0 = no XMS
    ScreenMode screen = ScreenMode::Terminal;  // PC_SCREEN
    std::string screenDump;               // PC_SCREEN_DUMP
    std::string keys;                     // PC_KEYS
    MachineModel model = MachineModel::At;     // PC_MODEL
    VideoAdapter video = VideoAdapter::Vga;    // PC_VIDEO
    std::optional<int64_t> simulatedStartUs;   // PC_CLOCK: a start time = simulated clock
    std::vector<std::string> trace;       // PC_TRACE: trace categories
    std::string traceFile;                // PC_TRACE_FILE: where trace lines go (standard error if empty)
    // PC_KEEPALIVE: seconds a TCP connection may be silent before the system
    // starts probing whether its far end is still there (0 = no probes).
    uint32_t keepAliveS = DEFAULT_KEEPALIVE_S;

    static constexpr uint32_t DEFAULT_KEEPALIVE_S = 60;
    static constexpr uint32_t MAX_KEEPALIVE_S = 86400;
};

// Reads the settings from name=value pairs (the PC_* variables of the
// environment). On a bad setting gives nothing and a one-line reason.
std::optional<Settings> ParseSettings(const std::vector<std::pair<std::string, std::string>>& vars,
                                      std::string& error);
// The PC_* variables of this process's environment.
std::vector<std::pair<std::string, std::string>> EnvironmentSettings();
// Reads the environment; on a bad setting prints "PROGRAM: REASON" on
// standard error and exits with code 2.
Settings SettingsFromEnvironment(const char* program);
// A setting's text for a one-line message: control bytes as \\xHH.
std::string PrintableSetting(const std::string& text);

// A setting checker that a device module adds for the values it owns (the
// line forms, the key script), run by ParseSettings after the built-in checks.
// Returns an empty string when the settings are good. A module adds it from
// a static object in the file of its Install, which the boot calls: a static
// library leaves out an object file nobody calls into, and its check with it.
using SettingsCheck = std::string (*)(const Settings&);
void AddSettingsCheck(SettingsCheck check);

}  // namespace pc
