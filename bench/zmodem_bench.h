#pragma once
// What the Z-modem benchmarks share: the host clock in seconds, a file read
// whole, a folder of its own for each sender with the same file of random
// bytes to send, and lrzsz's programs started on a socket.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/registry.h"
#include "comm/uart_driver.h"
#include "pc/boot.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "transfer/protocol.h"

namespace zmodem_bench {

inline const char* const RZ = "/usr/bin/rz";
inline const char* const SZ = "/usr/bin/sz";

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary folder with src/payload.bin (`bytes` random bytes from
// `seed`) and a folder for each receiving rz; removed at the end.
struct Folders {
    std::string root, source, ours, theirs;
    std::string data;

    Folders(const char* name, std::size_t bytes, uint32_t seed) {
        std::string pattern = std::string("/tmp/zarnex-") + name + "-XXXXXX";
        root = mkdtemp(pattern.data());
        source = root + "/src";
        ours = root + "/ours";
        theirs = root + "/sz";
        for (const std::string& d : {source, ours, theirs})
            mkdir(d.c_str(), 0755);
        std::mt19937 rng(seed);
        data.resize(bytes);
        for (char& c : data)
            c = static_cast<char>(rng());
        std::ofstream(source + "/payload.bin", std::ios::binary) << data;
    }
    ~Folders() {
        const std::string command = "rm -rf '" + root + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.c_str());
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;
};

// `program` in `cwd` with `fd` as its standard input and output and its
// errors thrown away; the child's pid.
inline pid_t Spawn(const char* program, const std::vector<std::string>& args, int fd,
                   const std::string& cwd) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
}

// Our sender's side: the virtual PC booted on the host clock with `settings`
// (the screen off) and its COM1 opened through the UART driver, FIFOs on at
// eight bytes and DTR and RTS up; `port` stays null when the open failed.
// The end closes the port, shuts the machine down and puts the driver table
// back, whichever way the run ends.
class SenderPort {
public:
    explicit SenderPort(pc::Settings settings) {
        pc::SetMachineClock(nullptr);
        settings.screen = pc::ScreenMode::Off;
        comm::PortRegistry = {};
        comm::UartDriver = {};
        pc::Boot(settings);
        comm::InitPortRegistry();
        comm::InitUartDriver();
        transfer::InitProtocolLayer();
        comm::DriverTable.OpenPort(port, 0, RING_SIZE, RING_SIZE);
        if (port == nullptr) return;
        comm::SetFifo(COM1_BASE, true, 8);
        comm::DriverTable.SetModemLines(*port, true, true);
    }
    ~SenderPort() {
        if (port != nullptr) comm::DriverTable.ClosePort(port);
        pc::Shutdown();
        comm::DriverTable = savedTable_;
    }
    SenderPort(const SenderPort&) = delete;
    SenderPort& operator=(const SenderPort&) = delete;

    comm::SerialPort* port = nullptr;

private:
    static constexpr uint16_t RING_SIZE = 5000;
    static constexpr uint16_t COM1_BASE = 0x3F8;
    const comm::DriverTableRecord savedTable_ = comm::DriverTable;
};

}  // namespace zmodem_bench
