#include "runtime/exit.h"

#include <cstdio>
#include <cstdlib>

#include "pc/dos.h"
#include "pc/machine.h"

namespace runtime {

ExitRoutine ExitProc = nullptr;
int ExitCode = 0;
pc::FarPtr ErrorAddr{};

void Halt(int code) {
    ExitCode = code;
    while (ExitProc != nullptr) {
        ExitRoutine routine = ExitProc;
        ExitProc = nullptr;
        routine();
    }
    std::fflush(nullptr);
    pc::Shutdown();
    std::exit(ExitCode & 0xFF);
}

void RunError(uint8_t code) { RunErrorAt(code, CodeLocation(__builtin_return_address(0))); }

void RunErrorAt(uint8_t code, pc::FarPtr location) {
    ErrorAddr = location;
    Halt(code);
}

pc::FarPtr CodeLocation(const void* address) { return pc::FarPtr::FromPacked(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address))); }

void InstallFaultTrap() {}

}  // namespace runtime
