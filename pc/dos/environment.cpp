// The environment in DOS form, the current drive and the current directory.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "pc/core/trace.h"
#include "pc/dos/internal.h"

// Turns the host's environment into a stored list of DOS strings and presents the host's working
// directory as a DOS drive and directory. BuildEnvironment fills the list that Environment and
// GetEnv read, so a later change in the host's environment shows after it runs again. The current
// drive is not stored but worked out from the working directory at each call. Directories of other
// drives wait in State().driveDirectories, relative to the drive's folder and with host slashes,
// until SetCurrentDrive enters them.
extern char** environ;

namespace pc::dos {

namespace {

// The host shell, named by COMSPEC when the host sets none.
constexpr const char* HOST_SHELL = "/bin/sh";

std::string DosFormOfValue(const std::string& value) {
    return !value.empty() && value[0] == '/' ? DosFormOf(value) : value;
}

// "/bin::/usr/bin" yields two elements joined by ';': the empty one is dropped, so no stray
// separator appears.
std::string DosSearchPath(const std::string& hostPath) {
    std::string out;
    std::size_t start = 0;
    while (start <= hostPath.size()) {
        const auto colon = hostPath.find(':', start);
        const std::string element =
            hostPath.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!element.empty()) {
            if (!out.empty()) out += ';';
            out += DosFormOfValue(element);
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

// The result has no leading slash, and is empty both for the drive's root and for a path outside
// its folder.
std::string Below(const std::string& hostPath, uint8_t drive) {
    const std::string folder = HostFolderOfDrive(drive);
    // The root folder already ends in the slash that the test below looks for after the folder's
    // name.
    if (folder == "/") return hostPath.size() > 1 ? hostPath.substr(1) : std::string();
    // The slash check keeps "/home/ab" from counting as inside "/home/a".
    if (hostPath.size() > folder.size() && hostPath.compare(0, folder.size(), folder) == 0 &&
        hostPath[folder.size()] == '/')
        return hostPath.substr(folder.size() + 1);
    return {};
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void BuildEnvironment() {
    std::vector<std::string>& env = State().environment;
    env.clear();
    bool comspec = false;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string name = entry.substr(0, eq);
        const std::string value = entry.substr(eq + 1);
        // Names match by exact case here, whereas GetEnv ignores case.
        if (name == "PATH") {
            env.push_back(name + "=" + DosSearchPath(value));
        } else if (name == "COMSPEC" || name == "TMP" || name == "TEMP") {
            comspec = comspec || name == "COMSPEC";
            env.push_back(name + "=" + DosFormOfValue(value));
        } else {
            env.push_back(entry);
        }
    }
    // IsInterpreter looks COMSPEC up through GetEnv, so an entry is added when the host has none.
    if (!comspec) env.push_back(std::string("COMSPEC=") + DosFormOf(HOST_SHELL));
}

const std::vector<std::string>& Environment() {
    return State().environment;
}

// The first match wins; a missing name and an empty value both give an empty string.
std::string GetEnv(std::string_view name) {
    for (const std::string& entry : State().environment) {
        const auto eq = entry.find('=');
        if (eq != std::string::npos && EqualNoCase(std::string_view(entry).substr(0, eq), name))
            return entry.substr(eq + 1);
    }
    return {};
}

uint8_t CurrentDrive() {
    const int drive = DriveOfHostPath(HostWorkingDirectory(), nullptr);
    return drive >= 0 ? static_cast<uint8_t>(drive) : DRIVE_C;
}

Error SetCurrentDrive(uint8_t drive) {
    const std::string folder = HostFolderOfDrive(drive);
    if (folder.empty())
        return Fail(Error::InvalidDrive, "select drive", std::string(1, static_cast<char>('A' + drive)));
    const uint8_t current = CurrentDrive();
    if (drive == current) return Error::None;
    DosState& s = State();
    // Saved before chdir, since afterwards the directory being left can no longer be read from the
    // host.
    s.driveDirectories[current] = Below(HostWorkingDirectory(), current);
    const std::string& below = s.driveDirectories[drive];
    std::string target = below.empty() ? folder : (folder == "/" ? "/" + below : folder + "/" + below);
    // A remembered directory may have vanished since; the drive's root then takes its place.
    if (!IsFolder(target)) target = folder;
    if (chdir(target.c_str()) != 0) return Fail(Error::PathNotFound, "select drive", target);
    return Error::None;
}

Error CurrentDirectory(uint8_t drive, std::string& directory) {
    // Here 0 means the current drive and 1 means A:, so 3 becomes 2, C:; SetCurrentDrive counts
    // from A: as 0.
    const uint8_t d = drive == 0 ? CurrentDrive() : static_cast<uint8_t>(drive - 1);
    if (HostFolderOfDrive(d).empty()) return Error::InvalidDrive;
    std::string below;
    if (d == CurrentDrive()) {
        const std::string cwd = HostWorkingDirectory();
        // A working directory that no drive holds shows as C:'s root.
        if (DriveOfHostPath(cwd, nullptr) == d) below = Below(cwd, d);
    } else {
        below = State().driveDirectories[d];
    }
    // "work/docs" comes out as "WORK\DOCS", without drive letter or leading backslash.
    std::replace(below.begin(), below.end(), '/', '\\');
    directory = UpperAscii(below);
    return Error::None;
}

Error ChangeDirectory(std::string_view path) {
    Error e;
    const auto host = HostPath(path, e);
    if (!host) return Fail(e == Error::FileNotFound ? Error::PathNotFound : e, "chdir", path);
    if (!IsFolder(*host)) return Fail(Error::PathNotFound, "chdir", *host);
    const bool hasDrive = path.size() >= 2 && path[1] == ':';
    if (hasDrive) {
        const uint8_t drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(path[0])) - 'A');
        if (drive != CurrentDrive()) {
            // Another drive's directory changes without leaving this one.
            State().driveDirectories[drive] = Below(*host, drive);
            return Error::None;
        }
    }
    if (chdir(host->c_str()) != 0)
        return Fail(ErrorOfErrno(errno) == Error::FileNotFound ? Error::PathNotFound : ErrorOfErrno(errno),
                    "chdir", *host);
    Trace(TraceCategory::Dos, "chdir %s", host->c_str());
    return Error::None;
}

} // namespace pc::dos
