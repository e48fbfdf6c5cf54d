#include "pc/dos/dos.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/trace.h"
#include "pc/dos/internal.h"
#include "pc/dos/memory.h"

namespace pc::dos {

namespace {

DosState g_dos;

// A drive folder as getcwd and realpath spell it, so the working directory
// can be matched against it; "/" stays "/".
std::string CanonicalFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    std::string f = realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    return f;
}

void CloseEverything() {
    for (OpenFile& f : g_dos.openFiles) {
        if (!f.used) continue;
        if (!f.hostOwned && f.fd >= 0) close(f.fd);
        if (f.lockFd >= 0) close(f.lockFd);
    }
    g_dos.openFiles.clear();
}

void Reset(const Settings& settings) {
    CloseEverything();
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        const std::string& folder = settings.drives[static_cast<std::size_t>(d)];
        g_dos.driveFolders[static_cast<std::size_t>(d)] =
            folder.empty() ? (d == DRIVE_C ? std::string("/") : std::string()) : CanonicalFolder(folder);
        g_dos.driveDirectories[static_cast<std::size_t>(d)].clear();
    }
    // The standard handles are the host's standard descriptors; the
    // program's PSP, built with the rest of memory below, names them.
    for (uint8_t h = STDIN; h <= STDERR; ++h) {
        OpenFile f;
        f.used = true;
        f.fd = h;
        f.hostOwned = true;
        f.mode = h == STDIN ? ACCESS_READ : ACCESS_WRITE;
        f.references = 1;
        f.hostPath = h == STDIN ? "<stdin>" : h == STDOUT ? "<stdout>" : "<stderr>";
        g_dos.openFiles.push_back(f);
    }
    g_dos.returnCode = 0;
    ResetExec();
    g_dos.ready = true;
    BuildEnvironment();
    BuildMemory();
}

// The critical-error handler DOS starts with: it fails the call, the answer
// a program gets when nobody asks the user. Reached only through the vector,
// so a program that hooks it and puts it back finds it again.
constexpr uint8_t INT_CRITICAL_ERROR = 0x24;
constexpr uint8_t CRITICAL_FAIL = 3;

void InstallVectors() {
    SetVector(INT_CRITICAL_ERROR, RegisterHandler([](Regs& r) { r.SetAL(CRITICAL_FAIL); }, "dos-int24"));
    // The program's PSP keeps the vectors as they were when it started.
    const uint16_t psp = g_dos.programPsp;
    WriteDword(psp, PSP_CRITICAL_ERROR, GetVector(INT_CRITICAL_ERROR).Packed());
}

} // namespace

DosState& State() {
    if (!g_dos.ready) Reset(Settings{});
    return g_dos;
}

void Install(const Settings& settings) {
    Reset(settings);
    InstallVectors();
}

Error Fail(Error error, const char* what, std::string_view subject) {
    Trace(TraceCategory::Dos, "%s %.*s: error %u", what, static_cast<int>(subject.size()), subject.data(),
          static_cast<unsigned>(error));
    return error;
}

Version GetVersion() {
    return {5, 0};
}

void Terminate(uint8_t code) {
    Trace(TraceCategory::Dos, "terminate %u", code);
    Shutdown();
    std::fflush(nullptr);
    std::exit(code);
}

} // namespace pc::dos
